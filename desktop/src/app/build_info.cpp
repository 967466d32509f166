/*
 * Settles the bundle identifier at compile time: without a VELMORA_BUNDLE_ID from the build, the
 * installed edition's stands.
 */
#include "app/build_info.hpp"

#ifndef VELMORA_BUNDLE_ID
#define VELMORA_BUNDLE_ID "app.velmora.desktop"
#endif

namespace velmora::app {

std::string dev_bundle_id() {
    std::string id(kInstalledBundleId);
    id.append(".dev");
    return id;
}

std::string_view bundle_id() { return VELMORA_BUNDLE_ID; }

}  // namespace velmora::app
