#pragma once
// The command rows of the logger commands: discovery, the session listing, the download and
// its stop command.
#include "commands/common/core_library.hpp"
#include "commands/devices/logger.hpp"
#include "commands/library/import_files.hpp"

namespace velmora::app {
class Dispatcher;
class TaskRunner;
}  // namespace velmora::app

namespace velmora::commands {

// What a test stands in; every empty member is the program's own.
struct DeviceCommandServices {
    devices::LoggerNetwork network;
    library::FreeSpaceProbe free_space;
    common::CoreLibrary* core = nullptr;
};

// `runner`'s blocking pool runs the import of a download; it outlives the dispatcher.
void add_device_commands(app::Dispatcher& dispatcher, app::TaskRunner& runner, DeviceCommandServices services = {});

}  // namespace velmora::commands
