// GET /sessions through the dispatch on libraries of 1k, 10k and 100k sessions (10 laps each, a
// few tracks, drivers and pilots): the plain first page, a text filter, and the sort by
// pilot. Each request is timed on its own, so the counters give its p50 and p99. The
// baseline is the shared session-list query alone, in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <stdexcept>
#include <vector>

#include "library/people/pilot_short_names.hpp"
#include "library/sessions/sessions.hpp"
#include "library/store/library.hpp"
#include "seam/dispatch.hpp"
#include "support/library_builder.hpp"
#include "support/session_rows.hpp"

namespace {

namespace test_support = velmora::test_support;
using velmora::library::Library;

// Returns the library for a size, building it the first time that size is asked for; later
// benchmarks of the size reuse it. The reference stays good when other sizes are added, since a
// std::map doesn't move its elements. The directory is declared first and so outlives the
// databases in it.
Library& library_of(std::size_t sessions) {
    static test_support::TempDir dir;
    static std::map<std::size_t, Library> libraries;
    auto it = libraries.find(sessions);
    if (it == libraries.end()) {
        Library lib = test_support::open_library(dir / ("library-" + std::to_string(sessions) + ".sqlite"));
        test_support::insert_list_library(lib.connection(), sessions, 10);
        it = libraries.emplace(sessions, std::move(lib)).first;
    }
    return it->second;
}

// Picks the nearest rank from a sorted copy; the list must not be empty. For p = 0.99, 300 values
// give 0.99 * 299 + 0.5 = 296.51, so index 296, the fourth slowest. 100 values give index 98, the
// second slowest, and 10 give index 9, the slowest of all.
double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(at, v.size() - 1)];
}

// Runs the callable once per iteration and keeps each duration, since the library's own report
// gives a mean and the percentiles need the single values. The callable's own checks fall inside
// the time, and an exception from it ends the run before any counter is set.
template <class F>
void timed(benchmark::State& state, F&& once) {
    std::vector<double> ms;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        once();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["p50_ms"] = percentile(ms, 0.50);
    state.counters["p99_ms"] = percentile(ms, 0.99);
}

// The query is appended as it stands, so it brings its own question mark, and an empty one asks
// for the route's defaults. The library is fetched before the timing starts, so building it
// doesn't count.
void get_sessions(benchmark::State& state, const char* query) {
    Library& lib = library_of(static_cast<std::size_t>(state.range(0)));
    const auto request = velmora::seam::request_from("GET", std::string("/api/v1/sessions") + query, "");
    // Lives outside the callable so that the size of the last reply is still there for the counter
    // after the loop.
    std::size_t bytes = 0;
    timed(state, [&] {
        const auto reply = velmora::seam::dispatch(lib, request);
        if (reply.status != 200) throw std::runtime_error(reply.body);
        bytes = reply.body.size();
        benchmark::DoNotOptimize(reply.body.data());
    });
    state.counters["body_bytes"] = static_cast<double>(bytes);
}

// Reads the rows of the whole library, with no filter, page or JSON, so its cost can be set
// against a full request on the same library.
void BM_AllSessionRows(benchmark::State& state) {
    Library& lib = library_of(static_cast<std::size_t>(state.range(0)));
    timed(state, [&] {
        auto rows = velmora::library::sessions::all_session_rows(lib.connection());
        if (!rows) throw std::runtime_error(rows.error().text());
        benchmark::DoNotOptimize(rows->data());
    });
}

// The rows the list reads, kept in a text store, without the lap facts or an order: the share
// of a list that goes to reading the sessions.
void BM_ListRowViews(benchmark::State& state) {
    Library& lib = library_of(static_cast<std::size_t>(state.range(0)));
    timed(state, [&] {
        // A new store for each run, so filling it from empty is part of the time and no run gains
        // from memory an earlier one had set aside.
        velmora::library::sessions::TextStore store;
        std::size_t rows = 0;
        // The callback only counts, so the time is that of reading the rows and storing their
        // text.
        auto done = velmora::library::sessions::for_each_session_row_view(
            lib.connection(), {.lap_facts = false, .metadata_value = false, .ordered = false}, store,
            [&](velmora::library::sessions::SessionListRowView&) { ++rows; });
        if (!done) throw std::runtime_error(done.error().text());
        benchmark::DoNotOptimize(rows);
    });
}

// Measures the short-name map by itself, to show how much of a request that needs it could go
// there.
void BM_PilotShortNames(benchmark::State& state) {
    Library& lib = library_of(static_cast<std::size_t>(state.range(0)));
    timed(state, [&] {
        auto map = velmora::library::comparison::pilot_short_names(lib.connection());
        if (!map) throw std::runtime_error(map.error().text());
        benchmark::DoNotOptimize(map->size());
    });
}

void BM_GetSessions(benchmark::State& state) { get_sessions(state, ""); }
void BM_GetSessionsTextFilter(benchmark::State& state) { get_sessions(state, "?track_name=an&pilot=e"); }
void BM_GetSessionsSortByPilot(benchmark::State& state) { get_sessions(state, "?sort_by=pilot&sort_dir=asc"); }
// Joins both text filters with the sort and asks for 100 rows a page, so filtering, ordering and
// writing a larger page are measured together.
void BM_GetSessionsTextFilterSortByPilot(benchmark::State& state) {
    get_sessions(state, "?track_name=an&pilot=e&sort_by=pilot&per_page=100");
}

// Registers a benchmark for 1,000 and for 10,000 sessions. The iteration counts are fixed because
// each iteration is one sample: 300 and 100 samples stand behind the percentiles. The last line
// has no semicolon; the place of use supplies it.
#define VELMORA_SIZES(bm) BENCHMARK(bm)->Arg(1000)->Iterations(300)->Unit(benchmark::kMillisecond); \
    BENCHMARK(bm)->Arg(10000)->Iterations(100)->Unit(benchmark::kMillisecond)

VELMORA_SIZES(BM_AllSessionRows);
VELMORA_SIZES(BM_ListRowViews);
VELMORA_SIZES(BM_PilotShortNames);
VELMORA_SIZES(BM_GetSessions);
// The largest library is registered by hand for three of the list requests only. Ten samples keep
// the run short, but their p99 is then simply the slowest request.
BENCHMARK(BM_GetSessions)->Arg(100000)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetSessionsSortByPilot)->Arg(100000)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetSessionsTextFilterSortByPilot)->Arg(100000)->Iterations(10)->Unit(benchmark::kMillisecond);
VELMORA_SIZES(BM_GetSessionsTextFilter);
VELMORA_SIZES(BM_GetSessionsSortByPilot);
VELMORA_SIZES(BM_GetSessionsTextFilterSortByPilot);

}  // namespace

BENCHMARK_MAIN();
