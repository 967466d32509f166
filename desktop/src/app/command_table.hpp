#pragma once
// The fixed table of the front end's named commands: each name, and whether the dispatcher
// runs it at once on the delivering thread or as a task on the runtime.
#include <span>
#include <string_view>

namespace velmora::app {

enum class Runs { AtOnce, Task };

struct CommandRow {
    std::string_view name;
    Runs runs;
};

std::span<const CommandRow> command_table();
// Byte-for-byte, whole-name match; none for every other text.
const CommandRow* find_command(std::string_view name);

}  // namespace velmora::app
