/*
 * Turns a CSV log held in memory into laps of telemetry points. The header record becomes a
 * ColumnMapping; the rows are then read one at a time into the same CsvRecord, and each row with a
 * readable time adds one point to the lap that is current. Without a lap-number column,
 * extract_lap_boundaries cuts the whole run into laps by position or by pauses. A last pass gives
 * the laps their times, marks the best one and checks the result against the parse limits.
 */
#include "formats/csv/generic_csv.hpp"

#include <cmath>
#include <map>
#include <string>

#include "formats/parse_limits.hpp"
#include "formats/csv/byte_source.hpp"
#include "formats/csv/csv_caps.hpp"
#include "formats/csv/csv_cells.hpp"
#include "formats/csv/csv_time.hpp"
#include "formats/csv/csv_tokenizer.hpp"
#include "base/text.hpp"

namespace velmora::parser {

namespace {

using parse_limits::limit_exceeded;
using parse_limits::MAX_PARSE_LAPS;

// Headers are compared whole, so names that look alike can go to different roles: "long" is LonG,
// but "gps_long" is GpsLon.
struct Alias {
    std::string_view header;
    CsvRole role;
};

// The alias lists are disjoint, so a header matches at most one role.
constexpr Alias kAliases[] = {
    {"t", CsvRole::Time}, {"time", CsvRole::Time}, {"time_s", CsvRole::Time}, {"time_ms", CsvRole::Time},
    {"elapsed", CsvRole::Time}, {"timestamp", CsvRole::Time},
    {"lap", CsvRole::LapNumber}, {"lap_no", CsvRole::LapNumber}, {"lap_num", CsvRole::LapNumber},
    {"lapnumber", CsvRole::LapNumber}, {"lap_number", CsvRole::LapNumber},
    {"laptime", CsvRole::LapTime}, {"lap_time", CsvRole::LapTime}, {"lap_time_s", CsvRole::LapTime},
    {"lap_time_ms", CsvRole::LapTime},
    {"speed", CsvRole::Speed}, {"velocity", CsvRole::Speed}, {"speed_kmh", CsvRole::Speed},
    {"speed_mph", CsvRole::Speed}, {"gps_speed", CsvRole::Speed},
    {"rpm", CsvRole::Rpm}, {"revs", CsvRole::Rpm}, {"enginerpm", CsvRole::Rpm}, {"engine_rpm", CsvRole::Rpm},
    {"tps", CsvRole::Throttle}, {"throttle", CsvRole::Throttle}, {"throttle_%", CsvRole::Throttle},
    {"throttle_pos", CsvRole::Throttle}, {"throttle_pct", CsvRole::Throttle},
    {"brake", CsvRole::Brake}, {"brake_%", CsvRole::Brake}, {"brake_pos", CsvRole::Brake},
    {"brake_pct", CsvRole::Brake}, {"brake_pressure", CsvRole::Brake},
    {"steer", CsvRole::Steering}, {"steering", CsvRole::Steering}, {"steer_angle", CsvRole::Steering},
    {"steering_angle", CsvRole::Steering},
    {"latg", CsvRole::LatG}, {"glat", CsvRole::LatG}, {"lat_g", CsvRole::LatG}, {"g_lat", CsvRole::LatG},
    {"lateral_g", CsvRole::LatG},
    {"long", CsvRole::LonG}, {"glon", CsvRole::LonG}, {"lon_g", CsvRole::LonG}, {"g_lon", CsvRole::LonG},
    {"long_g", CsvRole::LonG},
    {"water", CsvRole::WaterTemp}, {"coolant", CsvRole::WaterTemp}, {"watertemp", CsvRole::WaterTemp},
    {"water_temp", CsvRole::WaterTemp}, {"coolant_temp", CsvRole::WaterTemp},
    {"egt", CsvRole::Egt}, {"exhaust_temp", CsvRole::Egt}, {"exhaust_gas_temp", CsvRole::Egt},
    {"cht", CsvRole::Cht}, {"headtemp", CsvRole::Cht}, {"head_temp", CsvRole::Cht},
    {"cylinder_head_temp", CsvRole::Cht},
    {"oil", CsvRole::OilTemp}, {"oiltemp", CsvRole::OilTemp}, {"oil_temp", CsvRole::OilTemp},
    {"lat", CsvRole::GpsLat}, {"gps_lat", CsvRole::GpsLat}, {"latitude", CsvRole::GpsLat},
    {"gps_latitude", CsvRole::GpsLat},
    {"lon", CsvRole::GpsLon}, {"gps_lon", CsvRole::GpsLon}, {"gps_long", CsvRole::GpsLon},
    {"longitude", CsvRole::GpsLon}, {"gps_longitude", CsvRole::GpsLon},
};

// The sample slots that the value roles fill (speed fills two, see below).
struct RoleSlot {
    CsvRole role;
    Slot slot;
};
// Time, LapNumber and LapTime are absent because parse_generic_csv reads them itself. A new value
// role needs an entry here, or its column is matched but never stored.
constexpr RoleSlot kValueRoles[] = {
    {CsvRole::Speed, Slot::GpsSpeed},  {CsvRole::Rpm, Slot::Rpm},           {CsvRole::Throttle, Slot::Throttle},
    {CsvRole::Brake, Slot::Brake},     {CsvRole::Steering, Slot::Steering}, {CsvRole::LatG, Slot::LatG},
    {CsvRole::LonG, Slot::LonG},       {CsvRole::WaterTemp, Slot::WaterTemp}, {CsvRole::Egt, Slot::Egt},
    {CsvRole::Cht, Slot::Cht},         {CsvRole::OilTemp, Slot::OilTemp},   {CsvRole::GpsLat, Slot::GpsLat},
    {CsvRole::GpsLon, Slot::GpsLon},
};

// Keeps a lap from being cut again while the position hovers at the edge of the start zone, where
// small GPS changes go in and out of it.
constexpr std::size_t kMinSamplesBeforeReturn = 100;
constexpr std::size_t kMinTrailingLap = 50;
constexpr double kStartZoneDegrees = 0.0001;
constexpr std::int64_t kMaxGapSeconds = 30;

using LapList = std::vector<std::pair<std::uint32_t, std::vector<TelemetryPoint>>>;

// Moves `lap` to the end of `laps` under `number`, then readies both for the next lap. The cap is
// checked before anything moves, so exactly MAX_PARSE_LAPS laps fit and the error names the count
// that would have been reached.
std::expected<void, ParseError> close_lap(LapList& laps, std::uint32_t& number, std::vector<TelemetryPoint>& lap) {
    if (laps.size() >= MAX_PARSE_LAPS.value) return std::unexpected(limit_exceeded(MAX_PARSE_LAPS, laps.size() + 1));
    laps.emplace_back(number, std::move(lap));
    // The callers go on filling this same vector, so it must be empty again after the move.
    lap = {};
    ++number;
    return {};
}

}  // namespace

ColumnMapping ColumnMapping::from_headers(std::span<const std::string_view> headers) {
    ColumnMapping mapping;
    for (std::size_t c = 0; c < headers.size(); ++c) {
        const std::string lower = text::to_lower(headers[c]);
        // A view into `lower`, so it must not outlive this pass of the loop.
        const std::string_view header = text::trim(lower);
        for (const auto& alias : kAliases) {
            if (alias.header == header) {
                // A later match overwrites an earlier one: with "speed" in column 2 and
                // "gps_speed" in column 5, Speed ends up at 5.
                mapping.columns[static_cast<std::size_t>(alias.role)] = c;
                break;
            }
        }
    }
    return mapping;
}

// A single fix anywhere in the run selects cutting by position for all of it; pauses are then not
// looked at. An empty run gives an empty list, not an error.
std::expected<LapList, ParseError> extract_lap_boundaries(std::vector<TelemetryPoint> samples) {
    LapList laps;
    if (samples.empty()) return laps;
    const auto has_fix = [](const TelemetryPoint& p) { return p[Slot::GpsLat] && p[Slot::GpsLon]; };

    std::uint32_t number = 1;
    std::vector<TelemetryPoint> current;
    const TelemetryPoint* start = nullptr;
    for (const auto& s : samples) {
        if (has_fix(s)) {
            start = &s;
            break;
        }
    }
    if (start) {
        // The coordinates are copied out because the loop below moves the samples away, the one
        // `start` points to included.
        const double lat0 = *(*start)[Slot::GpsLat];
        const double lon0 = *(*start)[Slot::GpsLon];
        // True from a cut until a fix outside the zone, so that one pass through the zone, which
        // may give many near samples, cuts once.
        bool inside = false;
        for (auto& s : samples) {
            if (has_fix(s)) {
                const double dlat = *s[Slot::GpsLat] - lat0;
                const double dlon = *s[Slot::GpsLon] - lon0;
                // Distance in plain degrees, with longitude not scaled by latitude; 0.0001 degrees
                // of latitude is about 11 m.
                const bool near = std::sqrt(dlat * dlat + dlon * dlon) < kStartZoneDegrees;
                // The near sample itself is added after the cut, so it opens the new lap. With
                // returns at samples 60 and 240, the first is too early and the second closes a
                // lap of samples 0 to 239.
                if (near && !inside && current.size() >= kMinSamplesBeforeReturn) {
                    if (auto closed = close_lap(laps, number, current); !closed) return std::unexpected(closed.error());
                    inside = true;
                } else if (!(near && !inside)) {
                    // A near sample that comes too early does not get here and leaves `inside`
                    // false, so a later one in the same pass can still cut once the lap holds 100
                    // samples.
                    inside = near;
                }
            }
            // Samples without a fix stay in the current lap and do not change `inside`.
            current.push_back(std::move(s));
        }
        // What follows the last cut is a lap of its own from 50 samples on. A shorter rest joins
        // the lap before it: 260 samples cut at 230 give one lap of 260. If nothing was cut, even
        // a short run becomes lap 1.
        if (current.size() >= kMinTrailingLap) {
            if (auto closed = close_lap(laps, number, current); !closed) return std::unexpected(closed.error());
        } else if (!current.empty()) {
            if (laps.empty()) {
                if (auto closed = close_lap(laps, number, current); !closed) return std::unexpected(closed.error());
            } else {
                auto& last = laps.back().second;
                for (auto& s : current) last.push_back(std::move(s));
            }
        }
        return laps;
    }

    for (auto& s : samples) {
        // The previous sample is read from `current`, since its place in `samples` has been moved
        // from. Whole seconds are compared, so a pause of 30.9 s does not cut and one of 31 s
        // does.
        if (!current.empty() && elapsed_between(current.back().timestamp, s.timestamp).seconds > kMaxGapSeconds) {
            if (auto closed = close_lap(laps, number, current); !closed) return std::unexpected(closed.error());
        }
        current.push_back(std::move(s));
    }
    if (!current.empty()) {
        if (auto closed = close_lap(laps, number, current); !closed) return std::unexpected(closed.error());
    }
    return laps;
}

// A read error or a passed limit ends the parse, while a row without a readable time is just left
// out. The time column is the one column a file must have.
std::expected<TelemetryData, ParseError> parse_generic_csv(std::span<const std::uint8_t> bytes, UtcTime now) {
    CsvReader reader(bytes, CsvSettings{.trim = true, .flexible = true});
    CsvRecord record;

    auto header = reader.read_record(record);
    if (!header) return std::unexpected(csv_read_error(header.error()));
    // Input without any record gets an empty mapping and so fails below as a missing time column.
    const std::size_t width = *header ? record.size() : 0;
    if (width > parse_limits::MAX_PARSE_CHANNELS.value)
        return std::unexpected(limit_exceeded(parse_limits::MAX_PARSE_CHANNELS, width));
    // The mapping keeps column numbers, not header texts, because the next read into `record` ends
    // the life of its field views.
    const ColumnMapping mapping = *header ? ColumnMapping::from_headers(record.fields()) : ColumnMapping{};
    const auto time_column = mapping[CsvRole::Time];
    if (!time_column) return std::unexpected(ParseError::missing_column("time"));
    const auto lap_column = mapping[CsvRole::LapNumber];
    const auto lap_time_column = mapping[CsvRole::LapTime];

    const UtcTime base = now;
    CsvCaps caps{.width_floor = width, .name_bytes = 0};
    // Carried from row to row: lap cells 2, 0, 3 put their rows in laps 2, 2 and 3, since a cell
    // without a number of at least 1 changes nothing.
    std::int32_t current_lap = 1;
    // Ordered by lap number, so laps come out ascending whatever their order in the file, and a
    // number that turns up again adds to its earlier lap.
    std::map<std::int32_t, std::vector<TelemetryPoint>> laps;
    std::map<std::int32_t, std::int64_t> lap_times;
    const auto cell = [&](std::optional<std::size_t> column) -> std::optional<std::string_view> {
        // Rows may be shorter than the header; a cell beyond the row's end counts as absent.
        if (!column || *column >= record.size()) return std::nullopt;
        return record[*column];
    };

    while (true) {
        auto got = reader.read_record(record);
        if (!got) return std::unexpected(csv_read_error(got.error()));
        if (!*got) break;
        // Counted before the time is parsed, so rows that are then skipped use up the limits too.
        if (auto counted = caps.count_row(record.size()); !counted) return std::unexpected(counted.error());

        auto timestamp = parse_time_value(cell(time_column).value_or(std::string_view{}), base);
        // Skips the whole row, so its lap number and lap time have no effect either.
        if (!timestamp) continue;
        if (auto lap_cell = cell(lap_column)) {
            if (auto n = parse_optional_i32(*lap_cell); n && *n >= 1) current_lap = *n;
        }
        auto lap = laps.find(current_lap);
        if (lap == laps.end()) {
            if (laps.size() >= MAX_PARSE_LAPS.value) return std::unexpected(limit_exceeded(MAX_PARSE_LAPS, laps.size() + 1));
            lap = laps.emplace(current_lap, std::vector<TelemetryPoint>{}).first;
        }
        if (auto lap_time_cell = cell(lap_time_column)) {
            // The last readable lap time among a lap's rows is the one kept.
            if (auto ms = parse_lap_time_to_ms(*lap_time_cell)) lap_times[current_lap] = *ms;
        }

        TelemetryPoint point;
        point.timestamp = *timestamp;
        point.time_s = elapsed_between(base, *timestamp).as_seconds();
        for (const auto& [role, slot] : kValueRoles) {
            if (auto text = cell(mapping[role])) point[slot] = parse_optional_f64(*text);
        }
        // Has to follow the loop, which fills GpsSpeed from the speed column.
        point[Slot::Speed] = point[Slot::GpsSpeed];
        lap->second.push_back(std::move(point));
    }

    // Without a lap column `current_lap` stays 1, so the samples form one run, or there are none
    // and nothing is cut.
    if (laps.size() == 1 && !lap_column) {
        auto run = std::move(laps.begin()->second);
        laps.clear();
        auto cut = extract_lap_boundaries(std::move(run));
        if (!cut) return std::unexpected(cut.error());
        for (auto& [number, points] : *cut) laps[static_cast<std::int32_t>(number)] = std::move(points);
    }

    TelemetryData data;
    // An index, not a pointer, because data.laps may move its elements as it grows.
    std::optional<std::size_t> best;
    for (auto& [number, points] : laps) {
        ParsedLap lap;
        // A time given in the file wins over the span from first to last sample. That span must be
        // taken before the points are moved into the lap.
        if (auto given = lap_times.find(number); given != lap_times.end()) {
            lap.lap_time_ms = given->second;
        } else if (points.size() >= 2) {
            lap.lap_time_ms = elapsed_between(points.front().timestamp, points.back().timestamp).whole_ms();
        }
        lap.points = std::move(points);
        lap.lap_number = static_cast<std::uint32_t>(number);
        // Laps without a positive time cannot be best, and the strict comparison leaves a tie to
        // the lower lap number: 0, 61200, 60900, 60900 picks the third. The size of data.laps is
        // the index this lap is about to get.
        if (lap.lap_time_ms > 0 && (!best || lap.lap_time_ms < data.laps[*best].lap_time_ms)) best = data.laps.size();
        data.laps.push_back(std::move(lap));
    }
    if (best) data.laps[*best].is_best_lap = true;
    if (auto checked = parse_limits::check_parsed_laps(data.laps); !checked) return std::unexpected(checked.error());
    data.time_base = TimeBase::None;
    return data;
}

}  // namespace velmora::parser
