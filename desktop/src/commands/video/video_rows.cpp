/*
 * Registers the video commands with the dispatcher and holds the checks they share. A handler
 * takes its services and arguments from the invocation, checks path text and folders, calls the
 * function that does the work, and turns the result into JSON through `answer`. The queries hold
 * the library lock for the whole call, whereas import and replacement claim a write from
 * LibraryActivity and pass the library on unlocked. Those two also share one stop flag and report
 * through ImportProgressEmitter.
 */
#include "commands/video/video_rows.hpp"

#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/dispatcher.hpp"
#include "app/shared_values.hpp"
#include "commands/library/import_files.hpp"
#include "commands/common/take.hpp"
#include "commands/video/alignment.hpp"
#include "commands/video/picture_rows.hpp"
#include "commands/video/recordings.hpp"
#include "commands/video/replace.hpp"
#include "log/desktop_log.hpp"
#include "library/files/file_rule.hpp"
#include "paths/path_text.hpp"
#include "paths/volumes.hpp"
#include "platform/interfaces.hpp"

namespace velmora::commands::video {
namespace fs = std::filesystem;
namespace {

using app::CommandResult;
using app::Invocation;
using OJ = nlohmann::ordered_json;
constexpr std::string_view kTarget = "velmora_desktop::commands::video";

// The mount point of a removable drive that holds `path` (/media/<user>/<name>,
// /run/media/<user>/<name> or /mnt/<name>), or none.
std::optional<fs::path> removable_mount(const fs::path& path) {
    // For /media/u/CARD/video the parts are "/", "media", "u", "CARD" and "video", so the first
    // four give /media/u/CARD. The path is normalized as text only, which also works while the
    // drive is absent.
    std::vector<fs::path> parts;
    for (const auto& c : path.lexically_normal()) parts.push_back(c);
    auto head = [&](std::size_t n) {
        fs::path out;
        for (std::size_t i = 0; i < n; ++i) out /= parts[i];
        return out;
    };
    if (parts.size() >= 4 && parts[0] == "/" && parts[1] == "media") return head(4);
    if (parts.size() >= 5 && parts[0] == "/" && parts[1] == "run" && parts[2] == "media") return head(5);
    if (parts.size() >= 3 && parts[0] == "/" && parts[1] == "mnt") return head(3);
    return std::nullopt;
}

// Passes an error text through unchanged and calls `to_json` only on a value, so converters need
// not handle failure.
template <typename T>
CommandResult answer(std::expected<T, std::string> r, const std::function<OJ(const T&)>& to_json) {
    if (!r) return std::unexpected(r.error());
    return to_json(*r);
}

OJ reports_json(const std::vector<VideoImportReport>& reports) {
    OJ list = OJ::array();
    for (const auto& r : reports) list.push_back(r.to_value());
    return list;
}

// Null, which also stands for an argument that was left out, gives no links. Any other value must
// be an object whose values are arrays of strings; the first mismatch rejects the whole argument,
// so no partial set of links reaches the import.
std::expected<Links, std::string> read_links(const nlohmann::json& v) {
    const std::string where = "invalid args `links` for command `import_video`: ";
    Links out;
    if (v.is_null()) return out;
    if (!v.is_object()) return std::unexpected(where + app::detail::invalid_type(v, "a map"));
    for (const auto& [key, list] : v.items()) {
        if (!list.is_array()) return std::unexpected(where + app::detail::invalid_type(list, "a sequence"));
        std::vector<std::string> ids;
        for (const auto& id : list) {
            if (!id.is_string()) return std::unexpected(where + app::detail::invalid_type(id, "a string"));
            ids.push_back(id.get<std::string>());
        }
        out.emplace(key, std::move(ids));
    }
    return out;
}

// The checks every import and replacement makes before it touches a file.
std::expected<fs::path, std::string> video_folder_for_write(const app::LibraryPaths& snapshot, bool for_import) {
    if (auto reachable = ::velmora::commands::library::ensure_reachable(snapshot); !reachable) return std::unexpected(reachable.error());
    auto videos_ok = for_import ? ensure_videos_reachable_for_import(snapshot) : ensure_videos_reachable(snapshot);
    if (!videos_ok) return std::unexpected(videos_ok.error());
    const fs::path videos = snapshot.videos();
    if (auto allowed = ::velmora::library::file_rule::check(videos); !allowed) return std::unexpected(allowed.error());
    return videos;
}

}  // namespace

void ImportProgressEmitter::operator()(const ImportProgress& p) {
    // Limits progress to one event per 100 ms, but the "done" phase skips the limit so the final
    // state is not lost. Calls at 0, 40, 99 and 100 ms send the first and the last.
    if (p.phase != "done") {
        const std::int64_t now = clock_.monotonic_ms();
        // A report with all bytes copied also goes out at once. A total of 0 does not count as
        // complete, or every report made before the size is known would pass the limit.
        const bool complete = p.bytes_total > 0 && p.bytes_done >= p.bytes_total;
        if (last_ms_ && now - *last_ms_ < 100 && !complete) return;
        last_ms_ = now;
    }
    (void)events_.emit("video-import-progress", p.to_value().dump());
}

std::expected<void, std::string> ensure_videos_reachable_for_import(const app::LibraryPaths& paths) {
    // Without a separate video folder there is no extra drive to look for; callers check the
    // library's own folder themselves.
    if (!paths.video_dir) return {};
    std::error_code ec;
    if (fs::is_directory(*paths.video_dir, ec)) return {};
    const auto mount = removable_mount(*paths.video_dir);
    // Only a missing mount point is an error. If the drive is there, or the path is not under a
    // known mount location, a missing folder is let through.
    if (!mount || fs::is_directory(*mount, ec)) return {};
    // Names the drive by the last part of its mount point: /media/u/CARD gives "Connect CARD to
    // import video."
    return std::unexpected(fmt::format("Connect {} to import video.", mount->filename().string()));
}

std::expected<void, std::string> ensure_videos_reachable(const app::LibraryPaths& paths) {
    std::error_code ec;
    // A configured video folder must exist itself. Otherwise the videos depend on the library
    // folder, whose own error text is dropped in favour of the message below, which names the
    // video folder.
    if (paths.video_dir) {
        if (fs::is_directory(*paths.video_dir, ec)) return {};
    } else if (::velmora::commands::library::ensure_reachable(paths)) {
        return {};
    }
    desktop_log::warn(kTarget, "the video folder is not reachable", {{"video_dir", paths.videos()}});
    return std::unexpected(
        fmt::format("The video folder {} is not reachable. Connect the drive or choose another video folder.",
                    paths.videos().string()));
}

namespace {

// Every picked path, before any of them is looked at.
std::expected<void, std::string> check_paths_text(const std::vector<std::string>& picked) {
    // Stops at the first path that fails and returns its error; an empty list passes.
    for (const auto& p : picked)
        if (auto text = paths::check_path_text(p); !text) return text;
    return {};
}

}  // namespace

void add_video_commands(app::Dispatcher& d, VideoCommandServices s) {
    // Taken once here and captured by value in the handlers, which run after this function has
    // returned. A caller can supply its own function, for example to simulate a full disk.
    const FreeBytes free_bytes = s.free_bytes ? s.free_bytes : system_free_bytes();
    add_picture_commands(d);
    add_alignment_commands(d);

    d.add("plan_video_import", [free_bytes](Invocation& inv) -> CommandResult {
        VELMORA_TAKE(lib, inv.shell<app::AppLibrary>("lib"));
        VELMORA_TAKE(paths, inv.shell<app::AppPaths>("paths"));
        VELMORA_TAKE(activity, inv.shell<app::LibraryActivity>("activity"));
        VELMORA_TAKE(picked, inv.path_list_arg("pathsIn"));
        // Runs on all paths before the first folder check, so a malformed path is reported before
        // any drive problem.
        if (auto text = check_paths_text(picked); !text) return std::unexpected(text.error());
        const auto snapshot = paths->snapshot();
        if (auto reachable = ::velmora::commands::library::ensure_reachable(snapshot); !reachable) return std::unexpected(reachable.error());
        if (auto drive = ensure_videos_reachable_for_import(snapshot); !drive) return std::unexpected(drive.error());
        const fs::path videos = snapshot.videos();
        if (auto allowed = ::velmora::library::file_rule::check(videos); !allowed)
            return std::unexpected(allowed.error());
        // Planning claims no write and only refuses while a move is under way, because the
        // destination folder it would plan for is about to change.
        if (activity->moving())
            return std::unexpected(
                std::string("The videos are moving to another folder. Try again when the move has finished."));
        // Held until the plan has been turned into JSON, since the guard lives to the end of the
        // handler.
        auto guard = lib->lock();
        if (!guard || !**guard) return std::unexpected(std::string(kLibraryNotAvailable));
        return answer<ImportPlan>(plan_video_import_impl(***guard, picked, videos, free_bytes),
                                  [](const ImportPlan& p) { return p.to_value(); });
    });

    d.add("import_video", [free_bytes](Invocation& inv) -> CommandResult {
        VELMORA_TAKE(lib, inv.shell<app::AppLibrary>("lib"));
        VELMORA_TAKE(paths, inv.shell<app::AppPaths>("paths"));
        VELMORA_TAKE(activity, inv.shell<app::LibraryActivity>("activity"));
        VELMORA_TAKE(control, inv.shell<app::VideoImportControl>("control"));
        VELMORA_TAKE(app, inv.shell<app::AppHandle>("app"));
        VELMORA_TAKE(picked, inv.path_list_arg("pathsIn"));
        if (auto text = check_paths_text(picked); !text) return std::unexpected(text.error());
        VELMORA_TAKE(driver, inv.arg<std::optional<std::string>>("driverName"));
        VELMORA_TAKE(links_value, inv.arg<std::optional<nlohmann::json>>("links"));
        // A missing argument is passed on as JSON null, which read_links takes as no links.
        VELMORA_TAKE(links, read_links(links_value ? *links_value : nlohmann::json(nullptr)));
        // The claim comes before the snapshot of the paths and lasts until the handler returns, so
        // the folder is looked up only once writing has been granted. The library is not locked
        // here, because run_video_import receives the AppLibrary itself.
        auto guard = activity->begin_write();
        if (!guard) return std::unexpected(guard.error().text());
        VELMORA_TAKE(videos, video_folder_for_write(paths->snapshot(), true));
        // One emitter serves the whole run, because the time of the last event is kept in it; a
        // new one for each report would never hold anything back.
        ImportProgressEmitter emitter(app->events, app->clock);
        try {
            return answer<std::vector<VideoImportReport>>(
                run_video_import(*lib, picked, driver, links, videos, control->stop,
                                 [&emitter](const ImportProgress& p) { emitter(p); }, free_bytes),
                reports_json);
        } catch (const std::exception& e) {
            // Turns an exception into an error answer, so it does not leave the handler; the write
            // claim is released on the way out.
            return std::unexpected(fmt::format("the import task did not finish: {}", e.what()));
        }
    });

    d.add("cancel_video_import", [](Invocation& inv) -> CommandResult {
        VELMORA_TAKE(control, inv.shell<app::VideoImportControl>("control"));
        // Only asks for the stop and returns without waiting. The flag is the one handed to both
        // import_video and replace_video, so this command reaches either of them.
        control->stop.store(true);
        desktop_log::info(kTarget, "video import stop requested");
        return nullptr;
    });

    d.add("replace_video", [free_bytes](Invocation& inv) -> CommandResult {
        VELMORA_TAKE(lib, inv.shell<app::AppLibrary>("lib"));
        // The label differs from the other handlers because "paths" is here the argument with the
        // card's files.
        VELMORA_TAKE(paths, inv.shell<app::AppPaths>("appPaths"));
        VELMORA_TAKE(activity, inv.shell<app::LibraryActivity>("activity"));
        VELMORA_TAKE(control, inv.shell<app::VideoImportControl>("control"));
        VELMORA_TAKE(app, inv.shell<app::AppHandle>("app"));
        VELMORA_TAKE(recording_id, inv.arg<std::string>("recordingId"));
        VELMORA_TAKE(card, inv.path_list_arg("paths"));
        if (auto text = check_paths_text(card); !text) return std::unexpected(text.error());
        auto guard = activity->begin_write();
        if (!guard) return std::unexpected(guard.error().text());
        // Called for its checks alone; replace_video_impl is not given the folder, so the returned
        // path goes unused.
        VELMORA_TAKE(videos, video_folder_for_write(paths->snapshot(), false));
        (void)videos;
        ImportProgressEmitter emitter(app->events, app->clock);
        try {
            return answer<VideoImportReport>(
                replace_video_impl(*lib, recording_id, card, control->stop,
                                   [&emitter](const ImportProgress& p) { emitter(p); }, free_bytes),
                [](const VideoImportReport& r) { return r.to_value(); });
        } catch (const std::exception& e) {
            return std::unexpected(fmt::format("the replace task did not finish: {}", e.what()));
        }
    });

    d.add("pick_video_files", [](Invocation& inv) -> CommandResult {
        VELMORA_TAKE(app, inv.shell<app::AppHandle>("app"));
        platform::PickFilesOptions options;
        // Both spellings are listed because some file dialogs match the filter by exact case.
        options.filters.push_back({"Video", {"mp4", "MP4", "mov", "MOV"}});
        options.multiple = true;
        OJ out = OJ::array();
        // If the dialog gives no selection the answer is an empty array, whereas pick_video_folder
        // answers null.
        if (auto picked = app->dialogs.pick_files(options))
            for (const auto& p : *picked) out.push_back(p.string());
        return out;
    });

    d.add("pick_video_folder", [](Invocation& inv) -> CommandResult {
        VELMORA_TAKE(app, inv.shell<app::AppHandle>("app"));
        if (auto picked = app->dialogs.pick_folder("")) return OJ(picked->string());
        return OJ(nullptr);
    });

    d.add("list_recordings_cmd", [](Invocation& inv) -> CommandResult {
        VELMORA_TAKE(lib, inv.shell<app::AppLibrary>("lib"));
        auto guard = lib->lock();
        // Two cases share this message: the lock could not be taken, or it was taken and holds no
        // library. Every query below makes the same test before it dereferences the guard.
        if (!guard || !**guard) return std::unexpected(std::string(kLibraryNotAvailable));
        return answer<std::vector<RecordingSummary>>(list_recordings_impl(***guard), [](const auto& list) {
            OJ out = OJ::array();
            for (const auto& s : list) out.push_back(s.to_value());
            return out;
        });
    });

    d.add("recording_detail", [](Invocation& inv) -> CommandResult {
        VELMORA_TAKE(lib, inv.shell<app::AppLibrary>("lib"));
        VELMORA_TAKE(recording_id, inv.arg<std::string>("recordingId"));
        auto guard = lib->lock();
        if (!guard || !**guard) return std::unexpected(std::string(kLibraryNotAvailable));
        return answer<RecordingDetail>(recording_detail_impl(***guard, recording_id),
                                       [](const RecordingDetail& r) { return r.to_value(); });
    });

    d.add("candidate_sessions", [](Invocation& inv) -> CommandResult {
        VELMORA_TAKE(lib, inv.shell<app::AppLibrary>("lib"));
        VELMORA_TAKE(recording_id, inv.arg<std::string>("recordingId"));
        auto guard = lib->lock();
        if (!guard || !**guard) return std::unexpected(std::string(kLibraryNotAvailable));
        // Builds the full recording detail and returns only its candidates, so it costs as much as
        // recording_detail and fails in the same cases.
        return answer<RecordingDetail>(recording_detail_impl(***guard, recording_id), [](const RecordingDetail& r) {
            OJ out = OJ::array();
            for (const auto& c : r.candidates) out.push_back(c.to_value());
            return out;
        });
    });

    d.add("recordings_for_session", [](Invocation& inv) -> CommandResult {
        VELMORA_TAKE(lib, inv.shell<app::AppLibrary>("lib"));
        VELMORA_TAKE(session_id, inv.arg<std::string>("sessionId"));
        auto guard = lib->lock();
        if (!guard || !**guard) return std::unexpected(std::string(kLibraryNotAvailable));
        // Returns RecordingMatch rows, unlike session_recordings below, which takes the same
        // argument but returns SessionRecording rows.
        return answer<std::vector<RecordingMatch>>(recordings_for_session_impl(***guard, session_id),
                                                   [](const auto& list) {
                                                       OJ out = OJ::array();
                                                       for (const auto& m : list) out.push_back(m.to_value());
                                                       return out;
                                                   });
    });

    d.add("session_recordings", [](Invocation& inv) -> CommandResult {
        VELMORA_TAKE(lib, inv.shell<app::AppLibrary>("lib"));
        VELMORA_TAKE(session_id, inv.arg<std::string>("sessionId"));
        auto guard = lib->lock();
        if (!guard || !**guard) return std::unexpected(std::string(kLibraryNotAvailable));
        return answer<std::vector<SessionRecording>>(session_recordings_impl(***guard, session_id),
                                                     [](const auto& list) {
                                                         OJ out = OJ::array();
                                                         for (const auto& m : list) out.push_back(m.to_value());
                                                         return out;
                                                     });
    });

    d.add("session_video_statuses", [](Invocation& inv) -> CommandResult {
        VELMORA_TAKE(lib, inv.shell<app::AppLibrary>("lib"));
        auto guard = lib->lock();
        if (!guard || !**guard) return std::unexpected(std::string(kLibraryNotAvailable));
        // Takes no session id, so the client gets its statuses in one call instead of asking
        // session by session.
        return answer<std::vector<SessionVideoStatus>>(session_video_statuses_impl(***guard), [](const auto& list) {
            OJ out = OJ::array();
            for (const auto& m : list) out.push_back(m.to_value());
            return out;
        });
    });
}

}  // namespace velmora::commands::video
