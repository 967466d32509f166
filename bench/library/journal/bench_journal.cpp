// Journaling local edits one by one, each in its own savepoint, on a library on disk: the rate
// of record_edit against a baseline that only inserts the journal row in a savepoint of its own.
// Then the exchange with the cloud: preparing a push batch of 200 from a journal of 100k
// edits, applying the acknowledgement of such a batch, and applying a pull page of 500 records.
#include <benchmark/benchmark.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json_text.hpp"
#include "library/exchange/ack.hpp"
#include "library/edits/edits.hpp"
#include "library/exchange/pull.hpp"
#include "library/exchange/push.hpp"
#include "library/journal/server_images.hpp"
#include "library/store/library.hpp"
#include "support/journal_builder.hpp"
#include "support/library_builder.hpp"

#include "statements.hpp"

namespace {

namespace db = velmora::library::db;
namespace journal = velmora::library::journal;
namespace exchange = velmora::library::exchange;
namespace test_support = velmora::test_support;
using velmora::library::Library;

constexpr int kEdits = 10'000;
constexpr int kSessions = 100;

struct Fixture {
    test_support::TempDir dir;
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
            auto id = velmora::library::edits::record_edit(conn, f.sessions[static_cast<std::size_t>(i % kSessions)],
                                                           group, value, evidence);
            if (!id) throw std::runtime_error(id.error().text());
        }
    }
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
            if (auto released = sp->release(); !released) throw std::runtime_error(released.error().text());
        }
    }
    state.counters["edits_per_s"] =
        benchmark::Counter(static_cast<double>(kEdits) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BaselineInsertRow10kOnDisk)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// ---- the exchange

const journal::Scope kScope{"https://cloud.example/api/v1", "user-1"};

using velmora::bench_journal::statements_in;

// Times `once` with what it writes rolled back after each run (untimed), so that every run
// starts from the same library, then counts its statements for each of its `items`.
template <class Once>
void time_rolled_back(benchmark::State& state, db::Connection& conn, const Once& once, const char* counter,
                      std::size_t items) {
    for (auto _ : state) {
        auto sp = conn.savepoint("bench");
        if (!sp) throw std::runtime_error(sp.error().text());
        once();
        state.PauseTiming();
        (void)sp->rollback();
        state.ResumeTiming();
    }
    auto sp = conn.savepoint("bench");
    if (!sp) throw std::runtime_error(sp.error().text());
    state.counters[counter] = statements_in(conn, once) / static_cast<double>(items);
    (void)sp->rollback();
}

template <class... Args>
void run(db::Connection& conn, std::string_view sql, const Args&... args) {
    auto done = conn.execute(sql, args...);
    if (!done) throw std::runtime_error(done.error().text());
}

// `edits` waiting label edits over the fixture's sessions, each session with a stored image.
void fill_journal(Fixture& f, int edits) {
    auto& conn = f.lib.connection();
    auto tx = conn.transaction();
    if (!tx) throw std::runtime_error(tx.error().text());
    for (int i = 0; i < kSessions; ++i) {
        const std::string cloud = fmt::format("cloud-{}", i);
        if (!journal::store_server_image(conn, kScope, "session", cloud, cloud, "label", "old", nullptr, 1))
            throw std::runtime_error("image");
    }
    for (int i = 0; i < edits; ++i) {
        run(conn,
            "INSERT INTO sync_journal (edit_id, session_id, record_type, group_name, value, evidence, source, "
            "created_at, base_url, account_user_id) VALUES (?1, ?2, 'session', 'label', ?3, ?4, 'edit', ?5, ?6, ?7)",
            fmt::format("01900000-0000-7000-8000-{:012x}", i), f.sessions[static_cast<std::size_t>(i % kSessions)],
            fmt::format("\"Run {}\"", i),
            fmt::format(R"({{"wall_ms":{},"monotonic_ms":{},"boot_id":"boot-1","measurement":null}})", 1'714'557'600'000 + i, i),
            "2024-05-01T10:00:00.000Z", kScope.base_url, kScope.account_user_id);
    }
    if (!tx->commit()) throw std::runtime_error("commit");
}

// The batch as the push prepares it: the edits read, their first sends frozen and their wire
// texts measured against the byte limit.
void BM_PreparePushBatch200From100k(benchmark::State& state) {
    Fixture f;
    fill_journal(f, 100'000);
    auto& conn = f.lib.connection();
    const auto once = [&] {
        auto batch = exchange::prepare_push_batch(conn, kScope, "device-this", 0, 200, 204'800);
        if (!batch) throw std::runtime_error(batch.error().text());
        if (batch->edits.size() != 200) throw std::runtime_error("the batch is not whole");
        benchmark::DoNotOptimize(batch->edits.back().wire_text.size());
    };
    time_rolled_back(state, conn, once, "statements_per_edit", 200);
}
BENCHMARK(BM_PreparePushBatch200From100k)->Unit(benchmark::kMillisecond);

// For comparison: the same batch frozen edit by edit, each in a savepoint of its own.
void BM_PreparePushBatch200From100kEditByEdit(benchmark::State& state) {
    Fixture f;
    fill_journal(f, 100'000);
    auto& conn = f.lib.connection();
    const auto once = [&] {
        auto batch = exchange::edits_for_push(conn, kScope, 0, 200);
        if (!batch) throw std::runtime_error(batch.error().text());
        std::size_t bytes = 0;
        for (auto& edit : *batch) {
            if (auto done = exchange::freeze_first_send(conn, edit, "device-this"); !done)
                throw std::runtime_error(done.error().text());
            if (auto wire = edit.wire()) bytes += velmora::json_text::compact(*wire).size();
        }
        benchmark::DoNotOptimize(bytes);
    };
    time_rolled_back(state, conn, once, "statements_per_edit", 200);
}
BENCHMARK(BM_PreparePushBatch200From100kEditByEdit)->Unit(benchmark::kMillisecond);

// The read alone, without the freeze and the wire form.
void BM_ReadPushBatch200From100k(benchmark::State& state) {
    Fixture f;
    fill_journal(f, 100'000);
    auto& conn = f.lib.connection();
    for (auto _ : state) {
        auto batch = exchange::edits_for_push(conn, kScope, 0, 200);
        if (!batch) throw std::runtime_error(batch.error().text());
        benchmark::DoNotOptimize(batch->size());
    }
}
BENCHMARK(BM_ReadPushBatch200From100k)->Unit(benchmark::kMillisecond);

// `by_result`: each result applied on its own (apply_ack_with), for comparison with the answer
// applied at once as the push does.
void ack_of_batch200(benchmark::State& state, bool by_result) {
    Fixture f;
    fill_journal(f, 200);
    auto& conn = f.lib.connection();
    std::vector<exchange::AnswerAck> acks;
    for (int i = 0; i < 200; ++i) {
        exchange::EditResult r{fmt::format("01900000-0000-7000-8000-{:012x}", i),
                               "applied",
                               std::nullopt,
                               "session",
                               fmt::format("cloud-{}", i % kSessions),
                               "label",
                               fmt::format("Run {}", i),
                               nlohmann::json{{"edit_device", "device-this"},
                                              {"edit_id", fmt::format("01900000-0000-7000-8000-{:012x}", i)},
                                              {"edit_time", "2024-05-01T10:00:00.000Z"}},
                               2 + i};
        acks.push_back({exchange::EditAck{std::move(r), kScope, "device-this", std::nullopt, {}}, std::nullopt});
    }
    const auto once = [&] {
        if (by_result) {
            for (const auto& a : acks) {
                auto done = exchange::apply_ack_with(conn, a.ack, a.record_answer);
                if (!done) throw std::runtime_error(done.error().text());
            }
            return;
        }
        for (auto& done : exchange::apply_acks_with(conn, acks))
            if (!done) throw std::runtime_error(done.error().text());
    };
    time_rolled_back(state, conn, once, "statements_per_ack", acks.size());
}

void BM_ApplyAckOfBatch200(benchmark::State& state) { ack_of_batch200(state, false); }
BENCHMARK(BM_ApplyAckOfBatch200)->Unit(benchmark::kMillisecond);

void BM_ApplyAckOfBatch200ByResult(benchmark::State& state) { ack_of_batch200(state, true); }
BENCHMARK(BM_ApplyAckOfBatch200ByResult)->Unit(benchmark::kMillisecond);

void BM_ApplyPullPage500(benchmark::State& state) {
    Fixture f;
    auto& conn = f.lib.connection();
    exchange::PullPage page;
    page.horizon = "h";
    page.scope = kScope;
    for (int i = 0; i < 500; ++i) {
        const std::string cloud = fmt::format("cloud-{}", i % kSessions);
        page.records.push_back(
            exchange::FeedRecord{"session", cloud, cloud, 2 + i,
                                 nlohmann::json{{"label", {{"value", fmt::format("Cloud {}", i)}, {"stamp", nullptr}}},
                                                {"class", {{"value", i % 2 ? "ok" : "kz2"}, {"stamp", nullptr}}}},
                                 std::nullopt});
    }
    const auto once = [&] {
        auto out = exchange::apply_pull_page_with(conn, page, {});
        if (!out) throw std::runtime_error(out.error().text());
    };
    time_rolled_back(state, conn, once, "statements_per_record", page.records.size());
}
BENCHMARK(BM_ApplyPullPage500)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
