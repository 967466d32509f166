// Telemetry answers of a long session and the packed channel store.
//
// A two-hour session at 100 Hz with 30 channels (720,000 rows in 120 laps, smooth curves
// with sensor noise):
//   - the session chart: the display selection of at most 25,000 points, built and written
//     as JSON (target: under 100 ms together), and its two halves on their own;
//   - the whole session with a downsample step (1: every row; 10), whose peak heap while it
//     is selected, built and written must stay under 3× its JSON size (peak_over_json; the
//     packed laps it reads are already in memory and not counted);
//   - the GPS track of every fix, the same way;
//   - reading all its packed laps back from a library on disk, shared between connections,
//     and with the caller's connection alone (inside its transaction).
// A 30-minute session at 20 Hz with 30 channels: every lap stored in one transaction in a
// library on disk, against the baseline of the same blobs, encoded beforehand, inserted with
// a plain INSERT; and all its laps read back.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "telemetry/gps_track.hpp"
#include "library/store/library.hpp"
#include "library/sessions/telemetry.hpp"
#include "telemetry/session_telemetry.hpp"
#include "support/library_builder.hpp"
#include "support/packed_laps.hpp"

// ---- heap accounting: bytes held now and the most held since the last reset ----

namespace {
// Both counts are in usable block sizes as malloc reports them, not in requested sizes, and are
// atomic because any thread may allocate or free.
std::atomic<std::size_t> g_held{0};
std::atomic<std::size_t> g_peak{0};

// Counts a fresh block into g_held and raises g_peak if the new total is the highest so far. The
// usable size may be larger than what was asked for, but note_free subtracts the same figure, so
// the two balance for each block.
void note_alloc(void* p) {
    if (!p) return;
    // fetch_add returns the total before the addition, so the size is added once more to get the
    // total after it: with 1000 bytes held and a block of 24, now is 1024. Loading g_held again
    // instead could pick up another thread's change.
    const std::size_t now = g_held.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
    std::size_t peak = g_peak.load();
    // A failed exchange reloads peak with the value currently stored, so the loop ends either when
    // now is written or when another thread has already recorded a peak at least as high. The weak
    // form may also fail for no reason, which the loop absorbs.
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
}
// Has to run while the block is still allocated, because malloc_usable_size may not be asked about
// freed memory.
void note_free(void* p) {
    if (p) g_held.fetch_sub(malloc_usable_size(p));
}
void* counted_alloc(std::size_t n) {
    // malloc(0) may return null, which would look like a failure here, while operator new must
    // give a non-null pointer even for size 0. Hence at least one byte is requested.
    void* p = std::malloc(n == 0 ? 1 : n);
    if (!p) throw std::bad_alloc();
    note_alloc(p);
    return p;
}
void* counted_aligned_alloc(std::size_t n, std::size_t align) {
    // The size is rounded up to a multiple of the alignment, as aligned_alloc expects: 100 bytes
    // at alignment 64 become (100 + 63) / 64 * 64 = 128.
    void* p = std::aligned_alloc(align, (n + align - 1) / align * align);
    if (!p) throw std::bad_alloc();
    note_alloc(p);
    return p;
}
// Counts first and frees second, since the size is read from the live block. Null passes through
// both steps without effect.
void counted_free(void* p) {
    note_free(p);
    std::free(p);
}

// Starts a measurement: the peak becomes what is held now.
std::size_t reset_peak() {
    // The returned value is the baseline a caller later subtracts from g_peak. Load and store are
    // separate steps, so the baseline is exact only if no other thread allocates or frees in
    // between.
    const std::size_t now = g_held.load();
    g_peak.store(now);
    return now;
}
}  // namespace

// These replacements act on the whole program, so library code and standard containers are counted
// too; memory taken straight from malloc is not. One counted_free serves the plain and the aligned
// forms because free releases blocks from both malloc and aligned_alloc. The sized deletes ignore
// their size, as the counter asks malloc for it. A new form added here needs a delete that goes
// through the same counting, or g_held drifts.
void* operator new(std::size_t n) { return counted_alloc(n); }
void* operator new[](std::size_t n) { return counted_alloc(n); }
void* operator new(std::size_t n, std::align_val_t a) { return counted_aligned_alloc(n, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return counted_aligned_alloc(n, static_cast<std::size_t>(a)); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }
void operator delete(void* p, std::align_val_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { counted_free(p); }

namespace {

using namespace velmora;
using telemetry_pack::LapChannels;

// What the selection calls need: the packed laps, a fact for each lap under its lap_id, and the
// names of the channels that count as registered.
struct LongSession {
    std::vector<LapChannels> laps;
    LapFacts facts;
    telemetry_rows::ChannelSet registered;
};

// Built on the first call and then shared, read-only, by the chart, downsample and GPS benchmarks.
// They call it before their timed loops so that generating the laps is not measured.
const LongSession& long_session() {
    static const LongSession session = [] {
        LongSession s;
        s.laps = test_support::synthetic_laps({.duration_s = 7200.0, .rate_hz = 100.0, .lap_s = 60.0, .channels = 30});
        std::uint32_t n = 1;
        for (const auto& lap : s.laps) s.facts[lap.lap_id] = LapFact{n++, "racing"};
        // The first lap's columns stand for the whole session, so there must be at least one lap,
        // and a channel found only in a later lap would not be registered. The time column is kept
        // out of the set.
        for (const auto& [key, values] : s.laps.front().columns) {
            if (key != "time") s.registered.insert(key);
        }
        return s;
    }();
    return session;
}

// Runs the full path from packed laps to JSON text. No downsample value asks for the display
// selection, a number asks for that row step. The row count goes out through points, which must
// not be null.
std::string session_answer(const LongSession& s, std::optional<std::int32_t> downsample, std::size_t* points) {
    auto selected = session_telemetry::select_session_rows_for_channels(s.laps, s.facts, s.registered, downsample,
                                                                        std::nullopt, std::nullopt);
    // The rows are handed over by move, so that a second copy of them does not add to the measured
    // peak. Reading session_start in the same call is fine, as it is a different member from the
    // moved one.
    auto response = session_telemetry::build_session_telemetry_response(
        std::move(selected.rows), std::string("10:00:00"), std::string("ABC"), selected.session_start);
    *points = response.data.size();
    return session_telemetry::to_json_text(response);
}

// The session chart: selection, answer and JSON.
void BM_SessionChartSelection(benchmark::State& state) {
    const auto& s = long_session();
    std::size_t points = 0, bytes = 0;
    for (auto _ : state) {
        auto json = session_answer(s, std::nullopt, &points);
        bytes = json.size();
        benchmark::DoNotOptimize(json);
    }
    state.counters["points"] = static_cast<double>(points);
    state.counters["json_bytes"] = static_cast<double>(bytes);
}
// A minimum of two seconds gives this slow case more iterations to average over than the library's
// default would.
BENCHMARK(BM_SessionChartSelection)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The parts of the chart answer on their own: the selection alone, then the JSON alone.
void BM_SessionChartSelectionOnly(benchmark::State& state) {
    const auto& s = long_session();
    for (auto _ : state) {
        // The result lives inside the loop body, so releasing the selected rows is part of the
        // measured time.
        auto selected = session_telemetry::select_session_rows_for_channels(s.laps, s.facts, s.registered,
                                                                            std::nullopt, std::nullopt, std::nullopt);
        benchmark::DoNotOptimize(selected);
    }
}
BENCHMARK(BM_SessionChartSelectionOnly)->Unit(benchmark::kMillisecond);

void BM_SessionChartJsonOnly(benchmark::State& state) {
    // Selection and response are prepared once, outside the loop, which leaves only the text
    // writing to be timed.
    const auto& s = long_session();
    auto selected = session_telemetry::select_session_rows_for_channels(s.laps, s.facts, s.registered, std::nullopt,
                                                                        std::nullopt, std::nullopt);
    const auto response = session_telemetry::build_session_telemetry_response(
        std::move(selected.rows), std::nullopt, std::nullopt, selected.session_start);
    for (auto _ : state) {
        auto json = session_telemetry::to_json_text(response);
        benchmark::DoNotOptimize(json);
    }
}
BENCHMARK(BM_SessionChartJsonOnly)->Unit(benchmark::kMillisecond);

// The whole session with a downsample step (1: every row).
void BM_SessionWithDownsample(benchmark::State& state) {
    const auto& s = long_session();
    const auto step = static_cast<std::int32_t>(state.range(0));
    std::size_t points = 0, bytes = 0, peak = 0;
    for (auto _ : state) {
        // The laps from long_session already exist at this point, so they are part of the baseline
        // and drop out of the difference below.
        const std::size_t before = reset_peak();
        // json is declared inside the loop so that it is freed before the next reset_peak. If it
        // outlived the iteration, the old text would sit in the next baseline.
        auto json = session_answer(s, step, &points);
        // g_peak starts at before and can only rise until the next reset, so the unsigned
        // subtraction cannot wrap. With 400 MB held before and a peak of 520 MB, 120 MB is
        // counted; for 50 MB of JSON the ratio is 2.4. The counters show the last iteration.
        peak = g_peak.load() - before;
        bytes = json.size();
        benchmark::DoNotOptimize(json);
    }
    state.counters["points"] = static_cast<double>(points);
    state.counters["json_bytes"] = static_cast<double>(bytes);
    state.counters["peak_bytes"] = static_cast<double>(peak);
    state.counters["peak_over_json"] = static_cast<double>(peak) / static_cast<double>(bytes);
}
BENCHMARK(BM_SessionWithDownsample)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_GpsTrack(benchmark::State& state) {
    const auto& s = long_session();
    std::size_t points = 0, bytes = 0, peak = 0;
    for (auto _ : state) {
        const std::size_t before = reset_peak();
        auto rows = gps_track::gps_track_rows(s.laps, s.facts);
        const auto rpm = gps_track::rpm_samples(s.laps);
        const auto dist = gps_track::dist_samples(s.laps);
        // This has to come before the build call below, which moves rows away. An empty track
        // passes no first time, because front() on an empty vector is undefined.
        const auto start = gps_track::calibrated_gps_start(UtcTime{1'714'550'400, 0},
                                                           rows.empty() ? std::nullopt : std::optional(rows.front().time),
                                                           gps_track::stream_start(s.laps));
        const auto track = gps_track::build_gps_track(std::move(rows), rpm, dist, std::string("10:00:00"), start,
                                                      std::string("gps"));
        auto json = gps_track::to_json_text(track);
        peak = g_peak.load() - before;
        points = track.points.size();
        bytes = json.size();
        benchmark::DoNotOptimize(json);
    }
    state.counters["points"] = static_cast<double>(points);
    state.counters["json_bytes"] = static_cast<double>(bytes);
    state.counters["peak_over_json"] = static_cast<double>(peak) / static_cast<double>(bytes);
}
BENCHMARK(BM_GpsTrack)->Unit(benchmark::kMillisecond);

// ---- the store ----

struct StoreFixture {
    // Members are destroyed in reverse order, so with dir declared first the library is gone
    // before the directory that holds its file.
    test_support::TempDir dir;
    // Optional because the library comes from open(), which can fail and is only called in the
    // constructor's body.
    std::optional<library::Library> library;
    std::vector<LapChannels> laps;
    std::vector<Uuid> ids;

    // Opens a new library and adds one session and a row for each lap, but no telemetry; the
    // benchmarks store that themselves. The session goes in first because the lap rows refer to
    // its id. A failed open or lap insert throws.
    explicit StoreFixture(const test_support::SyntheticSession& shape) {
        auto opened = library::Library::open(dir / "library.sqlite");
        if (!opened) throw std::runtime_error(opened.error().text());
        library.emplace(std::move(*opened));
        laps = test_support::synthetic_laps(shape);
        auto& conn = library->connection();
        test_support::run(conn,
                          "INSERT INTO sessions (id, name, track_name, session_date, file_path, file_type, file_hash, "
                          "file_size) VALUES ('00000000-0000-4000-8000-00000000ffff', 'S', 'T', "
                          "'2024-05-01T10:00:00.000Z', 'sessions/s.xrk', 'xrk', 'h', 1)");
        std::int64_t n = 1;
        for (const auto& lap : laps) {
            // ids keeps the order of laps, so the same index means the same lap in both.
            ids.push_back(Uuid{lap.lap_id});
            // The lap time is fixed at 60000 ms, which agrees with the lap_s of 60 that both
            // fixtures use; it does not follow the shape passed in.
            auto done = conn.execute(
                "INSERT INTO laps (id, session_id, lap_number, lap_time_ms) VALUES (?1, "
                "'00000000-0000-4000-8000-00000000ffff', ?2, 60000)",
                ids.back().to_string(), n++);
            if (!done) throw std::runtime_error(done.error().text());
        }
    }
    // Leaves the session and lap rows in place, so the same laps can be stored again straight
    // away.
    void clear() { test_support::run(library->connection(), "DELETE FROM lap_telemetry"); }
};

// One store shared by three benchmarks: 1800 s in laps of 60 s gives 30 laps of 1200 rows.
// Telemetry left by one benchmark is still there for the next, so each of them clears it before
// storing its own.
StoreFixture& half_hour_store() {
    static StoreFixture fixture({.duration_s = 1800.0, .rate_hz = 20.0, .lap_s = 60.0, .channels = 30});
    return fixture;
}

void BM_InsertLapsPacked(benchmark::State& state) {
    auto& f = half_hour_store();
    auto& conn = f.library->connection();
    for (auto _ : state) {
        state.PauseTiming();
        // Without this, every pass after the first would insert laps that are already stored. The
        // deletion is kept out of the timing.
        f.clear();
        state.ResumeTiming();
        // Opening the transaction and committing it are both inside the timed part, so the cost of
        // the commit is included.
        auto tx = f.library->transaction();
        for (const auto& lap : f.laps) {
            if (!library::telemetry::insert_lap_packed(conn, lap)) state.SkipWithError("insert failed");
        }
        if (!tx->commit()) state.SkipWithError("commit failed");
    }
    state.counters["laps"] = static_cast<double>(f.laps.size());
}
BENCHMARK(BM_InsertLapsPacked)->Unit(benchmark::kMillisecond);

// The same rows written with no registry and no encoding in the loop: the floor of the store.
void BM_InsertBlobsBaseline(benchmark::State& state) {
    auto& f = half_hour_store();
    auto& conn = f.library->connection();
    // One prepared lap_telemetry row. It owns its id text and its blob, so the timed loop has
    // nothing left to do but bind and insert.
    struct Row {
        std::string lap_id;
        telemetry_pack::StoredColumn blob;
        std::int64_t channel;
        std::int64_t rows;
    };
    std::vector<Row> rows;
    std::vector<std::string_view> all_keys;
    // The views point into the fixture's laps, which live as long as the program. The time column
    // is not skipped here, unlike in long_session.
    for (const auto& [key, values] : f.laps.front().columns) all_keys.push_back(key);
    // Channel ids are resolved once, from the first lap's keys, and looked up by key below, so
    // later laps must not bring channels that the first one lacks.
    const auto ids = library::telemetry::resolve_channel_ids(conn, all_keys);
    for (const auto& lap : f.laps) {
        for (const auto& [key, values] : lap.columns) {
            const auto& id = ids->at(key);
            // One row for each lap and channel; the channel's f8 flag picks the encoding.
            rows.push_back(Row{Uuid{lap.lap_id}.to_string(), telemetry_pack::encode_stored(id.f8 ? "f8" : "f4", values),
                               id.id, static_cast<std::int64_t>(lap.row_count)});
        }
    }
    for (auto _ : state) {
        state.PauseTiming();
        f.clear();
        state.ResumeTiming();
        auto tx = f.library->transaction();
        for (const auto& r : rows) {
            auto done = conn.execute(
                "INSERT INTO lap_telemetry (lap_id, channel_id, n_samples, values_f4, values_f8) "
                "VALUES (?1, ?2, ?3, ?4, ?5)",
                r.lap_id, r.channel, r.rows, r.blob.values_f4, r.blob.values_f8);
            if (!done) state.SkipWithError("insert failed");
        }
        if (!tx->commit()) state.SkipWithError("commit failed");
    }
}
BENCHMARK(BM_InsertBlobsBaseline)->Unit(benchmark::kMillisecond);

void BM_FetchLapChannels(benchmark::State& state) {
    auto& f = half_hour_store();
    auto& conn = f.library->connection();
    // Starts from an empty table and stores the laps itself, so the result does not depend on
    // which insert benchmark ran before, or whether one ran at all.
    f.clear();
    {
        // The braces end tx before the timed reads, as a read inside the caller's transaction is a
        // different case, measured by BM_FetchLongSessionOneConnection.
        auto tx = f.library->transaction();
        for (const auto& lap : f.laps) (void)library::telemetry::insert_lap_packed(conn, lap);
        (void)tx->commit();
    }
    std::size_t values = 0;
    for (auto _ : state) {
        auto laps = library::telemetry::fetch_lap_channels(conn, f.ids);
        if (!laps) state.SkipWithError("fetch failed");
        // Reset on each pass so that the counter describes one fetch and not the sum of all. A lap
        // with 30 columns of 1200 rows adds 36,000.
        values = 0;
        for (const auto& lap : *laps) values += lap.columns.size() * lap.row_count;
        benchmark::DoNotOptimize(laps);
    }
    state.counters["values"] = static_cast<double>(values);
}
BENCHMARK(BM_FetchLapChannels)->Unit(benchmark::kMillisecond);

// What the session read fetches before it shapes the two-hour session: all its laps.
StoreFixture& long_store() {
    static StoreFixture f({.duration_s = 7200.0, .rate_hz = 100.0, .lap_s = 60.0, .channels = 30});
    // A second static fills the store once, in a single transaction, after the fixture exists. The
    // benchmarks that use it only read, so it is never cleared. The outcome is remembered: if the
    // commit failed, each later call throws instead of trying again.
    static const bool stored = [&] {
        auto tx = f.library->transaction();
        for (const auto& lap : f.laps) (void)library::telemetry::insert_lap_packed(f.library->connection(), lap);
        return tx->commit().has_value();
    }();
    if (!stored) throw std::runtime_error("store failed");
    return f;
}

void BM_FetchLongSession(benchmark::State& state) {
    auto& f = long_store();
    auto& conn = f.library->connection();
    for (auto _ : state) {
        auto laps = library::telemetry::fetch_lap_channels(conn, f.ids);
        // The lap count is compared as well, since a read that returned too few laps would
        // otherwise pass as a fast one.
        if (!laps || laps->size() != f.laps.size()) state.SkipWithError("fetch failed");
        benchmark::DoNotOptimize(laps);
    }
}
BENCHMARK(BM_FetchLongSession)->Unit(benchmark::kMillisecond);

// The same read inside the caller's transaction, where its connection reads alone.
void BM_FetchLongSessionOneConnection(benchmark::State& state) {
    auto& f = long_store();
    auto& conn = f.library->connection();
    for (auto _ : state) {
        // A new transaction for each pass, so its start and end are timed with the read. It is not
        // committed, as nothing is written.
        auto tx = f.library->transaction();
        auto laps = library::telemetry::fetch_lap_channels(conn, f.ids);
        if (!laps || laps->size() != f.laps.size()) state.SkipWithError("fetch failed");
        benchmark::DoNotOptimize(laps);
    }
}
BENCHMARK(BM_FetchLongSessionOneConnection)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
