/*
 * Generates GPS samples and matching picks in recording time, then passes them through
 * match_landmarks and measure_line, so the evidence holds measured results instead of invented
 * ones. The landmark match comes first because the line measurement takes its result.
 */
#include "support/line_evidence.hpp"

#include <cmath>
#include <stdexcept>
#include <vector>

#include "video/start_line/start_line_measure.hpp"
#include "video/video_sync/landmark.hpp"

namespace velmora::test_support {
namespace {

constexpr double kLat0 = 45.0;
constexpr double kLon0 = 9.0;
constexpr double kPi = 3.141592653589793;
constexpr double kRadius = 50;
constexpr double kLapS = 20;
// Seconds by which sample time runs ahead of recording time; every pick and mark subtracts it.
constexpr double kOffset = 12;

double lat_of(double y) { return kLat0 + y / 111320.0; }
// A degree of longitude shrinks with the cosine of the latitude, so 50 m is about 0.00045 degrees
// north but 0.00064 degrees east.
double lon_of(double x) { return kLon0 + x / (111320.0 * std::cos(kLat0 * kPi / 180)); }

}  // namespace

library::line_correction::LineProposalEvidence line_evidence(const std::string& id) {
    using namespace video_sync::landmark;
    std::vector<GpsSample> samples;
    // Six laps of 200 samples, 0.1 s apart; the integer division k / 200 numbers them 1 to 6.
    for (int k = 0; k < 6 * 200; ++k) {
        const double t = k * 0.1;
        const double a = 2 * kPi * t / kLapS;
        samples.push_back({t, lat_of(kRadius * std::cos(a)), lon_of(kRadius * std::sin(a)), 1 + k / 200});
    }
    // For lap 2 at angle 1.0 the sample time is 20 + 3.18 = 23.18 s, so the pick lies at 11.18 s
    // of the recording.
    const auto spot = [](int lap, double a) {
        const double t = (lap - 1) * kLapS + a / (2 * kPi) * kLapS;
        return LandmarkPick{lap, t - kOffset, lat_of(kRadius * std::cos(a)), lon_of(kRadius * std::sin(a))};
    };
    const std::vector<LandmarkPick> picks{spot(2, 1.0), spot(3, 2.5), spot(5, 4.0)};
    auto sync = match_landmarks(samples, picks, 100);
    if (!sync) throw std::runtime_error("landmarks: " + sync.error());
    std::vector<start_line_measure::LineMarkPick> marks;
    // The marks fall at 8, 28, 48 and 68 s. Lap 1 is left out because its start would lie at -12
    // s, before the recording.
    for (int lap : {2, 3, 4, 5}) marks.push_back({lap, (lap - 1) * kLapS - kOffset});
    auto m = start_line_measure::measure_line(samples, *sync, marks, std::nullopt, 100);
    if (!m) throw std::runtime_error("line: " + m.error());

    library::line_correction::LineProposalEvidence e;
    e.id = *uuid::parse(id);
    e.created_at = "2026-03-01T10:00:00.000Z";
    e.filenames = {"GX010123.MP4"};
    e.duration_s = 100;
    e.line = m->line;
    e.method = "landmark";
    e.reliability = *sync;
    e.marks = m->marks;
    e.spread_m = m->spread_m;
    e.distance_from_current_m = m->distance_from_current_m;
    return e;
}

}  // namespace velmora::test_support
