// The box walk and the facts reader over arbitrary bytes: no crash, no read past the data,
// and every box the walk answers lies inside what it was given.
#include <cstdint>
#include <span>

#include "video/mp4_meta.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    velmora::mp4_meta::MemorySource src(bytes);
    auto boxes = velmora::mp4_meta::child_boxes(src, 0, size);
    if (boxes) {
        std::uint64_t at = 0;
        for (const auto& b : *boxes) {
            if (b.position != at || b.size < b.header_length || b.size > size - b.position) __builtin_trap();
            at += b.size;
        }
    }
    auto facts = velmora::mp4_meta::read_mp4_facts(src);
    if (facts && facts->camera_serial && facts->camera_serial->size() != 32) __builtin_trap();
    // Only headers and capped payloads are read, never more than a few per box.
    if (src.bytes_read() > 64 * (size + 16)) __builtin_trap();
    return 0;
}
