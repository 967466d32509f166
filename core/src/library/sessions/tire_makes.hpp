#pragma once
// The account's list of tyre makes, kept per account scope: the copy of the cloud's list, the
// makes the user put on it or took off it on this computer, and those choices until the cloud
// acknowledges them. Names of one scope are the same make when their keys are equal.
#include <string>
#include <string_view>
#include <vector>

#include "library/store/db.hpp"

namespace velmora::library::tire_makes {

inline constexpr std::size_t kMaxStoredMakes = 500;

// The makes to show: the built-in makes while the scope holds none, else its listed makes
// (the first of equal keys) by their sort keys.
db::Result<std::vector<std::string>> shown(db::Connection& conn, std::string_view base_url,
                                           std::string_view account_user_id);

// Records that `name` (an accepted make name) is or is not on the list at `now` (RFC 3339),
// held until the cloud acknowledges it, and answers the makes to show.
db::Result<std::vector<std::string>> choose(db::Connection& conn, std::string_view base_url,
                                            std::string_view account_user_id, std::string_view name, bool listed,
                                            std::string_view now);

struct PendingChoice {
    std::string name;
    bool listed = false;
    std::string chosen_at;
    std::string op_id;  // UUID text
    bool operator==(const PendingChoice&) const = default;
};

// The choices the cloud has not acknowledged, oldest first.
db::Result<std::vector<PendingChoice>> pending(db::Connection& conn, std::string_view base_url,
                                               std::string_view account_user_id);

// The same choice always gives the same id, so the cloud recognises one sent twice.
std::string op_id(std::string_view account_user_id, std::string_view name, bool listed, std::string_view chosen_at);

// Clears the choice made at `chosen_at`; a later choice of the same make stays pending.
db::Result<void> acknowledge(db::Connection& conn, std::string_view base_url, std::string_view account_user_id,
                             std::string_view name, std::string_view chosen_at);

// Replaces the scope's copy of the cloud's list; pending choices are kept as they are.
db::Result<void> replace_cached(db::Connection& conn, std::string_view base_url, std::string_view account_user_id,
                                const std::vector<std::string>& names);

}  // namespace velmora::library::tire_makes
