// The bounded argument reader refusing a body nested 5,000,000 objects deep (30 MB of text), as
// a page could send it: the peak resident memory above the start, with the text already held
// (`peak_rss_above_start_mb`, target below 64), beside the same reading of a flat body of the
// same size in the same run (`time_ratio_to_flat`).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>

#include "app/command.hpp"
#include "peak_memory.hpp"

namespace {

constexpr std::size_t kLevels = 5'000'000;

using bench_memory::reset_peak;
using bench_memory::status_kb;

std::string deep_body() {
    std::string text;
    text.reserve(kLevels * 6 + 1);
    for (std::size_t i = 0; i < kLevels; ++i) text += "{\"a\":";
    text += '1';
    text.append(kLevels, '}');
    return text;
}

// As long, one level deep: a string of the same size.
std::string flat_body(std::size_t size) { return "{\"a\":\"" + std::string(size - 8, 'x') + "\"}"; }

double seconds_to_read(const std::string& text, bool& too_deep) {
    const auto t0 = std::chrono::steady_clock::now();
    auto read = velmora::app::read_bounded_json(text, velmora::app::kMaxArgumentDepth);
    too_deep = read && read->too_deep;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_RefuseDeepArguments(benchmark::State& st) {
    const std::string deep = deep_body();
    const std::string flat = flat_body(deep.size());
    double deep_s = 0;
    double flat_s = 0;
    std::int64_t peak_above_kb = 0;
    for (auto _ : st) {
        bool too_deep = false;
        flat_s += seconds_to_read(flat, too_deep);
        const std::int64_t start_kb = status_kb("VmRSS:");
        reset_peak();
        deep_s += seconds_to_read(deep, too_deep);
        peak_above_kb = std::max(peak_above_kb, status_kb("VmHWM:") - start_kb);
        if (!too_deep) st.SkipWithError("the deep body was not refused");
    }
    st.counters["peak_rss_above_start_mb"] = static_cast<double>(peak_above_kb) / 1024.0;
    st.counters["time_ratio_to_flat"] = deep_s / flat_s;
}
BENCHMARK(BM_RefuseDeepArguments)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
