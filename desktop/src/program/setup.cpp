#include "program/setup.hpp"

#include <iostream>

#include "account/display_formats.hpp"
#include "account/language.hpp"
#include "app/build_info.hpp"
#include "app/runtime.hpp"
#include "app/window_state.hpp"
#include "auth/auth.hpp"
#include "library/store/library.hpp"
#include "server/server_check.hpp"
#include "status/status_task.hpp"
#include "sync_timer/sync_task.hpp"
#include "base/json_text.hpp"
#include "log/desktop_log.hpp"
#include "history_input/history_input.hpp"
#include "media/media_roots.hpp"
#include "app/dev_folders.hpp"
#include "paths/paths.hpp"
#include "platform/interfaces.hpp"
#include "startup/instance_lock.hpp"
#include "startup/library_open_failure.hpp"
#include "base/version.hpp"

namespace velmora::program {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTarget = "velmora_desktop";

bool is_dir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

void fail_open(const SetupEnvironment& env, bool schema_kind, const std::string& display, const fs::path& db) {
    const auto texts = startup::library_open_failure(schema_kind, display, db);
    desktop_log::error(kTarget, texts.log_line);
    env.dialogs.show_message(platform::MessageKind::Error, texts.title, texts.message);
    env.exit_process(1);
}

}  // namespace

bool run_setup(const SetupEnvironment& env, const SetupServices& services, const SetupInputs& in) {
    app::SharedValues& shared = in.shared;
    auto roots = shared.roots.get();

    // 1. The window comes back maximized unless the last run saved "false".
    if (auto file = app::restore_window_state(env.dirs.app_config, env.windows)) shared.window_state.set(file);

    // 2. Native history input, on this (the main) thread.
    history_input::install(env.input, env.events, *shared.history_input.get(), in.log_input);

    // 3. The map imagery switch.
    if (in.pnoa_year) {
        desktop_log::info(kTarget, "map imagery: PNOA (capture switch)", {{"year", *in.pnoa_year}});
    } else if (in.year_refused) {
        desktop_log::warn(kTarget,
                          "map imagery: --pnoa-year needs a year of four digits that does not start with 0; the "
                          "switch stays off");
    }

    // 4.
    paths::warn_old_roaming_library(env.dirs);

    // 5. The library database lives in the application data folder.
    const auto app_support = paths::app_support_dir(env.dirs);
    if (!app_support) {
        fail_open(env, false, "io: the application data folder cannot be named", "library.sqlite");
        return false;
    }
    // One process per library, whether or not a session bus joined this start to a running
    // one: the lock is held from here to the end of the process.
    if (auto lock = startup::take_instance_lock(*app_support); lock) {
        shared.instance_lock.set(std::make_shared<startup::InstanceLock>(std::move(*lock)));
    } else if (lock.error().held_elsewhere) {
        desktop_log::error(kTarget,
                           "Velmora is already running with this library and this start could not reach it; close "
                           "the running Velmora before starting it again",
                           {{"lock_file", *app_support / startup::kInstanceLockName}});
        std::cerr << "velmora: Velmora is already running with this library and this start could not reach it; close "
                     "the running Velmora before starting it again"
                  << std::endl;
        env.exit_process(1);
        return false;
    } else {
        // The library's own opening tells whether the folder can be used at all.
        desktop_log::warn(kTarget, "could not take the instance lock",
                          {{"error", lock.error().text}, {"lock_file", *app_support / startup::kInstanceLockName}});
    }

    const fs::path database_path = *app_support / "library.sqlite";
    auto opened = services.open_library(database_path);
    if (!opened) {
        fail_open(env, opened.error().schema_kind, opened.error().display, database_path);
        return false;
    }
    SetupLibrary& library = **opened;

    // 6. The sessions folder.
    const auto choice = paths::library_dir(env.dirs, *app_support, library);
    const fs::path sessions_dir = choice.folder / "sessions";
    if (auto stored = library.set_sessions_dir(sessions_dir); !stored) {
        desktop_log::warn(kTarget, "could not store the sessions folder", {{"error", stored.error()}});
    }

    // 7.
    const auto stored_video = paths::stored_video_dir(library);
    const fs::path video_dir = stored_video ? *stored_video : choice.folder / "recordings";

    // 8. The default folders at the first start.
    if (paths::is_first_start(library)) {
        if (auto made = paths::create_default_folders(choice.folder, choice.chosen, stored_video.has_value()); !made) {
            desktop_log::warn(kTarget, "could not create the default library folders",
                              {{"error", made.error().text()}, {"library_dir", choice.folder}});
        }
    }

    // 9. The build variant; the development build keeps to its own folders from here on.
    auto variant = std::make_shared<app::BuildVariant>();
    if (env.dirs.dev_build) {
        app::DevFolderInputs dev_in;
        dev_in.app_data = *app_support;
        dev_in.app_config = env.dirs.app_config;
        dev_in.library_dir = choice.folder;
        dev_in.video_dir = video_dir;
        dev_in.installed_app_data = app_support->parent_path() / app::kInstalledBundleId;
        if (env.dirs.home) dev_in.installed_default_library = *env.dirs.home / app::kProductName;
        dev_in.shared_video_dir = paths::shared_setting(library, "shared_video_dir");
        dev_in.shared_library_dir = paths::shared_setting(library, "shared_library_dir");
        variant->dev = app::dev_folders(dev_in);
        app::apply_confinement(*variant->dev, *roots);
    }
    shared.variant.set(variant);

    // 10. Staging folders an earlier run left behind.
    if (auto removed = paths::remove_stale_staging(choice.folder); removed) {
        desktop_log::info(kTarget, "stale staging entries removed at start", {{"count", *removed}});
    } else {
        desktop_log::warn(kTarget, "could not remove stale staging entries at start", {{"error", removed.error().text()}});
    }
    if (services.remove_unfinished_session_copies) services.remove_unfinished_session_copies(library, sessions_dir);

    // 11. The video folder, when it can be reached; the next start tries again otherwise. The
    // link probes lie next to folders a move was to use, reachable or not.
    if (services.remove_link_probes) services.remove_link_probes(library);
    const bool library_exists = is_dir(choice.folder);
    const bool video_reachable = stored_video ? is_dir(*stored_video) : (!choice.chosen || library_exists);
    if (video_reachable) {
        if (services.finish_video_move_at_start) services.finish_video_move_at_start(library, video_dir);
        if (services.remove_unfinished_recordings) services.remove_unfinished_recordings(library, video_dir);
        if (auto removed = paths::remove_stale_staging(video_dir); !removed) {
            desktop_log::warn(kTarget, "could not remove stale video staging entries at start",
                              {{"error", removed.error().text()}});
        } else if (*removed > 0) {
            desktop_log::info(kTarget, "stale video staging entries removed at start", {{"count", *removed}});
        }
    }

    // 12. Both folders are served whether they are reachable or not.
    roots->allow(choice.folder);
    roots->allow(video_dir);

    // 13. The video pictures folder.
    if (auto pictures = paths::prepare_video_pictures_dir(*app_support); pictures) {
        roots->allow(*pictures);
        shared.pictures.set(std::make_shared<app::VideoPictures>(app::VideoPictures{*pictures, true}));
    } else {
        desktop_log::warn(kTarget, "the folder of the video pictures is refused: no picture is stored, copied or removed",
                          {{"error", pictures.error()}});
        shared.pictures.set(std::make_shared<app::VideoPictures>(app::VideoPictures{*app_support / "video-pictures", false}));
    }

    // 14. Chapter folders.
    if (auto chapters = library.chapter_roots(); chapters) {
        for (const auto& folder : *chapters) roots->allow(folder);
    } else {
        desktop_log::warn(kTarget, "could not read chapter roots to allow for media access", {{"error", chapters.error()}});
    }

    // 15. The start-up line.
    app::LibraryPaths lib_paths{database_path, choice.folder, sessions_dir, stored_video, choice.chosen};
    desktop_log::info(kTarget, "Velmora started",
                      {{"app_version", app::kAppVersion},
                       {"app_commit", app::app_commit()},
                       {"min_server_release", app::kMinServerRelease},
                       {"core_version", std::string_view(velmora::kVersion)},
                       {"database_path", database_path},
                       {"library_dir", choice.folder},
                       {"library_reachable", !choice.chosen || library_exists},
                       {"library_dir_exists", library_exists},
                       {"video_dir", video_dir},
                       {"video_reachable", video_reachable},
                       {"video_dir_exists", paths::video_dir_exists(lib_paths)}});

    // 16.
    auto app_paths = std::make_shared<app::AppPaths>(lib_paths);

    // 17. Uploads that failed in an earlier run are offered again.
    if (auto reset = library.reset_failed_to_pending(); !reset) {
        desktop_log::warn(kTarget, "could not reset failed uploads to pending at startup", {{"error", reset.error()}});
    }

    // 18. The language, and 19. the display formats in force, before any command reads them.
    if (auto* conn = library.connection()) {
        if (auto stored = auth::get_setting(*conn, language::kLanguageKey); stored) {
            const bool usable = *stored && language::is_supported(**stored);
            language::remember_choice(usable ? *stored : std::nullopt);
            if (usable) language::set_request_language(**stored);
        } else {
            desktop_log::warn(kTarget, "could not read the language choice at start", {{"error", stored.error()}});
        }
        if (auto stored = account::stored_formats(*conn); stored) {
            account::FormatsCopy::process().remember(*stored);
        } else {
            desktop_log::warn(kTarget, "could not read the date and time format at start", {{"error", stored.error()}});
        }
    }

    // 20. From here on the library is shared and only reached through its lock.
    auto app_library = std::make_shared<app::AppLibrary>(library.release());
    opened->reset();
    shared.lib.set(app_library);

    // 21. The start-up checks run beside the rest of the step.
    {
        const std::optional<fs::path> folder = app_paths->snapshot().library_dir;
        env.runner.spawn_blocking([checks = services.start_checks, folder, app_library] {
            startup::start_checks(checks, folder, app_library);
        });
    }

    // 22.
    shared.paths.set(app_paths);

    // 23. The cloud sign-in, restored before any task reads it. A library that has no
    // connection to read (the set-up's own tests) restores nobody.
    {
        std::shared_ptr<auth::TokenStore> store =
            services.token_store ? services.token_store() : std::make_shared<auth::KeychainStore>(std::string(app::bundle_id()));
        auth::CloudStateInner inner;
        if (auto guard = app_library->lock(); guard && **guard) inner = auth::restore((***guard).connection(), *store);
        shared.cloud.set(std::make_shared<auth::CloudState>(std::move(inner)));
        shared.store.set(std::move(store));
    }

    // 24. Background tasks: the status task, the server check that follows the account, then
    // the periodic sync task, once the sign-in it reads is restored.
    if (services.start_background_tasks) {
        status::spawn_status_task(env.events, app_paths, shared.cloud.get(), env.runner);
        server_check::spawn_check_loop(
            [&events = env.events](const server_compat::Payload& payload) {
                (void)events.emit("server-compat-changed", json_text::dump(payload.to_json()));
            },
            shared.cloud.get());
        sync_timer::spawn_sync_task(env.events, app_library, shared.cloud.get());
    }
    return true;
}

}  // namespace velmora::program
