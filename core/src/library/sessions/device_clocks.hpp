#pragma once
// The device-clock rule over the stored sessions: how each live session's logger clock maps
// to real time, judged per device against the library's other sessions, and stored on the
// session (time_sync_fidelity, sync_offset_ms, sync_offset_source, sync_offset_confidence,
// sync_offset_evidence). A session whose offset the user set by hand ("manual") is never
// changed. None of these open a transaction except run_clock_rule_if_outdated.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "library/store/db.hpp"
#include "session/session_time_anchor.hpp"
#include "base/uuid.hpp"

namespace velmora::library {

// The version of the rule this build applies; the library keeps the version its sessions
// were last evaluated with under "clock_rule_version".
inline constexpr int CLOCK_RULE_VERSION = 2;
inline constexpr std::string_view kClockRuleVersionKey = "clock_rule_version";

// The id as a UUID, or for an id that is not one the first 16 bytes of its SHA-256, so the
// same text always gives the same UUID.
Uuid session_uuid(std::string_view id);

// One live session as the rule reads it.
struct ClockRow {
    std::string id;
    Uuid session_uuid{};
    std::optional<std::string> device_id;
    std::optional<std::string> time_base_provenance;
    std::optional<UtcTime> gps_start;
    std::optional<session_time_anchor::LocalDateTime> device_clock;
    std::optional<std::string> file_hash;
    std::optional<Uuid> track_id;

    session_time_anchor::ClockRecording recording() const;
};

// Updates the session's clock columns from the resolution unless it is in the trash or its
// offset is manual; answers whether the row changed. `now` stamps the evidence.
db::Result<bool> store_clock_resolution(db::Connection& conn, std::string_view session_id,
                                        const session_time_anchor::ClockResolution& resolution, const UtcTime& now);

// Resolves one group (one device, or one session without device) against the context and
// stores each result; answers how many rows changed. The first failure ends it.
db::Result<std::size_t> evaluate_device_group(db::Connection& conn, std::span<const ClockRow> group,
                                              std::span<const session_time_anchor::ClockRecording> context,
                                              const UtcTime& now);

// Every live session, grouped by device.
db::Result<std::size_t> reevaluate_clocks(db::Connection& conn, const Clock& clock);

// The live sessions of `device_id`, or without one the session `session_id` alone, against
// the live sessions that have a track.
db::Result<std::size_t> reevaluate_device_clocks(db::Connection& conn, std::optional<std::string_view> device_id,
                                                 std::string_view session_id, const Clock& clock = system_clock());

// At start-up, in one transaction: none when the stored version is current (or newer);
// otherwise the full pass, the version advanced to this build's, and the count.
db::Result<std::optional<std::size_t>> run_clock_rule_if_outdated(db::Connection& conn, const Clock& clock);

}  // namespace velmora::library
