#pragma once
// The stored acceptance of the legal terms, reported only for the account it was given for.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "library/store/db.hpp"

namespace velmora::legal {

inline constexpr std::string_view kAcceptedKey = "legal_accepted_at";

// The acceptance value of an account answer: none when absent, an inner none for null.
// Null removes the stored acceptance; a text that is not RFC 3339 is logged and not stored.
std::expected<void, std::string> apply_account_value(::velmora::library::db::Connection& conn,
                                                     std::string_view base_url, std::string_view user_id,
                                                     const std::optional<std::optional<std::string>>& value);

std::optional<std::string> accepted_at_for(::velmora::library::db::Connection& conn, std::string_view base_url,
                                           std::string_view user_id);

}  // namespace velmora::legal
