#pragma once
// The account's switch that hides driver details from a date on, stored as the library's
// "driver_details_hidden_from".
#include <expected>
#include <optional>
#include <string>

#include "library/store/db.hpp"

namespace velmora::driver_privacy {

inline constexpr std::string_view kHiddenFromKey = "driver_details_hidden_from";

// None: the answer does not name it; an inner none: null, stored as the empty text (never
// hidden); a date is stored as YYYY-MM-DD; any other text is logged and not stored.
std::expected<void, std::string> apply_account_value(::velmora::library::db::Connection& conn,
                                                     const std::optional<std::optional<std::string>>& value);

}  // namespace velmora::driver_privacy
