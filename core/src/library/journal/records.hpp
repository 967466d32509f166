#pragma once
// The record kinds the journal carries besides sessions and laps: drivers, kart profiles,
// weight readings and track-log readings, each in its own table per account scope.
#include <optional>
#include <string>
#include <string_view>

#include "library/db.hpp"
#include "library/journal/scope.hpp"

namespace velmora::library::journal::records {

// "driver", "kart_profile", "driver_weight" or "track_log_entry".
bool is_record_type(std::string_view record_type);

// The sentence the user sees for a record the cloud refused with `refusal`.
std::string refused_record_sentence(std::string_view record_type, std::string_view refusal);

// The refusal sentence of the record the key names in the scope; none without a scope, when
// the key names no row, or when the row is not refused.
db::Result<std::optional<std::string>> record_refusal_sentence(db::Connection& conn, const std::optional<Scope>& scope,
                                                               std::string_view record_type, std::string_view key);

}  // namespace velmora::library::journal::records
