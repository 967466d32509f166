#pragma once
#include <string_view>

namespace velmora {

// The program's release, shown by the shell and sent to the cloud.
inline constexpr std::string_view kVersion = "0.1.0";

}  // namespace velmora
