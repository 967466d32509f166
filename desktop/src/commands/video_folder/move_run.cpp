/*
 * Carries out a change of the video folder, from the front end's path text to the final progress
 * event. The move records its intent in the library, fills the new folder, switches the library in
 * one transaction and only then removes the old files, so the record's phase tells a later run
 * which side to clean up. An earlier move to the same folder is settled before a new one is
 * prepared. Outcome carries two facts apart, the answer for the user and whether the library
 * already names the new folder, because a late step can fail after the switch.
 */
#include "commands/video_folder/move_run.hpp"

#include <system_error>

#include <fmt/format.h>

#include "commands/video/recordings.hpp"
#include "commands/video_folder/move_commit.hpp"
#include "commands/video_folder/move_plan.hpp"
#include "commands/video_folder/move_start.hpp"
#include "log/desktop_log.hpp"
#include "platform/interfaces.hpp"
#include "library/files/file_rule.hpp"
#include "library/video/video_move_finish.hpp"
#include "library/video/video_move_paths.hpp"
#include "library/video/video_move_record.hpp"
#include "app/dev_folders.hpp"
#include "paths/folder_target.hpp"
#include "paths/path_text.hpp"
#include "paths/volumes.hpp"

namespace velmora::commands::video_folder {
namespace fs = std::filesystem;
namespace vm = ::velmora::library::video_move;
namespace {

constexpr std::string_view kTarget = "velmora_desktop::commands::video_folder";

bool is_dir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// Joins the two error levels, an unavailable library and a failed statement, into one sentence.
std::expected<void, std::string> clear_record(app::AppLibrary& lib) {
    auto cleared = with_library(lib, [](::velmora::library::Library& l) { return vm::clear_move_record(l.connection()); });
    if (!cleared) return std::unexpected(cleared.error());
    if (!*cleared) return std::unexpected(cleared->error().text());
    return {};
}

void step(const MoveHooks& hooks, std::string_view name) {
    if (hooks.at) hooks.at(name);
}

// The folders that making `folder` creates, outer ones first: it and each missing parent.
std::vector<std::string> folders_to_make(const fs::path& folder) {
    std::vector<std::string> out;
    // Walks up from the folder until something exists or only the root is left. With /v present,
    // /v/a/b gives /v/a, then /v/a/b; an existing folder gives an empty list.
    for (fs::path p = folder; p.has_relative_path(); p = p.parent_path()) {
        std::error_code ec;
        // symlink_status does not follow links, so a dangling link counts as present. An error
        // other than "not found" ends the walk too, because a folder that cannot be examined must
        // not be listed as one this move made.
        if (fs::exists(fs::symlink_status(p, ec)) || (ec && ec != std::errc::no_such_file_or_directory)) break;
        out.insert(out.begin(), vm::display(p));
    }
    return out;
}

// Takes the library info from the current snapshot of the paths, so after a switch it must run
// once the new folder is set in memory. A null plan means that no files moved, and the counts are
// then not filled in here.
std::expected<VideoDirChange, std::string> change(app::AppLibrary& lib, app::AppPaths& paths, std::string kind,
                                                  const vm::MovePlan* plan) {
    auto info = with_library(lib, [&](::velmora::library::Library& l) {
        return ::velmora::commands::library::library_info_impl(l, paths.snapshot());
    });
    if (!info) return std::unexpected(info.error());
    if (!*info) return std::unexpected(info->error());
    VideoDirChange out{std::move(**info), std::move(kind)};
    if (plan) {
        out.videos = plan->videos;
        out.files = plan->files.size();
        out.bytes = plan->bytes;
    }
    return out;
}

// The answer starts as an error with empty text, so a path that forgot to set it would not pass
// for a success.
struct Outcome {
    std::expected<VideoDirChange, std::string> answer = std::unexpected(std::string());
    bool switched = false;  // the library names the new folder now, whatever the answer says
};

// Reports through `out` and sets its answer before returning. Up to the commit a failure leaves
// the library at the old folder; after it, the new folder stays in force whatever fails.
void run_move(const MoveContext& ctx, const fs::path& picked, const MoveHooks& hooks, Outcome& out) {
    const video::FreeBytes free_bytes = hooks.free_bytes ? hooks.free_bytes : video::system_free_bytes();
    // Held until this function returns, on each path, so that a second move cannot begin and the
    // plan command can answer that a move is running.
    auto guard = ctx.activity.begin_move();
    if (!guard) {
        out.answer = std::unexpected(guard.error().text());
        return;
    }
    if (!picked.is_absolute()) {
        out.answer = std::unexpected(std::string(kFullPath));
        return;
    }
    auto resolved = resolve_pick(ctx.lib, picked);
    if (!resolved) {
        out.answer = std::unexpected(resolved.error());
        return;
    }
    const fs::path new_dir = *resolved;
    if (auto folder = paths::check_target_folder(new_dir); !folder) {
        desktop_log::warn(kTarget, "refused a video move", {{"new_dir", new_dir}, {"reason", folder.error()}});
        out.answer = std::unexpected(folder.error());
        return;
    }
    const app::LibraryPaths snapshot = ctx.paths.snapshot();
    const fs::path old_dir = snapshot.videos();
    // Settling comes before prepare, which gets no allowance here and would otherwise plan against
    // the remains of the earlier move. For an unchanged folder there is nothing to settle.
    if (!vm::same_folder(old_dir, new_dir)) {
        if (auto settled = settle_earlier_move(ctx.lib, new_dir); !settled) {
            out.answer = std::unexpected(settled.error());
            return;
        }
    }
    auto prepared = prepare(ctx.lib, snapshot, new_dir, false, free_bytes, hooks.at);
    if (!prepared) {
        desktop_log::warn(kTarget, "refused a video move",
                          {{"old_dir", old_dir}, {"new_dir", new_dir}, {"reason", prepared.error()}});
        out.answer = std::unexpected(prepared.error());
        return;
    }
    if (prepared->kind == Prepared::Kind::Same) {
        desktop_log::info(kTarget, "the video folder did not change", {{"video_dir", old_dir}});
        out.answer = change(ctx.lib, ctx.paths, "same", nullptr);
        return;
    }

    std::error_code ec;
    // Checked before the folder is created or anything is written to the library.
    if (auto allowed = ::velmora::library::file_rule::check(new_dir); !allowed) {
        out.answer = std::unexpected(allowed.error());
        return;
    }
    // On failure it has already set the answer, so the callers only clean up and return.
    const auto create_new_dir = [&]() -> bool {
        fs::create_directories(new_dir, ec);
        if (!ec) return true;
        desktop_log::warn(kTarget, "refused a video move: the new folder cannot be created",
                          {{"new_dir", new_dir}, {"error", ec.message()}});
        out.answer = std::unexpected(fmt::format("The folder {} cannot be created: {}.", vm::display(new_dir), ec.message()));
        return false;
    };

    // Only the setting changes here: the chapter rows keep their paths and no move record is
    // written. The folder is made first, so the setting is not stored for a folder that could not
    // be created.
    if (prepared->kind == Prepared::Kind::Switch) {
        if (!create_new_dir()) return;
        auto stored = with_library(ctx.lib, [&](::velmora::library::Library& l) { return write_video_dir_setting(l.connection(), new_dir); });
        if (!stored || !*stored) {
            out.answer = std::unexpected(!stored ? stored.error() : stored->error().text());
            return;
        }
        // Set as soon as the setting is stored, so that a failure while building the answer cannot
        // hide the change.
        out.switched = true;
        set_video_dir_in_memory(ctx.paths, new_dir);
        ctx.roots.allow(new_dir);
        desktop_log::info(kTarget, "the video folder changed; the old folder was not reachable, so nothing moved",
                          {{"old_dir", old_dir}, {"new_dir", new_dir}});
        out.answer = change(ctx.lib, ctx.paths, "switch", nullptr);
        return;
    }

    const vm::MovePlan& plan = prepared->plan;
    const bool copy_bytes = prepared->transfer == Transfer::Copy;
    std::size_t already = 0;
    for (const auto& f : plan.files) already += f.already_there ? 1 : 0;
    desktop_log::info(kTarget, "video move started",
                      {{"old_dir", old_dir}, {"new_dir", new_dir}, {"videos", plan.videos}, {"files", plan.files.size()},
                       {"already_there", already}, {"bytes", plan.bytes}, {"transfer", copy_bytes ? "Copy" : "Link"}});
    for (const auto& p : plan.outside)
        desktop_log::warn(kTarget, "a chapter outside the video folder stays where it is", {{"path", p}});
    for (const auto& p : plan.missing)
        desktop_log::warn(kTarget, "a chapter file is missing from the video folder; its row keeps its path", {{"path", p}});
    for (const auto& p : plan.non_files)
        desktop_log::warn(kTarget, "an entry that is not a file stays in the old video folder", {{"path", old_dir / p}});
    ctx.roots.allow(new_dir);

    // Recorded before the new folder is made, with the folders it makes, so that a roll-back
    // at the next start takes away what this move created and nothing that stood before.
    vm::MoveRecord record = vm::MoveRecord::copying(old_dir, new_dir);
    // Must run before the folder is created, since only folders still missing are listed.
    record.made = folders_to_make(new_dir);
    auto recorded = with_library(ctx.lib, [&](::velmora::library::Library& l) { return vm::write_move_record(l.connection(), record); });
    if (!recorded || !*recorded) {
        out.answer = std::unexpected(!recorded ? recorded.error() : recorded->error().text());
        return;
    }
    // Creation can fail halfway with some outer folders made; they are taken away and the record
    // is cleared, as nothing has been copied yet. If clearing fails, that error replaces the one
    // about the folder.
    if (!create_new_dir()) {
        (void)vm::remove_made_folders(record.made);
        if (auto cleared = clear_record(ctx.lib); !cleared) out.answer = std::unexpected(cleared.error());
        return;
    }
    step(hooks, "recorded");

    // Progress goes to the emitter first and then to the hook, which therefore runs once per
    // report, also for reports the emitter holds back.
    auto copies = vm::copy_video_files(plan, copy_bytes, ctx.control.stop, [&](const vm::MoveProgress& p) {
        ctx.emitter(p);
        step(hooks, "copying");
    });
    if (!copies) {
        desktop_log::warn(kTarget, "the video move stopped before the switch",
                          {{"old_dir", old_dir}, {"new_dir", new_dir}, {"error", copies.error().text()}});
        // A name taken at the marker: what stands there is not this move's, and nothing of it
        // is in the new folder.
        const bool marker_taken =
            copies.error().kind == vm::MoveError::Kind::Taken && copies.error().path == fs::path(vm::kMarkerName);
        // The record is cleared when no marker of this move stands in the new folder. Otherwise it
        // stays in its copying phase, which settle_earlier_move looks for when the same folder is
        // chosen again.
        if (marker_taken || !fs::exists(new_dir / vm::kMarkerName, ec)) {
            if (auto cleared = clear_record(ctx.lib); !cleared) {
                out.answer = std::unexpected(cleared.error());
                return;
            }
        }
        out.answer = std::unexpected(move_error_sentence(copies.error(), old_dir, new_dir));
        return;
    }
    step(hooks, "copied");

    // The phase changes in memory only; commit_video_move stores it together with the rows and the
    // setting, so a failed commit leaves the copying phase in the library.
    record.phase = std::string(vm::kPhaseCommitted);
    auto switched = with_library(ctx.lib, [&](::velmora::library::Library& l) -> std::expected<std::uint64_t, std::string> {
        auto rows = commit_video_move(l, plan, new_dir, record);
        if (!rows) return std::unexpected(move_error_sentence(rows.error(), old_dir, new_dir));
        return *rows;
    });
    // Flattens the two levels: an unavailable library and a failed commit both end as one sentence
    // in `rows`.
    std::expected<std::uint64_t, std::string> rows = std::unexpected(std::string());
    if (switched) rows = std::move(*switched);
    else rows = std::unexpected(switched.error());
    if (!rows) {
        // The copies are given up, and the record goes only if discard reports success; if not, it
        // remains as the trace by which leftovers can be found later.
        if (std::move(*copies).discard()) {
            if (auto cleared = clear_record(ctx.lib); !cleared) {
                out.answer = std::unexpected(cleared.error());
                return;
            }
        }
        desktop_log::warn(kTarget, "the video move could not switch; the copies are removed",
                          {{"old_dir", old_dir}, {"new_dir", new_dir}, {"reason", rows.error()}});
        out.answer = std::unexpected(rows.error());
        return;
    }
    // From here on the library names the new folder, so an error in a later step must not count as
    // a refused move.
    out.switched = true;
    step(hooks, "switched");

    set_video_dir_in_memory(ctx.paths, new_dir);
    // The old files go only after the commit. Removed earlier, a failed commit would leave the
    // rows pointing at files that are gone.
    const vm::RemovalReport report = vm::remove_old_files(plan);
    for (const auto& [p, reason] : report.failures)
        desktop_log::warn(kTarget, "an old video file could not be removed after the move; the next start tries again",
                          {{"path", p}, {"reason", reason}});
    step(hooks, "old_removed");
    // With any failure the committed record stays, because it is what names the old folder for a
    // later attempt.
    if (report.failures.empty()) {
        if (auto cleared = clear_record(ctx.lib); !cleared) {
            out.answer = std::unexpected(cleared.error());
            return;
        }
    }
    desktop_log::info(kTarget, "the video folder changed",
                      {{"old_dir", old_dir}, {"new_dir", new_dir}, {"videos", plan.videos}, {"files", plan.files.size()},
                       {"rows", *rows}, {"removed", report.removed}});
    out.answer = change(ctx.lib, ctx.paths, "move", &plan);
}

}  // namespace

// Deals only with a record that names this new folder; a record for another folder is left
// untouched. Success means that the new move may go on, not that a record was found. A target that
// is no folder yet cannot hold remains, so the library is not even read.
std::expected<void, std::string> settle_earlier_move(app::AppLibrary& lib, const fs::path& new_dir) {
    if (!is_dir(new_dir)) return {};
    auto state = TargetState::read(lib);
    if (!state) return std::unexpected(state.error());
    if (!state->record) return {};
    const vm::MoveRecord& record = *state->record;
    // A committed move has its files in the new folder and the library pointing there, so what may
    // be left to do is removing the old ones.
    if (record.is(vm::kPhaseCommitted, new_dir)) {
        switch (marker_state(new_dir, record.from)) {
        case MarkerState::NoMarker:
            desktop_log::info(kTarget, "the committed video move has no marker left; its record is cleared",
                              {{"new_dir", new_dir}});
            return clear_record(lib);
        case MarkerState::OldUnreachable: {
            desktop_log::warn(kTarget, "refused a video move: the earlier move's old folder is not reachable",
                              {{"from", record.from}, {"new_dir", new_dir}});
            // The drive's name is easier to recognise than a path; without one, the recorded
            // folder is shown instead.
            const auto name = paths::volume_facts(fs::path(record.from)).name;
            return std::unexpected(
                fmt::format("The earlier move from {} is not finished. Connect {} and start Velmora again, or move later.",
                            record.from, name ? *name : record.from));
        }
        case MarkerState::OldReachable: break;
        }
        auto report = vm::finish_interrupted_move_sparing(new_dir, fs::path(record.from), state->chapters);
        if (!report) return {};
        log_removal_report(*report, "finished an earlier video move to this folder");
        // Files that could not be removed keep the record alive, yet they do not hold up the new
        // move.
        if (report->failures.empty()) return clear_record(lib);
        return {};
    }
    // In the copying phase the library was never switched, so the unfinished copies can be taken
    // away. The chapters and the old folder are passed along for deciding what counts as a
    // leftover.
    if (record.is(vm::kPhaseCopying, new_dir)) {
        const auto removed = vm::remove_leftovers(new_dir, state->chapters, fs::path(record.from));
        desktop_log::info(kTarget, "removed the leftovers of an earlier, unfinished video move",
                          {{"new_dir", new_dir}, {"removed", removed}});
        return clear_record(lib);
    }
    return {};
}

nlohmann::ordered_json VideoDirChange::to_value() const {
    nlohmann::ordered_json v;
    v["info"] = info.to_value();
    v["kind"] = kind;
    v["videos"] = videos;
    v["files"] = files;
    v["bytes"] = bytes;
    return v;
}

// Running reports and the final one share this shape; finish adds "result" and "error" to it.
nlohmann::ordered_json move_progress_value(const vm::MoveProgress& p) {
    nlohmann::ordered_json v;
    v["phase"] = p.phase;
    v["bytes_done"] = p.bytes_done;
    v["bytes_total"] = p.bytes_total;
    v["files_done"] = p.files_done;
    v["files_total"] = p.files_total;
    v["check_done"] = p.check_done;
    v["check_total"] = p.check_total;
    return v;
}

// Limits running reports to about one per 100 ms, with exceptions for a completed phase and for
// the start of checking. Each report is kept in last_ even when it is not sent, so the final event
// shows the latest numbers.
void MoveProgressEmitter::operator()(const vm::MoveProgress& p) {
    last_ = p;
    const std::int64_t now = clock_.monotonic_ms();
    const bool recent = last_ms_ && now - *last_ms_ < 100;
    bool send = false;
    bool restart_timer = true;
    if (p.phase == "checking") {
        if (!recent || (p.check_total >= 1 && p.check_done >= p.check_total)) {
            send = true;
        } else if (p.check_done == 0) {
            // The start of checking is shown at once but leaves the timer alone. After a send at
            // 1000 ms, a start at 1040 goes out, a report at 1080 is held back and one at 1100
            // goes out, being measured from 1000.
            send = true;
            restart_timer = false;
        }
    } else {
        // Without the test for a non-zero total, a move of 0 bytes would count as complete in each
        // report and escape the limit.
        const bool complete = p.bytes_total > 0 && p.bytes_done >= p.bytes_total;
        send = !recent || complete;
    }
    if (!send) return;
    if (restart_timer) last_ms_ = now;
    (void)events_.emit("video-move-progress", move_progress_value(p).dump());
}

// Sent regardless of the time limit, so the front end gets its closing event even right after
// another report. Exactly one of "result" and "error" is meant to be filled: the caller passes
// null as the result on failure, and a missing error becomes null.
void MoveProgressEmitter::finish(const nlohmann::ordered_json& result, const std::optional<std::string>& error) {
    vm::MoveProgress final_report = last_;
    final_report.phase = "finished";
    auto v = move_progress_value(final_report);
    v["result"] = result;
    v["error"] = error ? nlohmann::ordered_json(*error) : nlohmann::ordered_json(nullptr);
    (void)events_.emit("video-move-progress", v.dump());
}

void set_video_dir_in_memory(app::AppPaths& paths, const fs::path& folder) { paths.set_video_dir(folder); }

// Refusals before run_move return only as the error, without a "finished" event; once run_move has
// been called, that event is sent for success and failure alike.
std::expected<VideoDirChange, std::string> set_video_dir(const MoveContext& ctx, std::string_view path,
                                                         const MoveHooks& hooks) {
    // Clears a stop request left from an earlier move, which would otherwise end this one at once.
    ctx.control.stop.store(false);
    // Before anything is made: a NUL would cut the path where the system reads it.
    if (auto text = paths::check_path_text(path); !text) return std::unexpected(text.error());
    // "a/../b" names "b": created as given, it would create "a" as well.
    const fs::path picked = paths::normal_folder(path);
    if (auto admitted = app::check_folder_change(ctx.variant.dev, ctx.paths.snapshot().videos(), picked); !admitted)
        return std::unexpected(admitted.error());
    // Admits the folder for this run only, unless commit below makes it last.
    auto admission = app::AdmittedFolder::admit(ctx.variant.dev, picked);
    Outcome out;
    run_move(ctx, picked, hooks, out);  // the move guard is gone when this returns
    // Once the library names the new folder, refusing it as a root would refuse our own videos.
    if (out.answer || out.switched) admission.commit();
    // The event repeats the answer's counts, while "video_dir" is read from the paths in memory
    // and so names the folder in force after the run.
    if (out.answer) {
        nlohmann::ordered_json result;
        result["kind"] = out.answer->kind;
        result["videos"] = out.answer->videos;
        result["files"] = out.answer->files;
        result["bytes"] = out.answer->bytes;
        result["video_dir"] = vm::display(ctx.paths.snapshot().videos());
        ctx.emitter.finish(result, std::nullopt);
    } else {
        ctx.emitter.finish(nullptr, out.answer.error());
    }
    return std::move(out.answer);
}

}  // namespace velmora::commands::video_folder
