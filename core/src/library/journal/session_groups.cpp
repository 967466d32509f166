/*
 * Tells fixed session group names from lap-role names by plain text comparison, and turns stored
 * value text into JSON, with null for text that cannot be read.
 */
#include "library/journal/session_groups.hpp"

#include <algorithm>

#include "library/store/value_readers.hpp"

namespace velmora::library::journal {

using nlohmann::json;

bool is_session_group(std::string_view group) { return std::ranges::find(kSessionGroups, group) != kSessionGroups.end(); }

std::optional<std::string_view> lap_role_lap_id(std::string_view group) {
    if (!group.starts_with(kLapRolePrefix)) return std::nullopt;
    // The returned view points into the caller's text and must not outlive it.
    return group.substr(kLapRolePrefix.size());
}

json value_of_text(std::string_view text) {
    auto value = read_json(text);
    return value ? std::move(*value) : json(nullptr);
}

}  // namespace velmora::library::journal
