#pragma once
// The language commands: a local choice, what the front end shows, and the choice in force.
namespace velmora::app {
class Dispatcher;
}

namespace velmora::commands::language {

void add_language_commands(app::Dispatcher& d);

}  // namespace velmora::commands::language
