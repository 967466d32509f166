// The local API refusing a body nested 5,000,000 objects deep (30 MB of text) or 5,000,000
// arrays deep (10 MB), as a page could send it, through the dispatch of a library on disk:
// the label route and the general session patch. Reported: the peak resident memory above
// the start, with the text already held (`peak_rss_above_start_mb`, target below 64), and the
// time beside the same route given a flat body of the same size in the same run
// (`time_ratio_to_flat`).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "library/store/library.hpp"
#include "peak_memory.hpp"
#include "seam/dispatch.hpp"
#include "support/library_builder.hpp"
#include "support/session_rows.hpp"

namespace {

namespace test_support = velmora::test_support;
using bench_memory::reset_peak;
using bench_memory::status_kb;

constexpr std::size_t kLevels = 5'000'000;

velmora::library::Library& library() {
    static test_support::TempDir dir;
    static velmora::library::Library lib = [] {
        auto l = test_support::open_library(dir / "library.sqlite");
        test_support::insert_session(l.connection(), test_support::numbered_id(1));
        return l;
    }();
    return lib;
}

// `{"label":"Heat 1","deep":` and then the levels: objects of one member, or arrays.
std::string deep_body(bool objects) {
    std::string text = R"({"label":"Heat 1","deep":)";
    text.reserve(text.size() + kLevels * (objects ? 6 : 2) + 2);
    for (std::size_t i = 0; i < kLevels; ++i) text += objects ? "{\"a\":" : "[";
    text += '1';
    for (std::size_t i = 0; i < kLevels; ++i) text += objects ? '}' : ']';
    text += '}';
    return text;
}

// As long, one level deep.
std::string flat_body(std::size_t size) {
    const std::string head = R"({"label":"Heat 1","deep":")";
    return head + std::string(size - head.size() - 2, 'x') + "\"}";
}

double seconds_to_answer(const std::string& path, const std::string& body, std::uint16_t& status) {
    const auto t0 = std::chrono::steady_clock::now();
    const auto reply = velmora::seam::dispatch(library(), velmora::seam::request_from("PATCH", path, body));
    status = reply.status;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// range(0): 1 for the label route, 0 for the general patch; range(1): 1 for objects, 0 for arrays.
void BM_RefuseDeepBody(benchmark::State& st) {
    const std::string session = "/api/v1/sessions/" + test_support::numbered_id(1);
    const std::string path = st.range(0) ? session + "/label" : session;
    const std::string deep = deep_body(st.range(1) != 0);
    const std::string flat = flat_body(deep.size());
    double deep_s = 0;
    double flat_s = 0;
    std::int64_t peak_above_kb = 0;
    for (auto _ : st) {
        std::uint16_t status = 0;
        flat_s += seconds_to_answer(path, flat, status);
        const std::int64_t start_kb = status_kb("VmRSS:");
        reset_peak();
        deep_s += seconds_to_answer(path, deep, status);
        peak_above_kb = std::max(peak_above_kb, status_kb("VmHWM:") - start_kb);
        if (status != 400) st.SkipWithError("the deep body was not refused");
    }
    st.counters["peak_rss_above_start_mb"] = static_cast<double>(peak_above_kb) / 1024.0;
    st.counters["time_ratio_to_flat"] = deep_s / flat_s;
    st.SetLabel(std::string(st.range(0) ? "label" : "patch") + (st.range(1) ? ", objects" : ", arrays"));
}
BENCHMARK(BM_RefuseDeepBody)->ArgsProduct({{1, 0}, {1, 0}})->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
