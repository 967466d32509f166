// A start/finish line correction on a 30-minute session: landmark matching, the line
// measured from four marks, the proposal checks, and the session's laps cut again at the
// measured line. Target: under 20 ms in all.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "analysis/lap_cut.hpp"
#include "library/tracks/line_correction_records.hpp"
#include "video/start_line/start_line_measure.hpp"
#include "video/video_sync/landmark.hpp"

namespace {

using namespace velmora;

// The simulated drive is a circle of 50 m radius around this point, one lap every 20 s, which
// makes 90 laps in 1800 s. kOffset is how many seconds video time runs behind session time.
constexpr double kLat0 = 45.0, kLon0 = 9.0, kPi = 3.141592653589793, kRadius = 50, kLapS = 20, kOffset = 12;
constexpr double kRateHz = 20, kDurationS = 1800;

// Metres to degrees: 50 m north is about 0.00045 degrees. A degree of longitude shrinks with the
// cosine of the latitude, so at 45 degrees 50 m east is about 0.00064.
double lat_of(double y) { return kLat0 + y / 111320.0; }
double lon_of(double x) { return kLon0 + x / (111320.0 * std::cos(kLat0 * kPi / 180)); }

void BM_LineCorrectionOnThirtyMinutes(benchmark::State& state) {
    std::vector<video_sync::landmark::GpsSample> samples;
    std::vector<lap_cut::Fix> fixes;
    for (int k = 0; k < static_cast<int>(kDurationS * kRateHz); ++k) {
        const double t = k / kRateHz;
        const double a = 2 * kPi * t / kLapS;
        const double lat = lat_of(kRadius * std::cos(a)), lon = lon_of(kRadius * std::sin(a));
        // The cast drops the fraction, so laps count from 1 and change every 20 s: t = 45 gives 1
        // + 2 = 3.
        samples.push_back({t, lat, lon, 1 + static_cast<std::int32_t>(t / kLapS)});
        fixes.push_back({t, lat, lon});
    }
    // Inverts the sampling above: the moment a lap reaches angle a, in video time, with the
    // position there. Lap 3 at 2.5 rad is 40 + 7.96 = 47.96 s, so 35.96 s in the video. Early in
    // lap 1 the video time would be negative.
    const auto spot = [](int lap, double a) {
        const double t = (lap - 1) * kLapS + a / (2 * kPi) * kLapS;
        return video_sync::landmark::LandmarkPick{lap, t - kOffset, lat_of(kRadius * std::cos(a)),
                                                  lon_of(kRadius * std::sin(a))};
    };
    const std::vector<video_sync::landmark::LandmarkPick> picks{spot(2, 1.0), spot(3, 2.5), spot(5, 4.0)};
    std::vector<start_line_measure::LineMarkPick> marks;
    // Marks sit at the start of laps 2 to 5, where the angle is 0: video times 8, 28, 48 and 68 s.
    for (int lap : {2, 3, 4, 5}) marks.push_back({lap, (lap - 1) * kLapS - kOffset});
    std::size_t laps = 0;
    for (auto _ : state) {
        auto sync = video_sync::landmark::match_landmarks(samples, picks, kDurationS);
        if (!sync) {
            state.SkipWithError(sync.error().c_str());
            // Leaves the benchmark at once, because the next step dereferences sync.
            return;
        }
        auto m = start_line_measure::measure_line(samples, *sync, marks, std::nullopt, kDurationS);
        if (!m) {
            state.SkipWithError(m.error().c_str());
            return;
        }
        library::line_correction::LineProposalEvidence e;
        e.id = uuid::v4();
        e.created_at = "2026-03-01T10:00:00Z";
        e.filenames = {"GX010123.MP4"};
        e.duration_s = kDurationS;
        e.line = m->line;
        e.method = "landmark";
        e.reliability = *sync;
        e.marks = m->marks;
        e.spread_m = m->spread_m;
        // The evidence is filled in from this pass's measurement, so building and checking it both
        // count towards the time.
        benchmark::DoNotOptimize(library::line_correction::validate_proposal_envelope(e.payload(Uuid{}), std::nullopt));
        const auto crossings = lap_cut::find_crossings(m->line, fixes);
        laps = crossings.size();
        benchmark::DoNotOptimize(crossings.data());
    }
    state.counters["crossings"] = static_cast<double>(laps);
}
BENCHMARK(BM_LineCorrectionOnThirtyMinutes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
