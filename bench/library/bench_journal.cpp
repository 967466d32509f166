// Journaling local edits one by one, each in its own savepoint, on a library on disk: the rate
// of record_edit against a baseline that only inserts the journal row in a savepoint of its own.
#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "library/journal/edits.hpp"
#include "library/library.hpp"
#include "support/journal_builder.hpp"
#include "support/library_builder.hpp"

namespace {

namespace db = velmora::library::db;
namespace journal = velmora::library::journal;
namespace test_support = velmora::test_support;
using velmora::library::Library;

// The two benchmarks follow the same course: with the timer paused they build a fresh Fixture,
// then they time kEdits writes through its connection. The writes go round the sessions by i %
// kSessions, so each of the 100 sessions receives 100 of the 10,000. A failed step throws instead
// of letting a rate be reported over partial work. Both report the same edits_per_s counter, so
// the figures can be set side by side.
constexpr int kEdits = 10'000;
constexpr int kSessions = 100;

struct Fixture {
    test_support::TempDir dir;
    // The initializer reads dir, so dir must stay declared above lib; members are destroyed in
    // reverse, so the library also goes before its directory. A failed open throws before the
    // constructor body can use the connection.
    Library lib = [this] {
        auto l = Library::open(dir / "library.sqlite");
        if (!l) throw std::runtime_error(l.error().text());
        return std::move(*l);
    }();
    std::vector<std::string> sessions;

    Fixture() {
        test_support::sign_in(lib.connection(), journal::Scope{"https://cloud.example/api/v1", "user-1"});
        for (int i = 0; i < kSessions; ++i) {
            test_support::SessionRow row;
            row.cloud_id = fmt::format("cloud-{}", i);
            sessions.push_back(test_support::insert_session(lib.connection(), row));
        }
    }
};

// The value of edit `i`: labels, classes and set-up notes in turn, so that most edits change
// their group and write a history row.
std::pair<std::string_view, nlohmann::json> edit_of(int i) {
    switch (i % 3) {
        case 0: return {"label", fmt::format("Run {}", i)};
        // kSessions is even, so i and its session index share parity and a session is given the
        // same class each time: session 4 gets kz2 at i = 4, 304 and 604. Labels and notes carry i
        // and differ every time.
        case 1: return {"class", i % 2 == 0 ? "kz2" : "ok"};
        default: return {"setup_notes", nlohmann::json{{"notes", fmt::format("note {}", i)}}};
    }
}

void BM_RecordEdits10kOnDisk(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        Fixture f;
        auto& conn = f.lib.connection();
        state.ResumeTiming();
        for (int i = 0; i < kEdits; ++i) {
            const auto [group, value] = edit_of(i);
            const journal::TimeEvidence evidence{1'714'557'600'000 + i, 5'000'000 + i, "boot-1", std::nullopt};
            auto id = journal::record_edit(conn, f.sessions[static_cast<std::size_t>(i % kSessions)], group, value, evidence);
            if (!id) throw std::runtime_error(id.error().text());
        }
    }
    // kIsRate divides the total number of edits by the measured time, which is wall-clock time
    // because of UseRealTime, so waiting on the disk counts.
    state.counters["edits_per_s"] =
        benchmark::Counter(static_cast<double>(kEdits) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RecordEdits10kOnDisk)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Baseline: one journal row per savepoint, nothing read, checked or applied.
void BM_BaselineInsertRow10kOnDisk(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        Fixture f;
        auto& conn = f.lib.connection();
        state.ResumeTiming();
        for (int i = 0; i < kEdits; ++i) {
            auto sp = conn.savepoint("journal_edit");
            if (!sp) throw std::runtime_error(sp.error().text());
            auto done = conn.execute(
                "INSERT INTO sync_journal (edit_id, session_id, record_type, group_name, value, evidence, source, "
                "created_at) VALUES (?1, ?2, 'session', 'label', ?3, ?4, 'edit', ?5)",
                fmt::format("00000000-0000-7000-8000-{:012x}", i), f.sessions[static_cast<std::size_t>(i % kSessions)],
                fmt::format("\"Run {}\"", i), R"({"wall_ms":0,"monotonic_ms":null,"boot_id":null,"measurement":null})",
                "2024-05-01T10:00:00.000Z");
            if (!done) throw std::runtime_error(done.error().text());
            // The release stays inside the loop: no transaction is opened around the savepoint
            // here, and SQLite commits when an outermost savepoint is released, so every row pays
            // for its own commit.
            if (auto released = sp->release(); !released) throw std::runtime_error(released.error().text());
        }
    }
    state.counters["edits_per_s"] =
        benchmark::Counter(static_cast<double>(kEdits) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BaselineInsertRow10kOnDisk)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
