#pragma once
// The GPS shift commands' way to the cloud through the account's sign-in: the session of
// the shared `CloudState` (signed out until the set-up step fills its cell) and one HTTP
// client of 10 seconds to connect and 30 in all.
#include <functional>
#include <memory>

#include "auth/cloud_state.hpp"
#include "commands/track_gps_shift.hpp"

namespace velmora::commands::track_gps_shift {

using CloudStateCell = std::function<std::shared_ptr<auth::CloudState>()>;

std::shared_ptr<CloudAccess> account_access(CloudStateCell cell);

}  // namespace velmora::commands::track_gps_shift
