// A full track-log day: 2,000 readings (the day's limit) read through the day route with its
// JSON, and 2,000 readings entered one by one through the route for new readings (readings
// per second), on a library on disk.
#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/uuid.hpp"
#include "library/journal/scope.hpp"
#include "library/store/library.hpp"
#include "library/track_log/track_log.hpp"
#include "seam/track_log.hpp"
#include "support/journal_builder.hpp"
#include "support/library_builder.hpp"

namespace {

namespace seam = velmora::seam;
namespace test_support = velmora::test_support;
using nlohmann::json;
using velmora::library::Library;

// Both the number of readings behind the day route and the number entered in each round of the
// entry benchmark.
constexpr int kReadings = 2000;
constexpr std::int64_t kNow = 1'714'564'800'000;  // 2024-05-01T12:00:00Z

// Makes the body of one reading: a cold pressure for each of four corners and a note, each value
// with a new random id. The pressures repeat every 100 readings: i = 0 gives 0.600 bar, i = 99
// gives 0.699 and i = 100 gives 0.600 again.
json reading(int i) {
    json values = json::array();
    const char* corners[] = {"fl", "fr", "rl", "rr"};
    for (int c = 0; c < 4; ++c)
        values.push_back({{"id", velmora::uuid::v4().to_string()}, {"measure", "pressure_cold"}, {"corner", corners[c]},
                          {"value", (600 + i % 100) / 1000.0}, {"unit", "bar"}});
    values.push_back({{"id", velmora::uuid::v4().to_string()}, {"measure", "note"},
                      {"text_value", fmt::format("Reading {} after the second run", i)}});
    // The entry times climb from 06:00 at i = 0 to 10:45 at i = 1999 (6 + 4 hours, 285 % 60
    // minutes). They stay before the confirmation at 11:59 and the clock's 12:00, and with the
    // offset of 120 minutes they still fall on the same local day.
    return {{"facts",
             {{"day", "2024-05-01"}, {"utc_offset_minutes", 120}, {"way_in", "typed"},
              {"entered_at", fmt::format("2024-05-01T{:02}:{:02}:00.000Z", 6 + i / 400, (i / 7) % 60)},
              {"entered_by_name", "Ana"}, {"entered_by_role", "mechanic"}}},
            {"values", std::move(values)},
            {"confirm",
             {{"confirmed_at", "2024-05-01T11:59:00.000Z"}, {"confirmed_by_name", "Ana"}, {"confirmed_by_role", "mechanic"}}}};
}

// A new library on disk with a signed-in account and a clock. The order of the members matters:
// the library's initializer uses the directory, so the directory must come first, and it is then
// also destroyed last.
struct Fixture {
    test_support::TempDir dir;
    Library lib = [this] {
        auto l = Library::open(dir / "library.sqlite");
        if (!l) throw std::runtime_error(l.error().text());
        return std::move(*l);
    }();
    velmora::clock_reading::ManualSource clock{velmora::clock_reading::Reading{kNow, 1'000, std::string("boot-1")}};

    // The scope must be the one BM_DayParts asks for, or that benchmark would look for readings
    // under another account.
    Fixture() { test_support::sign_in(lib.connection(), velmora::library::journal::Scope{"https://cloud.example/api/v1", "user-1"}); }

    // Sends one reading through the route and throws on any answer but 200. The edit id is a
    // version 7 UUID made from kNow + i, so its time part rises by a millisecond with each
    // reading; the record id is random.
    void enter(int i) {
        const std::string body = json{{"edit_id", velmora::uuid::v7(kNow + i).to_string()},
                                      {"record_id", velmora::uuid::v4().to_string()},
                                      {"value", reading(i)}}
                                     .dump();
        const auto reply = seam::track_log::create_entry(lib.connection(), clock, body);
        if (reply.status != 200) throw std::runtime_error(reply.body);
    }
};

void BM_DayRouteOf2000Readings(benchmark::State& state) {
    // All 2,000 readings go in before the loop, so only the reading of the day is timed.
    Fixture f;
    for (int i = 0; i < kReadings; ++i) f.enter(i);
    // The same day that reading() writes into its facts; another day would not match the readings
    // entered.
    const seam::QueryMap query{{"day", "2024-05-01"}};
    for (auto _ : state) {
        auto reply = seam::track_log::day_entries(f.lib.connection(), f.clock, query);
        if (reply.status != 200) throw std::runtime_error(reply.body);
        benchmark::DoNotOptimize(reply.body.data());
    }
    state.counters["readings"] = kReadings;
}
BENCHMARK(BM_DayRouteOf2000Readings)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The parts of the day route: the scope's waiting edits alone, and the answers without the
// JSON text.
void BM_DayParts(benchmark::State& state) {
    Fixture f;
    for (int i = 0; i < kReadings; ++i) f.enter(i);
    const velmora::library::journal::Scope scope{"https://cloud.example/api/v1", "user-1"};
    // The argument picks the part: 0 reads the journal rows alone, 1 builds the day's answers with
    // the journal as the entries left it, and 2 builds them after the journal is emptied.
    // Comparing 1 with 2 shows what the journal adds.
    if (state.range(0) == 2) (void)f.lib.connection().execute("DELETE FROM sync_journal");
    for (auto _ : state) {
        if (state.range(0) == 0) {
            auto rows = velmora::library::track_log::journal_rows(f.lib.connection(), scope);
            benchmark::DoNotOptimize(rows);
        } else {
            auto day = velmora::library::track_log::entries_of_day(f.lib.connection(), scope, "2024-05-01", kNow);
            benchmark::DoNotOptimize(day);
        }
    }
}
BENCHMARK(BM_DayParts)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_Enter2000ReadingsOneByOne(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        // Each round needs an empty library, because one round already fills the day to its limit.
        // Opening it and signing in happen while the clock is paused.
        Fixture f;
        state.ResumeTiming();
        for (int i = 0; i < kReadings; ++i) f.enter(i);
    }
    // Counts readings rather than rounds, so the reported rate is readings per second: two rounds
    // make 4,000 items.
    state.SetItemsProcessed(state.iterations() * kReadings);
}
BENCHMARK(BM_Enter2000ReadingsOneByOne)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
