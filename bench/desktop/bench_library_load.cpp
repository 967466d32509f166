// The local API under load: `clients` threads, each asking in turn for the first page of the
// session list and the details of two sessions, through the same request handler, blocking
// pool (8 threads, as the application has) and library lock as the application, on a
// library of `sessions` sessions (10 laps each). Each request is timed from the moment it is
// handed over to the moment its answer arrives; the counters give the p50 and p99 of the
// lists and of the details, and, for comparison, one list alone on the idle library. The load
// runs for VELMORA_LOAD_SECONDS seconds (10 when unset).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/runtime.hpp"
#include "base/poisonable.hpp"
#include "library/store/library.hpp"
#include "platform/system_clock.hpp"
#include "seam/dispatch.hpp"
#include "seam/frame.hpp"
#include "seam/runtime.hpp"
#include "support/library_builder.hpp"
#include "support/session_rows.hpp"

namespace {

namespace test_support = velmora::test_support;
namespace seam = velmora::seam;
using velmora::library::Library;
using Clock = std::chrono::steady_clock;

using SharedLibrary = std::shared_ptr<velmora::Poisonable<Library>>;

SharedLibrary library_of(std::size_t sessions) {
    static test_support::TempDir dir;
    static std::map<std::size_t, SharedLibrary> libraries;
    auto it = libraries.find(sessions);
    if (it == libraries.end()) {
        Library lib = test_support::open_library(dir / ("load-" + std::to_string(sessions) + ".sqlite"));
        test_support::insert_list_library(lib.connection(), sessions, 10);
        it = libraries.emplace(sessions, std::make_shared<velmora::Poisonable<Library>>(std::move(lib))).first;
    }
    return it->second;
}

std::vector<std::string> session_ids(const SharedLibrary& library) {
    auto guard = library->lock();
    auto rows = (**guard).connection().query_rows<std::string>("SELECT id FROM sessions ORDER BY rowid");
    if (!rows) throw std::runtime_error(rows.error().text());
    std::vector<std::string> ids;
    for (auto& [id] : *rows) ids.push_back(std::move(id));
    return ids;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(at, v.size() - 1)];
}

double load_seconds() {
    if (const char* s = std::getenv("VELMORA_LOAD_SECONDS")) return std::max(1.0, std::atof(s));
    return 10.0;
}

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

void BM_ListAndTwoDetails(benchmark::State& state) {
    const auto clients = static_cast<std::size_t>(state.range(0));
    const auto sessions = static_cast<std::size_t>(state.range(1));
    SharedLibrary library = library_of(sessions);
    const auto ids = session_ids(library);

    velmora::app::AsioRuntime runtime(2, 8);
    velmora::platform::SystemClock system_clock;
    seam::PlatformWaitClock wait_clock(system_clock);
    seam::ApiHandler handler(
        seam::blocking_path<Library>([library] { return library; },
                                     [](Library& lib, const seam::Request& r) { return seam::dispatch(lib, r); },
                                     wait_clock),
        seam::fixed_async_route, runtime);
    const auto ask = [&](const std::string& uri) {
        auto answer = std::make_shared<std::promise<seam::Response>>();
        auto future = answer->get_future();
        const auto t0 = Clock::now();
        handler.handle(seam::request_from("GET", uri, ""), [answer](seam::Response r) { answer->set_value(std::move(r)); });
        const auto response = future.get();
        if (response.status != 200) throw std::runtime_error("status " + std::to_string(response.status) + " for " + uri);
        return ms_since(t0);
    };

    for (auto _ : state) {
        std::vector<double> alone;
        for (int i = 0; i < 5; ++i) alone.push_back(ask("api://localhost/api/v1/sessions"));
        std::mutex merge;
        std::vector<double> lists, details;
        std::atomic<bool> stop{false};
        std::atomic<bool> failed{false};
        std::vector<std::thread> threads;
        for (std::size_t c = 0; c < clients; ++c) {
            threads.emplace_back([&, c] {
                std::vector<double> own_lists, own_details;
                std::size_t k = c * 7919;
                try {
                    while (!stop.load()) {
                        own_lists.push_back(ask("api://localhost/api/v1/sessions"));
                        for (int d = 0; d < 2; ++d)
                            own_details.push_back(ask("api://localhost/api/v1/sessions/" + ids[k++ % ids.size()]));
                    }
                } catch (const std::exception&) {
                    failed = true;
                }
                std::lock_guard lock(merge);
                lists.insert(lists.end(), own_lists.begin(), own_lists.end());
                details.insert(details.end(), own_details.begin(), own_details.end());
            });
        }
        const double seconds = load_seconds();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        stop = true;
        for (auto& t : threads) t.join();
        if (failed) {
            state.SkipWithError("a request failed");
            return;
        }
        state.counters["list_alone_ms"] = percentile(alone, 0.5);
        state.counters["list_p50_ms"] = percentile(lists, 0.50);
        state.counters["list_p99_ms"] = percentile(lists, 0.99);
        state.counters["detail_p50_ms"] = percentile(details, 0.50);
        state.counters["detail_p99_ms"] = percentile(details, 0.99);
        std::vector<double> all = lists;
        all.insert(all.end(), details.begin(), details.end());
        state.counters["all_p99_ms"] = percentile(all, 0.99);
        state.counters["lists_per_s"] = static_cast<double>(lists.size()) / seconds;
    }
}
BENCHMARK(BM_ListAndTwoDetails)
    ->ArgNames({"clients", "sessions"})
    ->Args({50, 10000})
    ->Args({10, 10000})
    ->Args({50, 1000})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
