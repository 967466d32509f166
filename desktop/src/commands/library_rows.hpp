#pragma once
// The command rows of the library, device-assignment, diagnostics and status commands: each
// obtains its shell-filled values and the front end's arguments, calls its handler and
// answers what the handler gives back.
#include <cstdint>
#include <functional>

#include "commands/library/import_files.hpp"
#include "commands/library/library_dir.hpp"

namespace velmora::app {
class Dispatcher;
}
namespace velmora::status {
class CloudReachability;
}

namespace velmora::commands {

// What a test stands in; every empty member is the program's own.
struct LibraryCommandServices {
    common::CoreLibrary* core = nullptr;
    library::FreeSpaceProbe free_space;     // of the import's reserve and the folder change
    std::function<std::int64_t()> wall_ms;  // "today" of the device assignments
    std::function<bool()> signed_in;        // the cloud sign-in; none yet: signed out
    ::velmora::status::CloudReachability* reachability = nullptr;
    std::function<void(std::string_view step)> library_dir_step;
};

void add_library_commands(app::Dispatcher& dispatcher, LibraryCommandServices services = {});

}  // namespace velmora::commands
