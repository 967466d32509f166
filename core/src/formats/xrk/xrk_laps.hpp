#pragma once
// The lap records of an XRK recording and the cutting of assembled points into laps.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "formats/xrk/aim_navsol.hpp"
#include "formats/parse_error.hpp"
#include "formats/telemetry_data.hpp"
#include "formats/xrk/xrk_chunks.hpp"

namespace velmora::xrk_parser {

// One "LAP" record, in seconds of the device clock (later of the shifted time axis).
struct XrkLap {
    double start_s = 0.0;
    double end_s = 0.0;
    std::uint32_t number = 0;  // 1-based among the accepted records
};

struct StartPoint {
    double latitude_deg = 0.0;
    double longitude_deg = 0.0;
    bool operator==(const StartPoint&) const = default;
};

// The "LAP" chunks of at least 20 bytes with byte 1 zero, a non-zero lap time and an end not
// below the lap time; more than 5000 break MAX_PARSE_LAPS.
std::expected<std::vector<XrkLap>, ParseError> read_xrk_laps(std::span<const XrkChunk> chunks);

// True when some "LAP" payload begins with "W": the logger's first lap starts at an
// unknown moment and is refined from the GPS track.
bool wants_first_lap_refinement(std::span<const XrkChunk> chunks);

// Moves the first lap's start to where the GPS track crosses the north-south line through
// the start point (within 30 m of it), when that crossing lies strictly inside the lap.
void refine_first_lap_start(std::vector<XrkLap>& laps, std::span<const aim_navsol::GpsSample> fixes,
                            const StartPoint& start);

// Cuts time-ordered points into laps: an out lap before the first record, one lap per
// record, an in lap after the last, the segments only when they show movement.
// `channel_count` is parse_limits::point_channel_count of the points when the caller already
// knows it (the assembly counts it as it builds them); it is counted here otherwise.
std::expected<std::vector<ParsedLap>, ParseError> split_into_laps(
    std::vector<TelemetryPoint> points, std::span<const XrkLap> laps,
    std::optional<std::uint64_t> channel_count = std::nullopt);

// The cut of split_into_laps for points still to be built, worked out from their times alone:
// each point is then built straight into the lap that keeps it rather than moved there, and
// a point that falls into more laps than one is copied into the others once built. Points are
// taken block by block, in order, each block's points built before the next block is begun.
class LapCutter {
public:
    // `times`: the points' times, in order with NaN last.
    static std::expected<LapCutter, ParseError> plan(std::span<const double> times, std::span<const XrkLap> laps);
    // Lays out points [b0, b1), right after the block before.
    void begin_block(std::size_t b0, std::size_t b1);
    // Where point i of the block is built; nullptr when no lap keeps it (it is still to be
    // built elsewhere and handed to built()).
    TelemetryPoint* point(std::size_t i) const { return primary_[i - b0_]; }
    // Point i, fully built, is `p`: its values are counted and it is copied where it is shared.
    void built(std::size_t i, const TelemetryPoint& p);
    // The laps, once every point was built; `channel_count` as split_into_laps takes it.
    std::expected<std::vector<ParsedLap>, ParseError> finish(std::uint64_t channel_count) &&;

private:
    struct Span {
        std::size_t lo = 0;
        std::size_t hi = 0;
        std::size_t size() const { return hi - lo; }
    };
    std::size_t n_ = 0;
    bool one_lap_ = false;       // no records (or no points): one lap of every point
    std::vector<Span> spans_;    // the out segment, the records, the in segment
    std::vector<std::int64_t> lap_ms_;
    std::vector<std::vector<TelemetryPoint>> points_;
    std::vector<std::size_t> by_start_;  // span indices by their first point
    std::size_t next_start_ = 0;
    std::vector<std::uint32_t> active_;  // spans holding the point being laid out
    std::vector<std::int64_t> record_edges_;  // +1 where a record begins, -1 past its end
    std::int64_t record_cover_ = 0;
    std::uint64_t values_ = 0;
    std::size_t b0_ = 0;
    std::vector<TelemetryPoint*> primary_;
    std::vector<std::uint32_t> cover_;  // records holding each point of the block
    struct Copy {
        std::size_t point;
        TelemetryPoint* to;
    };
    std::vector<Copy> copies_;
    std::size_t next_copy_ = 0;
};

// One lap per record without points, for recordings that hold neither samples nor GPS.
std::vector<ParsedLap> laps_without_points(std::span<const XrkLap> laps);

// parse_limits::point_channel_count, exact, without a set lookup per value: neighbouring
// points of a recording nearly always share their keys.
std::uint64_t count_point_channels(std::span<const TelemetryPoint> points);

}  // namespace velmora::xrk_parser
