#pragma once
// The class codes a session can carry ("ok", "kz", "t4_senior_168", ...).
#include <string_view>

namespace velmora::session_class {

// True when the text is exactly one of the 16 class codes (case-sensitive, whole text).
bool is_session_class(std::string_view text);

}  // namespace velmora::session_class
