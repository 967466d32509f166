#pragma once
// The command rows of the video-folder change: the plan, the change with its progress events,
// the stop request and whether a move runs.
#include "commands/video_folder/move_run.hpp"

namespace velmora::app {
class Dispatcher;
}

namespace velmora::commands::video_folder {

void add_video_folder_commands(app::Dispatcher& dispatcher, MoveHooks hooks = {});

}  // namespace velmora::commands::video_folder
