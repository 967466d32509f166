#pragma once
// The current local value of each synced session group, in the canonical JSON form that the
// journal also stores for edits, server images, history and conflicts, and the comparison of
// two values of a group.
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "library/journal/scope.hpp"
#include "library/store/db.hpp"

namespace velmora::library::sessions {

using journal::Scope;

// The group's current local value; none when the session does not exist (or, for a lap role,
// has no lap with that id); null for a group name the journal does not know.
db::Result<std::optional<nlohmann::json>> local_group_value(db::Connection& conn, std::string_view session_id,
                                                            std::string_view group);
// Whether local_group_value reads the group from the session's own row (every group but the
// set-up groups and the lap roles); those groups write only their own columns of that row.
bool is_session_row_group(std::string_view group);
// local_group_value of each of those groups, in their order, from one read of the row; none
// when the session does not exist.
db::Result<std::optional<std::vector<nlohmann::json>>> session_row_values(db::Connection& conn,
                                                                          std::string_view session_id,
                                                                          std::span<const std::string_view> groups);
// local_group_value with a failure read as none, for callers that only show something.
std::optional<nlohmann::json> local_value_or_none(db::Connection& conn, std::string_view session_id,
                                                  std::string_view group);

// Whether two values of a group are the same value (set-up groups by their canonical form,
// "track" by its id or typed name, "gps_offset" within 1e-12 degrees, "clock_offset" as
// integers, everything else by exact JSON equality where 1 and 1.0 differ).
bool same_value(std::string_view group, const nlohmann::json& a, const nlohmann::json& b);
// same_value, with "driver" and "kart_profile" ids compared by the record they name.
db::Result<bool> same_local_value(db::Connection& conn, const std::optional<Scope>& scope, std::string_view group,
                                  const nlohmann::json& a, const nlohmann::json& b);

// Exact JSON equality: same types, numbers of the same kind (non-negative integer, negative
// integer or floating point) and value, arrays in order, objects key by key.
bool exact_json_equal(const nlohmann::json& a, const nlohmann::json& b);

}  // namespace velmora::library::sessions
