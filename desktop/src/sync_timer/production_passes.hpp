#pragma once
// The passes of this build, as the periodic task, sync-now and the sign-in run them.
#include "sync_timer/passes.hpp"

namespace velmora::sync_timer {

Passes production_passes();

}  // namespace velmora::sync_timer
