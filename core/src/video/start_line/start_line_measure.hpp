#pragma once
// The true place of a track's start/finish line, measured from an aligned video: the user
// marks the moment the kart crosses the painted line on a few laps; each mark is mapped to
// session time through the landmark anchors and placed on the GPS trace with its direction,
// and the marks together give the line. Also re-checks such a measurement as evidence, and
// fixes the JSON form of a track's GPS shift (the line's own form stands beside the line).
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/models.hpp"
#include "base/record_codec.hpp"
#include "track/gps_shift.hpp"
#include "video/video_sync/landmark.hpp"

namespace velmora::gps_shift {
constexpr auto describe_record(record_codec::Tag<GpsShift>) {
    using namespace record_codec;
    return record("GpsShift", required<&GpsShift::lat>("lat"), required<&GpsShift::lon>("lon"));
}
}  // namespace velmora::gps_shift

namespace velmora::start_line_measure {

using video_sync::landmark::GpsSample;
using video_sync::landmark::LandmarkSync;

struct LineMarkPick {
    std::int32_t lap_number = 0;
    double video_s = 0;
    bool operator==(const LineMarkPick&) const = default;
};

struct LineMark {
    std::int32_t lap_number = 0;
    double video_s = 0;
    double elapsed_s = 0;
    double lat = 0;
    double lon = 0;
    double heading_deg = 0;
    bool operator==(const LineMark&) const = default;
};

struct LineMeasurement {
    models::StartFinishLine line;
    std::vector<LineMark> marks;  // one per lap, ascending lap number
    double spread_m = 0;          // along the driving direction
    std::optional<double> distance_from_current_m;  // ahead of the current line; none without one
    bool operator==(const LineMeasurement&) const = default;
};

constexpr auto describe_record(record_codec::Tag<LineMarkPick>) {
    using namespace record_codec;
    return record("LineMarkPick", required<&LineMarkPick::lap_number>("lap_number"),
                  required<&LineMarkPick::video_s>("video_s"));
}
constexpr auto describe_record(record_codec::Tag<LineMark>) {
    using namespace record_codec;
    return record("LineMark", required<&LineMark::lap_number>("lap_number"), required<&LineMark::video_s>("video_s"),
                  required<&LineMark::elapsed_s>("elapsed_s"), required<&LineMark::lat>("lat"),
                  required<&LineMark::lon>("lon"), required<&LineMark::heading_deg>("heading_deg"));
}
constexpr auto describe_record(record_codec::Tag<LineMeasurement>) {
    using namespace record_codec;
    return record("LineMeasurement", required<&LineMeasurement::line>("line"),
                  required<&LineMeasurement::marks>("marks"), required<&LineMeasurement::spread_m>("spread_m"),
                  optional<&LineMeasurement::distance_from_current_m>("distance_from_current_m"));
}

struct MarkFit {
    double east = 0;   // unit direction of travel
    double north = 0;
    double mean_heading_deg = 0;
    double mean_lat = 0;
    double mean_lon = 0;
    std::vector<double> along_m;  // each mark's coordinate along the direction
    double spread_m = 0;
};

struct LatLon {
    double lat = 0;
    double lon = 0;
};

std::expected<LineMeasurement, std::string> measure_line(std::span<const GpsSample> samples, const LandmarkSync& saved,
                                                         std::span<const LineMarkPick> picks,
                                                         const std::optional<models::StartFinishLine>& current,
                                                         double duration_s);
std::expected<void, std::string> validate_line_measurement_evidence(const models::StartFinishLine& line,
                                                                    std::span<const LineMark> marks, double spread_m,
                                                                    double rotation_deg);
std::expected<MarkFit, std::string> fit_marks(std::span<const LineMark> marks);
std::expected<LatLon, std::string> position_at(std::span<const GpsSample> samples, double t,
                                               std::optional<std::int32_t> lap);

}  // namespace velmora::start_line_measure
