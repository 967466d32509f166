// A journal push of 10,000 waiting edits (100 sessions, 100 label edits each) to the fake
// cloud on loopback: batches of 200 built, sent, answered and acknowledged. Reports edits per
// second.
#include <benchmark/benchmark.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "program/library_store.hpp"
#include "http/http_client.hpp"
#include "library/edits/edits.hpp"
#include "library/store/library.hpp"
#include "support/fake_cloud.hpp"
#include "support/fresh_library.hpp"
#include "support/journal_builder.hpp"
#include "support/temp_dir.hpp"
#include "support/fake_journal.hpp"
#include "sync/change_feed.hpp"
#include "sync/journal_push.hpp"

namespace {

using namespace velmora;

constexpr int kSessions = 100;
constexpr int kEditsPerSession = 100;

// Gets the bearer token through a real login request. There is no error path of its own: `value()`
// and `std::get` throw when the client cannot be made or no HTTP answer came, and the conversion
// to a string throws when the answer holds no token.
std::string sign_in(velmora::testing::FakeCloud& fake) {
    auto http = http::HttpClient::make({std::chrono::seconds(2), std::chrono::seconds(5)}).value();
    const auto outcome = http.perform({"POST", fake.base_url() + "/auth/login", {},
                                       nlohmann::json{{"email", "rider@example.com"}, {"password", "pw"}}.dump(), {}, {}});
    return nlohmann::json::parse(std::get<http::HttpAnswer>(outcome).body)["access_token"];
}

void BM_JournalPush10kEdits(benchmark::State& state) {
    velmora::testing::FakeCloud fake;
    fake.add_account({"rider@example.com", "pw", "u-1", "Rider", false, std::nullopt});
    const std::string token = sign_in(fake);
    std::uint64_t pushed = 0;
    int round = 0;  // each round's sessions are new to the cloud
    for (auto _ : state) {
        ++round;
        state.PauseTiming();
        // Declared before `lib`, so the library is destroyed first and the directory that holds
        // its file after it.
        velmora::testing::TempDir dir;
        app::AppLibrary lib(program::box_library(test_support::fresh_library(dir.path() / "library.sqlite")));
        const auto client = sync::cloud_client(fake.base_url(), token, std::string("u-1"), std::chrono::seconds(2),
                                               std::chrono::seconds(60));
        std::vector<std::string> ids;
        {
            // The inner block gives the library lock back before the pull below, which is handed
            // `lib` itself.
            auto guard = lib.lock();
            auto& conn = (**guard)->connection();
            // The scope has the same base URL and user id as `client`.
            test_support::sign_in(conn, library::journal::Scope{fake.base_url(), "u-1"});
            for (int s = 0; s < kSessions; ++s) {
                const std::string cloud_id = fmt::format("c{}-{}", round, s);
                ids.push_back(test_support::insert_session(conn, test_support::SessionRow{}.cloud(cloud_id)));
                fake.journal().seed("u-1", "session", cloud_id, "label", "From the web");
            }
        }
        // The sessions' cloud values are here, as after any earlier pass: each edit's base names
        // the revision it was made on.
        (void)sync_journal::pull_changes_offered({}, lib, client, [] { return true; });
        {
            auto guard = lib.lock();
            auto& conn = (**guard)->connection();
            (void)conn.execute_batch("BEGIN");
            // Declared outside both loops, so the stamps keep rising across sessions: the first
            // edit gets 1'714'557'600'010 and the 10,000th 1'714'557'700'000.
            std::int64_t wall = 1'714'557'600'000;
            for (const auto& id : ids) {
                // Each session's label runs from L0 to L99, so no edit repeats the value before
                // it.
                for (int e = 0; e < kEditsPerSession; ++e)
                    (void)library::edits::record_edit(conn, id, "label", fmt::format("L{}", e),
                                                      {wall += 10, std::nullopt, std::nullopt, std::nullopt});
            }
            (void)conn.execute_batch("COMMIT");
        }
        // Drops the requests of the sign-in and the pull, so that the count after the loop sees
        // only the push.
        fake.clear_requests();
        state.ResumeTiming();
        const auto report = sync_journal::push_journal(lib, client, [] { return true; });
        benchmark::DoNotOptimize(report);
        pushed += report.edits_applied;
        // A push that left edits behind would finish sooner and report a flattering rate, so
        // anything but all 10,000 applied ends the run.
        if (report.edits_applied != kSessions * kEditsPerSession) {

            state.SkipWithError(fmt::format("{} of {} edits applied ({} lost, {} refused, error {})", report.edits_applied,
                                            kSessions * kEditsPerSession, report.edits_lost, report.edits_refused,
                                            report.error.value_or("none"))
                                    .c_str());
            // `SkipWithError` does not leave the loop by itself.
            break;
        }
    }
    std::size_t reads = 0;  // of the last push
    for (const auto& r : fake.requests()) reads += r.path.starts_with("/sync/versions/") ? 1 : 0;
    state.counters["versions_reads"] = static_cast<double>(reads);
    // The rate divides the edits of all rounds by the timed seconds, which leave out the paused
    // setup: 30,000 edits in 6 s would give 5,000.
    state.counters["edits_per_second"] = benchmark::Counter(static_cast<double>(pushed), benchmark::Counter::kIsRate);
}
// Real time, because a push also waits for answers over loopback, which the CPU time of this
// thread would not show.
BENCHMARK(BM_JournalPush10kEdits)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
