// A first upload pass over a library of 200 waiting sessions against the fake cloud on
// loopback: every session's file (64 KiB) goes up as a multipart form and its outcome is
// stored. Sessions per second is the pass's rate; "cloud_ms" is the time the fake cloud spent
// answering (from a request read whole to its answer handed back), so the pass, not the
// server, should take the most of "pass_ms".
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "program/library_store.hpp"
#include "auth/cloud_state.hpp"
#include "http/http_client.hpp"
#include "library/store/library.hpp"
#include "support/fake_cloud.hpp"
#include "support/library_builder.hpp"
#include "support/session_rows.hpp"
#include "sync/cloud_client.hpp"
#include "sync/upload_pass.hpp"

namespace {

namespace test_support = velmora::test_support;
using namespace velmora;

// Must stay at 1000 or below: session ids are built as round * 1000 + i, so a larger count would
// run into the next round's ids.
constexpr std::size_t kSessions = 200;
constexpr std::size_t kFileBytes = 64 * 1024;

// Signs in over HTTP as the pass's user, so the account must already be on the fake. It throws
// both when no HTTP answer came back and when the status is not 200, which ends the run before
// anything is measured.
std::string token_of(testing::FakeCloud& fake) {
    auto http = http::HttpClient::make({std::chrono::seconds(2), std::chrono::seconds(5)}).value();
    const auto outcome =
        http.perform({"POST", fake.base_url() + "/auth/login", {},
                      nlohmann::json{{"email", "rider@example.com"}, {"password", "pw"}}.dump(), {}, {}});
    const auto* answer = std::get_if<http::HttpAnswer>(&outcome);
    if (!answer || answer->status != 200) throw std::runtime_error("the fake cloud refused the sign-in");
    return nlohmann::json::parse(answer->body)["access_token"].get<std::string>();
}

void BM_FirstUploadPass(benchmark::State& state) {
    test_support::TempDir dir;
    std::filesystem::create_directories(dir / "sessions");
    double pass_ms = 0;
    double cloud_ms = 0;
    std::size_t round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ++round;
        // A new database each round, so the sessions of an earlier round, already uploaded, are
        // not in the library and each pass is a first one.
        const auto db = dir / ("library-" + std::to_string(round) + ".sqlite");
        auto lib = std::make_shared<app::AppLibrary>(program::box_library(test_support::open_library(db)));
        testing::FakeCloud fake;
        fake.add_account({"rider@example.com", "pw", "u-1", "Rider", false, std::nullopt});
        const std::string token = token_of(fake);
        {
            // The guard lives only in this block, so the lock is released before the pass is
            // handed the library.
            auto guard = lib->lock();
            auto& conn = (**guard)->connection();
            // One transaction around the inserts, so the setup does not pay for a commit per
            // session.
            test_support::run(conn, "BEGIN");
            for (std::size_t i = 0; i < kSessions; ++i) {
                // Round 1 gives 1000 to 1199 and round 2 gives 2000 to 2199, so files in the
                // shared sessions folder are never overwritten by a later round.
                const std::string id = test_support::numbered_id(round * 1000 + i);
                const auto file = dir / "sessions" / (id + ".xrk");
                std::string bytes(kFileBytes, static_cast<char>('a' + i % 26));
                // Sessions 0 and 26 are both filled with 'a', and only the id tells them apart. It
                // replaces as many bytes as it has, so the size stays at 64 KiB.
                bytes.replace(0, id.size(), id);  // every file differs
                // The temporary stream closes at the end of the statement, so the file is complete
                // before its row is inserted.
                std::ofstream(file, std::ios::binary) << bytes;
                test_support::insert_session(conn, id, {{"file_path", file.string()}, {"original_filename", id + ".xrk"}});
            }
            test_support::run(conn, "COMMIT");
        }
        const auto client = sync::cloud_client(fake.base_url(), token, std::string("u-1"), std::chrono::seconds(10),
                                               std::chrono::seconds(600));
        // Read after the sign-in, so the time spent answering the login stays out of cloud_ms.
        const auto busy_before = fake.busy_time();
        state.ResumeTiming();

        const auto started = std::chrono::steady_clock::now();
        const auto report = sync::upload_pending(*lib, client, [] { return true; }, sync::UploadStages{});
        const auto spent = std::chrono::steady_clock::now() - started;

        state.PauseTiming();
        // The report's size alone only shows that each session has an outcome; the fake's own
        // count shows that the files arrived.
        if (report.results.size() != kSessions || fake.uploaded_count() != kSessions)
            throw std::runtime_error("not every session was uploaded");
        pass_ms += std::chrono::duration<double, std::milli>(spent).count();
        cloud_ms += std::chrono::duration<double, std::milli>(fake.busy_time() - busy_before).count();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kSessions));
    state.counters["pass_ms"] = benchmark::Counter(pass_ms / static_cast<double>(state.iterations()));
    state.counters["cloud_ms"] = benchmark::Counter(cloud_ms / static_cast<double>(state.iterations()));
}
// Wall time, because a pass that waits on the network uses little CPU time while it waits.
BENCHMARK(BM_FirstUploadPass)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
