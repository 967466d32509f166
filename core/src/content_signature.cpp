/*
 * Reduces a parsed session to a small fingerprint and writes it out as a JSON object or as one
 * line of JSON text. The fingerprint takes its start from the session date and metadata clock, and
 * its position from the first usable GPS fix. Both writers pass the start through the same
 * formatter, so a year it cannot write in four digits becomes null in either form.
 */
#include "content_signature.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "civil_time.hpp"

namespace velmora::content_signature {

namespace {

// "YYYY-MM-DDTHH:MM:SSZ", or none outside years 0..9999.
std::optional<std::string> rfc3339_seconds(const UtcTime& t) {
    // Floor division keeps secs in 0..86399 before 1970 too: -1 second is day -1 and 86399, which
    // prints as 23:59:59.
    const std::int64_t days = civil_time::floor_div(t.seconds, 86400);
    const std::int64_t secs = t.seconds - days * 86400;
    const auto civil = civil_time::civil_from_days(days);
    if (civil.year < 0 || civil.year > 9999) return std::nullopt;
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", civil.year, civil.month, civil.day, secs / 3600,
                       secs / 60 % 60, secs % 60);
}

std::string number_text(double v) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    std::string text(buf, ec == std::errc() ? end : buf);
    // Keeps a whole number recognisable as floating point: 45 becomes "45.0". Text with an
    // exponent is left alone, and the "n" keeps "nan" and "inf" from getting a suffix.
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return text;
}

std::string string_or_null(const std::optional<std::string>& s) {
    if (!s) return "null";
    // With the replace handler, invalid UTF-8 in a name is substituted; the default handler would
    // throw.
    return nlohmann::json(*s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

UtcTime utc_at(const CalendarDate& date, const xrk_parser::ClockTime& clock) {
    UtcTime t = civil_time::at_midnight(date);
    t.seconds += static_cast<std::int64_t>(clock.hour) * 3600 + clock.minute * 60 + clock.second;
    return t;
}

// Only the exact pair 0, 0 is refused; a point with just one zero coordinate still counts.
bool is_usable_fix(double latitude, double longitude) {
    return std::isfinite(latitude) && std::isfinite(longitude) && !(latitude == 0.0 && longitude == 0.0);
}

SessionFingerprint SessionFingerprint::from_telemetry_data(const TelemetryData& data) {
    SessionFingerprint fp;
    if (data.metadata) {
        fp.driver = data.metadata->racer;
        fp.device_id = data.metadata->device_id;
    }
    if (data.session_date) {
        // This default clock stays in use when the metadata has no time or the time does not
        // parse, so a known date still gives a start.
        xrk_parser::ClockTime clock{};
        if (data.metadata && data.metadata->time) {
            if (auto c = xrk_parser::parse_xrk_clock(*data.metadata->time)) clock = *c;
        }
        fp.start_time_utc = utc_at(*data.session_date, clock);
    }
    for (const auto& lap : data.laps) {
        for (const auto& p : lap.points) {
            const auto& lat = p[Slot::GpsLat];
            const auto& lon = p[Slot::GpsLon];
            if (lat && lon && is_usable_fix(*lat, *lon)) {
                fp.first_gps = GpsFix{*lat, *lon};
                break;
            }
        }
        // The inner break leaves only the current lap, so the search must be stopped here as well.
        if (fp.first_gps) break;
    }
    // Clamps before narrowing, so a huge lap count cannot wrap to a negative number.
    fp.lap_count = data.laps.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())
                       ? std::numeric_limits<std::int32_t>::max()
                       : static_cast<std::int32_t>(data.laps.size());
    return fp;
}

// Every key is written even when its value is absent, with null in its place.
nlohmann::json SessionFingerprint::to_summary_json() const {
    nlohmann::json j = nlohmann::json::object();
    j["driver"] = driver ? nlohmann::json(*driver) : nlohmann::json(nullptr);
    j["device_id"] = device_id ? nlohmann::json(*device_id) : nlohmann::json(nullptr);
    std::optional<std::string> start;
    if (start_time_utc) start = rfc3339_seconds(*start_time_utc);
    j["start_time_utc"] = start ? nlohmann::json(*start) : nlohmann::json(nullptr);
    j["first_gps_lat"] = first_gps ? nlohmann::json(first_gps->latitude_deg) : nlohmann::json(nullptr);
    j["first_gps_lon"] = first_gps ? nlohmann::json(first_gps->longitude_deg) : nlohmann::json(nullptr);
    j["lap_count"] = lap_count;
    return j;
}

std::string SessionFingerprint::to_summary_text() const {
    std::optional<std::string> start;
    if (start_time_utc) start = rfc3339_seconds(*start_time_utc);
    // Keys are in alphabetical order, the order nlohmann's default object type also uses. The
    // doubled braces are fmt escapes for literal ones.
    return fmt::format(R"({{"device_id":{},"driver":{},"first_gps_lat":{},"first_gps_lon":{},"lap_count":{},"start_time_utc":{}}})",
                       string_or_null(device_id), string_or_null(driver),
                       first_gps ? number_text(first_gps->latitude_deg) : "null",
                       first_gps ? number_text(first_gps->longitude_deg) : "null", lap_count, string_or_null(start));
}

}  // namespace velmora::content_signature
