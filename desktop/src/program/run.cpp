#include "program/run.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <thread>

#include "app/build_info.hpp"
#include "app/dispatcher.hpp"
#include "program/inline_commands.hpp"
#include "program/local_schemes.hpp"
#include "program/options.hpp"
#include "app/program_runtime.hpp"
#include "app/runtime.hpp"
#include "app/scheme_tasks.hpp"
#include "app/shared_values.hpp"
#include "program/map_imagery.hpp"
#include "commands/assistant_chat.hpp"
#include "commands/cloud_sessions.hpp"
#include "commands/account.hpp"
#include "commands/alignment_map.hpp"
#include "commands/formats.hpp"
#include "commands/language.hpp"
#include "app/assistant_chats.hpp"
#include "commands/device_rows.hpp"
#include "commands/gates.hpp"
#include "commands/library_rows.hpp"
#include "commands/legal.hpp"
#include "commands/line_correction.hpp"
#include "commands/sync/sync_rows.hpp"
#include "commands/location/current_location.hpp"
#include "commands/sync/review.hpp"
#include "commands/sync/conflicts.hpp"
#include "commands/track_gps_shift.hpp"
#include "commands/track_gps_shift_access.hpp"
#include "commands/video_folder/video_folder_rows.hpp"
#include "commands/video/video_rows.hpp"
#include "auth/cloud_state.hpp"
#include "log/desktop_log.hpp"
#include "embedded/app_scheme.hpp"
#include "media/media_roots.hpp"
#include "seam/video_port.hpp"
#include "paths/app_dirs.hpp"
#include "platform/interfaces.hpp"
#include "seam/runtime.hpp"
#include "sync_timer/production_passes.hpp"

namespace velmora::program {
namespace {

constexpr std::string_view kTarget = "velmora_desktop";
constexpr std::size_t kContextStack = 8u * 1024u * 1024u;  // 8 MiB

// Closes the library when no command holds it, so that the file is closed with its journal
// folded in. A command still at work keeps it: nothing waits for work in progress, and the
// file stays whole without the close.
bool close_library(app::SharedValues& shared) {
    auto lib = shared.lib.get();
    if (!lib) return false;
    auto held = lib->try_lock();
    if (!held || !*held) return false;
    (***held).reset();
    return true;
}

// The library commands read the sign-in from its cell: signed out until the set-up step fills it.
commands::LibraryCommandServices library_command_services(const std::shared_ptr<app::SharedValues>& shared) {
    commands::LibraryCommandServices services;
    services.signed_in = [shared] {
        auto cloud = shared->cloud.get();
        return cloud && cloud->snapshot().first == auth::AuthState::signed_in;
    };
    return services;
}

[[noreturn]] void end_process(int status) {
    std::fflush(nullptr);
    // Static destructors would race the runtime's threads; nothing is left to tidy.
    std::_Exit(status);
}

// Anything that escapes once the program runs (a worker pool that gets no threads from the
// system, an error thrown through the window toolkit's callbacks) ends the process as a
// failed run does, with the error's text, instead of an abort.
[[noreturn]] void on_uncaught() {
    std::string what = "the program ended on an unexpected error";
    if (auto current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
    }
    std::cerr << "error while running the desktop application: " << what << std::endl;
    end_process(101);
}

}  // namespace

int run_with_context(app::AppContext context, int argc, char** argv, const RunOptions& options) noexcept;

std::expected<void, std::string> on_big_stack(const std::function<void()>& work) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (int rc = pthread_attr_setstacksize(&attr, kContextStack); rc != 0) {
        pthread_attr_destroy(&attr);
        return std::unexpected(std::string(std::strerror(rc)));
    }
    pthread_t thread{};
    auto body = [](void* p) -> void* {
        (*static_cast<const std::function<void()>*>(p))();
        return nullptr;
    };
    const int rc = pthread_create(&thread, &attr, body, const_cast<std::function<void()>*>(&work));
    pthread_attr_destroy(&attr);
    if (rc != 0) return std::unexpected(std::string(std::strerror(rc)));
    pthread_join(thread, nullptr);
    return {};
}

void on_second_launch(const std::vector<std::string>& args, platform::WindowControl& windows) {
    if (second_launch_has_pnoa_year(args)) {
        desktop_log::warn(kTarget,
                          "map imagery: --pnoa-year reached the running app and is ignored; quit the app and start "
                          "it again with the flag");
    }
    if (!windows.exists(app::kMainWindow)) return;
    (void)windows.unminimize(app::kMainWindow);
    (void)windows.focus(app::kMainWindow);
    desktop_log::debug(kTarget, "a second launch brought the main window forward");
}

void on_page_load_started(const app::SharedValues& shared) {
    if (auto chats = shared.chats.get()) chats->cancel_all();
}

int run(int argc, char** argv, const RunOptions& options) {
    // 1. The application context, on a thread with a big stack.
    std::expected<app::AppContext, std::string> context = std::unexpected(std::string("not built"));
    if (auto made = on_big_stack([&] {
            try {
                context = app::generate_context(options.files, options.content_security_policy, options.bundle_identifier);
            } catch (const std::exception& e) {
                context = std::unexpected(std::string(e.what()));
            }
        });
        !made) {
        std::cerr << "unable to create thread with 8MiB stack: " << made.error() << std::endl;
        return 101;
    }
    if (!context) {
        std::cerr << "velmora: creating the generated application context failed: " << context.error() << std::endl;
        return 101;
    }

    std::set_terminate(on_uncaught);
    return run_with_context(std::move(*context), argc, argv, options);
}

// Noexcept on purpose: an error that escapes ends the process in `on_uncaught` at once, with
// the runtime's threads still as they were, rather than unwinding into joins that may wait.
int run_with_context(app::AppContext context_value, int argc, char** argv, const RunOptions& options) noexcept {
    const app::AppContext* context = &context_value;

    // 2.
    std::vector<std::string> args(argv, argv + argc);

    // 3. This build has no flow-test support: every such bundle is refused before anything starts.
    const std::string& id = context->config.bundle_identifier;
    if (is_flowtest_bundle(id)) {
        std::cerr << flowtest_refusal(id) << std::endl;
        return 2;
    }

    // 4-6.
    const StartOptions start = parse_start_options(args);
    // A root the program may not serve from ends the program, but only the one that would
    // run: a later launch hands its arguments over unread.
    const auto refused_root = first_media_root_refusal(start.media_roots);
    auto roots = std::make_shared<media::MediaRoots>();
    if (!refused_root) {
        for (const auto& r : start.media_roots) roots->allow(r);
    }

    // 7-8, 13. The shared state; the library and sign-in cells stay empty until the set-up step.
    auto shell = options.make_shell();
    auto runtime = app::program_runtime();
    auto& clock = shell->clock();
    auto shared = app::make_shared_values(app::AppHandle{shell->events(), shell->dialogs(), shell->main_thread(),
                                                         shell->windows(), shell->opener(), clock},
                                          roots, start.pnoa_year, map_imagery::map_key_from_setting(std::getenv("VELMORA_MAP_KEY")));

    const bool dev_build = id == app::dev_bundle_id();
    auto dirs = paths::app_dirs(id, dev_build);

    auto dispatcher = std::make_shared<app::Dispatcher>(*shared, *runtime);
    add_inline_commands(*dispatcher);
    commands::add_library_commands(*dispatcher, library_command_services(shared));
    commands::add_device_commands(*dispatcher, *runtime);
    commands::cloud_sessions::add_cloud_session_commands(*dispatcher, commands::cloud_sessions::program_services(*runtime));
    commands::assistant::add_assistant_chat_command(*dispatcher, runtime.get());
    commands::gates::add_gate_commands(*dispatcher);
    commands::line_correction::add_line_correction_commands(*dispatcher);
    commands::alignment_map::add_alignment_map_commands(*dispatcher);
    commands::video::add_video_commands(*dispatcher);
    commands::account::add_account_commands(*dispatcher);
    commands::formats::add_formats_commands(*dispatcher);
    commands::language::add_language_commands(*dispatcher);
    commands::track_gps_shift::add_track_gps_shift_commands(
        *dispatcher, commands::track_gps_shift::account_access([shared] { return shared->cloud.get(); }));
    commands::video_folder::add_video_folder_commands(*dispatcher);
    commands::sync::add_sync_commands(*dispatcher, sync_timer::production_passes);
    commands::legal::add_legal_commands(*dispatcher);
    commands::location::add_location_commands(*dispatcher, shell->location());
    commands::sync::add_review_commands(*dispatcher);
    commands::sync::add_conflict_commands(*dispatcher);

    Shell::Hooks hooks;
    // Whether this process became the running application, and so has a closing line to write.
    bool primary = false;
    // 10. A later launch only brings the running window forward.
    hooks.second_launch = [&shell](const std::vector<std::string>& a, const std::string&) {
        on_second_launch(a, shell->windows());
    };
    // 11. The log, in the process that runs the application.
    hooks.primary_started = [dirs, refused_root, &primary] {
        primary = true;
        if (refused_root) {
            std::cerr << *refused_root << std::endl;
            end_process(2);
        }
        if (dirs.app_data) {
            if (auto installed = desktop_log::install_sinks(*dirs.app_data / "logs" / "velmora.log"); !installed) {
                desktop_log::warn(kTarget, "could not open the log file", {{"error", installed.error()}});
            }
        }
    };
    // 14. Every page load that starts cancels every running assistant chat.
    hooks.page_load_started = [shared] { on_page_load_started(*shared); };
    // 15.
    hooks.window_event = [shared, &shell](std::string_view label, app::WindowEvent event) {
        app::remember_maximized_state(label, event, shared->window_state.get().get(), shell->windows());
    };
    // 16.
    hooks.setup = [&, shared, runtime] {
        SetupEnvironment env{dirs,           shell->windows(), shell->dialogs(), shell->events(),
                             shell->input(), *runtime,         end_process};
        SetupInputs in{*shared, start.pnoa_year, start.log_input, start.year_refused};
        run_setup(env, options.setup_services, in);
    };
    // 17.
    hooks.command = [dispatcher, &shell](app::Call call) {
        app::route_call(*dispatcher, [&shell](app::Call& c) { return shell->plugin_call(c); }, std::move(call));
    };
    // 18-19. The page itself, the local API and the media protocol (and its video port).
    const auto video_port = start_video_port(*shared, context_value.config.page_origin(), context_value.config);
    const auto wrapped = [&](std::string_view scheme, std::shared_ptr<platform::SchemeHandler> handler) {
        return options.wrap_scheme ? options.wrap_scheme(scheme, std::move(handler), context->config) : handler;
    };
    const std::string& app_scheme = context->config.app_scheme;
    hooks.schemes[app_scheme] = std::make_shared<app::OffMainThread>(
        wrapped(app_scheme, std::make_shared<embedded::AppSchemeHandler>(
                                  context->files, context->config.content_security_policy, context->config.video_base)),
        *runtime);
    seam::PlatformWaitClock wait_clock(clock);
    auto local = make_local_schemes(shared, *runtime, wait_clock, context->config.page_origin());
    hooks.schemes["api"] = wrapped("api", std::move(local.api));
    hooks.schemes["media"] = wrapped("media", std::move(local.media));

    if (dirs.app_data) hooks.web_data_dir = *dirs.app_data / "webkit";
    if (dirs.app_cache) hooks.web_cache_dir = *dirs.app_cache / "webkit";

    // 20.
    auto ran = shell->run(*context, args, std::move(hooks));
    if (!ran) {
        std::cerr << "error while running the desktop application: " << ran.error() << std::endl;
        return 101;
    }
    // The one end of a run that closed its window, by its × or the page's, or by a signal.
    if (primary) {
        const bool closed = close_library(*shared);
        desktop_log::info(kTarget, "Velmora closed", {{"status", *ran}, {"library_closed", closed}});
    }
    // Tasks and work in progress end with the event loop; nothing waits for them.
    end_process(*ran);
}

}  // namespace velmora::program
