/*
 * Fills the front end's version record from the build's constants and the caller's dev flag, and
 * passes the reachability question on to the status module.
 */
#include "commands/status.hpp"

#include <nlohmann/json.hpp>

#include "app/build_info.hpp"

namespace velmora::commands::status {

nlohmann::ordered_json AppVersion::to_value() const {
    // An ordered object keeps the keys in the order set here.
    nlohmann::ordered_json v = nlohmann::ordered_json::object();
    v["version"] = version;
    v["commit"] = commit;
    v["dev"] = dev;
    return v;
}

AppVersion app_version_of(bool dev) {
    return AppVersion{std::string(app::kAppVersion), std::string(app::app_commit()), dev};
}

::velmora::status::CloudReachState cloud_reach_status(bool signed_in,
                                                      ::velmora::status::CloudReachability& reachability) {
    return ::velmora::status::reach_state(signed_in, reachability);
}

}  // namespace velmora::commands::status
