// The periodic sync task: when each pass runs, in which order, and what the task keeps
// between ticks (the counter, the account last read, the two back-offs).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "account/display_formats.hpp"
#include "account/language.hpp"
#include "program/library_store.hpp"
#include "auth/auth.hpp"
#include "library/store/library.hpp"
#include "support/fakes.hpp"
#include "support/fresh_library.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "sync/pass_fakes.hpp"
#include "sync/pass_run.hpp"
#include "sync_timer/sync_task.hpp"

namespace velmora::sync_timer {
namespace {

using namespace std::chrono_literals;
using velmora::testing::FakeEvents;
using velmora::testing::FakePasses;

// Time that moves only when the task sleeps or a pass says so.
struct FakeTicks final : TickClock {
    TimePoint start{};
    TimePoint t{};
    std::vector<std::chrono::seconds> sleeps;  // since the start
    TimePoint now() override { return t; }
    void sleep_until(TimePoint due) override {
        sleeps.push_back(std::chrono::duration_cast<std::chrono::seconds>(due - start));
        if (due > t) t = due;
    }
    std::chrono::seconds elapsed() const { return std::chrono::duration_cast<std::chrono::seconds>(t - start); }
};

auth::CloudSession session_of(std::string user_id) {
    return {"https://cloud.example/api/v1", user_id + "@example.com", "Rider", user_id, "token-" + user_id,
            std::nullopt};
}

struct SyncTaskTest : ::testing::Test {
    velmora::testing::TempDir dir;
    std::shared_ptr<app::AppLibrary> lib = std::make_shared<app::AppLibrary>(
        program::box_library(test_support::fresh_library(dir.path() / "library.sqlite")));
    std::shared_ptr<auth::CloudState> cloud = std::make_shared<auth::CloudState>(auth::CloudStateInner{});
    FakeEvents events;
    FakeTicks ticks;
    std::int64_t reading = 10'000'000;
    FakePasses fakes;
    std::optional<SyncTask> task;

    void SetUp() override {
        language::remember_choice(std::nullopt);
        account::FormatsCopy::process().remember({});
    }
    void start() {
        task.emplace(TaskEnvironment{lib, cloud, events, fakes.passes(), ticks, [this] { return reading; }, {}});
    }
    void tick() {
        task->wait_for_tick();
        task->handle_tick();
    }
    void sign_in(const std::string& user_id = "u-1") { cloud->set_signed_in_with(session_of(user_id), false); }
    std::size_t ended_events() {
        std::size_t n = 0;
        for (const auto& e : events.sent) n += e.event == "sync-pass-ended" ? 1 : 0;
        return n;
    }
    std::optional<std::string> setting(std::string_view key) {
        auto guard = lib->lock();
        return auth::get_setting((**guard)->connection(), key).value();
    }
};

TEST_F(SyncTaskTest, TheFirstTickRunsAtOnceWithEveryPass) {
    sign_in();
    start();
    tick();
    EXPECT_TRUE(ticks.sleeps.empty());
    EXPECT_EQ(fakes.log.take(), (std::vector<std::string>{"maintenance", "tracks", "people", "setup_fields",
                                                          "language read=1 send=1", "record_language", "tires",
                                                          "tires_after", "tires_record", "upload"}));
    EXPECT_EQ(ended_events(), 1u);
    EXPECT_EQ(task->ticks_handled(), 1u);
    // The upload was recorded: the time of the last sync is there.
    EXPECT_TRUE(setting("last_sync_at"));
}

TEST_F(SyncTaskTest, SignedOutOnlyTheMaintenanceRunsAndTheHourlyBlockWaitsForTheCounter) {
    sync_language::LanguagePassOutcome read;
    read.read = true;
    fakes.language_result = read;
    start();
    for (int i = 0; i < 3; ++i) tick();
    EXPECT_EQ(fakes.log.take(), (std::vector<std::string>{"maintenance"}));
    EXPECT_EQ(ended_events(), 0u);
    EXPECT_EQ(ticks.sleeps, (std::vector<std::chrono::seconds>{60s, 120s}));

    sign_in();
    tick();  // three minutes after the start
    EXPECT_EQ(ticks.elapsed(), 180s);
    EXPECT_EQ(fakes.log.take(),
              (std::vector<std::string>{"language read=1 send=1", "record_language", "tires_held", "upload"}));
    EXPECT_EQ(ended_events(), 1u);

    fakes.tires_held = true;
    tick();
    EXPECT_EQ(fakes.log.take(), (std::vector<std::string>{"language read=0 send=1", "record_language", "tires_held",
                                                          "tires", "tires_after", "tires_record", "upload"}));

    while (task->ticks_handled() < 60) tick();
    (void)fakes.log.take();
    tick();  // the 60th handled tick
    const auto calls = fakes.log.take();
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 4),
              (std::vector<std::string>{"maintenance", "tracks", "people", "setup_fields"}));
    EXPECT_EQ(task->ticks_handled(), 61u);
}

TEST_F(SyncTaskTest, ALongTickIsFollowedByOneAtOnceThenTheGridWithoutABurst) {
    sign_in();
    std::vector<std::chrono::seconds> fired;
    fakes.during_upload = [&] {
        fired.push_back(ticks.elapsed());
        if (fired.size() == 1) ticks.t += 150s;  // the first tick overruns two points of the grid
    };
    start();
    for (int i = 0; i < 4; ++i) tick();
    EXPECT_EQ(fired, (std::vector<std::chrono::seconds>{0s, 150s, 180s, 240s}));
    EXPECT_EQ(task->ticks_handled(), 4u);
    EXPECT_EQ(ticks.sleeps, (std::vector<std::chrono::seconds>{180s, 240s}));
}

TEST_F(SyncTaskTest, TheHourlyBlockRunsEverySixtiethHandledTick) {
    sign_in();
    start();
    for (int i = 0; i < 121; ++i) tick();
    std::map<std::string, int> counts;
    for (const auto& c : fakes.log.take()) ++counts[c];
    EXPECT_EQ(counts["maintenance"], 3);
    EXPECT_EQ(counts["tracks"], 3);
    EXPECT_EQ(counts["setup_fields"], 3);
    EXPECT_EQ(counts["upload"], 121);
    EXPECT_EQ(ended_events(), 121u);
}

TEST(TickGrid, KeepsToThePointsBegunByTheFirstTick) {
    TickGrid grid(60s);
    EXPECT_FALSE(grid.next_due());
    const TickClock::TimePoint t0{};
    grid.fired(t0 + 5s);
    EXPECT_EQ(*grid.next_due(), t0 + 65s);
    grid.fired(t0 + 65s);
    EXPECT_EQ(*grid.next_due(), t0 + 125s);
    grid.fired(t0 + 300s);  // late: the next point after it, not the ones missed
    EXPECT_EQ(*grid.next_due(), t0 + 305s);
}

// ---- the formats back-off, as the task keeps it

sync_language::PassResult formats_failed(std::optional<std::chrono::seconds> retry_after = std::nullopt) {
    sync_language::LanguagePassOutcome out;
    out.formats_failed = 1;
    out.retry_after = retry_after;
    return out;
}

struct BackoffCase {
    const char* name;
    std::vector<std::optional<std::int64_t>> retry_after;  // one per failure in a row
    std::vector<std::int64_t> waits_s;
};

class FormatsBackoff : public SyncTaskTest, public ::testing::WithParamInterface<BackoffCase> {};

TEST_P(FormatsBackoff, WaitsAfterFailuresInARow) {
    sign_in();
    start();
    std::vector<std::int64_t> waits;
    for (const auto& retry : GetParam().retry_after) {
        fakes.language_result =
            formats_failed(retry ? std::optional(std::chrono::seconds(*retry)) : std::nullopt);
        tick();
        const auto& memory = task->language_memory();
        ASSERT_TRUE(memory.backoff_on);
        waits.push_back((memory.send_from_ms - reading) / 1000);
        reading = memory.send_from_ms;  // the next tick is due to send
    }
    EXPECT_EQ(waits, GetParam().waits_s);
    for (const auto& c : fakes.log.take()) {
        if (c.starts_with("language")) {
            EXPECT_EQ(c, "language read=1 send=1");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, FormatsBackoff,
    ::testing::Values(
        BackoffCase{"doubling_to_an_hour",
                    {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                     std::nullopt},
                    {60, 120, 240, 480, 960, 1920, 3600, 3600}},
        BackoffCase{"retry_after_capped_at_an_hour", {7200}, {3600}},
        BackoffCase{"retry_after_longer_than_the_first_wait", {500}, {500}},
        BackoffCase{"retry_after_shorter_than_the_wait", {std::nullopt, std::nullopt, 30}, {60, 120, 240}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SyncTaskTest, AFormatsDeadlineFarAheadAfterTheClockWentBackDoesNotHold) {
    sign_in();
    start();
    fakes.language_result = formats_failed();
    tick();  // waits 60 s from here
    (void)fakes.log.take();
    reading -= 2 * 3'600'000;  // the clock went back two hours
    fakes.language_result = sync_language::LanguagePassOutcome{};
    tick();
    EXPECT_EQ(fakes.log.take().at(0), "language read=1 send=1");

    fakes.language_result = formats_failed();
    tick();
    (void)fakes.log.take();
    reading += 30'000;  // half of the wait
    tick();
    EXPECT_EQ(fakes.log.take().at(0), "language read=1 send=0");
}

TEST_F(SyncTaskTest, AnotherAccountResetsBothBackOffsAndIsReadAgain) {
    sign_in("u-1");
    sync_language::LanguagePassOutcome read;
    read.read = true;
    read.formats_failed = 1;
    fakes.language_result = read;
    fakes.tires_after = [](TireBackoff& b, std::int64_t now) {
        b.armed = true;
        b.next_try_ms = now + 600'000;
        b.streak = 3;
    };
    start();
    tick();
    tick();
    EXPECT_TRUE(task->tire_backoff().armed);
    auto calls = fakes.log.take();
    EXPECT_NE(std::ranges::find(calls, "language read=1 send=1"), calls.end());
    // The second tick: the account was read and the formats wait.
    EXPECT_NE(std::ranges::find(calls, "language read=0 send=0"), calls.end());

    sign_in("u-2");
    fakes.tires_after = nullptr;
    fakes.tires_held = true;
    tick();
    calls = fakes.log.take();
    EXPECT_EQ(calls.at(0), "language read=1 send=1");
    EXPECT_NE(std::ranges::find(calls, "tires"), calls.end());
    EXPECT_EQ(task->tire_backoff(), TireBackoff{});
    EXPECT_EQ(task->language_memory().failures, 1u);
}

TEST_F(SyncTaskTest, TheTyreBackOffHoldsUnlessItsDeadlineIsMoreThanAnHourAhead) {
    sign_in();
    fakes.tires_held = true;
    std::int64_t wait_ms = 1'800'000;
    fakes.tires_after = [&](TireBackoff& b, std::int64_t now) {
        b.armed = true;
        b.next_try_ms = now + wait_ms;
    };
    start();
    tick();  // hourly: runs and sets a deadline 30 minutes ahead
    (void)fakes.log.take();
    tick();
    auto calls = fakes.log.take();
    EXPECT_EQ(std::ranges::find(calls, "tires"), calls.end());
    EXPECT_EQ(std::ranges::find(calls, "tires_held"), calls.end());

    reading += 1'800'000;  // at the deadline
    wait_ms = 2 * 3'600'000;  // the next deadline lies two hours ahead: a clock that went back
    tick();
    calls = fakes.log.take();
    EXPECT_NE(std::ranges::find(calls, "tires"), calls.end());

    tick();
    calls = fakes.log.take();
    EXPECT_NE(std::ranges::find(calls, "tires"), calls.end());
}

TEST_F(SyncTaskTest, AnOfflineUploadIsStillEndedWithTheEventButWritesNoSyncTime) {
    sign_in();
    fakes.upload_report.offline = true;
    start();
    tick();
    EXPECT_EQ(ended_events(), 1u);
    EXPECT_FALSE(setting("last_sync_at"));
}

// A reference pass answered 401 marks the sign-in expired; the upload pass then only finds it
// no longer current. The tick still ends as the refusal it was, not as a sign-in that changed.
TEST_F(SyncTaskTest, ARefusalBeforeTheUploadEndsTheTickAsUnauthorized) {
    velmora::testing::LogCapture logs;
    sign_in();
    fakes.upload_report.stopped = true;  // what the upload pass finds after the refusal
    start();
    auto passes = fakes.passes();
    passes.people = [this](const PassContext& ctx) -> std::optional<std::string> {
        cloud->mark_expired_if_current(ctx.session);  // as the people pass's recorder does after a 401
        return "unauthorized";
    };
    task.emplace(TaskEnvironment{lib, cloud, events, passes, ticks, [this] { return reading; }, {}});
    tick();
    const auto finished = logs.find("upload pass finished");
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_NE(finished[0].text.find("unauthorized=true stopped=false"), std::string::npos) << finished[0].text;
    EXPECT_FALSE(setting("last_sync_at"));

    // Signed out and in again during the upload: the sign-in changed, and the tick says so.
    sign_in("u-2");
    fakes.upload_report.stopped = true;
    fakes.during_upload = [this] { sign_in("u-3"); };
    start();
    logs.clear();
    tick();
    EXPECT_NE(logs.find("upload pass finished").at(0).text.find("unauthorized=false stopped=true"), std::string::npos);
}

// A run of Sync now under way does what the tick would: the tick leaves its passes to it, sends
// no event of its own (that run's end sends it), and the next tick runs again.
TEST_F(SyncTaskTest, ATickWhileARunIsUnderWayLeavesItsPassesToIt) {
    sign_in();
    start();
    {
        const auto run = sync::PassRun::begin(UtcTime{1'700'000'000, 0});
        ASSERT_TRUE(run);
        tick();
        EXPECT_EQ(fakes.log.take(), (std::vector<std::string>{"maintenance"}));
        EXPECT_EQ(ended_events(), 0u);
        EXPECT_EQ(task->ticks_handled(), 1u);
    }
    tick();
    EXPECT_EQ(fakes.log.take().back(), "upload");
    EXPECT_EQ(ended_events(), 1u);
    EXPECT_FALSE(sync::PassRun::running_since()) << "the tick's own run ended with it";
}

TEST_F(SyncTaskTest, EmptyPassesAreSkipped) {
    sign_in();
    start();
    task.emplace(TaskEnvironment{lib, cloud, events, Passes{}, ticks, [this] { return reading; }, {}});
    tick();
    tick();
    EXPECT_EQ(task->ticks_handled(), 2u);
    EXPECT_EQ(ended_events(), 2u);
    EXPECT_FALSE(setting("last_sync_at"));
}

}  // namespace
}  // namespace velmora::sync_timer
