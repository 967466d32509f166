#pragma once
// The two library reads that a video-folder move and a library-folder change need: the
// chapters that have a file in the library, and the ids of the recordings.
#include <string>
#include <vector>

#include "library/store/db.hpp"

namespace velmora::library::video_move {

// One chapter row that has a file in the library.
struct ChapterPath {
    std::string id;
    std::string recording_id;
    std::string library_path;  // absolute path of the chapter file
    std::string file_hash;     // SHA-256 as hexadecimal text
    bool operator==(const ChapterPath&) const = default;
};

// By chapter id.
db::Result<std::vector<ChapterPath>> read_chapter_paths(db::Connection& conn);
// In id order.
db::Result<std::vector<std::string>> read_recording_ids(db::Connection& conn);

}  // namespace velmora::library::video_move
