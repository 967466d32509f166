// The comparison reads of the compare screen, end to end on a library on disk: 10 laps of
// 2 minutes at 20 Hz with 25 channels, from two sessions of one track.
//   - the telemetry read on the common channels, JSON included (target under 60 ms);
//   - the delta read of the other 9 laps against the first;
//   - the distance-aligned delta of one lap pair alone.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <vector>

#include "library/tracks/comparison.hpp"
#include "library/store/library.hpp"
#include "library/sessions/telemetry.hpp"
#include "support/library_builder.hpp"
#include "support/packed_laps.hpp"
#include "support/session_rows.hpp"
#include "track/lap_comparison.hpp"
#include "base/uuid.hpp"

namespace {

using namespace velmora;

const std::string kTrack = test_support::numbered_id(0x10);

// The laps are kept twice: as rows in the library for the end-to-end reads, and in memory for the
// delta alone. lap_ids and packed run in parallel, so one index names the same lap in both. dir
// comes before library because members are destroyed in reverse order: the library closes before
// its folder object goes.
struct StoredLaps {
    test_support::TempDir dir;
    std::optional<library::Library> library;
    std::vector<Uuid> lap_ids;
    std::vector<telemetry_pack::LapChannels> packed;

    StoredLaps() {
        library.emplace(test_support::open_library(dir / "library.sqlite"));
        auto& conn = library->connection();
        // One transaction spans both sessions, so SQLite commits once and not after each insert.
        auto tx = library->transaction();
        test_support::insert_track(conn, kTrack, "Lonato");
        for (int s = 0; s < 2; ++s) {
            const std::string session = test_support::numbered_id(1 + static_cast<std::uint64_t>(s));
            // 600 s cut into laps of 120 s gives five laps a session, ten in all. The second
            // session starts 3,600 s after the first, well past its end.
            auto laps = test_support::synthetic_laps(
                {.duration_s = 600.0, .rate_hz = 20.0, .lap_s = 120.0, .channels = 25,
                 .start_unix_s = 1'714'550'400.0 + 3600.0 * s});
            test_support::insert_session(conn, session, {{"track_id", kTrack}});
            // The first lap's columns stand for the whole session. "time" is stored with the
            // samples but gets no channel row.
            for (const auto& [key, values] : laps.front().columns)
                if (key != "time") test_support::insert_channel(conn, session, key);
            std::int64_t n = 1;
            for (auto& lap : laps) {
                // The generator numbers laps per session from the same start: keep ids apart.
                lap.lap_id[14] = static_cast<std::uint8_t>(s);
                // The id has been changed by now, so the lap row, the packed telemetry and both
                // vectors agree on it. The move into packed has to stay last, since it empties the
                // lap.
                test_support::insert_lap(conn, Uuid{lap.lap_id}.to_string(), session, n++, 120000);
                (void)library::telemetry::insert_lap_packed(conn, lap);
                lap_ids.push_back(Uuid{lap.lap_id});
                packed.push_back(std::move(lap));
            }
        }
        (void)tx->commit();
    }
};

// Built by the first benchmark that asks and shared by the others. They call it ahead of their
// loops, which keeps the building out of the timings.
StoredLaps& stored() {
    static StoredLaps s;
    return s;
}

void BM_CompareTelemetry10Laps(benchmark::State& state) {
    auto& s = stored();
    auto& conn = s.library->connection();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto text = library::comparison::compare_telemetry(conn, s.lap_ids, s.lap_ids.front(), std::nullopt, "distance");
        // SkipWithError does not leave a range-for loop, so the size is read in the else branch,
        // where there is a text.
        if (!text) state.SkipWithError(text.error().text().c_str());
        else bytes = text->size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["json_bytes"] = static_cast<double>(bytes);
    state.counters["laps"] = static_cast<double>(s.lap_ids.size());
}
BENCHMARK(BM_CompareTelemetry10Laps)->Unit(benchmark::kMillisecond);

void BM_CompareDelta10Laps(benchmark::State& state) {
    auto& s = stored();
    auto& conn = s.library->connection();
    for (auto _ : state) {
        auto text = library::comparison::compare_delta(conn, s.lap_ids, s.lap_ids.front(), "distance");
        if (!text) state.SkipWithError(text.error().text().c_str());
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_CompareDelta10Laps)->Unit(benchmark::kMillisecond);

void BM_DistanceAlignedDelta(benchmark::State& state) {
    auto& s = stored();
    // The points are made once, outside the loop, which leaves the alignment alone in the figure.
    // With five laps a session, index 0 is lap 1 of the first session and index 6 is lap 2 of the
    // second; the 1, 2 and 120000 below repeat what their rows were inserted with.
    const auto reference = compare::aligned_points(s.packed[0]);
    const auto comparison = compare::aligned_points(s.packed[6]);
    for (auto _ : state) {
        auto delta = compare::distance_aligned_delta({reference, s.packed[0].lap_id, 1, 120000, true},
                                                     {comparison, s.packed[6].lap_id, 2, 120000, false});
        benchmark::DoNotOptimize(delta);
    }
}
BENCHMARK(BM_DistanceAlignedDelta)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
