// The tracks pass against the fake cloud on 127.0.0.1: an account of 300 own tracks, each
// with a 5,000-point footprint, read into an empty library, and the same pass repeated with
// nothing changed. Besides the time, each run reports the peak resident memory of the
// process during the pass and how far it rose above what was resident when the pass began;
// the fake cloud serves from a child process, so neither counts its memory.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "program/library_store.hpp"
#include "auth/cloud_state.hpp"
#include "http/http_client.hpp"
#include "library/store/library.hpp"
#include "support/fake_cloud.hpp"
#include "support/fresh_library.hpp"
#include "support/temp_dir.hpp"
#include "sync/cloud_client.hpp"
#include "sync/sync_tracks.hpp"

namespace {

using nlohmann::json;
using velmora::testing::FakeAnswer;
using velmora::testing::RecordedRequest;
namespace vs = velmora::sync_tracks;

// Also the figure each pass is checked against, so a track that wasn't read can't pass as a faster
// run.
constexpr std::size_t kTracks = 300;
constexpr std::size_t kPoints = 5000;

// Pads the number to twelve digits, so each id has the shape of a UUID and the same length: 7
// gives 5eed0000-0000-4000-8000-000000000007.
std::string track_id(std::size_t i) { return fmt::format("5eed0000-0000-4000-8000-{:012d}", i); }

// Writes the info answer for one track, with a footprint of 5,000 points on an ellipse round
// (lat0, 7.0). Point 0 lies at longitude 7.0032 and point 1250, a quarter of the way round, at
// latitude lat0 + 0.0021. The centres are 0.01 degrees apart and each ellipse is 0.0042 high, so
// no two tracks overlap.
std::string info_body(std::size_t i) {
    json points = json::array();
    const double lat0 = 40.0 + 0.01 * static_cast<double>(i);
    for (std::size_t p = 0; p < kPoints; ++p) {
        const double a = 2 * M_PI * static_cast<double>(p) / static_cast<double>(kPoints);
        points.push_back({lat0 + 0.0021 * std::sin(a), 7.0 + 0.0032 * std::cos(a)});
    }
    json track = {{"name", fmt::format("Track {}", i)},
                  {"lat", lat0},
                  {"lon", 7.0},
                  {"start_finish_lat", lat0},
                  {"start_finish_lon", 7.0},
                  {"start_finish_heading_deg", 90.0},
                  {"start_finish_width_m", 12.0},
                  {"footprint",
                   {{"state", "seeded"}, {"points", points}, {"lap_m", 1400.0}, {"radius_m", 10.0}, {"sessions", 9}}}};
    return json{{"track", track}}.dump();
}

// Finds the line that starts with the key and reads its number. The kernel gives these sizes in
// kB, so 204800 becomes 200; stod skips the blanks before the number and stops at the unit.
// Returns 0 if no line has the key.
double status_mb(std::string_view key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(key)) return std::stod(line.substr(key.size())) / 1024.0;
    return 0.0;
}
// Resident peak of the process since the last reset, and what is resident now.
double peak_mb() { return status_mb("VmHWM:"); }
double resident_mb() { return status_mb("VmRSS:"); }
// Writing 5 to clear_refs makes Linux set the peak back to what is resident now. Without it VmHWM
// would still hold the highest point of earlier work. The temporary stream closes at the end of
// the statement, which flushes the write.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The fake cloud runs in a child process of its own, so the memory figures are the pass's.
struct Account {
    pid_t server = -1;
    velmora::auth::CloudSession session;

    // The child's whole life: it sets up the fake cloud, sends its port through the pipe and never
    // returns. The first call asks the kernel to kill the child if its parent dies first, so no
    // server is left running.
    static void serve(int port_out) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Never deleted, since the process ends only by a signal or by _exit.
        auto* fake = new velmora::testing::FakeCloud(velmora::testing::FakeCloud::Connections::kept_open);
        fake->add_account({"rider@example.com", "pw", "u-1", "Rider", false, std::nullopt});
        json mine = json::array();
        // Shared with the route's callback, which keeps the bodies alive for as long as it exists.
        auto bodies = std::make_shared<std::map<std::string, std::string>>();
        for (std::size_t i = 0; i < kTracks; ++i) {
            mine.push_back({{"id", track_id(i)}, {"name", ""}});
            (*bodies)[track_id(i)] = info_body(i);
        }
        velmora::testing::FakeReference ref;
        ref.tracks_mine = mine;
        fake->set_reference(ref);
        // Served from text made once, so the time is the pass's, not the fake's writing.
        fake->route("GET", "/tracks/:id/info", [bodies](const RecordedRequest& r) {
            // Cuts the id out of the path: 8 characters for "/tracks/" in front and 5 for "/info"
            // behind. A path of 49 characters leaves the 36 of the id.
            const std::string id = r.path.substr(8, r.path.size() - 8 - 5);
            const auto it = bodies->find(id);
            if (it == bodies->end()) return FakeAnswer::json(404, json::object());
            return FakeAnswer{200, it->second, "application/json", {}};
        });
        // The other three routes give the smallest valid answers, so the footprints make up nearly
        // all of the data.
        auto empty = [](const RecordedRequest&) { return FakeAnswer::json(200, {{"tracks", json::array()}}); };
        fake->route("GET", "/tracks/:id/neighbours", empty);
        fake->route("GET", "/tracks/:id/corners",
                    [](const RecordedRequest&) { return FakeAnswer{200, "[]", "application/json", {}}; });
        fake->route("GET", "/tracks/:id/sectors",
                    [](const RecordedRequest&) { return FakeAnswer{200, "null", "application/json", {}}; });
        const int port = fake->port();
        // The port goes out only after all the routes are set, so the parent can't send a request
        // to a half-prepared server. _exit skips the exit handlers and buffers copied from the
        // parent.
        if (::write(port_out, &port, sizeof port) != sizeof port) ::_exit(1);
        // Requests are answered on other threads, so this one only has to keep the process alive.
        // pause returns after a handled signal, hence the loop.
        for (;;) ::pause();
    }

    // Starts the server process, waits for its port and logs in, so an Account that has been built
    // holds a session ready for use.
    Account() {
        int fds[2];
        // The pipe must exist before the fork for both processes to have it, and each closes the
        // end it doesn't use. With the parent's write end closed, a child that dies early makes
        // the read below return 0 instead of waiting for ever.
        if (::pipe(fds) != 0) throw std::runtime_error("no pipe");
        server = ::fork();
        if (server == 0) {
            ::close(fds[0]);
            // Doesn't return, so the child never goes on to run the benchmarks itself.
            serve(fds[1]);
        }
        ::close(fds[1]);
        int port = 0;
        // Blocks until the child has written its port, which makes it the signal that the server
        // is ready as well.
        if (::read(fds[0], &port, sizeof port) != sizeof port) throw std::runtime_error("the fake cloud did not start");
        ::close(fds[0]);
        const std::string base = fmt::format("http://127.0.0.1:{}/api/v1", port);
        auto http = velmora::http::HttpClient::make({}).value();
        const auto outcome = http.perform({"POST", base + "/auth/login", {},
                                           json{{"email", "rider@example.com"}, {"password", "pw"}}.dump(), {}, {}});
        // std::get throws if the outcome is not an answer, for instance when the connection
        // failed.
        const auto login = json::parse(std::get<velmora::http::HttpAnswer>(outcome).body);
        session = {base, "rider@example.com", "Rider", "u-1", login["access_token"], std::nullopt};
    }
    ~Account() {
        ::kill(server, SIGKILL);
        ::waitpid(server, nullptr, 0);
    }
};

// Made on first use and kept until the program ends, so all the benchmarks share one server and
// one login, and the destructor then stops and reaps the child.
Account& account() {
    static Account a;
    return a;
}

// One empty library and a signed-in cloud state. A new Run therefore means a first pass, and a
// second pass on the same Run finds the tracks already there.
struct Run {
    velmora::testing::TempDir dir;
    std::shared_ptr<velmora::app::AppLibrary> lib = std::make_shared<velmora::app::AppLibrary>(
        velmora::program::box_library(velmora::test_support::fresh_library(dir.path() / "library.sqlite")));
    velmora::auth::CloudState cloud{velmora::auth::CloudStateInner{}};

    explicit Run(const velmora::auth::CloudSession& session) { cloud.set_signed_in_with(session, false); }

    // Makes a client, runs one pass and checks that all 300 tracks were fetched and none skipped.
    // The check holds for a repeated pass as well, so there too each track must count as fetched.
    void pass(benchmark::State& state, const velmora::auth::CloudSession& session) {
        const auto client = velmora::sync::cloud_client(session.base_url, session.token, session.user_id,
                                                        velmora::sync::kPassConnect, velmora::sync::kPassTotal);
        auto outcome = vs::tracks_down(*lib, client, cloud, session);
        if (!outcome) throw std::runtime_error(outcome.error());
        if (outcome->fetched != kTracks || outcome->skipped != 0) state.SkipWithError("not every track was read");
    }
};

void BM_TracksFirstPass(benchmark::State& state) {
    auto& a = account();
    double peak = 0.0;
    double growth = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        // On the heap so that it can be destroyed further down while the clock is paused; opening
        // and removing the library then stay out of the time.
        auto run = std::make_unique<Run>(a.session);
        // Comes after the library is open and just before the starting figure is read, so that
        // peak and start describe the same moment and the growth is the pass's own.
        reset_peak();
        const double before = resident_mb();
        state.ResumeTiming();
        run->pass(state, a.session);
        state.PauseTiming();
        peak = std::max(peak, peak_mb());
        // Keeps the largest growth of the three passes. If 60 MB were resident before a pass and
        // its peak was 145 MB, the growth is 85 MB.
        growth = std::max(growth, peak_mb() - before);
        run.reset();
        state.ResumeTiming();
    }
    state.counters["peak_rss_mb"] = peak;
    state.counters["pass_growth_mb"] = growth;
    state.counters["tracks"] = static_cast<double>(kTracks);
}
BENCHMARK(BM_TracksFirstPass)->Unit(benchmark::kMillisecond)->Iterations(3);

// The reading half alone, for where the time and the memory go.
void BM_TracksReadOnly(benchmark::State& state) {
    auto& a = account();
    Run run(a.session);
    const auto client = velmora::sync::cloud_client(a.session.base_url, a.session.token, a.session.user_id,
                                                    velmora::sync::kPassConnect, velmora::sync::kPassTotal);
    // Built from the same address and user as the client, so the library is read for the account
    // whose tracks are fetched.
    const auto scope = velmora::library::journal::Scope::make(a.session.base_url, a.session.user_id);
    reset_peak();
    const double before = resident_mb();
    for (auto _ : state) {
        auto read = vs::read_tracks(scope, *run.lib, [] { return true; }, client);
        if (!read) throw std::runtime_error(read.error());
        benchmark::DoNotOptimize(read->tracks.size());
    }
    state.counters["pass_growth_mb"] = peak_mb() - before;
}
BENCHMARK(BM_TracksReadOnly)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_TracksRepeatedPass(benchmark::State& state) {
    auto& a = account();
    Run run(a.session);
    // This pass fills the library and isn't timed. The peak is reset only after it, or its memory
    // would be counted as that of the repeated passes.
    run.pass(state, a.session);
    reset_peak();
    const double before = resident_mb();
    for (auto _ : state) run.pass(state, a.session);
    state.counters["peak_rss_mb"] = peak_mb();
    // The peak is not reset between the repeats, so this is the growth over all three together,
    // and memory that one pass kept would show up here.
    state.counters["pass_growth_mb"] = peak_mb() - before;
}
BENCHMARK(BM_TracksRepeatedPass)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
