// The people read routes through the dispatch on a library of 500 drivers and 10k sessions
// (each request timed on its own, for its p50), and a merge of two drivers with 2,000 linked
// sessions each.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "library/edits/people_downloads.hpp"
#include "library/people/pilot_short_names.hpp"
#include "library/store/library.hpp"
#include "seam/dispatch.hpp"
#include "support/library_builder.hpp"
#include "support/session_rows.hpp"

namespace {

namespace test_support = velmora::test_support;
using velmora::library::Library;

constexpr std::string_view kCloud = "https://cloud.example/api/v1";
constexpr std::size_t kDrivers = 500;
constexpr std::size_t kSessions = 10'000;

// Runs SQL whose result isn't needed and turns an error into an exception, so a failed setup step
// stops the benchmark.
void run(Library& lib, std::string_view sql) {
    if (auto done = lib.connection().execute_batch(sql); !done) throw std::runtime_error(done.error().text());
}

// Builds the library on the first call and hands the same one to later calls, so the read
// benchmarks share it and must leave its rows alone. The directory is declared before the library
// and so outlives the open database in it.
Library& people_library() {
    static test_support::TempDir dir;
    static Library lib = [] {
        Library l = test_support::open_library(dir / "people.sqlite");
        test_support::insert_list_library(l.connection(), kSessions, 1);
        test_support::store_scope(l.connection(), "sync_scope", kCloud, "u");
        // One transaction holds all the inserts and the 10,000 updates below. Without it SQLite
        // would commit each statement by itself, and the setup would take far longer.
        run(l, "BEGIN");
        // The drivers get the numbers 100000 to 100499, so the 100007 asked for by the
        // single-driver routes below is "Driver 007".
        for (std::size_t i = 0; i < kDrivers; ++i) {
            test_support::insert_driver(l.connection(), kCloud, "u", test_support::numbered_id(100000 + i),
                                        fmt::format("Driver {:03}", i), {{"age_group", std::string("adult")}});
            // Each driver has one weight reading, so the weights route has a row to return.
            test_support::insert_row(l.connection(), "driver_weight_readings",
                                     {{"id", fmt::format("w{}", i)}, {"base_url", std::string(kCloud)},
                                      {"account_user_id", std::string("u")},
                                      {"driver_id", test_support::numbered_id(100000 + i)},
                                      {"recorded_on", std::string("2024-01-01")}, {"weight_kg", 70.0}});
        }
        // The fixed order gives each session the same driver in every run.
        auto ids = l.connection().query_rows<std::string>("SELECT id FROM sessions ORDER BY id");
        if (!ids) throw std::runtime_error(ids.error().text());
        // The remainder deals the sessions out in turn: sessions 0, 500, 1000 and so on go to
        // driver 100000, which leaves each of the 500 drivers with 20 of the 10,000.
        for (std::size_t i = 0; i < ids->size(); ++i)
            if (auto done = l.connection().execute("UPDATE sessions SET driver_id = ?1 WHERE id = ?2",
                                                   test_support::numbered_id(100000 + i % kDrivers),
                                                   std::get<0>((*ids)[i]));
                !done)
                throw std::runtime_error(done.error().text());
        run(l, "COMMIT");
        return l;
    }();
    return lib;
}

// Sorts its own copy and picks the value at the nearest rank, without interpolating. Five values
// at p = 0.5 give 0.5 * 4 + 0.5 = 2.5, cut to index 2, the middle one; four give index 2, the
// upper of the middle two. The list must hold at least one value.
double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(at, v.size() - 1)];
}

// Times one GET route. The library and the request are made before the loop, so neither the setup
// nor the building of the request counts.
void route(benchmark::State& state, const std::string& path) {
    Library& lib = people_library();
    const auto request = velmora::seam::request_from("GET", "/api/v1" + path, "");
    std::vector<double> ms;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto reply = velmora::seam::dispatch(lib, request);
        // The clock stops before the status is checked, so the p50 covers the dispatch alone.
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        // An answer other than 200 marks the benchmark as failed and shows the reply's body as the
        // reason.
        if (reply.status != 200) state.SkipWithError(reply.body.c_str());
        benchmark::DoNotOptimize(reply.body.size());
    }
    state.counters["p50_ms"] = percentile(ms, 0.50);
}

void BM_Drivers(benchmark::State& state) { route(state, "/drivers"); }
void BM_Driver(benchmark::State& state) { route(state, "/drivers/" + test_support::numbered_id(100007)); }
void BM_DriverWeights(benchmark::State& state) { route(state, "/drivers/" + test_support::numbered_id(100007) + "/weights"); }
void BM_KartProfiles(benchmark::State& state) { route(state, "/kart-profiles"); }
// The baseline: the pilot short names that drivers without a short name of their own take.
void BM_PilotShortNames(benchmark::State& state) {
    // Uses the same library as the routes but calls the function directly, without the dispatch,
    // so its time can be set against that of the routes.
    Library& lib = people_library();
    for (auto _ : state) benchmark::DoNotOptimize(velmora::library::comparison::pilot_short_names(lib.connection()));
}
BENCHMARK(BM_PilotShortNames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Drivers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Driver)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DriverWeights)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KartProfiles)->Unit(benchmark::kMillisecond);

// Two drivers with 2,000 sessions and a reading each; the adopted one absorbs its twin.
void BM_MergeAdopted(benchmark::State& state) {
    // The merge changes drivers and sessions, so it works on a library of its own and leaves the
    // shared one as the read benchmarks expect it.
    test_support::TempDir dir;
    Library lib = test_support::open_library(dir / "merge.sqlite");
    test_support::insert_list_library(lib.connection(), 4000, 1);
    const velmora::library::journal::Scope scope{std::string(kCloud), "u"};
    // Numbers the drivers of each iteration, so new ones never clash with rows left by earlier
    // merges.
    int round = 0;
    for (auto _ : state) {
        // The inserts and the 4,000 updates are setup and stay out of the time.
        state.PauseTiming();
        const std::string local = fmt::format("local-{}", round), twin = fmt::format("twin-{}", round);
        // The number goes up only after the last of the three names is made, so local-0, twin-0
        // and cloud-0 belong together.
        const std::string cloud = fmt::format("cloud-{}", round++);
        run(lib, "BEGIN");
        test_support::insert_driver(lib.connection(), kCloud, "u", local, "Local");
        // Only the twin carries the cloud id. The merge below is given the local driver's own id
        // and this cloud id, not the twin's local id.
        test_support::insert_driver(lib.connection(), kCloud, "u", twin, "Twin", {{"cloud_id", cloud}});
        auto ids = lib.connection().query_rows<std::string>("SELECT id FROM sessions ORDER BY id");
        if (!ids) throw std::runtime_error(ids.error().text());
        // Even positions go to the local driver and odd ones to the twin, 2,000 each. All sessions
        // are dealt out again in each round, so every merge starts from the same split whatever
        // the last one did.
        for (std::size_t i = 0; i < ids->size(); ++i)
            if (auto done = lib.connection().execute("UPDATE sessions SET driver_id = ?1 WHERE id = ?2",
                                                     i % 2 == 0 ? local : twin, std::get<0>((*ids)[i]));
                !done)
                throw std::runtime_error(done.error().text());
        // The setup commits before the clock starts again, so the merge neither runs inside this
        // transaction nor pays for its commit.
        run(lib, "COMMIT");
        state.ResumeTiming();
        auto merged = velmora::library::edits::merge_adopted(lib.connection(), scope, "driver", local, cloud);
        if (!merged) state.SkipWithError(merged.error().text().c_str());
    }
}
// The count is fixed because the untimed setup is heavy and would otherwise be repeated until
// enough merge time had built up.
BENCHMARK(BM_MergeAdopted)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
