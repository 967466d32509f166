#pragma once
// GoPro chapter files: what a file name says, how picked chapter files make up recordings,
// and the camera model a firmware text names. Pure: no file access.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::gopro {

struct ChapterName {
    char kind = 'P';            // 'P' (GOPR, GP), 'H' (GH) or 'X' (GX)
    std::uint32_t chapter = 1;  // from 1
    std::uint32_t number = 0;   // the recording's file number, 0..9999
    bool operator==(const ChapterName&) const = default;
};

struct ChapterFile {
    std::filesystem::path path;
    std::string file_name;
    std::optional<std::string> camera_serial;
    std::uint64_t size_bytes = 0;
    double duration_s = 0;
    std::optional<ChapterName> name;  // parse_chapter_name(file_name)
    bool operator==(const ChapterFile&) const = default;
};

struct RecordingGroup {
    std::string key;  // "{serial or -}/{file number or file name}"
    std::vector<ChapterFile> chapters;
    std::vector<double> chapter_offsets_s;
    std::optional<std::string> camera_serial;
    std::optional<std::uint32_t> file_number;
    double duration_s = 0;
    std::uint64_t size_bytes = 0;
    bool complete = false;  // starts with chapter 1 and misses none after it
};

std::optional<ChapterName> parse_chapter_name(std::string_view file_name);
// The recordings in ascending byte order of their keys. Files past a missing chapter are in
// no group.
std::vector<RecordingGroup> group_recordings(std::vector<ChapterFile> files);
std::string_view camera_model(std::string_view firmware);

}  // namespace velmora::gopro
