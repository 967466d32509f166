#pragma once
// The driver privacy rules applied to sync conflicts: which values of the conflict list may
// be shown, and whether restoring a conflict would enter a detail that may not be entered.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/exchange/conflicts.hpp"
#include "library/store/db.hpp"
#include "session/driver_privacy.hpp"

namespace velmora::driver_privacy {

// Whether driver details are hidden now: the stored switch is a date and today (UTC) is on
// or after it.
std::expected<bool, std::string> details_hidden_now(library::db::Connection& conn);

// The facts of a driver named by id in the people scope in force; unknown facts when there
// is no scope, no such driver or no stored answer.
std::expected<PrivacyFacts, std::string> facts_for_driver(library::db::Connection& conn, std::string_view driver_id,
                                                          bool hidden_now);
// The facts of a session's driver; none when the session names no driver.
std::expected<std::optional<PrivacyFacts>, std::string> driver_facts_for(library::db::Connection& conn,
                                                                         std::string_view session_id, bool hidden_now);
// The facts of a conflict's record; none when its record has no driver.
std::expected<std::optional<PrivacyFacts>, std::string> facts_for_conflict(
    library::db::Connection& conn, const library::exchange::ConflictView& conflict, bool hidden_now);

// Replaces in place the values that may not be shown by {"hidden": true}.
std::expected<void, std::string> conflict_values_shown(library::db::Connection& conn,
                                                       std::vector<library::exchange::ConflictView>& conflicts);

// The sentence that refuses restoring the conflict, or none.
std::expected<std::optional<std::string>, std::string> conflict_group_refusal(library::db::Connection& conn,
                                                                             std::string_view conflict_id);

}  // namespace velmora::driver_privacy
