#pragma once
// Facts the session page and other readers derive from a stored session: the known keys of
// its metadata, its start by the logger's clock, the best lap, the best time of each sector,
// the flag laps and the GPS shift that applies. Pure functions over rows already read.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/utc_time.hpp"
#include "base/uuid.hpp"

namespace velmora::session_detail {

// The metadata keys a session shows; each none when missing or of another JSON type.
struct MetadataFields {
    std::optional<std::string> time;
    std::optional<std::string> vehicle;
    std::optional<std::string> racer;
    std::optional<double> duration_s;          // any JSON number
    std::optional<std::uint32_t> sample_rate;  // a non-negative JSON integer, its low 32 bits
    bool operator==(const MetadataFields&) const = default;
};

// All none when `metadata` is none or not an object.
MetadataFields metadata_fields(const nlohmann::json* metadata);
MetadataFields metadata_fields(const std::optional<nlohmann::json>& metadata);
// The same fields straight from the stored text, without building the value; none when the
// text is not JSON (or nests deeper than 128 levels), as the library's JSON reader refuses it.
std::optional<MetadataFields> metadata_fields_of_text(std::string_view text);

// "2024-05-01T09:41:07": the first ten characters of the date text read as year-month-day
// and the logger's clock text, or none when either does not read.
std::optional<std::string> device_clock_start(std::optional<std::string_view> date_text,
                                              std::optional<std::string_view> clock_text);

// One stored lap of a session as the library's read side loads it, in lap-number order.
struct LapRow {
    Uuid id;
    Uuid session_id;
    std::int32_t lap_number = 0;
    std::int32_t lap_time_ms = 0;
    std::optional<nlohmann::json> sector_times;  // the stored JSON value
    bool is_best_lap = false;
    std::string lap_type;  // "racing", "out_lap", "in_lap", "formation" or "dnf"
    bool role_uncertain = false;
    std::optional<std::string> role_uncertain_reason;
    std::string lap_type_source;
    UtcTime created_at;
    std::optional<double> gps_offset_lat;
    std::optional<double> gps_offset_lon;
};

// A stored sector time as a 32-bit value: none unless it is a JSON integer within the signed
// 64-bit range; a value past the 32-bit range is held at its bound, so that a huge stored
// time never reads as a small one.
std::optional<std::int32_t> sector_time_ms(const nlohmann::json& element);

struct BestSector {
    Uuid lap_id;
    std::int32_t sector_number = 0;  // from 1
    std::int32_t time_ms = 0;
    std::int32_t lap_number = 0;
    bool operator==(const BestSector&) const = default;
};

// Over racing laps whose sector times are a JSON array: per sector number the smallest time
// above 0 (an equal later time keeps the earlier lap), sorted by sector number.
std::vector<BestSector> calculate_best_sectors(std::span<const LapRow> laps);

struct BestLap {
    std::optional<std::int32_t> best_time_ms;  // the smallest positive racing lap time
    std::optional<Uuid> best_lap_id;           // the first flagged racing lap, else the first at the best time
    bool operator==(const BestLap&) const = default;
};
BestLap best_lap(std::span<const LapRow> laps);

struct FlagLaps {
    std::optional<std::int32_t> green_flag_lap;      // first racing lap, when a formation lap exists
    std::optional<std::int32_t> checkered_flag_lap;  // last racing lap before a final in lap
    bool operator==(const FlagLaps&) const = default;
};
FlagLaps flag_laps(std::span<const LapRow> laps);

// A shift in degrees.
struct GpsShift {
    double lat = 0.0;
    double lon = 0.0;
    bool operator==(const GpsShift&) const = default;
};

// The GPS shift levels of a session: its track's and its own, each present or not.
struct SessionShiftLevels {
    std::optional<GpsShift> track;
    std::optional<GpsShift> session;

    // The component-wise sum of the present levels; a component below 1e-9 in magnitude
    // becomes exactly 0 (1e-9 itself stays, a NaN stays).
    GpsShift effective() const;
};

}  // namespace velmora::session_detail
