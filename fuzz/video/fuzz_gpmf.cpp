// GPMF decoding of arbitrary bytes as one metadata sample: no crash, and the decoded output
// stays within what the budget's pre-count announced.
#include <cstdint>
#include <vector>

#include "video/gpmf.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<velmora::mp4_meta::GpmdSample> samples{{std::vector<std::uint8_t>(data, data + size), 10.0, 1.0}};
    const auto announced = velmora::gpmf::decoded_size(samples);
    const auto motion = velmora::gpmf::parse_gpmf(samples);
    if (!announced) __builtin_trap();
    const std::uint64_t produced = velmora::gpmf::kDecodedBytesPerReading * (motion.accel.size() + motion.gyro.size()) +
                                   velmora::gpmf::kDecodedBytesPerFix * motion.gps.size();
    if (produced > *announced) __builtin_trap();
    for (const auto& s : motion.accel) {
        if (!(s.time_s >= 10.0 && s.time_s < 11.0)) __builtin_trap();
    }
    return 0;
}
