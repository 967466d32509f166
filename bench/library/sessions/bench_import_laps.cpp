// An AiM CSV export with many short laps imported into a fresh library file, end to end: the
// same rows cut into 500, 1,000, 2,500 and 5,000 laps (the lap cap) of 2 or 20 samples each.
// The time per lap and per sample is what should stay flat as the laps grow. A file of 50,000
// laps is over the lap cap and is refused; its figure shows that the refusal is not slow either.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "library/import/import.hpp"
#include "library/store/library.hpp"
#include "support/aim_csv_builder.hpp"
#include "support/fresh_library.hpp"
#include "support/library_builder.hpp"

namespace {

using namespace velmora;

const ManualClock kClock = ManualClock::at_unix_ms(1'717'243'200'000);
constexpr double kRateHz = 20.0;

// Fourteen columns of a kart export: 5,000 laps of them stay under the cap on lap channel rows.
std::vector<std::uint8_t> export_of(std::size_t laps, std::size_t samples_per_lap) {
    test_support::AimCsvBuilder b;
    const auto value = [](double scale, double offset) {
        return [=](std::size_t row, double t) { return std::to_string(offset + scale * std::sin(0.37 * t + 0.01 * static_cast<double>(row % 7))); };
    };
    b.channel("Time", "s", [](std::size_t, double t) { return std::to_string(t); });
    b.channel("GPS Speed", "km/h", value(20.0, 60.0));
    b.channel("GPS Latitude", "deg", value(0.0008, 35.3735));
    b.channel("GPS Longitude", "deg", value(0.0008, 138.9306));
    b.channel("GPS Heading", "deg", value(90.0, 180.0));
    b.channel("GPS Altitude", "m", value(4.0, 620.0));
    for (const char* name : {"RPM", "WT", "steering", "BRK", "ACCEL", "InlineAcc", "LateralAcc", "YawRate"})
        b.channel(name, "u", value(10.0, 50.0));
    b.rows(laps * samples_per_lap, kRateHz).laps_every(static_cast<double>(samples_per_lap) / kRateHz);
    return b.bytes();
}

void BM_ImportCsvManyLaps(benchmark::State& state) {
    const auto laps = static_cast<std::size_t>(state.range(0));
    const auto per_lap = static_cast<std::size_t>(state.range(1));
    const auto bytes = export_of(laps, per_lap);
    const std::string hash = library::import::sha256_hex(bytes);
    test_support::TempDir dir;
    double total_ms = 0;
    int n = 0;
    std::uint64_t imported_laps = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto path = dir / ("import-" + std::to_string(n) + ".sqlite");
        std::optional<library::Library> lib(test_support::fresh_library(path));
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        auto r = library::import::import_file_hashed(lib->connection(), bytes, hash,
                                                     {"run.csv", dir / "run.csv", std::nullopt}, kClock);
        total_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        state.PauseTiming();
        imported_laps = r ? r->lap_count : 0;
        if (!r && laps <= 5000) {
            state.SkipWithError(r.error().text().c_str());
            break;
        }
        lib.reset();
        std::filesystem::remove(path);
        ++n;
        state.ResumeTiming();
    }
    if (n == 0) return;
    const double ms = total_ms / n;
    state.counters["file_MB"] = static_cast<double>(bytes.size()) / 1e6;
    state.counters["laps"] = static_cast<double>(imported_laps);
    state.counters["import_ms"] = ms;
    state.counters["us_per_lap"] = ms * 1000.0 / static_cast<double>(laps);
    state.counters["us_per_sample"] = ms * 1000.0 / static_cast<double>(laps * per_lap);
}
BENCHMARK(BM_ImportCsvManyLaps)
    ->ArgNames({"laps", "samples_per_lap"})
    ->Args({500, 2})
    ->Args({1000, 2})
    ->Args({2500, 2})
    ->Args({5000, 2})
    ->Args({500, 20})
    ->Args({2500, 20})
    ->Args({50000, 2})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
