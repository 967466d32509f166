#pragma once
// Facts about this build that are fixed when the program is compiled.
#include <string>
#include <string_view>

namespace velmora::app {

inline constexpr std::string_view kProductName = "Velmora";
inline constexpr std::string_view kDevProductName = "Velmora Dev";
inline constexpr std::string_view kAppVersion = "2.18.0";
// The oldest cloud server release this application works with ("none": no lower bound). The
// build checks the setting's grammar and hands it over without its line feed.
#ifndef VELMORA_MIN_SERVER_RELEASE
#define VELMORA_MIN_SERVER_RELEASE "2.18.0"
#endif
inline constexpr std::string_view kMinServerRelease = VELMORA_MIN_SERVER_RELEASE;
// The installed edition's identifier; the development edition's is this followed by ".dev".
inline constexpr std::string_view kInstalledBundleId = "app.velmora.desktop";

std::string dev_bundle_id();
// The identifier this binary was built with (the installed or the development edition's).
std::string_view bundle_id();
// The source commit: 40 hexadecimal digits, zeros when the build had no checkout.
std::string_view app_commit();

}  // namespace velmora::app
