#pragma once
// The display formats commands: a local choice, and the formats in force.
namespace velmora::app {
class Dispatcher;
}

namespace velmora::commands::formats {

void add_formats_commands(app::Dispatcher& d);

}  // namespace velmora::commands::formats
