/*
 * Registers the commands that list, hide, show, download and stop the download of cloud sessions,
 * and assembles the services a download borrows. Each handler first takes its shell objects and
 * arguments, then hands the work to the sync_sessions_down functions and turns their answer into
 * JSON or an error text. The download and its cancel command meet only in the shared download
 * control: one passes it to the running pass, the other raises its stop flag. Progress leaves as
 * events during the pass, while the report is the command's own answer.
 */
#include "commands/cloud_sessions.hpp"

#include <nlohmann/json.hpp>

#include "app/command.hpp"
#include "app/dispatcher.hpp"
#include "app/shared_values.hpp"
#include "auth/cloud_state.hpp"
#include "commands/cloud_args.hpp"
#include "commands/common/take.hpp"
#include "log/desktop_log.hpp"
#include "library/files/file_rule.hpp"
#include "paths/volumes.hpp"
#include "platform/interfaces.hpp"
#include "sync/hidden_sessions.hpp"
#include "sync/pull_after_download.hpp"
#include "sync/sessions_not_here.hpp"
#include "sync_timer/production_passes.hpp"

namespace velmora::commands::cloud_sessions {
namespace {

using app::CommandResult;
using app::Invocation;

}  // namespace

// The split is between an absent list and a present one, not between empty and filled: nullopt
// goes to the call without ids, while an empty vector is passed on as it is.
std::expected<void, std::string> show_hidden_cloud_sessions(app::AppLibrary& lib,
                                                            const std::optional<std::vector<std::string>>& ids) {
    if (!ids) return sync_sessions_down::show_hidden_cloud_sessions_impl(lib);
    return sync_sessions_down::show_cloud_sessions_impl(lib, *ids);
}

// The result keeps a pointer and a reference to `runner`, also in every copy that a command
// handler holds, so the runner must outlive them all.
sync_sessions_down::DownloadServices program_services(app::TaskRunner& runner) {
    sync_sessions_down::DownloadServices services;
    services.runner = &runner;
    // The download brings the reference data down first with the very passes the sync runs.
    const auto passes = sync_timer::production_passes();
    // Adapts a pass that takes one PassContext to the four-argument form the download calls. An
    // empty pass stays empty: wrapped in the lambda it would look callable to a test for emptiness
    // and fail only once it is run.
    const auto lend = [](sync_timer::RecordedPass pass) -> sync_sessions_down::ReferencePass {
        if (!pass) return {};
        return [pass = std::move(pass)](app::AppLibrary& lib, auth::CloudState& cloud, const sync::PassClient& client,
                                         const auth::CloudSession& session) {
            return pass(sync_timer::PassContext{lib, cloud, session, client});
        };
    };
    services.tracks_pass = lend(passes.tracks);
    services.people_pass = lend(passes.people);
    services.setup_fields_pass = lend(passes.setup_fields);
    // The pull waits for the upload lock, so it runs on a task of its own; the download
    // answers without it.
    services.start_pull = [&runner](app::AppLibrary& lib, auth::CloudState& cloud, const auth::CloudSession& session) {
        // The session is copied because the task can still be running after the caller's session
        // is gone. The library and the cloud state are captured by reference, so both must live
        // until the task has finished.
        runner.spawn_blocking([&lib, &cloud, session] {
            // The pull gets the expiry step as a callback, and that step's result is dropped, so a
            // failure in it is not reported from here.
            sync::pull_after_download(cloud, lib, session,
                                      [](app::AppLibrary& l, auth::CloudState& c, const auth::CloudSession& s) {
                                          (void)sync_sessions_down::expire(l, c, s);
                                      });
        });
    };
    return services;
}

// Raises the flag and returns at once without waiting for a running download to end. A second call
// changes nothing, and the flag is not lowered here.
void cancel_cloud_download(app::CloudDownloadControl& control) {
    control.stop.store(true);
    desktop_log::info(kLogTarget, "the cloud download was asked to stop");
}

void add_cloud_session_commands(app::Dispatcher& d, sync_sessions_down::DownloadServices services) {
    // Fills in the free-space probe only when the caller brought none, so a test can supply its
    // own. This has to come before the download handler is registered, because that handler
    // captures a copy of the services and would miss a later change.
    if (!services.probe) services.probe = [](const std::filesystem::path& p) { return paths::free_bytes(p); };
    d.add("cloud_sessions_not_here", [](Invocation& inv) -> CommandResult {
        VELMORA_TAKE(lib, inv.shell<app::AppLibrary>("lib"));
        VELMORA_TAKE(cloud, inv.shell<auth::CloudState>("state"));
        VELMORA_TAKE(track, inv.arg<std::optional<std::string>>("trackQuery"));
        VELMORA_TAKE(from, inv.arg<std::optional<std::string>>("dateFrom"));
        VELMORA_TAKE(to, inv.arg<std::optional<std::string>>("dateTo"));
        auto list = sync_sessions_down::not_here_with_page_cap(*lib, *cloud, track, from, to, sync_sessions_down::kPageCap);
        if (!list) return std::unexpected(list.error());
        return list->to_value();
    });

    d.add("hide_cloud_session", [](Invocation& inv) -> CommandResult {
        VELMORA_TAKE(lib, inv.shell<app::AppLibrary>("lib"));
        VELMORA_TAKE(id, inv.arg<std::string>("cloudId"));
        if (auto r = sync_sessions_down::hide_cloud_session_impl(*lib, id); !r) return std::unexpected(r.error());
        return nullptr;
    });

    d.add("show_hidden_cloud_sessions", [](Invocation& inv) -> CommandResult {
        VELMORA_TAKE(lib, inv.shell<app::AppLibrary>("lib"));
        VELMORA_TAKE(ids, inv.arg<std::optional<std::vector<std::string>>>("cloudIds"));
        if (auto r = show_hidden_cloud_sessions(*lib, ids); !r) return std::unexpected(r.error());
        return nullptr;
    });

    // The services are captured by value, since the handler runs long after this function has
    // returned and its parameter is gone.
    d.add("download_cloud_sessions", [services](Invocation& inv) -> CommandResult {
        VELMORA_TAKE(app, inv.shell<app::AppHandle>("app"));
        VELMORA_TAKE(lib, inv.shell<app::AppLibrary>("lib"));
        VELMORA_TAKE(paths, inv.shell<app::AppPaths>("paths"));
        VELMORA_TAKE(cloud, inv.shell<auth::CloudState>("state"));
        VELMORA_TAKE(control, inv.shell<app::CloudDownloadControl>("downloadControl"));
        VELMORA_TAKE(ids, inv.arg<std::vector<std::string>>("ids"));
        VELMORA_TAKE(sizes, commands::sizes_arg(inv, "sizes"));
        // One snapshot serves both checks and both target folders, so a change of the library's
        // location during the call cannot mix old and new paths.
        const auto snapshot = paths->snapshot();
        // Both checks run before the pass starts, so an unreachable library or a refused folder
        // ends the command before the download is logged or any progress is sent.
        if (auto r = commands::library::ensure_reachable(snapshot); !r) return std::unexpected(r.error());
        if (auto r = ::velmora::library::file_rule::check(snapshot.library_dir); !r) return std::unexpected(r.error());
        desktop_log::info(kLogTarget, "downloading sessions from the cloud", {{"count", ids.size()}});
        auto events = &app->events;
        const sync_sessions_down::ProgressSink sink = [events](const sync_sessions_down::CloudDownloadProgress& p) {
            (void)events->emit(kProgressEvent, p.to_value().dump());
        };
        auto answer = sync_sessions_down::download_pass(*lib, *cloud, *control, ids, sizes.bytes,
                                                        snapshot.library_dir / ".staging", snapshot.sessions_dir,
                                                        services, sink);
        if (!answer) return std::unexpected(answer.error());
        return answer->report.to_value();
    });

    d.add("cancel_cloud_download", [](Invocation& inv) -> CommandResult {
        VELMORA_TAKE(control, inv.shell<app::CloudDownloadControl>("downloadControl"));
        cancel_cloud_download(*control);
        return nullptr;
    });
}

}  // namespace velmora::commands::cloud_sessions
