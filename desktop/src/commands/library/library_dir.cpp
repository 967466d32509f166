/*
 * Moves a library's session files to another folder and keeps the database, the shared paths and
 * the media roots in step. set_library_dir checks the path, claims the activity, admits the folder
 * and takes the library lock; set_library_dir_committing then picks between no change, a change of
 * settings alone and a full move. The full move runs in relocate, which writes a move record
 * before the first copy and clears it last, so a killed process leaves something that
 * finish_library_move_at_start can settle. Memory follows the database: the shared paths change
 * only after the database writes have succeeded.
 */
#include "commands/library/library_dir.hpp"

#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "log/desktop_log.hpp"
#include "library/files/file_rule.hpp"
#include "library/store/library.hpp"
#include "library/files/relocate.hpp"
#include "library/sessions/trash.hpp"
#include "library/video/video_move_paths.hpp"
#include "library/video/video_move_reads.hpp"
#include "library/store/library_activity.hpp"
#include "media/media_roots.hpp"
#include "app/dev_folders.hpp"
#include "paths/folder_target.hpp"
#include "paths/path_text.hpp"
#include "paths/paths.hpp"
#include "paths/volumes.hpp"

namespace velmora::commands::library {
namespace fs = std::filesystem;
namespace store = ::velmora::library;
namespace {

constexpr std::string_view kTarget = "velmora_desktop::commands::library";

// A path that cannot be examined answers false instead of throwing. set_library_dir_committing
// relies on this to treat a chosen folder on a missing drive as gone.
bool is_dir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// Both folders resolve and their canonical forms are equal; an unresolved one counts as different.
bool same_existing_folder(const fs::path& a, const fs::path& b) {
    // Each call has its own error code, and both are tested before the paths are compared. Two
    // failed calls would both give an empty path, and those would compare equal.
    std::error_code ea, eb;
    const auto ca = fs::canonical(a, ea);
    const auto cb = fs::canonical(b, eb);
    return !ea && !eb && ca == cb;
}

// Runs the hook on the calling thread before the next step begins, so a test sees the files and
// the database exactly as they stand at that point. Without a hook it does nothing.
void step(const LibraryDirHooks& hooks, std::string_view name) {
    if (hooks.at) hooks.at(name);
}

// Gives back a reference, so the fallback is static and outlives the call. When the hooks carry
// their own probe, the reference points into them and holds only as long as they do.
const FreeSpaceProbe& probe_of(const LibraryDirHooks& hooks) {
    static const FreeSpaceProbe system = [](const fs::path& p) { return paths::free_bytes(p); };
    return hooks.free_space ? hooks.free_space : system;
}

// Shared by relocate and finish_library_move_at_start, so a settled move reads the same in the log
// wherever it was found. Nothing is logged when there was no move to settle. The waiting case logs
// the phase instead of a count, since that tells which side is still to be removed.
void log_settled_move(const store::relocate::SettledMove& settled) {
    using Kind = store::relocate::SettledMove::Kind;
    const auto& r = settled.record;
    switch (settled.kind) {
    case Kind::None: return;
    case Kind::Finished:
        desktop_log::info(kTarget, "finished an unfinished library folder move: the old copies were removed",
                          {{"old_dir", r.from}, {"new_dir", r.to}, {"removed", settled.removed}});
        return;
    case Kind::RolledBack:
        desktop_log::info(kTarget, "removed the copies of a library folder move that did not finish",
                          {{"old_dir", r.from}, {"new_dir", r.to}, {"removed", settled.removed}});
        return;
    case Kind::Waiting:
        desktop_log::warn(kTarget,
                          "a folder of an unfinished library folder move is not reachable; the next start tries again",
                          {{"old_dir", r.from}, {"new_dir", r.to}, {"phase", r.phase}});
        return;
    }
}

// The body of the change: copies, rewrites the paths and settings in one transaction, then
// removes the old files. Answers the number of files moved.
store::db::Result<std::uint64_t> relocate(common::StoreLibrary& lib, const fs::path& old_sessions, const fs::path& new_sessions,
                                          const fs::path& new_dir, const std::optional<fs::path>& pin,
                                          const LibraryDirHooks& hooks) {
    std::error_code ec;
    fs::create_directories(new_sessions, ec);
    if (ec) return std::unexpected(store::LibraryError::io(ec));
    auto& conn = lib.connection();
    // An earlier move that never ended is ended first, so that its record is not lost.
    auto settled = store::relocate::settle_unfinished_move(conn);
    if (!settled) return std::unexpected(settled.error());
    log_settled_move(*settled);
    // A move into this folder that was killed before it ended would otherwise hold its names.
    auto cleared = store::relocate::remove_unfinished_move(conn, new_sessions);
    if (!cleared) return std::unexpected(cleared.error());
    if (*cleared > 0)
        desktop_log::info(kTarget, "removed the leftovers of an unfinished library folder move",
                          {{"new_dir", new_dir}, {"removed", *cleared}});
    // Planned only after both clean-ups above, as they can change which rows and names the plan
    // has to deal with.
    auto moves = store::relocate::plan_moves(conn, old_sessions, new_sessions);
    if (!moves) return std::unexpected(moves.error());
    step(hooks, "planned");
    // The record is written before the first copy exists. If the process dies while copying, the
    // next start finds this phase and knows that the new files are the ones to remove.
    store::relocate::MoveRecord record{old_sessions, new_sessions, std::string(store::relocate::kPhaseCopying)};
    if (auto recorded = store::relocate::write_move_record(conn, record); !recorded)
        return std::unexpected(recorded.error());
    // A record that cannot be cleared is only logged, because by then the outcome of the move is
    // already decided and must not be turned into a different answer.
    auto forget_record = [&] {
        if (auto done = store::relocate::clear_move_record(conn); !done)
            desktop_log::warn(kTarget, "could not clear the record of the library folder move",
                              {{"error", done.error().text()}});
    };
    auto copies = store::relocate::copy_phase(*moves);
    if (!copies) {
        forget_record();
        return std::unexpected(copies.error());
    }
    step(hooks, "copied");

    // Run as a lambda so that each failure inside leaves through one place, and so that the
    // transaction object is destroyed before the clean-up below queries the same connection.
    auto committed = [&]() -> store::db::Result<void> {
        // Rows are matched by the exact text of the old path, so move.from must be spelled as the
        // session row spells it. Sessions that share one file are all rewritten by the same
        // statement.
        static constexpr std::string_view kRewrite = "UPDATE sessions SET file_path = ?1 WHERE file_path = ?2";
        auto tx = lib.transaction();
        if (!tx) return std::unexpected(tx.error());
        for (const auto& move : *moves) {
            if (auto done = conn.execute(kRewrite, move.to.string(), move.from.string()); !done)
                return std::unexpected(done.error());
        }
        if (auto done = write_video_dir_pin_sql(conn, pin); !done) return std::unexpected(done.error());
        if (auto done = write_library_dir_setting_sql(conn, new_dir); !done) return std::unexpected(done.error());
        // The phase changes in the same transaction as the paths. The record therefore says
        // "committed" exactly when the sessions name the new files; written earlier or later, a
        // crash between the two could make the next start remove the files still in use.
        record.phase = store::relocate::kPhaseCommitted;
        if (auto done = store::relocate::write_move_record(conn, record); !done) return std::unexpected(done.error());
        return tx->commit();
    }();
    if (!committed) {
        // The old files and paths stay in use; the copies no session names go again, so a
        // later change to this folder does not find its names taken.
        std::vector<fs::path> unused;
        for (const auto& copy : *copies) {
            // A copy is removed only when the lookup succeeded and found no use. If the lookup
            // itself fails, the copy stays, since a leftover file costs less than a session
            // without its file.
            auto used = store::trash::stored_file_in_use(conn, copy.string());
            if (used && !*used) unused.push_back(copy);
        }
        store::relocate::remove_files(unused);
        store::relocate::end_move(new_sessions);
        forget_record();
        return std::unexpected(committed.error());
    }
    step(hooks, "committed");

    // From here the sessions name the new files, so the old ones can go. A crash during the
    // removal is finished from the committed record at the next start.
    std::vector<fs::path> old_files;
    old_files.reserve(moves->size());
    for (const auto& move : *moves) old_files.push_back(move.from);
    store::relocate::remove_files(old_files);
    step(hooks, "old_removed");
    store::relocate::end_move(new_sessions);
    // Cleared after the removal, not before: without the record, old files left behind by a crash
    // would no longer be known to the next start.
    forget_record();
    step(hooks, "removed");
    // Counts the planned moves. The removal of the old files does not enter the number, so it is
    // the same even if one of them stayed behind.
    return moves->size();
}

}  // namespace

nlohmann::ordered_json LibraryDirChange::to_value() const {
    nlohmann::ordered_json v = nlohmann::ordered_json::object();
    v["info"] = info.to_value();
    // Zero and null mean different things to the caller: choosing the current folder again gives
    // 0, while an old folder that could not be reached gives null.
    v["moved"] = moved ? nlohmann::ordered_json(*moved) : nlohmann::ordered_json(nullptr);
    return v;
}

// Works on the paths as they were before the change, because the default video folder is derived
// from the old library folder. It has to be asked before the shared paths are updated; afterwards
// it would look in the new folder.
std::expected<std::optional<fs::path>, std::string> video_dir_to_pin(common::StoreLibrary& lib, const app::LibraryPaths& p) {
    if (p.video_dir) return std::optional<fs::path>{};
    const fs::path candidate = p.library_dir / "recordings";
    // The stored chapter paths are tried first, so one match settles the answer without opening
    // the folder. Failing to read them is an error and stops the change, as guessing "none" could
    // let the videos lose their folder.
    auto chapters = store::video_move::read_chapter_paths(lib.connection());
    if (!chapters) return std::unexpected(chapters.error().text());
    for (const auto& chapter : *chapters) {
        if (store::file_rule::lies_under(fs::path(chapter.library_path), candidate)) return std::optional(candidate);
    }
    std::error_code ec;
    fs::directory_iterator it(candidate, ec);
    // A folder that is missing or cannot be opened holds nothing to keep in place, so this is an
    // answer of none and not an error.
    if (ec) return std::optional<fs::path>{};
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code tec;
        // Plain files and entries that cannot be examined do not count. In a folder with
        // "notes.txt", ".cache/" and "race1/", the first is skipped here, the second by its
        // leading dot below, and "race1" causes the pin.
        if (!it->is_directory(tec) || tec) continue;
        const std::string name = it->path().filename().native();
        if (name.empty() || name.front() != '.') return std::optional(candidate);
    }
    return std::optional<fs::path>{};
}

// Opens no transaction of its own, so relocate can make it part of the one that rewrites the
// session paths. A value already stored wins over the pin.
store::db::Result<void> write_video_dir_pin_sql(store::db::Connection& conn, const std::optional<fs::path>& pin) {
    static constexpr std::string_view kSql =
        "INSERT INTO settings (key, value) VALUES ('video_dir', ?1) ON CONFLICT(key) DO NOTHING";
    if (!pin) return {};
    if (auto done = conn.execute(kSql, pin->string()); !done) return std::unexpected(done.error());
    return {};
}

// Writes two settings that must agree, the library folder and its sessions folder. They are
// separate statements, so a caller that needs both or neither has to hold a transaction around the
// call, as relocate does.
store::db::Result<void> write_library_dir_setting_sql(store::db::Connection& conn, const fs::path& new_dir) {
    static constexpr std::string_view kSql =
        "INSERT INTO settings (key, value) VALUES ('library_dir', ?1) ON CONFLICT(key) DO UPDATE SET value = "
        "excluded.value";
    if (auto done = conn.execute(kSql, new_dir.string()); !done) return std::unexpected(done.error());
    return store::trash::set_sessions_dir(conn, new_dir / "sessions");
}

std::expected<void, std::string> write_library_dir_setting(common::StoreLibrary& lib, app::AppPaths& app_paths,
                                                           const fs::path& new_dir, const fs::path& new_sessions_dir) {
    // The database goes first: if it refuses, the shared paths still name the old folder and the
    // running program keeps matching what is stored.
    if (auto done = write_library_dir_setting_sql(lib.connection(), new_dir); !done)
        return std::unexpected(done.error().text());
    update_app_paths(app_paths, new_dir, new_sessions_dir);
    return {};
}

void update_app_paths(app::AppPaths& app_paths, const fs::path& new_dir, const fs::path& new_sessions_dir) {
    app_paths.set_library_dir(new_dir, new_sessions_dir);
}

// Without a pin the video folder in memory is left as it is.
void pin_video_dir_in_memory(app::AppPaths& app_paths, const std::optional<fs::path>& pin) {
    if (pin) app_paths.pin_video_dir(*pin);
}

// Tests run from the path's form to the disk. The full-path test comes first, because the
// containment tests after it compare against full paths.
std::expected<void, std::string> refuse_target(const app::LibraryPaths& current, const fs::path& new_dir) {
    if (!new_dir.is_absolute()) {
        desktop_log::warn(kTarget, "refused a library folder change: not a full path", {{"new_dir", new_dir}});
        return std::unexpected(std::string("choose a folder by its full path"));
    }
    const fs::path& old_dir = current.library_dir;
    const fs::path video_dir = current.videos();
    if (store::video_move::is_within(new_dir, video_dir)) {
        desktop_log::warn(kTarget, "refused a library folder change: inside the video folder",
                          {{"new_dir", new_dir}, {"video_dir", video_dir}});
        return std::unexpected(std::string("The library folder cannot be inside the video folder."));
    }
    // The library's own files would be moved into themselves: its sessions folder as the
    // target puts them in "sessions/sessions".
    if (store::video_move::is_within(new_dir, old_dir) && !store::video_move::same_folder(new_dir, old_dir)) {
        desktop_log::warn(kTarget, "refused a library folder change: inside the current library folder",
                          {{"new_dir", new_dir}, {"old_dir", old_dir}});
        return std::unexpected(std::string("The library folder cannot be inside the current library folder."));
    }
    // A file or a link loop on the way would only fail as the system words it, once "sessions"
    // is made; the "sessions" folder itself counts, as it is made next.
    if (auto folder = paths::check_target_folder(new_dir / "sessions"); !folder) {
        desktop_log::warn(kTarget, "refused a library folder change: the folder cannot be made there",
                          {{"new_dir", new_dir}, {"reason", folder.error()}});
        return std::unexpected(folder.error());
    }
    return {};
}

// Expects the library lock to be held by the caller. It has three successful ends: 0 moved for the
// same folder, none for an unreachable old folder, and a count after a real move. Every error
// before commit_admission leaves the admission uncommitted, so the caller drops the new folder
// again.
std::expected<LibraryDirChange, std::string> set_library_dir_committing(common::StoreLibrary& lib, app::AppPaths& app_paths,
                                                                        const fs::path& new_dir,
                                                                        const std::function<void()>& commit_admission,
                                                                        const LibraryDirHooks& hooks,
                                                                        common::CoreLibrary& core) {
    // 6.
    const app::LibraryPaths current = app_paths.snapshot();
    const fs::path old_dir = current.library_dir;
    // 5, 7.
    if (auto refused = refuse_target(current, new_dir); !refused) return std::unexpected(refused.error());
    // 8.
    const fs::path new_sessions = new_dir / "sessions";
    {
        std::error_code ec;
        fs::create_directories(new_sessions, ec);
        if (ec) {
            desktop_log::warn(kTarget, "refused a library folder change: the new folder is not reachable",
                              {{"old_dir", old_dir}, {"new_dir", new_dir}, {"error", ec.message()}});
            return std::unexpected(fmt::format("cannot create {}: {}", new_sessions.string(), ec.message()));
        }
    }
    // 9.
    if (is_dir(old_dir) && same_existing_folder(old_dir, new_dir)) {
        desktop_log::info(kTarget, "the library folder did not change",
                          {{"old_dir", old_dir}, {"new_dir", new_dir}, {"moved", 0}});
        commit_admission();
        auto info = library_info_impl(lib, current);
        if (!info) return std::unexpected(info.error());
        return LibraryDirChange{std::move(*info), 0};
    }
    // 10.
    auto pin = video_dir_to_pin(lib, current);
    if (!pin) return std::unexpected(pin.error());
    // 11. The old folder is on a drive that is gone: record the change, move nothing.
    if (current.library_dir_chosen && !is_dir(old_dir)) {
        if (auto done = write_video_dir_pin_sql(lib.connection(), *pin); !done)
            return std::unexpected(done.error().text());
        if (auto done = write_library_dir_setting(lib, app_paths, new_dir, new_sessions); !done)
            return std::unexpected(done.error());
        pin_video_dir_in_memory(app_paths, *pin);
        commit_admission();
        desktop_log::info(kTarget, "the library folder changed; the old folder was not reachable, so nothing moved",
                          {{"old_dir", old_dir}, {"new_dir", new_dir}});
        // A fresh snapshot, since "current" still holds the old folder. The no-change answer above
        // can use "current" because nothing moved on.
        auto info = library_info_impl(lib, app_paths.snapshot());
        if (!info) return std::unexpected(info.error());
        return LibraryDirChange{std::move(*info), std::nullopt};
    }
    // 12.
    const std::uint64_t need = paths::folder_bytes(current.sessions_dir);
    auto space = probe_of(hooks)(new_sessions);
    if (!space) return std::unexpected(space.error().text());
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // Adds the reserve without wrapping round. With a need of max - 5 and a reserve of 10, the
    // need is above max - 10, so max is used; a plain sum would wrap to 4 and let almost any drive
    // pass.
    const std::uint64_t need_with_reserve = need > max - kReserveBytes ? max : need + kReserveBytes;
    if (space->free < need_with_reserve) {
        const std::string reason =
            fmt::format("the new folder has {} free and the session files need {}; keep at least 1 GiB free",
                        human_bytes(space->free), human_bytes(need));
        desktop_log::warn(kTarget, "refused a library folder change: not enough free space",
                          {{"old_dir", old_dir}, {"new_dir", new_dir}, {"reason", reason}});
        return std::unexpected(reason);
    }
    // 13.
    auto moved = relocate(lib, current.sessions_dir, new_sessions, new_dir, *pin, hooks);
    if (!moved) {
        desktop_log::warn(kTarget, "refused a library folder change: the files could not be moved",
                          {{"old_dir", old_dir}, {"new_dir", new_dir}, {"error", moved.error().text()}});
        return std::unexpected("the files could not be moved: " + moved.error().text());
    }
    // 14.
    update_app_paths(app_paths, new_dir, new_sessions);
    pin_video_dir_in_memory(app_paths, *pin);
    commit_admission();
    step(hooks, "switched");
    desktop_log::info(kTarget, "the library folder changed",
                      {{"old_dir", old_dir}, {"new_dir", new_dir}, {"moved", *moved}});
    // 15. The change is complete whatever this answers.
    if (auto reset = core.reset_failed_to_pending(lib); !reset) return std::unexpected(reset.error().text());
    auto info = library_info_impl(lib, app_paths.snapshot());
    if (!info) return std::unexpected(info.error());
    return LibraryDirChange{std::move(*info), *moved};
}

// Uses the same settling step as relocate, here without a new move to follow. A failure is logged
// and swallowed so that the program can still start.
void finish_library_move_at_start(store::db::Connection& conn) {
    auto settled = store::relocate::settle_unfinished_move(conn);
    if (!settled) {
        desktop_log::warn(kTarget, "could not end an unfinished library folder move at start",
                          {{"error", settled.error().text()}});
        return;
    }
    log_settled_move(*settled);
}

// Gives advice, not a reservation: the write claim lasts only for this call, so things may change
// before the user agrees. set_library_dir therefore runs the same tests again.
std::expected<void, std::string> check_library_dir(app::AppPaths& app_paths, app::LibraryActivity& activity,
                                                   const app::BuildVariant& variant, std::string_view path) {
    if (auto text = paths::check_path_text(path); !text) return std::unexpected(text.error());
    if (auto write = activity.begin_write(); !write) return std::unexpected(write.error().text());
    const fs::path new_dir = paths::normal_folder(path);
    const app::LibraryPaths current = app_paths.snapshot();
    if (auto admitted = app::check_folder_change(variant.dev, current.library_dir, new_dir); !admitted)
        return std::unexpected(admitted.error());
    return refuse_target(current, new_dir);
}

// The order of the locals matters, as they are destroyed in reverse: the library lock goes first,
// then an uncommitted admission, and the write claim last. Moving a declaration changes what is
// still held while another is being released.
std::expected<LibraryDirChange, std::string> set_library_dir(app::AppLibrary& lib, app::AppPaths& app_paths,
                                                             media::MediaRoots& roots, app::LibraryActivity& activity,
                                                             const app::BuildVariant& variant, std::string_view path,
                                                             const LibraryDirHooks& hooks, common::CoreLibrary& core) {
    // Before anything is made: a NUL would cut the path where the system reads it.
    if (auto text = paths::check_path_text(path); !text) {
        desktop_log::warn(kTarget, "refused a library folder change: the path holds a control character");
        return std::unexpected(text.error());
    }
    // 1. Held until the command ends, on every path; released last.
    auto write = activity.begin_write();
    if (!write) return std::unexpected(write.error().text());
    // 2-3. "a/../b" names "b": created as given, it would create "a" as well.
    const fs::path new_dir = paths::normal_folder(path);
    const app::LibraryPaths before = app_paths.snapshot();
    if (auto admitted = app::check_folder_change(variant.dev, before.library_dir, new_dir); !admitted)
        return std::unexpected(admitted.error());
    auto admitted = app::AdmittedFolder::admit(variant.dev, new_dir);
    // 4.
    auto guard = lib.lock();
    // A lock that could not be taken and a lock that holds no library get the same answer. Past
    // this line the triple dereference below is valid.
    if (!guard || !**guard) return std::unexpected(std::string(kLibraryLock));
    // 16. Without this, every error answer drops the admitted folder, which takes its root out again.
    auto commit_admission = [&] {
        admitted.commit();
        roots.allow(new_dir);
    };
    return set_library_dir_committing(***guard, app_paths, new_dir, commit_admission, hooks, core);
}

}  // namespace velmora::commands::library
