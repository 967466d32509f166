#pragma once
// The sessions a camera recording may show: every live session's matching facts (when it
// started, how long it ran, its driver, where its track is) read in one statement, and the
// selection and ranking of those that share the recording's day or time. Also the computer's
// own time-zone helpers, which the import uses for the camera's day. Reads only.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/utc_time.hpp"
#include "commands/common/session_row.hpp"
#include "library/store/db.hpp"
#include "video/video_match.hpp"

namespace velmora::library {
class Library;
}

namespace velmora::commands::video {

struct LatLon {
    double lat = 0;
    double lon = 0;
    bool operator==(const LatLon&) const = default;
};

// The matching facts of one live session.
struct SessionMatch {
    std::string session_date;
    std::optional<std::string> metadata_time;
    std::optional<std::string> gps_start_utc;
    std::optional<std::string> pilot;
    std::optional<std::string> driver;
    double length_s = 0;
    std::optional<LatLon> track_position;
    std::optional<LatLon> device_start_position;
    std::optional<std::int64_t> sync_offset_ms;
    std::optional<std::string> time_sync_fidelity;
    std::optional<std::string> track_city;
    std::optional<std::string> corrected_gps_start;  // RFC 3339
    std::optional<OffsetDateTime> start;
    bool start_known = false;
};

using SessionPair = std::pair<common::SessionRow, SessionMatch>;

// The time-zone name at the track, else at the device's start position.
std::optional<std::string> zone_for(const std::optional<LatLon>& track, const std::optional<LatLon>& device_start);

// One candidate session of a recording with its ranking facts.
struct CandidateRecord {
    common::SessionRow row;
    double overlap_s = 0;
    std::optional<double> offset_s;
    double length_s = 0;
    bool same_driver = false;
    bool start_known = false;
    std::optional<std::string> zone;
    std::optional<std::string> gps_start_utc;
    std::optional<std::string> start_utc;
    std::optional<std::string> track_city;
    std::optional<std::string> driver;

    // The session list's row keys, then the matching keys.
    nlohmann::ordered_json to_value() const;
    // The cut-down form of the import plan.
    nlohmann::ordered_json planned_value() const;
};

// Keyed by session id; only the one session when `session_id` is given.
std::expected<std::map<std::string, SessionMatch>, std::string> read_session_matches(
    ::velmora::library::Library& lib, std::optional<std::string_view> session_id);
// Every live session in the list's order with its matching facts.
std::expected<std::vector<SessionPair>, std::string> sessions_for_matching(::velmora::library::Library& lib);

std::optional<OffsetDateTime> corrected_gps_start(const std::optional<std::string>& gps_start,
                                                  std::optional<std::int64_t> sync_offset_ms);
struct SessionStart {
    std::optional<OffsetDateTime> start;
    bool start_known = false;
};
SessionStart session_start(const std::optional<std::string>& gps_start, std::optional<std::int64_t> sync_offset_ms,
                           const std::optional<std::string>& fidelity, std::string_view session_date,
                           const std::optional<std::string>& metadata_time);

// The computer's UTC offset in seconds at `t`; 0 when the system cannot say or answers 26
// hours or more either way.
std::int32_t local_offset_at(UtcTime t);
CalendarDate local_date_at(UtcTime t);
// The local day of an RFC 3339 text, or of now when it is absent or does not read.
CalendarDate local_day(const std::optional<std::string>& rfc3339_text);

// The candidate sessions of a recording's span, best first.
std::vector<CandidateRecord> candidates_for(const std::vector<SessionPair>& pairs, const video_match::Span& span,
                                            const std::optional<std::string>& driver_name);

}  // namespace velmora::commands::video
