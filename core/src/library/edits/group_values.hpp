#pragma once
// The two gates of a session group value: the check before a local edit is journaled, and the
// application of a value (local or from the cloud) to the session, lap or set-up row with the
// side effects the group needs. Both run inside the caller's savepoint.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "library/journal/error.hpp"
#include "library/journal/scope.hpp"
#include "library/store/db.hpp"

namespace velmora::library::edits {

using journal::JournalResult;
using journal::Scope;

// Nothing when the value is acceptable for the group; an Invalid refusal with its sentence
// otherwise. People are looked up in `edit_scope`. Writes nothing.
JournalResult<void> check_group_value(db::Connection& conn, const std::optional<Scope>& edit_scope,
                                      std::string_view group, const nlohmann::json& value);

// Writes the value into the library. `from_cloud` marks a server value being shown: what this
// computer lacks (a track, a person, a restore blocked by a live twin) then leaves the value
// unapplied without error, and no local change time is kept. `deletion_time` is used only by
// "deleted" = true; people ids are resolved in `scope`.
JournalResult<void> apply_local_value(db::Connection& conn, std::string_view session_id, std::string_view group,
                                      const nlohmann::json& value, bool from_cloud,
                                      std::optional<std::string_view> deletion_time, const std::optional<Scope>& scope);

// A text gives it, null gives none; any other JSON type is "This value is not valid for the
// group {}.".
JournalResult<std::optional<std::string>> value_text_or_null(std::string_view group, const nlohmann::json& value);

// "This value is not valid for the group {}."
std::string not_valid_text(std::string_view group);

}  // namespace velmora::library::edits
