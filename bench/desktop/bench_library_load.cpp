// The local API under load, through the program's own request path: the "api" scheme as the
// program builds it over its shared state (the request handler, its lane for whole-library
// reads, the blocking path and the library lock), on the program's own runtime (a worker per
// hardware thread, eight blocking threads), without the window. `clients` threads each ask in
// turn, on a library of `sessions` sessions (10 laps each).
// - BM_ListAndTwoDetails: the first page of the session list and the details of two sessions.
// - BM_MixWithLabelWrites: of every ten requests, one writes a session's label, three read
//   the list's first page and six a session's details (target: p99 under 500 ms and at least
//   400 requests/s at 50 clients over 10k sessions).
// Each request is timed from the moment it is handed over to the moment its answer arrives;
// the counters give the p50 and p99 by kind and of all, the requests a second, and, for
// comparison, one list alone on the idle library. The load runs for VELMORA_LOAD_SECONDS
// seconds (10 when unset).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "program/library_store.hpp"
#include "program/local_schemes.hpp"
#include "app/program_runtime.hpp"
#include "app/shared_values.hpp"
#include "library/store/library.hpp"
#include "media/media_roots.hpp"
#include "platform/system_clock.hpp"
#include "seam/runtime.hpp"
#include "support/library_builder.hpp"
#include "support/session_rows.hpp"

namespace {

namespace test_support = velmora::test_support;
namespace seam = velmora::seam;
namespace app = velmora::app;
namespace program = velmora::program;
using velmora::library::Library;
using Clock = std::chrono::steady_clock;

// A fresh library per run: the label writes change the one they run on.
struct LoadLibrary {
    test_support::TempDir dir;
    std::shared_ptr<app::AppLibrary> library;
    std::vector<std::string> ids;

    explicit LoadLibrary(std::size_t sessions) {
        Library lib = test_support::open_library(dir / "load.sqlite");
        test_support::insert_list_library(lib.connection(), sessions, 10);
        auto rows = lib.connection().query_rows<std::string>("SELECT id FROM sessions ORDER BY rowid");
        if (!rows) throw std::runtime_error(rows.error().text());
        for (auto& [id] : *rows) ids.push_back(std::move(id));
        library = std::make_shared<app::AppLibrary>(program::box_library(std::move(lib)));
    }
};

// The "api" scheme over the program's shared state and runtime, as `run` builds them.
class ProgramPath {
public:
    explicit ProgramPath(std::shared_ptr<app::AppLibrary> library) : wait_clock_(system_clock_) {
        shared_->roots.set(std::make_shared<velmora::media::MediaRoots>());
        shared_->lib.set(std::move(library));
        schemes_ = program::make_local_schemes(shared_, *runtime_, wait_clock_, "velmora://localhost");
    }
    ~ProgramPath() { runtime_.reset(); }  // joins the pools before the state they use goes

    // The time to the answer, in ms; throws on an answer other than 200.
    double ask(const std::string& method, const std::string& uri, const std::string& body = {}) {
        // The URIs here hold no query and nothing to decode: the path is the rest after the host.
        velmora::platform::SchemeRequest request{method, uri, uri.substr(std::string_view("api://localhost").size()), {},
                                                 std::vector<std::uint8_t>(body.begin(), body.end())};
        if (!body.empty()) request.headers["Content-Type"] = "application/json";
        auto answer = std::make_shared<std::promise<int>>();
        auto future = answer->get_future();
        const auto t0 = Clock::now();
        schemes_.api->handle(std::move(request),
                             [answer](velmora::platform::SchemeResponse r) { answer->set_value(r.status); });
        const int status = future.get();
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        if (status != 200) throw std::runtime_error("status " + std::to_string(status) + " for " + method + " " + uri);
        return ms;
    }

private:
    velmora::platform::SystemClock system_clock_;
    velmora::seam::PlatformWaitClock wait_clock_;
    std::shared_ptr<app::SharedValues> shared_ = std::make_shared<app::SharedValues>();
    std::shared_ptr<app::AsioRuntime> runtime_ = app::program_runtime();
    program::LocalSchemes schemes_;
};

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

enum Kind { List, Detail, Label };

// Runs `clients` threads for the load's seconds, each asking `next(client, k)` for its k-th
// request, and sets the counters.
void run_load(benchmark::State& state, ProgramPath& path, std::size_t clients,
              const std::function<std::pair<Kind, std::function<double()>>(std::size_t, std::size_t)>& next) {
    std::vector<double> alone;
    for (int i = 0; i < 5; ++i) alone.push_back(path.ask("GET", "api://localhost/api/v1/sessions"));
    std::mutex merge;
    std::vector<double> by_kind[3];
    std::atomic<bool> stop{false};
    std::atomic<bool> failed{false};
    std::string failure;
    std::vector<std::thread> threads;
    for (std::size_t c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            std::vector<double> own[3];
            try {
                for (std::size_t k = 0; !stop.load(); ++k) {
                    auto [kind, ask] = next(c, k);
                    own[kind].push_back(ask());
                }
            } catch (const std::exception& e) {
                failed = true;
                std::lock_guard lock(merge);
                if (failure.empty()) failure = e.what();
            }
            std::lock_guard lock(merge);
            for (int i = 0; i < 3; ++i) by_kind[i].insert(by_kind[i].end(), own[i].begin(), own[i].end());
        });
    }
    const double seconds = load_seconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& t : threads) t.join();
    if (failed) {
        state.SkipWithError(failure.c_str());
        return;
    }
    state.counters["list_alone_ms"] = percentile(alone, 0.5);
    const char* names[3] = {"list", "detail", "label"};
    std::vector<double> all;
    for (int i = 0; i < 3; ++i) {
        if (by_kind[i].empty()) continue;
        state.counters[std::string(names[i]) + "_p50_ms"] = percentile(by_kind[i], 0.50);
        state.counters[std::string(names[i]) + "_p99_ms"] = percentile(by_kind[i], 0.99);
        all.insert(all.end(), by_kind[i].begin(), by_kind[i].end());
    }
    state.counters["all_p50_ms"] = percentile(all, 0.50);
    state.counters["all_p99_ms"] = percentile(all, 0.99);
    state.counters["requests_per_s"] = static_cast<double>(all.size()) / seconds;
    state.counters["lists_per_s"] = static_cast<double>(by_kind[List].size()) / seconds;
}

void BM_ListAndTwoDetails(benchmark::State& state) {
    const auto clients = static_cast<std::size_t>(state.range(0));
    LoadLibrary library(static_cast<std::size_t>(state.range(1)));
    ProgramPath path(library.library);
    const auto& ids = library.ids;
    for (auto _ : state) {
        run_load(state, path, clients, [&](std::size_t c, std::size_t k) -> std::pair<Kind, std::function<double()>> {
            if (k % 3 == 0) return {List, [&] { return path.ask("GET", "api://localhost/api/v1/sessions"); }};
            const std::string& id = ids[(c * 7919 + k) % ids.size()];
            return {Detail, [&] { return path.ask("GET", "api://localhost/api/v1/sessions/" + id); }};
        });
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

void BM_MixWithLabelWrites(benchmark::State& state) {
    const auto clients = static_cast<std::size_t>(state.range(0));
    LoadLibrary library(static_cast<std::size_t>(state.range(1)));
    ProgramPath path(library.library);
    const auto& ids = library.ids;
    for (auto _ : state) {
        run_load(state, path, clients, [&](std::size_t c, std::size_t k) -> std::pair<Kind, std::function<double()>> {
            // The kinds in a fixed order of ten, begun at a different place by each client, so
            // that the clients do not all write at once.
            const std::size_t slot = (c + k) % 10;
            const std::string& id = ids[(c * 7919 + k * 31) % ids.size()];
            if (slot == 0)
                return {Label, [&, label = "Load " + std::to_string(c) + "." + std::to_string(k)] {
                            return path.ask("PATCH", "api://localhost/api/v1/sessions/" + id + "/label",
                                            "{\"label\":\"" + label + "\"}");
                        }};
            if (slot % 3 == 1) return {List, [&] { return path.ask("GET", "api://localhost/api/v1/sessions"); }};
            return {Detail, [&] { return path.ask("GET", "api://localhost/api/v1/sessions/" + id); }};
        });
    }
}
BENCHMARK(BM_MixWithLabelWrites)
    ->ArgNames({"clients", "sessions"})
    ->Args({50, 10000})
    ->Args({1, 10000})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
