// The people record kinds on a library on disk: 1,000 group edits of drivers through the
// record edit worker, each in its own savepoint, and one pull page of 500 records spread over
// drivers, kart profiles and weight readings.
#include <benchmark/benchmark.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "library/exchange/pull.hpp"
#include "library/edits/record_edit_worker.hpp"
#include "library/exchange/records.hpp"
#include "library/store/library.hpp"
#include "support/journal_builder.hpp"
#include "support/library_builder.hpp"
#include "support/session_rows.hpp"

#include "statements.hpp"

namespace {

namespace db = velmora::library::db;
namespace journal = velmora::library::journal;
namespace exchange = velmora::library::exchange;
namespace records = velmora::library::edits::records;
namespace test_support = velmora::test_support;
using nlohmann::json;
using velmora::library::Library;

// One benchmark sends edits of two driver groups through the record edit worker; the other applies
// a prepared pull page to an empty library. Each iteration builds its own Fixture while the timer
// is paused, so no run sees rows left by an earlier one. The page and its extras are built once
// and reused unchanged by the timed loop and by the statement count after it.
constexpr std::string_view kCloud = "https://cloud.example/api/v1";
const journal::Scope kScope{std::string(kCloud), "user-1"};
constexpr int kDrivers = 50;
constexpr int kEdits = 1'000;
constexpr int kPulled = 500;

struct Fixture {
    test_support::TempDir dir;
    Library lib = [this] {
        auto l = Library::open(dir / "library.sqlite");
        if (!l) throw std::runtime_error(l.error().text());
        return std::move(*l);
    }();
    // This refers into lib, so it must be declared after it, and a copied or moved Fixture would
    // still point at the old one's connection.
    db::Connection& conn = lib.connection();
};

void BM_RecordEditsThroughTheWorker(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        Fixture f;
        // These ids, d0 to d49, are the ones the timed loop addresses with i % kDrivers.
        for (int d = 0; d < kDrivers; ++d)
            test_support::insert_driver(f.conn, kCloud, kScope.account_user_id, fmt::format("d{}", d),
                                        fmt::format("Driver {}", d));
        const journal::TimeEvidence evidence{1'700'000'000'000, {}, {}, {}};
        state.ResumeTiming();
        for (int i = 0; i < kEdits; ++i) {
            const std::string id = fmt::format("d{}", i % kDrivers);
            // With an even number of drivers, even ones only get bio edits and odd ones only
            // heights. Heights stay within 150 to 189 and differ from the driver's previous one:
            // d1 gets 151 at i = 1, 161 at i = 51 and 171 at i = 101.
            auto done = i % 2 == 0 ? records::record_record_edit(f.conn, kScope, "driver", id, "bio",
                                                                 fmt::format("bio {}", i), evidence)
                                   : records::record_record_edit(f.conn, kScope, "driver", id, "height_cm",
                                                                 150 + i % 40, evidence);
            if (!done) throw std::runtime_error(done.error().text());
        }
    }
    state.SetItemsProcessed(state.iterations() * kEdits);
}
BENCHMARK(BM_RecordEditsThroughTheWorker)->Unit(benchmark::kMillisecond);

// Wraps a value in the form a feed group has, a value beside its stamp. Every group shares one
// stamp.
json group(json value) {
    return json{{"value", std::move(value)},
                {"stamp", {{"edit_id", "0190aaaa-0000-7000-8000-00000000e001"}, {"edit_device", "web"}}}};
}

// The kind fills three digits and the index twelve, so records of different kinds never share an
// id: (2, 7) gives 0190aaaa-0000-7000-8002-000000000007.
std::string cloud_uuid(int kind, int i) { return fmt::format("0190aaaa-0000-7000-8{:03}-{:012}", kind, i); }

void BM_PullPageOfRecordKinds(benchmark::State& state) {
    exchange::PullPage page;
    page.horizon = "h";
    page.scope = kScope;
    exchange::records::PageExtras extras;
    for (int i = 0; i < kPulled; ++i) {
        exchange::FeedRecord r;
        r.record_revision = 1;
        // Three records in a row share a driver number: i = 6, 7 and 8 all give 2. A weight
        // therefore names the driver that stands two records before it in the page. With 500
        // records the number ends at 166, so the modulus does not wrap.
        const int driver = i / 3 % 200;
        switch (i % 3) {
            case 0:
                r.record_type = "driver";
                r.record_id = cloud_uuid(1, driver);
                r.groups = {{"name", group({{"first_name", fmt::format("Driver {}", driver)}, {"middle_names", nullptr},
                                             {"last_name", nullptr}})},
                            {"bio", group("fast")},
                            {"deleted", group(false)}};
                break;
            case 1:
                r.record_type = "kart_profile";
                r.record_id = cloud_uuid(2, i);
                r.groups = {{"name", group(fmt::format("Kart {}", i))}, {"chassis_year", group(2024)},
                            {"deleted", group(false)}};
                break;
            default:
                r.record_type = "driver_weight";
                r.record_id = cloud_uuid(3, i);
                r.groups = {{"weight_kg", group(70.5)}, {"deleted", group(false)}};
                // The facts are keyed by the record's type and id, so they are added before r is
                // moved into the page. Days stop at 28 to be valid in every month: i = 29 gives
                // 2026-06-02.
                extras.facts.push_back({{r.record_type, r.record_id},
                                        json{{"driver_id", cloud_uuid(1, driver)},
                                             {"recorded_on", fmt::format("2026-{:02}-{:02}", 1 + i % 12, 1 + i % 28)}}});
        }
        page.records.push_back(std::move(r));
    }
    for (auto _ : state) {
        state.PauseTiming();
        Fixture f;
        state.ResumeTiming();
        auto out = exchange::apply_pull_page_with(f.conn, page, extras);
        if (!out) throw std::runtime_error(out.error().text());
        benchmark::DoNotOptimize(out->shown);
    }
    state.SetItemsProcessed(state.iterations() * kPulled);
    // The statements of one page, each seen where the connection prepares it (most come from
    // its cache).
    Fixture f;
    // Counted after the timed loop, on a library of its own, so that the hook's cost stays out of
    // the timings while the page still meets an empty library.
    const double statements = velmora::bench_journal::statements_in(f.conn, [&] {
        if (auto out = exchange::apply_pull_page_with(f.conn, page, extras); !out)
            throw std::runtime_error(out.error().text());
    });
    state.counters["statements_per_record"] = statements / kPulled;
}
BENCHMARK(BM_PullPageOfRecordKinds)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
