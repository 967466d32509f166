// Parse speed and memory of the XRK reader on a 30-minute session: 20 Hz logger, 30 channels,
// 10 Hz GPS, a lap a minute. The baseline reads and sums the same bytes in the same run; the
// parse should stay within 10x of it and its peak heap under 4x the decoded sample data.
// The heap accounting below replaces operator new and delete; GCC then sees malloc/free pairs
// through inlining and warns about a mismatch that is not there.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <numbers>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "base/process_heap.hpp"
#include "support/xrk_builder.hpp"
#include "support/zlib_builder.hpp"
#include "formats/xrk/xrk_parser.hpp"
#include "formats/xrk/xrz_inflate.hpp"

namespace {

// Heap accounting for the peak-memory figures, on only while BM_PeakMemory parses: its
// size look-up and shared counts cost every allocation, and the speed figures are the
// parse's own. Figures are differences within one window, so memory that crosses a window's
// edge (the thread's current Extras block) moves them by a block at most.
std::atomic<bool> g_counting{false};
std::atomic<std::int64_t> g_heap_now{0};
std::atomic<std::int64_t> g_heap_peak{0};

void note_alloc(void* p) {
    if (!p || !g_counting.load(std::memory_order_relaxed)) return;
    const auto n = static_cast<std::int64_t>(malloc_usable_size(p));
    const std::int64_t now = g_heap_now.fetch_add(n, std::memory_order_relaxed) + n;
    std::int64_t peak = g_heap_peak.load(std::memory_order_relaxed);
    while (now > peak && !g_heap_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}
void note_free(void* p) {
    if (!p || !g_counting.load(std::memory_order_relaxed)) return;
    g_heap_now.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
}

using velmora::test_support::ByteVec;
using velmora::test_support::ChannelSpec;
using velmora::test_support::NavFix;
using velmora::test_support::XrkBuilder;

constexpr std::uint32_t kSessionMs = 30 * 60 * 1000;
constexpr std::uint32_t kLoggerPeriodMs = 50;  // 20 Hz
constexpr std::uint32_t kGpsPeriodMs = 100;    // 10 Hz
constexpr int kChannels = 30;
constexpr int kBurstChannels = 5;  // written as one-second bursts, the rest as single samples
constexpr const char* kNames[kChannels] = {
    "Engine RPM",  "Water Temp",   "Exhaust Temp", "Lateral Acc",  "Long Acc",      "Throttle Pos",
    "Brake Pressure", "Steering Angle", "Oil Temp", "Oil Press",   "Fuel Press",    "Lambda",
    "Gear",        "Battery",      "Inline Acc",   "Vertical Acc", "Yaw Rate",      "Roll Rate",
    "Pitch Rate",  "Front Susp L", "Front Susp R", "Rear Susp L",  "Rear Susp R",   "Brake Temp FL",
    "Brake Temp FR", "Air Temp",   "Luminosity",   "Wheel Speed",  "Clutch Press",  "Ext Volt"};

struct Session {
    ByteVec xrk;
    ByteVec xrz;
    std::uint64_t samples = 0;
};

const Session& session() {
    static const Session s = [] {
        Session out;
        XrkBuilder b;
        for (int c = 0; c < kChannels; ++c) {
            const bool wide = c % 7 == 3;
            b.channel(ChannelSpec{.index = static_cast<std::uint32_t>(c + 1), .short_name = "C" + std::to_string(c),
                                  .long_name = kNames[c], .interval_us = kLoggerPeriodMs * 1000,
                                  .value_size = wide ? 4u : 2u, .encoding = c % 5 == 4 ? 1u : 0u});
        }
        b.text("TMD", "2024-05-06").text("TMT", "10:00:00").text("RCR", "Ana").track("Ring", 45.0, 9.0).serial(7);
        const double metres_per_deg_lon = std::cos(45.0 * std::numbers::pi / 180.0) * 111320.0;
        std::uint32_t next_gps = 0;
        std::uint32_t next_lap_end = 61'000;
        std::uint32_t last_lap_end = 0;
        for (std::uint32_t t = 0; t < kSessionMs; t += kLoggerPeriodMs) {
            for (int c = kBurstChannels; c < kChannels; ++c) {
                const auto v = static_cast<std::int32_t>(1000 + c * 10 + (t / 50) % 97);
                ByteVec value = c % 7 == 3 ? velmora::test_support::i32v(v)
                                           : velmora::test_support::i16v(static_cast<std::int16_t>(v));
                b.sample(t, static_cast<std::uint16_t>(c + 1), value);
                ++out.samples;
            }
            if (t % 1000 == 0) {
                for (int c = 0; c < kBurstChannels; ++c) {
                    ByteVec values;
                    for (int i = 0; i < 20; ++i) {
                        auto v = velmora::test_support::i16v(static_cast<std::int16_t>(c * 100 + i));
                        values.insert(values.end(), v.begin(), v.end());
                    }
                    b.burst(t, static_cast<std::uint16_t>(c + 1), 20, values);
                    out.samples += 20;
                }
            }
            while (next_gps <= t) {
                // A 1.2 km loop at about 70 km/h.
                const double angle = 2.0 * std::numbers::pi * next_gps / 61'000.0;
                NavFix f;
                f.logger_ms = next_gps;
                f.latitude_deg = 45.0 + 190.0 * std::sin(angle) / 111320.0;
                f.longitude_deg = 9.0 + 190.0 * (1.0 - std::cos(angle)) / metres_per_deg_lon;
                f.altitude_m = 200.0;
                f.east_mps = 19.6 * std::sin(angle);
                f.north_mps = 19.6 * std::cos(angle);
                auto wt = velmora::test_support::gps_week_time(1'714'989'600'000 + next_gps);
                f.week = wt.week;
                f.time_of_week_ms = wt.time_of_week_ms;
                f.fractional_tow = static_cast<std::int32_t>(next_gps % 1000) * 1000 + 17;
                b.gps(f);
                next_gps += kGpsPeriodMs;
            }
            if (t == next_lap_end) {
                b.lap(next_lap_end - last_lap_end, next_lap_end);
                last_lap_end = next_lap_end;
                next_lap_end += 61'000;
            }
        }
        out.xrk = b.bytes();
        out.xrz = velmora::test_support::zlib_compress(out.xrk);
        return out;
    }();
    return s;
}

const velmora::UtcTime kNow{1'715'000'000, 0};

std::uint64_t read_and_sum(const ByteVec& bytes) {
    std::uint64_t sum = 0;
    for (std::uint8_t b : bytes) sum += b;
    return sum;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_ReadAndSum(benchmark::State& state) {
    const ByteVec& xrk = session().xrk;
    for (auto _ : state) benchmark::DoNotOptimize(read_and_sum(xrk));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * xrk.size()));
    state.counters["file_MB"] = static_cast<double>(xrk.size()) / 1e6;
}
BENCHMARK(BM_ReadAndSum)->Unit(benchmark::kMillisecond);

// Each iteration also reads and sums the bytes, outside the timed region, so that the ratio
// compares the two under the same conditions.
void BM_ParseXrk(benchmark::State& state) {
    const ByteVec& xrk = session().xrk;
    double parse_s = 0.0, sum_s = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(read_and_sum(xrk));
        sum_s += seconds_since(t0);
        state.ResumeTiming();
        t0 = std::chrono::steady_clock::now();
        auto r = velmora::xrk_parser::parse_xrk(xrk, kNow);
        parse_s += seconds_since(t0);
        if (!r) state.SkipWithError(r.error().text().c_str());
        state.PauseTiming();
        { auto discard = std::move(r); }  // freeing the result is not part of the parse
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * xrk.size()));
    state.counters["x_read_and_sum"] = parse_s / sum_s;
    // The parse's own speed, which does not move with the baseline's memory bandwidth.
    const double samples = static_cast<double>(session().samples) * static_cast<double>(state.iterations());
    state.counters["ns_per_sample"] = parse_s * 1e9 / samples;
    state.counters["samples_per_s"] = samples / parse_s;
}
BENCHMARK(BM_ParseXrk)->Unit(benchmark::kMillisecond);

// How long one read from memory takes on this core at the moment: a walk over `range` MB in a
// shuffled order, each read waiting for the one before. The one-core parse time follows how
// much of the host's shared last-level cache the host's other tenants leave this machine, and
// neither the machine's load nor its own processes show that: run beside BM_ParseXrk
// (--benchmark_filter='BM_ParseXrk$|BM_HostCacheReads'), it tells a quiet host from a busy one.
// About 18-30 ns a read over 8 MB when the cache is ours, 75 ns and more when it is not.
void BM_HostCacheReads(benchmark::State& state) {
    struct alignas(64) Line {
        std::uint32_t next;
    };
    const auto lines = static_cast<std::size_t>(state.range(0)) * (1 << 20) / sizeof(Line);
    std::vector<std::uint32_t> order(lines);
    std::iota(order.begin(), order.end(), 0u);
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    std::vector<Line> ring(lines);
    for (std::size_t i = 0; i < lines; ++i) ring[order[i]].next = order[(i + 1) % lines];  // one cycle
    constexpr std::size_t kReads = 1 << 20;
    std::uint32_t at = order[0];
    for (std::size_t i = 0; i < lines; ++i) at = ring[at].next;  // in cache as far as it fits
    double read_s = 0.0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < kReads; ++i) at = ring[at].next;
        read_s += seconds_since(t0);
        benchmark::DoNotOptimize(at);
    }
    state.counters["ns_per_read"] = read_s * 1e9 / (static_cast<double>(kReads) * static_cast<double>(state.iterations()));
}
BENCHMARK(BM_HostCacheReads)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond);

// One parse and nothing else timed, for bench/formats/xrk-instructions, which counts its
// instructions under callgrind (the figure load does not move).
void BM_ParseXrkOnce(benchmark::State& state) {
    const ByteVec& xrk = session().xrk;
    for (auto _ : state) {
        auto r = velmora::xrk_parser::parse_xrk(xrk, kNow);
        if (!r) state.SkipWithError(r.error().text().c_str());
        benchmark::DoNotOptimize(r);
    }
    state.counters["samples"] = static_cast<double>(session().samples);
}
BENCHMARK(BM_ParseXrkOnce)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ParseXrz(benchmark::State& state) {
    const ByteVec& xrz = session().xrz;
    double parse_s = 0.0, sum_s = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(read_and_sum(session().xrk));
        sum_s += seconds_since(t0);
        state.ResumeTiming();
        t0 = std::chrono::steady_clock::now();
        auto inflated = velmora::xrz_inflate::inflate_xrz(xrz);
        if (!inflated) {
            state.SkipWithError(inflated.error().text().c_str());
            break;
        }
        auto r = velmora::xrk_parser::parse_xrk(*inflated, kNow);
        parse_s += seconds_since(t0);
        state.PauseTiming();
        { auto discard = std::move(r); }
        state.ResumeTiming();
    }
    // Throughput in inflated bytes, so that it compares with the XRK figure.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * session().xrk.size()));
    state.counters["xrz_MB"] = static_cast<double>(xrz.size()) / 1e6;
    state.counters["x_read_and_sum"] = parse_s / sum_s;
}
BENCHMARK(BM_ParseXrz)->Unit(benchmark::kMillisecond);

// What building a record of this shape costs on its own: as many points as the parse makes,
// each with the same number of extras. The parse cannot go below it.
void BM_ResultShapeOnly(benchmark::State& state) {
    static const auto shape = [] {
        auto r = velmora::xrk_parser::parse_xrk(session().xrk, kNow);
        std::size_t points = 0, extras = 0;
        for (const auto& lap : r->laps) {
            points += lap.points.size();
            for (const auto& p : lap.points) extras += p.extras.size();
        }
        return std::pair{points, extras / std::max<std::size_t>(points, 1)};
    }();
    std::vector<velmora::ExtrasKey> keys;
    for (std::size_t k = 0; k < shape.second; ++k) keys.emplace_back("channel_" + std::to_string(100 + k));
    double build_s = 0.0, sum_s = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(read_and_sum(session().xrk));
        sum_s += seconds_since(t0);
        state.ResumeTiming();
        t0 = std::chrono::steady_clock::now();
        std::vector<velmora::TelemetryPoint> points(shape.first);
        for (auto& p : points) {
            p.extras.reserve(keys.size());
            for (const auto& k : keys) p.extras.append_in_order(k, 1.0);
        }
        benchmark::DoNotOptimize(points.data());
        build_s += seconds_since(t0);
        state.PauseTiming();
        { auto discard = std::move(points); }
        state.ResumeTiming();
    }
    state.counters["points"] = static_cast<double>(shape.first);
    state.counters["extras_per_point"] = static_cast<double>(shape.second);
    state.counters["x_read_and_sum"] = build_s / sum_s;
}
BENCHMARK(BM_ResultShapeOnly)->Unit(benchmark::kMillisecond);

void BM_PeakMemory(benchmark::State& state) {
    const Session& s = session();
    double peak_mb = 0, result_mb = 0;
    for (auto _ : state) {
        g_counting.store(true);
        const std::int64_t before = g_heap_now.load();
        g_heap_peak.store(before);
        {
            auto r = velmora::xrk_parser::parse_xrk(s.xrk, kNow);
            peak_mb = static_cast<double>(g_heap_peak.load() - before) / 1e6;
            result_mb = static_cast<double>(g_heap_now.load() - before) / 1e6;
            benchmark::DoNotOptimize(r);
        }
        g_counting.store(false);
    }
    // Decoded sample data as one (time, value) pair of doubles per sample: the measure the bound
    // is stated in, however many series share one list of times.
    const double samples_mb = static_cast<double>(s.samples) * 16.0 / 1e6;
    state.counters["samples"] = static_cast<double>(s.samples);
    state.counters["samples_MB"] = samples_mb;
    state.counters["peak_MB"] = peak_mb;
    state.counters["result_MB"] = result_mb;
    state.counters["peak_x_samples"] = peak_mb / samples_mb;
    state.counters["peak_x_result"] = peak_mb / result_mb;
}
BENCHMARK(BM_PeakMemory)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

void* operator new(std::size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    note_alloc(p);
    return p;
}
void* operator new[](std::size_t n) { return ::operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    void* p = std::malloc(n ? n : 1);
    note_alloc(p);
    return p;
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return ::operator new(n, t); }
void operator delete(void* p) noexcept {
    note_free(p);
    std::free(p);
}
void operator delete[](void* p) noexcept { ::operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { ::operator delete(p); }

// The parse runs on the heap the program gives it.
int main(int argc, char** argv) {
    velmora::process_heap::prefer_huge_pages(argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
