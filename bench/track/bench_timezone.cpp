// The time-zone finder: mapping its file with the index the build prepared (the first call's
// cost), the first lookup after it, and one lookup on a finder in use. Targets: the first
// lookup answered under 50 ms from the start with the finder's memory under 30 MiB resident
// (counter resident_mib: what the process grew by), a lookup under 20 µs.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "track/track_timezone.hpp"

namespace {

using namespace velmora::track_timezone;

long resident_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

void BM_FinderBuild(benchmark::State& state) {
    if (!std::filesystem::exists(data_file())) {
        state.SkipWithError("no time-zone data (the build makes it with node)");
        return;
    }
    const long before = resident_kib();
    long grown = 0;
    for (auto _ : state) {
        auto finder = detail::load(data_file());
        grown = resident_kib() - before;
        benchmark::DoNotOptimize(finder.get());
    }
    state.counters["resident_mib"] = static_cast<double>(grown) / 1024.0;
}
BENCHMARK(BM_FinderBuild)->Unit(benchmark::kMillisecond)->Iterations(5);

// From nothing to the first answer: the file mapped, its index checked and one place found,
// as the program's first time-zone question goes.
void BM_FirstLookup(benchmark::State& state) {
    if (!std::filesystem::exists(data_file())) {
        state.SkipWithError("no time-zone data (the build makes it with node)");
        return;
    }
    const long before = resident_kib();
    long grown = 0;
    for (auto _ : state) {
        auto finder = detail::load(data_file());
        auto zone = detail::find(*finder, 39.452, -0.7244);
        grown = resident_kib() - before;
        if (zone != "Europe/Madrid") state.SkipWithError("the first lookup did not find Europe/Madrid");
        benchmark::DoNotOptimize(zone);
    }
    state.counters["resident_mib"] = static_cast<double>(grown) / 1024.0;
}
BENCHMARK(BM_FirstLookup)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Lookup(benchmark::State& state) {
    if (!at_coordinates(39.452, -0.7244)) {
        state.SkipWithError("no time-zone data (the build makes it with node)");
        return;
    }
    const double places[][2] = {{39.452, -0.7244}, {34.8431, 136.5407}, {28.404, -81.4079}, {45.5, 9.2}, {-33.9, 18.4}};
    std::size_t i = 0;
    for (auto _ : state) {
        const auto& p = places[i++ % 5];
        benchmark::DoNotOptimize(at_coordinates(p[0], p[1]));
    }
}
BENCHMARK(BM_Lookup)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
