#pragma once
// The file side of moving the library's stored session files into another folder. The
// caller plans, copies, rewrites `sessions.file_path` in one transaction of its own, and
// removes the old files only after that commit, so a session never names a file that is not
// there: until the commit every session keeps its untouched old file, after it every moved
// session names a copy that was written in full, flushed and renamed into place.
//
// Runs on the caller's thread while it holds the library; takes no lock of its own.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/store/db.hpp"

namespace velmora::library::relocate {

// Written into the new folder before the first copy and removed once the move has ended, so
// that the copies of a move that was killed on its way are known as such: it lists the names
// the move was to write there.
inline constexpr std::string_view kMoveMarkerName = ".velmora-library-move.json";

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

// What an earlier move into `new_folder` left there when it never ended: each file its marker
// lists that no session names (by path or by being the same file) goes with its part file,
// then the marker. Answers how many files were removed; 0 without a marker. Call it before
// `plan_moves`, so that the leftovers do not take the names of the new move.
db::Result<std::uint64_t> remove_unfinished_move(db::Connection& conn, const std::filesystem::path& new_folder);

// First marks the new folder (the folder of the targets) with the names it will write. Then
// copies each file (content and permissions) to its part file, flushes it, renames it to
// `to` without ever replacing a file that appeared there since the plan, and flushes the
// new folders once every rename is done. Answers the targets in plan order. On the first
// failure the part file, every copy made so far and the marker are removed (as far as the
// file rule allows) and the failure is an I/O error; a file-rule refusal carries the rule's
// sentence.
db::Result<std::vector<std::filesystem::path>> copy_phase(const std::vector<PlannedMove>& moves);

// Removes the marker once the move has ended: committed and the old files removed, or rolled
// back with the copies no session names removed.
void end_move(const std::filesystem::path& new_folder);

// Removes each file the file rule allows; failures are ignored.
void remove_files(const std::vector<std::filesystem::path>& paths);

// The move under way, kept in the library's settings from before the first copy until the
// move has ended, so that the next start finds a move that was killed on its way, whichever
// folder the library names by then. Its phase turns "committed" in the transaction that
// rewrites the stored paths.
inline constexpr std::string_view kPhaseCopying = "copying";
inline constexpr std::string_view kPhaseCommitted = "committed";

struct MoveRecord {
    std::filesystem::path from;  // the old sessions folder
    std::filesystem::path to;    // the new one
    std::string phase;
    bool operator==(const MoveRecord&) const = default;
};

// One statement each, so the record is stored or cleared whole.
db::Result<void> write_move_record(db::Connection& conn, const MoveRecord& record);
// None when no record is stored or one of its parts is missing.
db::Result<std::optional<MoveRecord>> read_move_record(db::Connection& conn);
db::Result<void> clear_move_record(db::Connection& conn);

// What settling a recorded move did.
struct SettledMove {
    enum class Kind : std::uint8_t {
        None,        // no move was recorded
        Finished,    // committed: the old copies that no session names went, then the marker
        RolledBack,  // not committed: the copies in the new folder that no session names went
        Waiting,     // the folder to clean is not reachable; the record stays for the next time
    };
    Kind kind = Kind::None;
    MoveRecord record;
    std::uint64_t removed = 0;
};

// Ends a recorded move that never ended. After its commit: of the names its marker lists,
// each file in the old folder that no session names goes, once its copy is in the new one;
// nothing else of the old folder is touched. Before its commit: what
// `remove_unfinished_move` removes from the new folder. Then the marker and the record go.
db::Result<SettledMove> settle_unfinished_move(db::Connection& conn);

}  // namespace velmora::library::relocate
