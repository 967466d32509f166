#pragma once
// A session's GPS samples on one time line from its first fix, tied to UTC: the track map's
// points, the UTC instant of the first fix, and the signals a video is aligned with. Every
// lap is read, out and in laps included.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "telemetry/gps_track.hpp"
#include "telemetry/lap_facts.hpp"
#include "library/store/db.hpp"
#include "formats/telemetry_pack.hpp"
#include "base/utc_time.hpp"

namespace velmora::library::read {

// What the track answer is shaped from.
struct GpsTrackSource {
    std::vector<telemetry_pack::LapChannels> laps;  // by first time
    LapFacts facts;
    std::optional<std::string> session_time;
    std::optional<UtcTime> start;  // gps_start_utc moved by sync_offset_ms
    std::optional<std::string> time_sync_fidelity;
};

// None when no live session has that id.
db::Result<std::optional<GpsTrackSource>> fetch_gps_track(db::Connection& conn, std::string_view session_id);
// The answer's points and texts. Consumes the source.
gps_track::GpsTrackResponse gps_track_response(GpsTrackSource source);
// {"session_time", "gps_start_utc", "time_sync_fidelity", "points"}. Consumes the source.
std::string gps_track_text(GpsTrackSource source);
db::Result<std::optional<std::string>> gps_track(db::Connection& conn, std::string_view session_id);

// The UTC instant of the first fix; none without a live session or a stored start.
db::Result<std::optional<UtcTime>> gps_zero_utc(db::Connection& conn, std::string_view session_id);

struct SessionPoint {
    double t = 0.0;  // seconds after the first fix
    double lat = 0.0;
    double lon = 0.0;
    std::optional<double> speed;
    bool operator==(const SessionPoint&) const = default;
};
struct AccelSample {
    double t = 0.0;  // seconds after the first fix; negative before it
    double x = 0.0, y = 0.0, z = 0.0;
    bool operator==(const AccelSample&) const = default;
};
struct SyncSignals {
    std::optional<double> gps_zero;  // seconds since the Unix epoch
    std::vector<SessionPoint> points;
    std::vector<AccelSample> motion;  // by t
    std::vector<double> lap_starts;   // 0, then the t of every change of lap number
};

// None when no live session has that id.
db::Result<std::optional<SyncSignals>> sync_signals(db::Connection& conn, std::string_view session_id);

}  // namespace velmora::library::read
