/*
 * Joins the two halves of a recording into one TelemetryData. decode_drk_rrk parses both inputs,
 * hands the GPS fixes and the RPM series to the shared XRK assembly, and cuts the resulting points
 * into laps by the recorded lap times, or puts them in a single lap when there are none. The
 * finished laps must pass the cell limits before the session-level fields are filled in. The first
 * failing step ends the decode with its error.
 */
#include "formats/drk_rrk/drk_rrk.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "formats/xrk/aim_navsol.hpp"
#include "formats/drk_rrk/drk_parser.hpp"
#include "formats/parse_limits.hpp"
#include "formats/drk_rrk/rrk_parser.hpp"
#include "formats/xrk/xrk_laps.hpp"
#include "formats/xrk/xrk_points.hpp"

namespace velmora::drk_rrk {

namespace {

// NaN gives 0 and values beyond the 64-bit range saturate, because casting such a double to an
// integer is undefined. The upper bound is 2^63, one more than the largest int64, hence the >=
// test.
std::int64_t round_ms(double seconds) {
    const double r = std::round(seconds * 1000.0);
    if (std::isnan(r)) return 0;
    if (r >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (r <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(r);
}

}  // namespace

std::expected<TelemetryData, ParseError> decode_drk_rrk(std::span<const std::uint8_t> drk,
                                                        std::span<const std::uint8_t> rrk, UtcTime now) {
    auto fixes = rrk_parser::parse_rrk(rrk);
    if (!fixes) return std::unexpected(fixes.error());
    auto contents = drk_parser::parse_drk(drk);
    if (!contents) return std::unexpected(contents.error());

    const std::vector<xrk_parser::ChannelDescriptor> descriptors{{"RPM", "rpm", 0, 20.0}};
    xrk_parser::SeriesMap series;
    if (!contents->rpm_samples.empty()) series.emplace("RPM", std::move(contents->rpm_samples));
    auto assembled = xrk_parser::assemble_telemetry(descriptors, *fixes, series, now);
    if (!assembled) return std::unexpected(assembled.error());
    // Swapping with an empty map frees the raw samples before the laps are built, so they don't
    // add to the peak memory.
    xrk_parser::SeriesMap().swap(series);
    std::vector<TelemetryPoint>& points = assembled->points;
    const std::uint64_t channel_count = assembled->channel_count;

    TelemetryData data;
    const auto& lap_times = contents->lap_times_ms;
    if (!lap_times.empty()) {
        std::vector<double> ends;
        ends.reserve(lap_times.size());
        std::int64_t sum = 0;
        for (std::size_t k = 0; k < lap_times.size(); ++k) {
            // Summing in whole milliseconds keeps rounding from building up over the laps. Times
            // of 60000 and 62000 give ends of 60.0 and 122.0 s.
            sum += lap_times[k];
            ends.push_back(static_cast<double>(sum) / 1000.0);
            ParsedLap lap;
            lap.lap_number = static_cast<std::uint32_t>(k + 1);
            lap.lap_time_ms = lap_times[k];
            data.laps.push_back(std::move(lap));
        }
        // A point exactly at a lap's end belongs to the next lap; points past the last end stay in the last.
        for (auto& p : points) {
            // With ends 60.0 and 122.0, a point at 60.0 gets index 1, the second lap; one at 130.0
            // gets index 2, which the clamp brings back to 1. The search needs ascending ends, so
            // no lap time may be negative.
            auto index = static_cast<std::size_t>(std::upper_bound(ends.begin(), ends.end(), p.time_s) - ends.begin());
            data.laps[std::min(index, data.laps.size() - 1)].points.push_back(std::move(p));
        }
    } else if (!points.empty()) {
        ParsedLap lap;
        lap.lap_number = 1;
        // Must run before the points are moved into the lap on the next line.
        lap.lap_time_ms = round_ms(points.back().time_s - points.front().time_s);
        lap.points = std::move(points);
        data.laps.push_back(std::move(lap));
    }
    parse_limits::LapCellCounts counts;
    counts.laps = data.laps.size();
    for (const auto& lap : data.laps) {
        counts.longest_lap_rows = std::max<std::uint64_t>(counts.longest_lap_rows, lap.points.size());
        counts.total_rows += lap.points.size();
    }
    counts.channels = channel_count;
    if (auto r = parse_limits::check_cells(counts); !r) return std::unexpected(r.error());

    data.channels = std::move(assembled->channels);
    data.gps_start_utc = aim_navsol::gps_start_utc(*fixes);
    std::vector<std::int32_t> fine;
    // Read from the raw bytes, so records that gave no fix count here too.
    for (const auto& f : rrk_parser::rrk_time_fields(rrk)) fine.push_back(f.fine_time);
    data.time_base = aim_navsol::classify_time_base(fine);
    data.track_name = std::move(contents->track_name);
    data.session_date = contents->session_date;
    return data;
}

}  // namespace velmora::drk_rrk
