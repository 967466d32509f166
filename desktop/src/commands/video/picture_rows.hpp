#pragma once
// The command rows of pictures, frames and the removal of a video.
namespace velmora::app {
class Dispatcher;
}

namespace velmora::commands::video {

void add_picture_commands(app::Dispatcher& dispatcher);

}  // namespace velmora::commands::video
