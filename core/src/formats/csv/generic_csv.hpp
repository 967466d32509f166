#pragma once
// Generic CSV logs: a header record naming the columns, then one sample per record. Columns are
// found by a fixed table of header aliases; values are stored as read, whatever unit an alias
// suggests ("speed_mph" stays in mph, "time_ms" is read as seconds like "time"). Laps come from a
// lap-number column, or else from returns to the first GPS fix or from gaps in time.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "formats/parse_error.hpp"
#include "formats/telemetry_data.hpp"
#include "base/utc_time.hpp"

namespace velmora::parser {

enum class CsvRole : std::uint8_t {
    Time, LapNumber, LapTime, Speed, Rpm, Throttle, Brake, Steering, LatG, LonG, WaterTemp, Egt, Cht, OilTemp,
    GpsLat, GpsLon,
};
inline constexpr std::size_t kCsvRoleCount = 16;

// The column (0-based) of each role. A header matches a role when, lower-cased and trimmed, it
// equals one of the role's aliases; of several matching columns the right-most is kept.
struct ColumnMapping {
    std::array<std::optional<std::size_t>, kCsvRoleCount> columns{};

    std::optional<std::size_t> operator[](CsvRole role) const { return columns[static_cast<std::size_t>(role)]; }
    static ColumnMapping from_headers(std::span<const std::string_view> headers);
};

// `now` is the parse's one reading of the current UTC time, the base of every time cell.
std::expected<TelemetryData, ParseError> parse_generic_csv(std::span<const std::uint8_t> bytes, UtcTime now);

// Cuts one run of samples into numbered laps: at returns to within 0.0001 degrees of the first
// fix with both coordinates (after at least 100 samples in the lap), or, without any fix, at
// pauses of more than 30 whole seconds.
std::expected<std::vector<std::pair<std::uint32_t, std::vector<TelemetryPoint>>>, ParseError>
extract_lap_boundaries(std::vector<TelemetryPoint> samples);

}  // namespace velmora::parser
