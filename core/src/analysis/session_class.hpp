#pragma once
// The class codes a session can carry ("senior", "kz2", ...).
#include <string_view>

namespace velmora::session_class {

// True for exactly one of the sixteen codes, compared whole and case-sensitively.
bool is_session_class(std::string_view text);

}  // namespace velmora::session_class
