// AiM CSV parsing speed on a 30-minute export (20 Hz, 33 columns), beside the speed of merely
// counting its lines with memchr over the same bytes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "formats/csv/aim_csv.hpp"
#include "formats/csv/csv_tokenizer.hpp"
#include "formats/csv/record_cap_reader.hpp"
#include "support/aim_csv_builder.hpp"
#include "base/text.hpp"

namespace {

using velmora::UtcTime;

const std::vector<std::uint8_t>& session_export() {
    static const std::vector<std::uint8_t> bytes = [] {
        velmora::test_support::AimCsvBuilder b;
        b.kart_channels().rows(30 * 60 * 20, 20.0).laps_every(60.0);
        return b.bytes();
    }();
    return bytes;
}

std::size_t count_lines(const std::vector<std::uint8_t>& bytes) {
    std::size_t lines = 0;
    const std::uint8_t* p = bytes.data();
    const std::uint8_t* end = p + bytes.size();
    while (const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p))) {
        ++lines;
        p = static_cast<const std::uint8_t*>(nl) + 1;
    }
    return lines;
}

// Seconds per line count, measured over enough repetitions to be stable.
double memchr_seconds(const std::vector<std::uint8_t>& bytes) {
    constexpr int kRounds = 200;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRounds; ++i) benchmark::DoNotOptimize(count_lines(bytes));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kRounds;
}

void BM_MemchrLineCount(benchmark::State& state) {
    const auto& bytes = session_export();
    for (auto _ : state) benchmark::DoNotOptimize(count_lines(bytes));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_MemchrLineCount)->Unit(benchmark::kMillisecond);

// The record reading alone (record cap, tokenizer, trimming, UTF-8 check) over the same bytes, as
// the readers do it from memory.
void BM_TokenizeAimCsv(benchmark::State& state) {
    const auto& bytes = session_export();
    for (auto _ : state) {
        velmora::parser::CsvReader reader(bytes, {.trim = true, .flexible = true});
        velmora::parser::CsvRecord record;
        std::size_t fields = 0;
        while (reader.read_record(record).value_or(false)) fields += record.size();
        benchmark::DoNotOptimize(fields);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_TokenizeAimCsv)->Unit(benchmark::kMillisecond);

// The same through a byte source with the record cap reader under the tokenizer.
void BM_TokenizeAimCsvFromSource(benchmark::State& state) {
    const auto& bytes = session_export();
    for (auto _ : state) {
        velmora::parser::MemoryReader source(bytes);
        velmora::parser::RecordCapReader capped(source);
        velmora::parser::CsvReader reader(capped, {.trim = true, .flexible = true});
        velmora::parser::CsvRecord record;
        std::size_t fields = 0;
        while (reader.read_record(record).value_or(false)) fields += record.size();
        benchmark::DoNotOptimize(fields);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_TokenizeAimCsvFromSource)->Unit(benchmark::kMillisecond);

// The number cells of the same export read one by one, without the records around them: the
// share of a parse that goes to the plain decimal reader.
void BM_ReadPlainDecimal(benchmark::State& state) {
    const auto& bytes = session_export();
    std::vector<std::string> cells;
    velmora::parser::CsvReader reader(bytes, {.trim = true, .flexible = true});
    velmora::parser::CsvRecord record;
    while (reader.read_record(record).value_or(false)) {
        double v = 0.0;
        for (std::string_view f : record.fields())
            if (velmora::text::read_plain_decimal(f, v)) cells.emplace_back(f);
    }
    for (auto _ : state) {
        double sum = 0.0;
        for (const std::string& c : cells) {
            double v = 0.0;
            if (velmora::text::read_plain_decimal(c, v)) sum += v;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * cells.size()));
}
BENCHMARK(BM_ReadPlainDecimal)->Unit(benchmark::kMillisecond);

void parse_aim_csv_bench(benchmark::State& state, velmora::parser::ReadThreads threads) {
    const auto& bytes = session_export();
    const UtcTime now{1'765'885'740, 0};
    std::size_t points = 0;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        auto data = velmora::parser::parse_aim_csv(bytes, now, threads);
        if (!data) {
            state.SkipWithError(data.error().text().c_str());
            return;
        }
        points = 0;
        for (const auto& lap : data->laps) points += lap.points.size();
        benchmark::DoNotOptimize(data);
    }
    const double parse_s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
    state.counters["MB"] = static_cast<double>(bytes.size()) / 1e6;
    state.counters["rows"] = static_cast<double>(points);
    // How many times longer a parse takes than counting the lines of the same bytes.
    state.counters["x_memchr"] = parse_s / memchr_seconds(bytes);
}
void BM_ParseAimCsv(benchmark::State& state) { parse_aim_csv_bench(state, velmora::parser::ReadThreads::Several); }
BENCHMARK(BM_ParseAimCsv)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same parse on one thread.
void BM_ParseAimCsvOneThread(benchmark::State& state) { parse_aim_csv_bench(state, velmora::parser::ReadThreads::One); }
BENCHMARK(BM_ParseAimCsvOneThread)->Unit(benchmark::kMillisecond);

// A names row that declares 1,024 channels over rows that hold one field each, beside a normal
// export of about the same size: a row's cost should follow the fields it holds, so the wide
// file's time per MB stays within 5x of the normal one's.
const std::vector<std::uint8_t>& wide_header_export() {
    static const std::vector<std::uint8_t> bytes = [] {
        std::string names = "Time", units = "s";
        for (int c = 1; c < 1024; ++c) {
            names += ",C" + std::to_string(c);
            units += ",u";
        }
        std::string out = "\"Format\",\"AiM CSV File\"\n";
        for (int i = 1; i < 14; ++i) out += "\n";
        out += names + "\n" + units + "\n\n";
        // About half a megabyte of rows: with many more, the names the header declares for every
        // row would pass the cap on name bytes.
        const std::size_t target = out.size() + 500'000;
        for (std::size_t r = 0; out.size() < target; ++r) out += std::to_string(static_cast<double>(r) * 0.05) + "\n";
        return std::vector<std::uint8_t>(out.begin(), out.end());
    }();
    return bytes;
}

void BM_ParseAimCsvWideHeader(benchmark::State& state) {
    const auto& wide = wide_header_export();
    const UtcTime now{1'765'885'740, 0};
    double wide_s = 0, normal_s = 0;
    std::size_t normal_bytes = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        auto data = velmora::parser::parse_aim_csv(wide, now, velmora::parser::ReadThreads::One);
        wide_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (!data) {
            state.SkipWithError(data.error().text().c_str());
            return;
        }
        benchmark::DoNotOptimize(data);
        state.PauseTiming();
        // A normal export cut to about the same size, timed the same way.
        static const std::vector<std::uint8_t> normal = [] {
            velmora::test_support::AimCsvBuilder b;
            b.kart_channels().rows(2'400, 20.0).laps_every(60.0);
            return b.bytes();
        }();
        normal_bytes = normal.size();
        t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(velmora::parser::parse_aim_csv(normal, now, velmora::parser::ReadThreads::One));
        normal_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.ResumeTiming();
    }
    const double wide_per_mb = wide_s / (static_cast<double>(wide.size()) / 1e6);
    const double normal_per_mb = normal_s / (static_cast<double>(normal_bytes) / 1e6);
    state.counters["MB"] = static_cast<double>(wide.size()) / 1e6;
    state.counters["normal_MB"] = static_cast<double>(normal_bytes) / 1e6;
    state.counters["x_normal_per_MB"] = wide_per_mb / normal_per_mb;
}
BENCHMARK(BM_ParseAimCsvWideHeader)->Unit(benchmark::kMillisecond);

// Freeing what a parse returns, which the parse figures above include: each lap's samples and the
// blocks that hold the samples' extras.
void BM_FreeAimCsvResult(benchmark::State& state) {
    const auto& bytes = session_export();
    const UtcTime now{1'765'885'740, 0};
    for (auto _ : state) {
        state.PauseTiming();
        std::optional<std::expected<velmora::TelemetryData, velmora::ParseError>> data(
            std::in_place, velmora::parser::parse_aim_csv(bytes, now));
        state.ResumeTiming();
        data.reset();
    }
}
BENCHMARK(BM_FreeAimCsvResult)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
