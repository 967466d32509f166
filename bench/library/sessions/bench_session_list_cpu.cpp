// The session list on libraries of 10k and 100k sessions (the list benchmark's library: a few
// tracks, drivers, pilots and vehicles, 10 laps each): one list for each sort and each filter
// the route takes, made into its JSON text as the route answers it.
//
// The figure to read is the CPU time, of the whole process: the list reads its sessions on
// several reader threads, and their shares are summed, which a loaded machine moves far less
// than the wall time (targets: at most 250 ms at 100k for every query, p50 of the wall time
// under 15 ms at 10k). The p50 and p99 of the wall time stand beside it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "library/sessions/session_list.hpp"
#include "library/store/library.hpp"
#include "support/library_builder.hpp"
#include "support/session_rows.hpp"

namespace {

namespace test_support = velmora::test_support;
namespace session_list = velmora::library::session_list;
using velmora::library::Library;
using session_list::SessionListQuery;
using session_list::SortBy;
using session_list::SortDir;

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

struct NamedQuery {
    const char* name;
    SessionListQuery query;
};

SessionListQuery sorted(SortBy by, SortDir dir = SortDir::Desc) {
    SessionListQuery q;
    q.sort_by = by;
    q.sort_dir = dir;
    return q;
}

const std::vector<NamedQuery>& every_query() {
    static const std::vector<NamedQuery> queries = [] {
        std::vector<NamedQuery> out;
        const auto add = [&](const char* name, auto&& set) {
            SessionListQuery q;
            set(q);
            out.push_back({name, std::move(q)});
        };
        out.push_back({"first page", {}});
        out.push_back({"sort_by=date&sort_dir=asc", sorted(SortBy::Date, SortDir::Asc)});
        out.push_back({"sort_by=track", sorted(SortBy::Track)});
        out.push_back({"sort_by=pilot&sort_dir=asc", sorted(SortBy::Pilot, SortDir::Asc)});
        out.push_back({"sort_by=vehicle", sorted(SortBy::Vehicle)});
        out.push_back({"sort_by=weather", sorted(SortBy::Weather)});
        out.push_back({"sort_by=uploaded", sorted(SortBy::Uploaded)});
        add("track_name=an", [](auto& q) { q.track_name = "an"; });
        add("vehicle=kart", [](auto& q) { q.vehicle = "kart"; });
        add("racer=e", [](auto& q) { q.racer = "e"; });
        add("pilot=e", [](auto& q) { q.pilot = "e"; });
        add("driver_id=unassigned", [](auto& q) { q.driver_id = "unassigned"; });
        add("track_id=...,unassigned", [](auto& q) { q.track_id = test_support::numbered_id(0x100001) + ",unassigned"; });
        add("weather=dry,unassigned", [](auto& q) { q.weather = "dry,unassigned"; });
        add("session_type=race", [](auto& q) { q.session_type = "race"; });
        add("class=senior", [](auto& q) { q.session_class = "senior"; });
        add("device_id=device-1", [](auto& q) { q.device_id = "device-1"; });
        add("date_from&date_to", [](auto& q) {
            q.date_from = velmora::CalendarDate{2022, 1, 1};
            q.date_to = velmora::CalendarDate{2023, 6, 30};
        });
        add("unassigned=true", [](auto& q) { q.unassigned = true; });
        add("track_unassigned=true", [](auto& q) { q.track_unassigned = true; });
        add("include_archived=true", [](auto& q) { q.include_archived = true; });
        add("track_name=an&pilot=e&sort_by=pilot&per_page=100", [](auto& q) {
            q.track_name = "an";
            q.pilot = "e";
            q.sort_by = SortBy::Pilot;
            q.per_page = 100;
        });
        add("vehicle=o&racer=a&sort_by=vehicle&sort_dir=asc&per_page=500&page=3", [](auto& q) {
            q.vehicle = "o";
            q.racer = "a";
            q.sort_by = SortBy::Vehicle;
            q.sort_dir = SortDir::Asc;
            q.per_page = 500;
            q.page = 3;
        });
        return out;
    }();
    return queries;
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(at, v.size() - 1)];
}

void BM_SessionList(benchmark::State& state) {
    Library& lib = library_of(static_cast<std::size_t>(state.range(0)));
    const NamedQuery& q = every_query()[static_cast<std::size_t>(state.range(1))];
    state.SetLabel(q.name);
    std::vector<double> ms;
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto page = session_list::session_list(lib.connection(), q.query);
        if (!page) throw std::runtime_error(page.error().text());
        const std::string text = session_list::page_json(*page).dump();
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["p50_ms"] = percentile(ms, 0.50);
    state.counters["p99_ms"] = percentile(ms, 0.99);
    state.counters["json_bytes"] = static_cast<double>(bytes);
}

void sizes_and_queries(benchmark::internal::Benchmark* b) {
    for (const std::int64_t sessions : {10'000, 100'000})
        for (std::int64_t q = 0; q < static_cast<std::int64_t>(every_query().size()); ++q) b->Args({sessions, q});
}
BENCHMARK(BM_SessionList)
    ->Apply(sizes_and_queries)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(30)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
