#pragma once
// What the write side adds to the two session reads of the local API: each session's sync
// revision (which the front end sends back when it deletes the session), where its pilot name
// came from and, for the detail, the naming state of its track. The additions never turn a
// good read into a failure: a member whose own read fails is left out or at its empty value.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "library/db.hpp"

namespace velmora::seam::writes {

// The detail with "sync_revision", "pilot_source", "track_name_state", "track_osm_next_try_at"
// and "track_name_admin_set" set; a value that is not an object comes back unchanged.
nlohmann::json with_detail_revision(library::db::Connection& conn, std::string_view session_id,
                                    nlohmann::json detail);

// The list with "sync_revision" and "pilot_source" set on every element of its "sessions"
// array that is an object with a text "id"; other elements, and a list without such an array,
// come back unchanged.
nlohmann::json with_list_revisions(library::db::Connection& conn, nlohmann::json list);

// The stored source of the session's pilot name; none when it is NULL, the session is unknown
// or the read fails.
std::optional<std::string> pilot_source_of(library::db::Connection& conn, std::string_view session_id);

}  // namespace velmora::seam::writes
