/*
 * Settles at program start what an earlier video-folder move left in the database and on disk. The
 * move record decides the path: a record still in the copying phase is rolled back in the new
 * folder, while a committed one that belongs to the current video folder is finished by removing
 * the old files once the marker there confirms the old folder. The record is cleared only after
 * the file work reports no failures, so an unreachable folder, a failed read or a failed removal
 * leaves it for a later start. Link probes are noted separately and handled on their own. Problems
 * are logged and not returned to the caller.
 */
#include "commands/video_folder/move_start.hpp"

#include <system_error>

#include "log/desktop_log.hpp"
#include "library/video/video_move_finish.hpp"
#include "library/video/video_move_paths.hpp"
#include "library/video/video_move_reads.hpp"
#include "library/video/video_move_record.hpp"

namespace velmora::commands::video_folder {
namespace fs = std::filesystem;
namespace vm = ::velmora::library::video_move;
namespace {

constexpr std::string_view kTarget = "velmora_desktop::commands::video_folder";

// The message is logged before the clearing is tried, so a warning right after it means the record
// is still there and the next start will meet it again.
void clear_at_start(::velmora::library::db::Connection& conn, std::string_view message) {
    desktop_log::info(kTarget, message);
    if (auto cleared = vm::clear_move_record(conn); !cleared)
        desktop_log::warn(kTarget, "could not clear the video move record", {{"error", cleared.error().text()}});
}

// The error_code overload does not throw, so a drive that is away or a folder that cannot be read
// counts as no directory.
bool is_dir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// A new folder the move was to make and never did: the folder that would have held it is
// there, so no drive is away and nothing of the move can be anywhere.
bool never_made(const vm::MoveRecord& r) {
    // Example: with made = {/d/a, /d/a/b} and to = /d/a/b, the answer is true when /d exists and
    // /d/a/b does not. If /d is missing too, the drive may be away and the answer is false. The
    // test relies on the first entry of made being the outermost folder.
    if (r.made.empty() || is_dir(fs::path(r.to))) return false;
    return is_dir(fs::path(r.made.front()).parent_path());
}

// Call this only when no file of the move is left to deal with. The log sets the removed count
// beside the number of folders noted, which shows when some of them stayed.
void remove_made_folders(const vm::MoveRecord& r) {
    if (r.made.empty()) return;
    const auto removed = vm::remove_made_folders(r.made);
    desktop_log::info(kTarget, "removed the folders a video move that did not switch had made",
                      {{"new_dir", r.to}, {"removed", removed}, {"made", r.made.size()}});
}

// Copies are known as such only beside their originals, so both folders must be there; with
// either away the record waits, since a copy whose old drive is lost may be the only one left.
void roll_back_at_start(::velmora::library::db::Connection& conn, const vm::MoveRecord& r) {
    // This must come before the reachability test below: a target that was never created is not a
    // directory either, so the record would otherwise wait at every start.
    if (never_made(r)) {
        // An outer folder may exist although the innermost was never made, so the list is still
        // worked through.
        remove_made_folders(r);
        clear_at_start(conn, "the video move that did not switch had made nothing; its record is cleared");
        return;
    }
    if (!is_dir(fs::path(r.to)) || !is_dir(fs::path(r.from))) {
        desktop_log::warn(kTarget, "a folder of a video move that did not switch is not reachable; the next start tries again",
                          {{"old_dir", r.from}, {"new_dir", r.to}});
        return;
    }
    // The rollback needs the chapter paths as input. A failed read therefore ends here, before any
    // file is touched.
    auto chapters = vm::read_chapter_paths(conn);
    if (!chapters) {
        desktop_log::warn(kTarget, "could not read the chapter rows at start; the unfinished video move waits",
                          {{"error", chapters.error().text()}});
        return;
    }
    const auto report = vm::roll_back_unfinished_move(fs::path(r.to), fs::path(r.from), *chapters);
    // Kept files are reported but do not hold the record back; only failures do. With 12 copies
    // removed, 2 files kept and no failure the record is cleared, while a single failure keeps it.
    for (const auto& [path, reason] : report.kept)
        desktop_log::warn(kTarget, "a file in the new folder of a video move that did not switch stays",
                          {{"path", path}, {"reason", reason}});
    for (const auto& [path, reason] : report.failures)
        desktop_log::warn(kTarget, "a file of a video move that did not switch could not be removed",
                          {{"path", path}, {"reason", reason}});
    desktop_log::info(kTarget, "removed what a video move that did not switch put in its new folder",
                      {{"old_dir", r.from}, {"new_dir", r.to}, {"copies", report.copies}, {"parts", report.parts},
                       {"probes", report.probes}, {"marker", report.marker_removed}, {"kept", report.kept.size()},
                       {"failed", report.failures.size()}});
    if (report.failures.empty()) {
        // Nothing of the move is left in them: a folder it made goes when it is empty.
        remove_made_folders(r);
        clear_at_start(conn, "the video move that did not switch is rolled back; its record is cleared");
    } else {
        desktop_log::warn(kTarget, "the video move that did not switch keeps its record; the next start tries again",
                          {{"new_dir", r.to}});
    }
}

}  // namespace

// Shared form for reporting a removal: the summary goes out at info level even when some files
// failed, as each failure already has its own warning.
void log_removal_report(const vm::RemovalReport& report, std::string_view message) {
    for (const auto& [path, reason] : report.failures)
        desktop_log::warn(kTarget, "an old video file could not be removed", {{"path", path}, {"reason", reason}});
    desktop_log::info(kTarget, message, {{"removed", report.removed}, {"failed", report.failures.size()}});
}

MarkerState marker_state(const fs::path& folder, std::string_view from) {
    const auto named = vm::marker_from(folder);
    // A marker that names a different old folder is treated like no marker at all, since it does
    // not vouch for the move in this record.
    if (!named || !vm::same_folder(fs::path(*named), fs::path(from))) return MarkerState::NoMarker;
    std::error_code ec;
    return fs::is_directory(fs::path(from), ec) ? MarkerState::OldReachable : MarkerState::OldUnreachable;
}

void remove_link_probes_at_start(::velmora::library::db::Connection& conn) {
    auto probes = vm::read_link_probes(conn);
    if (!probes) {
        desktop_log::warn(kTarget, "could not read the link probes at start", {{"error", probes.error().text()}});
        return;
    }
    // Each probe is settled on its own, so one that has to wait does not hold up the others.
    for (const auto& probe : *probes) {
        switch (vm::remove_link_probe(probe)) {
        case vm::ProbeLeft::Waits:
            desktop_log::warn(kTarget, "a link probe of a video move could not be removed; the next start tries again",
                              {{"probe", probe.path}});
            // Inside the switch, continue moves on to the next probe and skips the forgetting
            // below, so the note survives. The two break cases do reach it.
            continue;
        case vm::ProbeLeft::Removed:
            desktop_log::info(kTarget, "removed a link probe that an earlier run left", {{"probe", probe.path}});
            break;
        case vm::ProbeLeft::Gone: break;
        }
        if (auto forgotten = vm::forget_link_probe(conn, probe); !forgotten)
            desktop_log::warn(kTarget, "could not forget a link probe", {{"probe", probe.path}, {"error", forgotten.error().text()}});
    }
}

// The database connection and the video folder in force are the only inputs; everything else comes
// from the record. Each early return before the clearing leaves the record untouched.
void finish_video_move_at_start(::velmora::library::db::Connection& conn, const fs::path& video_dir) {
    auto record = vm::read_move_record(conn);
    if (!record) {
        desktop_log::warn(kTarget, "could not read the video move record at start", {{"error", record.error().text()}});
        return;
    }
    // The read succeeded but found no record, which is the ordinary start with nothing to settle.
    if (!*record) return;
    // Copying means the library never switched over, so the new folder is the side to clean up and
    // video_dir plays no part.
    if ((*record)->phase == vm::kPhaseCopying) {
        roll_back_at_start(conn, **record);
        return;
    }
    // A committed record is acted on only when it belongs to the folder now in use; for another
    // folder, nothing is removed.
    if (!(*record)->is(vm::kPhaseCommitted, video_dir)) return;
    const vm::MoveRecord& r = **record;
    // Old files are removed only in the OldReachable case, after the marker and the record agree
    // on the old folder.
    switch (marker_state(video_dir, r.from)) {
    case MarkerState::NoMarker:
        clear_at_start(conn, "the committed video move has no marker left; its record is cleared");
        return;
    case MarkerState::OldUnreachable:
        desktop_log::warn(kTarget, "the old folder of an interrupted video move is not reachable; the next start tries again",
                          {{"from", r.from}});
        return;
    case MarkerState::OldReachable: break;
    }
    auto chapters = vm::read_chapter_paths(conn);
    if (!chapters) {
        desktop_log::warn(kTarget, "could not read the chapter rows at start; the interrupted video move waits",
                          {{"error", chapters.error().text()}});
        return;
    }
    auto report = vm::finish_interrupted_move_sparing(video_dir, fs::path(r.from), *chapters);
    // Without a report there is no proof that the old files are gone, so the record stays.
    if (!report) return;
    log_removal_report(*report, "finished an interrupted video move at start");
    if (report->failures.empty()) clear_at_start(conn, "the interrupted video move is finished; its record is cleared");
}

}  // namespace velmora::commands::video_folder
