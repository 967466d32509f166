#pragma once
// The command rows of the cloud sign-in and the sync: `cloud_status`, `cloud_sign_in`,
// `cloud_sign_out` and `sync_now`.
#include <functional>

#include "sync_timer/passes.hpp"

namespace velmora::app {
class Dispatcher;
}

namespace velmora::commands::sync {

// `passes` gives the passes that the sign-in and sync-now run.
void add_sync_commands(app::Dispatcher& d, std::function<sync_timer::Passes()> passes);

}  // namespace velmora::commands::sync
