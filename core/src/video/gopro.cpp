/*
 * Turns GoPro file names into chapter facts and gathers chapter files into recordings. Grouping
 * reads the parsed name already stored with a file and never parses one itself. Files sharing a
 * serial and file number are sorted by chapter, cut at the first break in the run, and summed into
 * offsets, duration and size. The camera model lookup stands apart and shares no state with the
 * rest.
 */
#include "video/gopro.hpp"

#include <algorithm>
#include <map>

#include "base/text.hpp"

namespace velmora::gopro {

namespace {

bool digits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return text::is_ascii_digit(c); });
}

// Callers pass at most four characters already checked by digits(), so neither the subtraction nor
// the product can go out of range.
std::uint32_t value_of(std::string_view s) {
    std::uint32_t v = 0;
    for (const char c : s) v = v * 10 + static_cast<std::uint32_t>(c - '0');
    return v;
}

// An unparsed name counts as chapter 1, so such a file forms a complete recording when alone under
// its key.
std::uint32_t chapter_value(const ChapterFile& f) { return f.name ? f.name->chapter : 1; }

}  // namespace

std::optional<ChapterName> parse_chapter_name(std::string_view file_name) {
    const std::string name = text::ascii_upper(file_name);
    if (name.size() != 12 || !name.ends_with(".MP4")) return std::nullopt;
    const std::string_view stem = std::string_view(name).substr(0, 8);
    if (!text::is_ascii(stem)) return std::nullopt;
    if (stem.starts_with("GOPR") && digits(stem.substr(4))) {
        return ChapterName{'P', 1, value_of(stem.substr(4))};
    }
    char kind = 0;
    const std::string_view prefix = stem.substr(0, 2);
    if (prefix == "GX") {
        kind = 'X';
    } else if (prefix == "GH") {
        kind = 'H';
    } else if (prefix == "GP") {
        kind = 'P';
    } else {
        return std::nullopt;
    }
    if (!digits(stem.substr(2))) return std::nullopt;
    std::uint32_t chapter = value_of(stem.substr(2, 2));
    // GOPR names hold chapter 1 and GP numbering starts at 01 for the second: GP010123 gives
    // chapter 2 of number 123, the recording that GOPR0123 opens.
    if (prefix == "GP") ++chapter;
    if (chapter == 0) return std::nullopt;
    return ChapterName{kind, chapter, value_of(stem.substr(4, 4))};
}

std::vector<RecordingGroup> group_recordings(std::vector<ChapterFile> files) {
    // std::map orders std::string keys byte by byte, which is the order asked for.
    std::map<std::string, std::vector<ChapterFile>> by_key;
    for (ChapterFile& f : files) {
        const std::string second = f.name ? std::to_string(f.name->number) : f.file_name;
        std::string key = (f.camera_serial ? *f.camera_serial : std::string("-")) + "/" + second;
        by_key[std::move(key)].push_back(std::move(f));
    }
    std::vector<RecordingGroup> groups;
    groups.reserve(by_key.size());
    for (auto& [key, members] : by_key) {
        std::stable_sort(members.begin(), members.end(),
                         [](const ChapterFile& a, const ChapterFile& b) { return chapter_value(a) < chapter_value(b); });
        RecordingGroup g;
        g.key = key;
        const std::uint32_t first = chapter_value(members.front());
        // Chapters 1, 2, 4 keep two files; a repeated chapter ends the run too. Chapters 2, 3 are
        // both kept, but complete stays false.
        std::size_t kept = 0;
        while (kept < members.size() && chapter_value(members[kept]) == first + kept) ++kept;
        g.complete = first == 1 && kept == members.size();
        members.resize(kept);
        for (ChapterFile& f : members) {
            // Pushed before adding, so the offset is where the chapter starts: durations 10 and 20
            // give offsets 0 and 10.
            g.chapter_offsets_s.push_back(g.duration_s);
            g.duration_s += f.duration_s;
            g.size_bytes += f.size_bytes;
            g.chapters.push_back(std::move(f));
        }
        g.camera_serial = g.chapters.front().camera_serial;
        if (g.chapters.front().name) g.file_number = g.chapters.front().name->number;
        groups.push_back(std::move(g));
    }
    return groups;
}

std::string_view camera_model(std::string_view firmware) {
    // The third byte must end a character: a longer sequence there is no known prefix.
    if (firmware.size() < 3) return "camera";
    if (firmware.size() > 3 && (static_cast<unsigned char>(firmware[3]) & 0xC0) == 0x80) return "camera";
    const std::string_view prefix = firmware.substr(0, 3);
    static constexpr std::pair<std::string_view, std::string_view> kModels[] = {
        {"H24", "HERO13 Black"}, {"H23", "HERO12 Black"}, {"H22", "HERO10 or HERO11 Black"},
        {"H21", "HERO9 Black"},  {"HD8", "HERO8 Black"},  {"HD7", "HERO7"},
        {"HD6", "HERO6 Black"},  {"HD5", "HERO5"},
    };
    for (const auto& [p, model] : kModels) {
        if (prefix == p) return model;
    }
    return "camera";
}

}  // namespace velmora::gopro
