#pragma once
// The stored acceptance of the legal terms, reported only for the account it was given for.
#include <optional>
#include <string>
#include <string_view>

#include "library/db.hpp"

namespace velmora::legal {

inline constexpr std::string_view kAcceptedKey = "legal_accepted_at";

std::optional<std::string> accepted_at_for(::velmora::library::db::Connection& conn, std::string_view base_url,
                                           std::string_view user_id);

}  // namespace velmora::legal
