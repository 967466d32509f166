#pragma once
// Camera chapter files for the video command tests: small valid MP4 files with a serial, a
// firmware text and a creation time, each with content of its own.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/mp4_builder.hpp"

namespace velmora::testing {

inline constexpr std::uint64_t kMp4EpochOffset = 2082844800;  // seconds from 1904 to 1970

struct ChapterSpec {
    std::string name = "GX010042.MP4";
    std::uint8_t serial_byte = 0x11;  // the camera: 16 bytes of it
    std::int64_t created_unix = 1714557600;  // 2024-05-01T10:00:00Z
    std::uint64_t duration_ms = 12000;
    std::uint64_t padding = 0;  // extra bytes that make the content differ
};

inline std::filesystem::path write_chapter(const std::filesystem::path& folder, const ChapterSpec& c) {
    test_support::Mp4Spec spec;
    spec.creation_time = static_cast<std::uint64_t>(c.created_unix) + kMp4EpochOffset;
    spec.duration = c.duration_ms;
    spec.came = test_support::Bytes(16, c.serial_byte);
    spec.firm = test_support::Bytes{'H', 'D', '9', '.', '0', '1', '.', '0', '1', '.', '7', '0', '.', '0', '0'};
    spec.mdat_padding = c.padding;
    const auto bytes = test_support::build_mp4(spec);
    std::filesystem::create_directories(folder);
    const auto path = folder / c.name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
}

}  // namespace velmora::testing
