#pragma once
// The samples of a chapter file's GoPro metadata track (handler "meta", sample format
// "gpmd"): each one a block of GPMF data with its place on the track's time line. Every
// size in the sample tables is checked against the file and the caller's payload limit
// before the first sample is read, so a damaged file costs no sample reads.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "video/mp4_meta.hpp"

namespace velmora::mp4_meta {

struct GpmdSample {
    std::vector<std::uint8_t> data;
    double time_s = 0;      // sum of the earlier samples' ticks / timescale
    double duration_s = 0;  // own ticks / timescale; 0 past the end of the time-to-sample table
    bool operator==(const GpmdSample&) const = default;
};

inline constexpr std::uint64_t kMaxMetadataSamples = 4194304;
inline constexpr std::uint64_t kMaxMetadataSampleBytes = 16777216;

// The metadata track's samples in order; empty when the file has no such track.
Result<std::vector<GpmdSample>> read_gpmd_samples(const std::filesystem::path& path, std::uint64_t payload_limit);
Result<std::vector<GpmdSample>> read_gpmd_samples(ByteSource& file, std::uint64_t payload_limit);

}  // namespace velmora::mp4_meta
