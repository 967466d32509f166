/*
 * Registers four commands with the dispatcher that let the user interface plan, run, stop and
 * query a change of the video folder. Each handler fetches the shared objects it needs from the
 * invocation by name, calls the function that does the work, and turns the result into a JSON
 * value or an error sentence. The run and the stop request meet in the shared control object, and
 * the running query reads the shared activity object.
 */
#include "commands/video_folder/video_folder_rows.hpp"

#include "app/dispatcher.hpp"
#include "app/shared_values.hpp"
#include "commands/common/take.hpp"
#include "commands/video_folder/move_plan.hpp"
#include "log/desktop_log.hpp"

namespace velmora::commands::video_folder {
namespace {
using app::CommandResult;
using app::Invocation;
}  // namespace

// The hooks are captured by value because the handlers outlive this call.
void add_video_folder_commands(app::Dispatcher& d, MoveHooks hooks) {
    d.add("plan_video_move", [hooks](Invocation& inv) -> CommandResult {
        VELMORA_TAKE(lib, inv.shell<app::AppLibrary>("lib"));
        VELMORA_TAKE(paths, inv.shell<app::AppPaths>("paths"));
        VELMORA_TAKE(activity, inv.shell<app::LibraryActivity>("activity"));
        VELMORA_TAKE(variant, inv.shell<app::BuildVariant>("variant"));
        VELMORA_TAKE(path, inv.path_arg("path"));
        // An empty hook means the real free space of the drive; a filled one lets a caller supply
        // its own numbers.
        const video::FreeBytes free_bytes = hooks.free_bytes ? hooks.free_bytes : video::system_free_bytes();
        auto plan = plan_video_move(*lib, *paths, *activity, *variant, path, free_bytes);
        if (!plan) return std::unexpected(plan.error());
        return plan->to_value();
    });

    d.add("set_video_dir", [hooks](Invocation& inv) -> CommandResult {
        VELMORA_TAKE(app, inv.shell<app::AppHandle>("app"));
        VELMORA_TAKE(lib, inv.shell<app::AppLibrary>("lib"));
        VELMORA_TAKE(paths, inv.shell<app::AppPaths>("paths"));
        VELMORA_TAKE(roots, inv.shell<media::MediaRoots>("roots"));
        VELMORA_TAKE(activity, inv.shell<app::LibraryActivity>("activity"));
        VELMORA_TAKE(control, inv.shell<app::VideoMoveControl>("control"));
        VELMORA_TAKE(variant, inv.shell<app::BuildVariant>("variant"));
        VELMORA_TAKE(path, inv.path_arg("path"));
        // The emitter keeps references to the app's events and clock and lives only as long as
        // this command, so nothing may hold on to it after the change returns. A fresh one per run
        // also starts with no earlier report time.
        MoveProgressEmitter emitter(app->events, app->clock);
        // The context is filled by position, so this order must follow the members of MoveContext.
        auto changed = set_video_dir({*lib, *paths, *roots, *activity, *control, *variant, emitter}, path, hooks);
        if (!changed) return std::unexpected(changed.error());
        return changed->to_value();
    });

    d.add("cancel_video_move", [](Invocation& inv) -> CommandResult {
        VELMORA_TAKE(control, inv.shell<app::VideoMoveControl>("control"));
        // Only raises the flag and answers null at once; it neither waits for a move to stop nor
        // tells whether one was running.
        control->stop.store(true);
        desktop_log::info("velmora_desktop::commands::video_folder", "video move stop requested");
        return nullptr;
    });

    d.add("video_move_running", [](Invocation& inv) -> CommandResult {
        VELMORA_TAKE(activity, inv.shell<app::LibraryActivity>("activity"));
        return activity->moving();
    });
}

}  // namespace velmora::commands::video_folder
