#pragma once
// The content signature of one logger file: who drove, which logger, when the session
// started, its first usable GPS fix and its lap count. Stored as the session's content
// summary; its GPS fix feeds the track decision. Signatures are never compared.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "formats/telemetry_data.hpp"
#include "base/utc_time.hpp"
#include "formats/xrk_date.hpp"

namespace velmora::content_signature {

struct GpsFix {
    double latitude_deg = 0.0;
    double longitude_deg = 0.0;
    bool operator==(const GpsFix&) const = default;
};

struct SessionFingerprint {
    std::optional<GpsFix> first_gps;
    std::optional<std::string> driver;     // as the file gives it; an empty text stays empty
    std::optional<std::string> device_id;
    std::optional<UtcTime> start_time_utc;  // whole seconds
    std::int32_t lap_count = 0;

    bool operator==(const SessionFingerprint&) const = default;

    // From a parsed session: its racer and device id, its session date at the clock text's
    // time of day (midnight when that does not read), the first point with a usable fix.
    static SessionFingerprint from_telemetry_data(const TelemetryData& data);

    // The six members "device_id", "driver", "first_gps_lat", "first_gps_lon", "lap_count",
    // "start_time_utc"; absent values, and start times outside years 0..9999, are null.
    nlohmann::json to_summary_json() const;
    // The compact text of to_summary_json, members in that order, numbers in their shortest
    // round-trip form.
    std::string to_summary_text() const;
};

// A calendar date at a time of day, taken as UTC.
UtcTime utc_at(const CalendarDate& date, const xrk_parser::ClockTime& clock);

// A usable first fix: both coordinates finite and not both exactly 0.
bool is_usable_fix(double latitude, double longitude);

}  // namespace velmora::content_signature
