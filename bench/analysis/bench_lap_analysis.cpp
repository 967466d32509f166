// Lap analysis of one imported session: the re-cut at the start/finish line, the lap
// classification, the race structure and the lap validity, on a 30-lap session at 20 Hz.
// The import runs all four per session; the target is 5 ms together on one core.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <limits>
#include <map>
#include <string>

#include "analysis/lap_classifier.hpp"
#include "analysis/lap_cut.hpp"
#include "analysis/lap_validity.hpp"
#include "formats/parse_limits.hpp"
#include "analysis/race_structure.hpp"
#include "support/circuit_session.hpp"

namespace {

using namespace velmora;

struct Session {
    models::StartFinishLine line;
    std::vector<ParsedLap> laps;
};

// The session with `extras` channels beyond the six slots that the circuit fills (GPS
// position and speed, speed, engine speed, throttle), built once per size.
const Session& session(std::size_t extras = 19) {
    static std::map<std::size_t, Session> sessions;
    auto it = sessions.find(extras);
    if (it == sessions.end()) {
        std::vector<double> times;
        for (int i = 0; i < 30; ++i) times.push_back(58.0 + (i * 7 % 11) * 0.37);
        test_support::CircuitSession c;
        c.radius_m(160).rate_hz(20).lap_times_s(times).lead_in_s(25).lead_out_s(40).extra_channels(extras);
        // A logger beacon a little off the line: its laps differ slightly from the re-cut.
        it = sessions.emplace(extras, Session{c.line(), c.logger_laps_shifted(0.35)}).first;
    }
    return it->second;
}

std::int32_t to_i32(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                               std::numeric_limits<std::int32_t>::max()));
}

std::vector<lap_classifier::LapTime> lap_times(const std::vector<ParsedLap>& laps) {
    std::vector<lap_classifier::LapTime> out;
    out.reserve(laps.size());
    for (const auto& l : laps) out.push_back({static_cast<std::int32_t>(l.lap_number), to_i32(l.lap_time_ms)});
    return out;
}

std::vector<race_structure::RaceLap> race_laps(const std::vector<ParsedLap>& laps) {
    std::vector<race_structure::RaceLap> out;
    out.reserve(laps.size());
    for (const auto& l : laps) {
        out.push_back(race_structure::race_lap_from(l.points, static_cast<std::int32_t>(l.lap_number),
                                                    to_i32(l.lap_time_ms)));
    }
    return out;
}

std::vector<lap_validity::ValidityLap> validity_laps(const std::vector<ParsedLap>& laps) {
    std::vector<lap_validity::ValidityLap> out;
    out.reserve(laps.size());
    for (const auto& l : laps) out.push_back(lap_validity::validity_lap_from(l.points, l.lap_time_ms));
    return out;
}

void BM_LapAnalysisPerSession(benchmark::State& state) {
    const auto& s = session(static_cast<std::size_t>(state.range(0)) - 6);
    for (auto _ : state) {
        state.PauseTiming();
        auto laps = s.laps;  // the re-cut takes the samples over
        state.ResumeTiming();
        auto cut = lap_cut::recut_laps_owned(s.line, laps);
        if (!cut) state.SkipWithError("the re-cut was refused");
        auto& new_laps = cut->laps;
        auto roles = lap_classifier::classify_laps(lap_times(new_laps));
        auto structure = race_structure::detect_race_structure(race_laps(new_laps));
        auto verdicts = lap_validity::compute_validity(validity_laps(new_laps));
        benchmark::DoNotOptimize(roles);
        benchmark::DoNotOptimize(structure);
        benchmark::DoNotOptimize(verdicts);
        state.PauseTiming();
        new_laps.clear();  // freeing the samples is not the analysis
        state.ResumeTiming();
    }
    state.SetLabel(std::to_string(state.range(0)) + " channels");
}
// 30 laps at 20 Hz (36 000 samples) with 6, 25 and 40 channels.
BENCHMARK(BM_LapAnalysisPerSession)->Arg(6)->Arg(25)->Arg(40)->Unit(benchmark::kMillisecond);

void BM_Recut(benchmark::State& state) {
    const auto& s = session(static_cast<std::size_t>(state.range(0)) - 6);
    for (auto _ : state) {
        state.PauseTiming();
        auto laps = s.laps;
        state.ResumeTiming();
        auto cut = lap_cut::recut_laps_owned(s.line, laps);
        benchmark::DoNotOptimize(cut);
        state.PauseTiming();
        cut->laps.clear();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Recut)->Arg(6)->Arg(25)->Arg(40)->Unit(benchmark::kMillisecond);

void BM_PlanRecut(benchmark::State& state) {
    const auto& s = session();
    for (auto _ : state) benchmark::DoNotOptimize(lap_cut::plan_recut(s.line, s.laps));
}
BENCHMARK(BM_PlanRecut)->Unit(benchmark::kMillisecond);

// The exact channel count reads every value of every channel once; the re-cut's cell-cap check
// needs it only when the bound read from the samples' headers breaks a cap.
void BM_ChannelCount(benchmark::State& state) {
    const auto& s = session(static_cast<std::size_t>(state.range(0)) - 6);
    for (auto _ : state) benchmark::DoNotOptimize(parse_limits::channel_count(s.laps));
}
BENCHMARK(BM_ChannelCount)->Arg(6)->Arg(25)->Arg(40)->Unit(benchmark::kMillisecond);

// The conversions the import makes of every lap's samples for the race structure and the
// validity, on laps as the re-cut leaves them.
template <auto Convert>
void laps_from_bench(benchmark::State& state) {
    const auto& s = session(static_cast<std::size_t>(state.range(0)) - 6);
    auto laps = s.laps;
    auto cut = lap_cut::recut_laps_owned(s.line, laps);
    if (!cut) {
        state.SkipWithError("the re-cut was refused");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(Convert(cut->laps));
}
void BM_RaceLapsFrom(benchmark::State& state) { laps_from_bench<race_laps>(state); }
BENCHMARK(BM_RaceLapsFrom)->Arg(6)->Arg(25)->Arg(40)->Unit(benchmark::kMillisecond);

void BM_ValidityLapsFrom(benchmark::State& state) { laps_from_bench<validity_laps>(state); }
BENCHMARK(BM_ValidityLapsFrom)->Arg(6)->Arg(25)->Arg(40)->Unit(benchmark::kMillisecond);

void BM_ClassifyLaps(benchmark::State& state) {
    const auto times = lap_times(session().laps);
    for (auto _ : state) benchmark::DoNotOptimize(lap_classifier::classify_laps(times));
}
BENCHMARK(BM_ClassifyLaps)->Unit(benchmark::kMicrosecond);

void BM_RaceStructure(benchmark::State& state) {
    const auto laps = race_laps(session().laps);
    for (auto _ : state) benchmark::DoNotOptimize(race_structure::detect_race_structure(laps));
}
BENCHMARK(BM_RaceStructure)->Unit(benchmark::kMillisecond);

void BM_LapValidity(benchmark::State& state) {
    const auto laps = validity_laps(session().laps);
    for (auto _ : state) benchmark::DoNotOptimize(lap_validity::compute_validity(laps));
}
BENCHMARK(BM_LapValidity)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
