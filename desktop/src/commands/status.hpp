#pragma once
// The program's release and build, and whether the cloud can be reached, for the front end.
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "status/cloud_reachability.hpp"

namespace velmora::commands::status {

struct AppVersion {
    std::string version;  // the application's release
    std::string commit;   // 40 lower-case hexadecimal digits
    bool dev = false;     // the development build
    // {"version", "commit", "dev"}.
    nlohmann::ordered_json to_value() const;
};

AppVersion app_version_of(bool dev);

// From the sign-in state of the cloud state's snapshot (a poisoned lock reads as signed out);
// sends nothing to the cloud.
::velmora::status::CloudReachState cloud_reach_status(
    bool signed_in,
    ::velmora::status::CloudReachability& reachability = ::velmora::status::CloudReachability::process());

}  // namespace velmora::commands::status
