/*
 * Condenses a parsed session into a small fingerprint and writes it out as JSON. The fingerprint
 * is filled in one pass over metadata, date and laps, and fields with no source stay unset. The
 * JSON step turns unset fields into null, so every key is present, and the text form prints that
 * same object.
 */
#include "formats/content_signature.hpp"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "base/json_text.hpp"
#include "base/rfc3339.hpp"

namespace velmora::content_signature {

namespace {

// Whole seconds: the only form of a start time that RFC 3339 readers all take.
std::optional<std::string> start_text(const std::optional<UtcTime>& t) {
    if (!t) return std::nullopt;
    return rfc3339::format(*t, rfc3339::Fraction::None, rfc3339::Years::FourDigit);
}

}  // namespace

UtcTime utc_at(const CalendarDate& date, const xrk_parser::ClockTime& clock) {
    // A clock of 01:02:03 adds 3600 + 120 + 3 = 3723 seconds to the seconds of the whole days.
    return UtcTime{days_from_civil(date) * 86400 + static_cast<std::int64_t>(clock.hour) * 3600 + clock.minute * 60 +
                       clock.second,
                   0};
}

bool is_usable_fix(double latitude, double longitude) {
    // One zero coordinate alone passes: (0.0, 10.5), on the equator, is a fix.
    return std::isfinite(latitude) && std::isfinite(longitude) && !(latitude == 0.0 && longitude == 0.0);
}

SessionFingerprint SessionFingerprint::from_telemetry_data(const TelemetryData& data) {
    SessionFingerprint fp;
    if (data.metadata) {
        fp.driver = data.metadata->racer;
        fp.device_id = data.metadata->device_id;
    }
    // Without a session date the start stays unset, even when the metadata has a clock text.
    if (data.session_date) {
        xrk_parser::ClockTime clock{};
        if (data.metadata && data.metadata->time) {
            if (auto c = xrk_parser::parse_xrk_clock(*data.metadata->time)) clock = *c;
        }
        fp.start_time_utc = utc_at(*data.session_date, clock);
    }
    for (const auto& lap : data.laps) {
        for (const auto& p : lap.points) {
            const std::optional<double> lat = p[Slot::GpsLat];
            const std::optional<double> lon = p[Slot::GpsLon];
            if (lat && lon && is_usable_fix(*lat, *lon)) {
                fp.first_gps = GpsFix{*lat, *lon};
                break;
            }
        }
        // The break above leaves only the point loop; without this one a later lap would overwrite
        // the fix.
        if (fp.first_gps) break;
    }
    // Compared before narrowing, so a count above 2147483647 is held there instead of turning
    // negative.
    fp.lap_count = data.laps.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())
                       ? std::numeric_limits<std::int32_t>::max()
                       : static_cast<std::int32_t>(data.laps.size());
    return fp;
}

nlohmann::json SessionFingerprint::to_summary_json() const {
    nlohmann::json j = nlohmann::json::object();
    j["driver"] = driver ? nlohmann::json(*driver) : nlohmann::json(nullptr);
    j["device_id"] = device_id ? nlohmann::json(*device_id) : nlohmann::json(nullptr);
    const auto start = start_text(start_time_utc);
    j["start_time_utc"] = start ? nlohmann::json(*start) : nlohmann::json(nullptr);
    j["first_gps_lat"] = first_gps ? nlohmann::json(first_gps->latitude_deg) : nlohmann::json(nullptr);
    j["first_gps_lon"] = first_gps ? nlohmann::json(first_gps->longitude_deg) : nlohmann::json(nullptr);
    j["lap_count"] = lap_count;
    return j;
}

std::string SessionFingerprint::to_summary_text() const { return json_text::compact(to_summary_json()); }

}  // namespace velmora::content_signature
