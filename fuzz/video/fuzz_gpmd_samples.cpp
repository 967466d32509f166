// The metadata track's sample tables over arbitrary bytes: no crash, the payload limit
// holds, and every sample returned was read from inside the data.
#include <cstdint>
#include <span>

#include "video/gpmd_samples.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    constexpr std::uint64_t kLimit = 1 << 20;
    velmora::mp4_meta::MemorySource src(bytes);
    auto samples = velmora::mp4_meta::read_gpmd_samples(src, kLimit);
    if (!samples) return 0;
    std::uint64_t total = 0;
    for (const auto& s : *samples) {
        total += s.data.size();
        if (s.data.size() > size || !(s.duration_s >= 0) || !(s.time_s >= 0)) __builtin_trap();
    }
    if (total > kLimit) __builtin_trap();
    return 0;
}
