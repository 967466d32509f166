#pragma once
// GoPro's GPMF telemetry (key-length-value entries inside the metadata track's samples),
// decoded into the three series the video synchronisation needs: accelerometer, gyroscope
// and GPS fixes on the chapter's time line, plus the count of frame-skip marks.
//
// Decoding never fails: a run of entries that breaks ends where it breaks. Reading a chapter
// goes through a budget that the caller shares across a recording, checked before anything
// is decoded, so no file can make the program read or decode more than that.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "video/gpmd_samples.hpp"
#include "video/mp4_meta.hpp"

namespace velmora::gpmf {

// One entry; its payload borrows from the parsed bytes.
struct Item {
    std::array<char, 4> key{};
    char type = 0;
    std::uint32_t struct_size = 0;
    std::uint32_t repeat = 0;
    std::span<const std::uint8_t> payload;  // struct_size × repeat bytes, padding excluded
};

struct Sample3 {
    double time_s = 0;  // on the chapter's time line (0 = start of its metadata track)
    double x = 0;
    double y = 0;
    double z = 0;
    bool operator==(const Sample3&) const = default;
};

struct GoProFix {
    std::optional<double> utc_s;  // seconds since 1970; none without a usable stream time
    double time_s = 0;
    double lat = 0;
    double lon = 0;
    double speed = 0;      // ground speed, m/s
    double precision = 0;  // dilution of precision
    std::uint16_t fix = 0;
    bool operator==(const GoProFix&) const = default;
};

struct GoProMotion {
    std::vector<Sample3> accel;
    std::vector<Sample3> gyro;
    std::vector<GoProFix> gps;
    std::uint32_t frame_skips = 0;
    bool operator==(const GoProMotion&) const = default;
};

// What a caller still allows, shared by the chapters of one recording.
struct MotionBudget {
    std::uint64_t payload_bytes = 0;  // metadata sample bytes that may still be read
    std::uint64_t decoded_bytes = 0;  // 32 per accelerometer or gyroscope reading, 64 per fix
};

inline constexpr std::uint64_t kDecodedBytesPerReading = 32;
inline constexpr std::uint64_t kDecodedBytesPerFix = 64;

// The entries that `bytes` holds, up to the first that does not fit.
std::vector<Item> parse_items(std::span<const std::uint8_t> bytes);

GoProMotion parse_gpmf(std::span<const mp4_meta::GpmdSample> samples);

// The decoded bytes the samples will produce, by the decoder's own rules; none on overflow.
std::optional<std::uint64_t> decoded_size(std::span<const mp4_meta::GpmdSample> samples);

// Reads one chapter within `budget`, which loses what the chapter takes; a refused chapter
// leaves it as it was.
mp4_meta::Result<GoProMotion> read_gopro_motion_with_budget(const std::filesystem::path& path, MotionBudget& budget);
mp4_meta::Result<GoProMotion> read_gopro_motion_with_budget(mp4_meta::ByteSource& file, MotionBudget& budget);

}  // namespace velmora::gpmf
