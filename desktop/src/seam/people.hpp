#pragma once
// The people routes of the local API: drivers and kart profiles of the account in force, read
// in the cloud's shapes (so a screen reads one shape from both), their changes, age answers
// and weight readings, and the links of sessions to them. Every change is a journal record
// write; body values leave only through the privacy facts of the driver's card.
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "library/store/db.hpp"
#include "seam/reply.hpp"

namespace velmora::seam::people {

// ---- reads
Reply drivers(library::db::Connection& conn);
Reply driver(library::db::Connection& conn, std::string_view id);
Reply details_state(library::db::Connection& conn);
Reply kart_profiles(library::db::Connection& conn);
Reply kart_profile(library::db::Connection& conn, std::string_view id);
Reply weight_readings(library::db::Connection& conn, std::string_view driver_id);

// ---- changes
enum class Kind { Driver, KartProfile };
Reply create_person(library::db::Connection& conn, std::string_view body, Kind kind);
Reply patch_person(library::db::Connection& conn, std::string_view id, std::string_view body, Kind kind);
// An empty 204 on success, or the failure's answer.
Reply delete_person(library::db::Connection& conn, std::string_view id, Kind kind);
// Deleting a driver archives it: 200 {"archived": true} on success.
Reply delete_driver(library::db::Connection& conn, std::string_view id);
Reply add_weight_reading(library::db::Connection& conn, std::string_view driver_id, std::string_view body);
Reply delete_weight_reading(library::db::Connection& conn, std::string_view driver_id, std::string_view reading_id);
Reply record_age_answers(library::db::Connection& conn, std::string_view body);

// ---- links of sessions
Reply set_session_driver(library::db::Connection& conn, std::string_view session_id, std::string_view body);
// The "kart_profile_id" part of a session PATCH: {"id", "kart_profile_id", "vehicle"} or the
// answer to give instead. Opens no transaction: the PATCH runs all its parts in one.
std::expected<nlohmann::json, Reply> set_session_kart_profile(library::db::Connection& conn,
                                                               std::string_view session_id,
                                                               const std::optional<std::string>& profile_id);
Reply bulk_assign_driver(library::db::Connection& conn, std::string_view body);
Reply bulk_assign_kart_profile(library::db::Connection& conn, std::string_view body);
// Drivers from the pilot names of the library's sessions, which get linked to them.
Reply backfill_from_pilots(library::db::Connection& conn);

}  // namespace velmora::seam::people
