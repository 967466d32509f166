#pragma once
// The write routes of the local API that change sessions: one session's class, type, label,
// track, lap types, archive mark, racer and weather; one value given to many sessions; the
// trash. Every change is an edit of the sync journal, never a direct write, and a request of
// several edits keeps all of them or none. Also what the write side adds to the two session
// reads: each session's sync revision (which the front end sends back when it deletes the
// session), where its pilot name came from and, for the detail, the naming state of its
// track; those additions never turn a good read into a failure.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "library/store/db.hpp"
#include "seam/reply.hpp"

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


// ---- one session edit

// A refusal or failure, already in its answer form.
template <class T>
using Answer = std::expected<T, Reply>;

// The body as one JSON object; 400 "The {noun} could not be read." otherwise (an empty body,
// malformed JSON and any other top-level value alike).
Answer<nlohmann::json> body_object(std::string_view body, std::string_view noun);

// Journals one group of a session with the time evidence of a clock reading taken now; the
// journal's refusals and failures become their answers. Nothing remains of a refused edit.
Answer<std::string> record_session_edit(library::db::Connection& conn, std::string_view session_id,
                                        std::string_view group, const nlohmann::json& value);

// The label to journal: null or the normalised text.
Answer<nlohmann::json> label_value(const nlohmann::json& body);
// "testing" 0, "free_practice" 1, "qualifying" 2, "heat" 3, "race" 4, exactly as written.
std::optional<int> parse_session_type(std::string_view text);
// "dry" or "wet"; 400 "Invalid weather: {}" otherwise.
Answer<void> parse_weather(std::string_view text);

Reply set_class(library::db::Connection& conn, std::string_view session_id, std::string_view body);
Reply set_session_type(library::db::Connection& conn, std::string_view session_id, std::string_view body);
Reply set_label(library::db::Connection& conn, std::string_view session_id, std::string_view body);
Reply set_track(library::db::Connection& conn, std::string_view session_id, std::string_view body);
Reply set_lap_type(library::db::Connection& conn, std::string_view session_id, std::string_view lap,
                   std::string_view body);
Reply set_archived(library::db::Connection& conn, std::string_view session_id, bool archived);

// The parts of the general session patch: each answers the object merged into its answer.
Answer<nlohmann::json> edit_pilot(library::db::Connection& conn, std::string_view session_id, std::string_view racer);
Answer<nlohmann::json> edit_weather(library::db::Connection& conn, std::string_view session_id,
                                    std::optional<std::string_view> weather);

// ---- many sessions at once

// The texts of "session_ids" as sent, repeats kept; the refusals name the route's noun.
Answer<std::vector<std::string>> session_ids_of(const nlohmann::json& body, std::string_view noun);
// One edit per id in one transaction; unknown and trashed sessions are skipped, any other
// failure undoes every edit of the request. Answers how many were recorded.
Answer<std::int64_t> bulk_record(library::db::Connection& conn, const std::vector<std::string>& session_ids,
                                 std::string_view group, const nlohmann::json& value);

Reply bulk_assign_class(library::db::Connection& conn, std::string_view body);
Reply bulk_assign_label(library::db::Connection& conn, std::string_view body);
Reply bulk_assign_pilot(library::db::Connection& conn, std::string_view body);
Reply bulk_assign_track(library::db::Connection& conn, std::string_view body);
Reply bulk_assign_weather(library::db::Connection& conn, std::string_view body);
Reply bulk_assign_session_type(library::db::Connection& conn, std::string_view body);

// ---- the trash

Reply trash(library::db::Connection& conn);
Reply move_to_trash(library::db::Connection& conn, std::string_view session_id,
                    std::optional<std::string_view> base_revision);
Reply restore_from_trash(library::db::Connection& conn, std::string_view session_id);

// A signed 64-bit decimal: an optional sign, then ASCII digits only.
std::optional<std::int64_t> strict_int64(std::string_view text);

}  // namespace velmora::seam::writes
