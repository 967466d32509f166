#pragma once
// Sync now: every pass of the periodic task at once for the current sign-in, the upload pass
// included, and "sync-pass-ended" at the end whatever happened.
#include <expected>
#include <string>

#include "app/state.hpp"
#include "sync/sync_report.hpp"
#include "sync_timer/passes.hpp"

namespace velmora::auth {
class CloudState;
}
namespace velmora::platform {
class EventSink;
}

namespace velmora::commands::sync {

// The upload pass's report; an empty one without a usable sign-in.
std::expected<::velmora::sync::SyncReport, std::string> sync_now(platform::EventSink& events, app::AppLibrary& lib,
                                                                 auth::CloudState& cloud,
                                                                 const sync_timer::Passes& passes);

}  // namespace velmora::commands::sync
