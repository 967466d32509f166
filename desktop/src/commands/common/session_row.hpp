#pragma once
// The JSON form of one entry of the library's session list: thirteen members in a fixed
// order, absent values written null.
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "library/sessions/sessions.hpp"

namespace velmora::commands::common {

using SessionRow = ::velmora::library::sessions::SessionRow;

// The members of one row, appended to `into` (a video candidate's object continues after them).
void write_video_session_row(nlohmann::ordered_json& into, const SessionRow& row);
// The list of rows, each an object of its own.
nlohmann::ordered_json session_rows_json(const std::vector<SessionRow>& rows);

}  // namespace velmora::commands::common
