#pragma once
// The seam's log targets. They belong to the desktop application, which keeps their debug
// lines; the seam writes its values bare, as its fixed lines show them.
#include <string_view>

namespace velmora::seam::log_targets {

inline constexpr std::string_view kSeam = "velmora_desktop::seam";
inline constexpr std::string_view kCloud = "velmora_desktop::seam::cloud";
inline constexpr std::string_view kMedia = "velmora_desktop::seam::media";

}  // namespace velmora::seam::log_targets
