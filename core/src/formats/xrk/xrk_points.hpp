#pragma once
// Merges channel series and GPS fixes, on one time axis, into telemetry points.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "formats/xrk/aim_navsol.hpp"
#include "formats/parse_error.hpp"
#include "formats/telemetry_data.hpp"
#include "base/utc_time.hpp"
#include "formats/xrk/xrk_channels.hpp"
#include "formats/xrk/xrk_laps.hpp"

namespace velmora::xrk_parser {

struct ChannelDescriptor {
    std::string name;
    std::string unit;
    std::uint32_t index = 0;
    double rate_hz = 0.0;  // 0 when the definition has none
};

std::vector<ChannelDescriptor> channel_descriptors(std::span<const ChunkedXrkChannel> channels);

struct AssembledTelemetry {
    std::vector<TelemetryPoint> points;  // in time order
    std::vector<ChannelInfo> channels;   // the described channels that received data
    // parse_limits::point_channel_count of the points, counted while they were built.
    std::uint64_t channel_count = 0;
};

// One point per distinct instant (times within 1e-6 s merge) of the fixes and samples; each
// point's timestamp is `now` plus its time_s. The series values land in the extras under their
// channel keys and fill the standard slots; "distance" is added (add_distance_channel).
//
// By default each series is checked and, when out of time order, sorted in a copy. A caller
// that knows every series time to be finite and every series sorted can instead pass the
// origin that shift_times would subtract: the series are then read as shifted (max(t -
// origin, 0)) without being rewritten, which spares a pass over all the samples.
struct SortedFiniteSeries {
    double origin = 0.0;
};
std::expected<AssembledTelemetry, ParseError> assemble_telemetry(std::span<const ChannelDescriptor> descriptors,
                                                                 std::span<const aim_navsol::GpsSample> fixes,
                                                                 const SeriesMap& series, UtcTime now,
                                                                 std::optional<SortedFiniteSeries> known = std::nullopt);

// assemble_telemetry and then split_into_laps(points, laps, channel_count), with the points
// built straight into their laps rather than moved there.
std::expected<std::vector<ParsedLap>, ParseError> assemble_laps(std::span<const ChannelDescriptor> descriptors,
                                                                std::span<const aim_navsol::GpsSample> fixes,
                                                                const SeriesMap& series, UtcTime now,
                                                                std::optional<SortedFiniteSeries> known,
                                                                std::span<const XrkLap> laps);

// Adds the integrated "distance" (metres, trapezoids over gps_speed, else speed) to every
// point, unless some point already carries a "distance" extra.
void add_distance_channel(std::vector<TelemetryPoint>& points);

// `base` plus a non-negative or negative number of seconds, to the nanosecond; `base` itself
// for a non-finite or unrepresentable offset.
UtcTime add_seconds(UtcTime base, double seconds);

}  // namespace velmora::xrk_parser
