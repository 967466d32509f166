#pragma once
// The device-clock rule over stored sessions: how each session's logger clock maps to real
// time, re-evaluated from the library's sessions and stored on them. A clock offset that the
// user set by hand is never changed by the rule.
#include <cstddef>
#include <optional>
#include <string_view>

#include "clock.hpp"
#include "library/db.hpp"
#include "session_time_anchor.hpp"
#include "uuid.hpp"

namespace velmora::library {

// The session's id as a UUID; an id that is not one gives the first 16 bytes of its SHA-256,
// the same on every call.
Uuid session_uuid(std::string_view session_id);

// Stores a resolution on the live session unless its offset source is "manual"; answers
// whether the row changed. `now` is the evaluation time written into the evidence.
db::Result<bool> store_clock_resolution(db::Connection& conn, std::string_view session_id,
                                        const session_time_anchor::ClockResolution& resolution, const UtcTime& now);

// Re-evaluates the live sessions of `device_id`, or the one session `session_id` when no
// device is given, against the live sessions that have a track; answers how many changed.
db::Result<std::size_t> reevaluate_device_clocks(db::Connection& conn, std::optional<std::string_view> device_id,
                                                 std::string_view session_id, const Clock& clock = system_clock());

}  // namespace velmora::library
