// One logger file into a library on disk, end to end: a 30-minute XRK session (20 Hz, 30
// channels, 10 Hz GPS, a lap a minute) imported into a fresh library file. The time is split
// into parse (fingerprint, reader, start point), analysis (the pure computations of the
// import: signature, lap roles, packing, session type, race structure, validity, name) and
// database (the rest: the transaction's statements and the clock rule). The database part is
// compared with a baseline measured in the same run: the same session, lap and packed channel
// rows inserted in one transaction with no other work.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "formats/content_signature.hpp"
#include "formats/fingerprint/fingerprint.hpp"
#include "analysis/lap_validity.hpp"
#include "library/import/import.hpp"
#include "library/import/import_laps.hpp"
#include "library/store/library.hpp"
#include "analysis/race_structure.hpp"
#include "session/session_name.hpp"
#include "analysis/session_type_classifier.hpp"
#include "library/sessions/telemetry.hpp"
#include "support/fresh_library.hpp"
#include "support/library_builder.hpp"
#include "support/logger_files.hpp"
#include "formats/telemetry_pack.hpp"
#include "track/track_identity.hpp"
#include "formats/xrk/xrk_parser.hpp"

namespace {

using namespace velmora;
using Clock = std::chrono::steady_clock;

// The benchmark times a whole import, then repeats the parsing and the analysis on the same bytes
// under their own timers, and takes what remains of the total as the database share. That share is
// therefore derived, not measured. The input bytes, their hash and the baseline's rows are
// prepared once before the loop, while each iteration gets two new library files, one for the
// import and one for the baseline. Sums build up over the iterations and are averaged at the end.
const test_support::ByteVec& session_file() {
    // A function-local static is built on the first call only, and the returned reference stays
    // valid for the rest of the program.
    static const auto bytes = test_support::synthetic_xrk(
        {.session_ms = 30 * 60 * 1000, .channels = 30, .serial = 7, .racer = "Ana"});
    return bytes;
}

// A fixed clock gives the import and the separate parse the same current time.
const ManualClock kClock = ManualClock::at_unix_ms(1'717'243'200'000);

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

struct Phases {
    double parse_ms = 0, analysis_ms = 0;
};

// The import's pure work on a parsed session, as store_parsed_session does it.
void analyse(const TelemetryData& data) {
    // The results here are not used further, so DoNotOptimize keeps the compiler from dropping the
    // work being timed.
    benchmark::DoNotOptimize(content_signature::SessionFingerprint::from_telemetry_data(data));
    benchmark::DoNotOptimize(track_identity::import_first_fix(std::nullopt, data.laps));
    const auto roles = library::import_laps::first_roles(data.laps);
    std::vector<std::int32_t> racing;
    std::vector<race_structure::RaceLap> race_laps;
    std::vector<lap_validity::ValidityLap> validity_laps;
    for (std::size_t i = 0; i < data.laps.size(); ++i) {
        const auto& lap = data.laps[i];
        const auto t = library::import_laps::stored_lap_time_ms(lap.lap_time_ms);
        // Only racing laps with a time above zero reach the session type guess; the race structure
        // and validity inputs below take every lap. roles is read by the same index as data.laps.
        if (roles[i] == LapType::Racing && t > 0) racing.push_back(t);
        benchmark::DoNotOptimize(telemetry_pack::pack_lap(uuid::v4().bytes, lap.points));
        race_laps.push_back(
            race_structure::race_lap_from(lap.points, library::import_laps::stored_lap_number(lap.lap_number), t));
        validity_laps.push_back(lap_validity::validity_lap_from(lap.points, t));
    }
    benchmark::DoNotOptimize(session_type_classifier::guess_session_type(racing, std::nullopt));
    benchmark::DoNotOptimize(race_structure::detect_race_structure(race_laps));
    benchmark::DoNotOptimize(lap_validity::compute_validity(validity_laps));
    session_name::SessionNameParts parts;
    // A session without a date gets a default CalendarDate, so the name is still built.
    parts.date = data.session_date.value_or(CalendarDate{});
    parts.track_name = "Ring";
    benchmark::DoNotOptimize(session_name::standardised_session_name(parts));
}

Phases measure_phases(const test_support::ByteVec& bytes) {
    Phases p;
    auto t0 = Clock::now();
    benchmark::DoNotOptimize(fingerprint::extract_fingerprint(bytes, "xrk"));
    auto data = xrk_parser::parse_xrk(bytes, kClock.now_utc());
    benchmark::DoNotOptimize(xrk_parser::read_device_start_point(bytes));
    p.parse_ms = ms_since(t0);
    // The timer starts again here, so the analysis figure holds none of the parsing.
    t0 = Clock::now();
    analyse(*data);
    p.analysis_ms = ms_since(t0);
    return p;
}

// The rows the import writes, prepared outside the timed part.
struct PreparedRows {
    // The three vectors run in parallel: index i is the same lap in each, and baseline_insert_ms
    // relies on it.
    std::vector<std::string> lap_ids;
    std::vector<std::int32_t> lap_times;
    std::vector<telemetry_pack::LapChannels> packed;
};

PreparedRows prepare_rows(const test_support::ByteVec& bytes) {
    auto data = xrk_parser::parse_xrk(bytes, kClock.now_utc());
    PreparedRows rows;
    for (const auto& lap : data->laps) {
        // One id serves both as the text key of the lap row and as the bytes given to pack_lap.
        const Uuid id = uuid::v4();
        rows.lap_ids.push_back(id.to_string());
        rows.lap_times.push_back(library::import_laps::stored_lap_time_ms(lap.lap_time_ms));
        rows.packed.push_back(telemetry_pack::pack_lap(id.bytes, lap.points));
    }
    return rows;
}

// The same rows in one transaction and nothing else.
double baseline_insert_ms(library::db::Connection& conn, const PreparedRows& rows) {
    std::vector<std::string_view> keys;
    // The channel keys come from the first lap only, so rows must hold at least one lap, and later
    // laps may only use channels the first one has, since each key is looked up in ids below. The
    // views point into rows, which outlives them.
    for (const auto& [key, values] : rows.packed.front().columns) keys.push_back(key);
    auto ids = library::telemetry::resolve_channel_ids(conn, keys);  // registered beforehand
    // The timer starts after the channel ids are resolved and is read after the commit, so the
    // baseline includes the commit but not the registration.
    const auto t0 = Clock::now();
    auto tx = conn.transaction();
    (void)conn.execute(
        "INSERT INTO sessions (id, name, track_name, session_date, file_path, file_type, file_hash) VALUES "
        "('00000000-0000-4000-8000-000000000001', 'n', 't', '2024-05-06', '/p', 'xrk', 'h')");
    for (std::size_t i = 0; i < rows.lap_ids.size(); ++i) {
        (void)conn.execute(
            "INSERT INTO laps (id, session_id, lap_number, lap_time_ms, sector_times, is_best_lap, lap_type) VALUES "
            "(?1, '00000000-0000-4000-8000-000000000001', ?2, ?3, NULL, 0, 'racing')",
            rows.lap_ids[i], static_cast<std::int64_t>(i + 1), rows.lap_times[i]);
        const auto& lap = rows.packed[i];
        for (const auto& [key, values] : lap.columns) {
            const auto& channel = ids->find(key)->second;
            // The channel's f8 flag picks the encoding. Only the blob whose values encode_stored
            // filled is set; the other optional stays empty.
            const auto stored = telemetry_pack::encode_stored(channel.f8 ? "f8" : "f4", values);
            std::optional<library::db::Blob> f4_blob, f8_blob;
            if (stored.values_f4) f4_blob = library::db::Blob(*stored.values_f4);
            if (stored.values_f8) f8_blob = library::db::Blob(*stored.values_f8);
            (void)conn.execute(
                "INSERT INTO lap_telemetry (lap_id, channel_id, n_samples, values_f4, values_f8) VALUES (?1, ?2, ?3, "
                "?4, ?5)",
                rows.lap_ids[i], channel.id, lap.row_count, f4_blob, f8_blob);
        }
    }
    (void)tx->commit();
    return ms_since(t0);
}

void BM_ImportXrk30Minutes(benchmark::State& state) {
    const auto& bytes = session_file();
    // Hashed before the loop and handed to import_file_hashed, so hashing is not part of the
    // import's time.
    const std::string hash = library::import::sha256_hex(bytes);
    const auto rows = prepare_rows(bytes);
    test_support::TempDir dir;
    double total_ms = 0, parse_ms = 0, analysis_ms = 0, baseline_ms = 0;
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto path = dir / ("import-" + std::to_string(n) + ".sqlite");
        const auto base_path = dir / ("baseline-" + std::to_string(n) + ".sqlite");
        // Held in optionals so that each library can be destroyed by hand before its file is
        // deleted.
        std::optional<library::Library> lib(test_support::fresh_library(path));
        std::optional<library::Library> base(test_support::fresh_library(base_path));
        state.ResumeTiming();

        // A timer of its own is needed beside the framework's, because the total must be at hand
        // to subtract the phases from it.
        const auto t0 = Clock::now();
        auto r = library::import::import_file_hashed(lib->connection(), bytes, hash,
                                                     {"run.xrk", dir / "run.xrk", std::nullopt}, kClock);
        total_ms += ms_since(t0);

        state.PauseTiming();
        if (!r) {
            state.SkipWithError(r.error().text().c_str());
            break;
        }
        const Phases p = measure_phases(bytes);
        parse_ms += p.parse_ms;
        analysis_ms += p.analysis_ms;
        baseline_ms += baseline_insert_ms(base->connection(), rows);
        // Both libraries are closed first, as some platforms refuse to delete a file that is still
        // open.
        lib.reset();
        base.reset();
        std::filesystem::remove(path);
        std::filesystem::remove(base_path);
        ++n;
        state.ResumeTiming();
    }
    // n counts completed iterations. If the first import fails it is still 0, and the averages
    // below would divide by it.
    if (n == 0) return;
    // For example, sums of 1000 ms in total, 300 parsing and 200 analysing over 5 iterations leave
    // 100 ms each for the database. Since the phases are timed in separate runs, their variation
    // ends up in this figure.
    const double database_ms = (total_ms - parse_ms - analysis_ms) / n;
    state.counters["file_MB"] = static_cast<double>(bytes.size()) / 1e6;
    state.counters["laps"] = static_cast<double>(rows.lap_ids.size());
    state.counters["total_ms"] = total_ms / n;
    state.counters["parse_ms"] = parse_ms / n;
    state.counters["analysis_ms"] = analysis_ms / n;
    state.counters["database_ms"] = database_ms;
    state.counters["baseline_ms"] = baseline_ms / n;
    // How many times the bare inserts the database part costs: 100 ms against a baseline of 40 ms
    // gives 2.5.
    state.counters["db_x_baseline"] = database_ms / (baseline_ms / n);
}
// The fixed count means five pairs of new library files and averages over five imports, however
// long one takes.
BENCHMARK(BM_ImportXrk30Minutes)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
