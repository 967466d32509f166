#pragma once
// The hourly library maintenance: the trash's sessions whose 30 days are over go with their
// files, and so do the track-log readings the cloud refused. It only logs what it did.
#include "app/state.hpp"

namespace velmora::startup {

// Never fails its caller. A poisoned library lock ends it at once, without a log line.
void library_maintenance_pass(app::AppLibrary& library);

}  // namespace velmora::startup
