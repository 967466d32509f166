// The library reads of the session and home pages, end to end on a library on disk: the
// fetch under the lock and the shaping into JSON text.
//
// A two-hour session at 100 Hz with 30 channels (120 laps of 60 s):
//   - the session telemetry read without a downsample (the display selection of at most
//     25,000 points; target under 100 ms including the fetch and the JSON), and with a
//     downsample step of 10;
//   - the GPS track read;
//   - the sector read (its lines generated and stored by the first read, then reused).
// The dashboard of a library of 10,000 sessions.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>

#include "library/sessions/dashboard.hpp"
#include "library/store/library.hpp"
#include "library/sessions/read_gps.hpp"
#include "library/tracks/read_sectors.hpp"
#include "library/sessions/read_telemetry.hpp"
#include "library/sessions/telemetry.hpp"
#include "support/library_builder.hpp"
#include "support/packed_laps.hpp"
#include "support/session_rows.hpp"
#include "base/uuid.hpp"

namespace {

using namespace velmora;

const std::string kSession = test_support::numbered_id(1);

struct StoredSession {
    test_support::TempDir dir;
    std::optional<library::Library> library;

    StoredSession() {
        library.emplace(test_support::open_library(dir / "library.sqlite"));
        auto& conn = library->connection();
        const auto laps =
            test_support::synthetic_laps({.duration_s = 7200.0, .rate_hz = 100.0, .lap_s = 60.0, .channels = 30});
        auto tx = library->transaction();
        test_support::insert_session(conn, kSession, {{"metadata", std::string(R"({"time":"10:00:00"})")},
                                                      {"gps_start_utc", std::string("2024-05-01T08:00:00.000Z")}});
        for (const auto& [key, values] : laps.front().columns) {
            if (key != "time") test_support::insert_channel(conn, kSession, key);
        }
        std::int64_t n = 1;
        for (const auto& lap : laps) {
            test_support::insert_lap(conn, Uuid{lap.lap_id}.to_string(), kSession, n++, 60000);
            (void)library::telemetry::insert_lap_packed(conn, lap);
        }
        (void)tx->commit();
    }
};

StoredSession& stored_session() {
    static StoredSession s;
    return s;
}

void BM_ReadSessionTelemetry(benchmark::State& state) {
    auto& conn = stored_session().library->connection();
    library::read::SessionTelemetryQuery query;
    if (state.range(0) > 0) query.downsample = static_cast<std::int32_t>(state.range(0));
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto text = library::read::session_telemetry(conn, kSession, query);
        if (!text || !*text) state.SkipWithError("read failed");
        bytes = (*text)->size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["json_bytes"] = static_cast<double>(bytes);
}
// 0: the display selection; 10: every tenth row.
BENCHMARK(BM_ReadSessionTelemetry)->Arg(0)->Arg(10)->Unit(benchmark::kMillisecond);

void BM_ReadGpsTrack(benchmark::State& state) {
    auto& conn = stored_session().library->connection();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto text = library::read::gps_track(conn, kSession);
        if (!text || !*text) state.SkipWithError("read failed");
        bytes = (*text)->size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["json_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ReadGpsTrack)->Unit(benchmark::kMillisecond);

void BM_ReadSessionSectors(benchmark::State& state) {
    auto& conn = stored_session().library->connection();
    for (auto _ : state) {
        auto reply = library::read::session_sectors(conn, kSession);
        if (!reply || !*reply) state.SkipWithError("read failed");
        auto text = library::read::to_json_text(**reply);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_ReadSessionSectors)->Unit(benchmark::kMillisecond);

void BM_Dashboard(benchmark::State& state) {
    static test_support::TempDir dir;
    static library::Library lib = [] {
        auto l = test_support::open_library(dir / "library.sqlite");
        test_support::insert_list_library(l.connection(), 10'000, 3);
        return l;
    }();
    for (auto _ : state) {
        auto value = library::dashboard::dashboard(lib.connection());
        if (!value) state.SkipWithError("dashboard failed");
        auto text = value->dump();
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_Dashboard)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
