#pragma once
// The track-log routes of the local API: a day's readings, a new reading, an edit of one
// group of a reading, the person who enters readings and the dismissal of a day's late
// changes. Writes are idempotent by the edit id the page makes up: a write that was applied,
// or refused by a check, keeps its outcome, and the same request sent again gets the same
// answer without being applied twice.
#include <string_view>

#include "base/clock_reading.hpp"
#include "library/store/db.hpp"
#include "seam/query.hpp"
#include "seam/reply.hpp"

namespace velmora::seam::track_log {

// GET /track-log/entries?day=
Reply day_entries(library::db::Connection& conn, const clock_reading::Source& clock, const QueryMap& query);
// POST /track-log/entries
Reply create_entry(library::db::Connection& conn, const clock_reading::Source& clock, std::string_view body);
// PATCH /track-log/entries/{id}
Reply edit_entry(library::db::Connection& conn, const clock_reading::Source& clock, std::string_view segment,
                 std::string_view body);
// GET /track-log/person
Reply read_person(library::db::Connection& conn);
// PUT /track-log/person
Reply save_person(library::db::Connection& conn, std::string_view body);
// DELETE /track-log/late-changes/{day}
Reply forget_late_changes(library::db::Connection& conn, std::string_view day);

}  // namespace velmora::seam::track_log
