#pragma once
// How the track-log modules read a reading's row: the entry columns and the state columns,
// in the order the readers below expect them.
#include <string>

#include <nlohmann/json.hpp>

#include "library/db.hpp"
#include "library/track_log.hpp"

namespace velmora::library::track_log::detail {

// The 27 entry columns, joined by ", ".
const std::string& entry_columns();
// cloud_id, delete_applied_at, local_deleted_at, refused, refused_code, edit_refused, edit_refused_code
const std::string& state_columns();

// The groups of the row whose entry columns start at `first`.
db::Result<nlohmann::json> groups_of_row(const db::Statement& st, int first);
db::Result<EntryState> state_of_row(const db::Statement& st, int first);

}  // namespace velmora::library::track_log::detail
