#pragma once
// The file side of moving the library's stored session files into another folder. The
// caller plans, copies, rewrites `sessions.file_path` in one transaction of its own, and
// removes the old files only after that commit, so a session never names a file that is not
// there: until the commit every session keeps its untouched old file, after it every moved
// session names a copy that was written in full, flushed and renamed into place.
//
// Runs on the caller's thread while it holds the library; takes no lock of its own.
#include <filesystem>
#include <vector>

#include "library/store/db.hpp"

namespace velmora::library::relocate {

struct PlannedMove {
    std::filesystem::path from;  // the stored path
    std::filesystem::path to;    // the new folder joined with the file's name
    bool operator==(const PlannedMove&) const = default;
};

// `to` with its extension replaced by "part" (added when it has none): the copy is written
// there and renamed to `to` once complete.
std::filesystem::path part_path(const std::filesystem::path& to);

// One move per distinct stored path inside `old_folder` (whole components) that has a file
// name, in byte order of the stored text: a path of a live session always, a path of trashed
// sessions only while its file exists. Every file lands directly in `new_folder`. Fails with
// a schema error, before anything is copied, when a name is already taken in the new folder
// ("a file named {} already exists in the new folder") or when two moves would write the
// same name there.
db::Result<std::vector<PlannedMove>> plan_moves(db::Connection& conn, const std::filesystem::path& old_folder,
                                                const std::filesystem::path& new_folder);

// Copies each file (content and permissions) to its part file, flushes it, renames it to
// `to` without ever replacing a file that appeared there since the plan, and flushes the
// new folders once every rename is done. Answers the targets in plan order. On the first
// failure the part file and every copy made so far are removed (as far as the file rule
// allows) and the failure is an I/O error; a file-rule refusal carries the rule's sentence.
db::Result<std::vector<std::filesystem::path>> copy_phase(const std::vector<PlannedMove>& moves);

// Removes each file the file rule allows; failures are ignored.
void remove_files(const std::vector<std::filesystem::path>& paths);

}  // namespace velmora::library::relocate
