#pragma once
// The switch that hides driver details on this computer and the privacy facts of a driver's
// card, shared by the set-up sheet and the people routes.
#include <expected>

#include <nlohmann/json.hpp>

#include "base/utc_time.hpp"
#include "library/store/db.hpp"
#include "seam/reply.hpp"

namespace velmora::seam::privacy {

// Whether driver details are hidden now (the account's "driver_details_hidden_from" is a date
// and today is that day or later); the 500 answer when the switch cannot be read.
std::expected<bool, Reply> details_switch(library::db::Connection& conn);

// Writes the card's privacy facts into a driver card ("age_group", the four flags) and nulls
// what may not be shown: photo link and biography; height, date of birth and latest weight.
void card_facts(nlohmann::json& card, bool hidden_now);

}  // namespace velmora::seam::privacy
