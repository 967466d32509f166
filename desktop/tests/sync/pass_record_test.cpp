// The recorder of a finished upload pass: its log lines, the time of the last sync, and the
// expiry of a sign-in the cloud refused.
#include <gtest/gtest.h>

#include "program/library_store.hpp"
#include "auth/auth.hpp"
#include "sync/pass_record.hpp"
#include "library/store/library.hpp"
#include "support/fakes.hpp"
#include "support/fresh_library.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace velmora::sync {
namespace {

// The library file lies inside dir, so dir is declared first: it is created before the library and
// destroyed after it.
struct PassRecord : ::testing::Test {
    velmora::testing::TempDir dir;
    app::AppLibrary lib{program::box_library(test_support::fresh_library(dir.path() / "library.sqlite"))};
    auth::CloudState cloud{auth::CloudStateInner{}};
    auth::CloudSession session{"https://cloud.example/api/v1", "ann@example.com", "Ann", "u-1", "t-1", std::nullopt};
    velmora::testing::LogCapture logs;
    // 2026-03-01T10:20:30.123456Z
    UtcTime now = UtcTime::from_unix_ns(1'772'360'430'123'456'000);

    // Signs in with the very session the tests hand to the recorder. The recorder writes only
    // while the two agree.
    void SetUp() override { cloud.set_signed_in_with(session, false); }
    // Empty when the key has never been written; value() unwraps the outcome of the read, not the
    // setting itself.
    std::optional<std::string> setting(std::string_view key) {
        auto guard = lib.lock();
        return auth::get_setting((**guard)->connection(), key).value();
    }
};

TEST_F(PassRecord, AFinishedPassIsLoggedAndItsTimeKeptToTheMicrosecond) {
    SyncReport report;
    report.results = {{"s-1", "uploaded", "c-1", std::nullopt},
                      {"s-2", "failed", std::nullopt, "the cloud answered with status 500"},
                      {"s-3", "failed", std::nullopt, std::nullopt},
                      {"s-4", "needs_review", std::nullopt, std::nullopt}};
    // Set to a number unlike the others so that its place in the long log line can be recognised.
    report.edits_sent = 7;
    record_pass_for_session(lib, cloud, session, report, now);
    EXPECT_EQ(setting("last_sync_at"), "2026-03-01T10:20:30.123456Z");
    const auto finished = logs.find("upload pass finished");
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].text,
              "upload pass finished uploaded=1 duplicate=0 needs_review=1 failed=2 class_sent=0 class_failed=0 "
              "edits_sent=7 edits_applied=0 edits_lost=0 edits_refused=0 edits_waiting=0 conflicts=0 pulled=0 "
              "purged=0 proposal_sent=0 proposal_held=0 proposal_failed=0 unauthorized=false stopped=false "
              "offline=false");
    // Each failed upload gets a warning of its own besides the summary. The needs_review result
    // gets none, and a failure without a message is logged with an empty error.
    const auto failed = logs.find("an upload failed");
    ASSERT_EQ(failed.size(), 2u);
    EXPECT_EQ(failed[0].level, desktop_log::Level::Warn);
    EXPECT_EQ(failed[0].text, "an upload failed session_id=\"s-2\" error=\"the cloud answered with status 500\"");
    EXPECT_EQ(failed[1].text, "an upload failed session_id=\"s-3\" error=\"\"");
}

TEST_F(PassRecord, WholeSecondsAreWrittenWithoutAFraction) {
    record_pass_for_session(lib, cloud, session, SyncReport{}, UtcTime::from_unix_ns(1'772'360'430'000'000'000));
    EXPECT_EQ(setting("last_sync_at"), "2026-03-01T10:20:30Z");
}

TEST_F(PassRecord, OfflineAndStoppedPassesAreLoggedButWriteNoSyncTime) {
    // The loop goes over pointers to members, so each round sets one flag on a fresh report.
    for (auto flag : {&SyncReport::offline, &SyncReport::stopped}) {
        SyncReport report;
        report.*flag = true;
        record_pass_for_session(lib, cloud, session, report, now);
        EXPECT_FALSE(setting("last_sync_at"));
    }
    // One summary line from each of the two rounds; neither flag touches the sign-in.
    EXPECT_EQ(logs.find("upload pass finished").size(), 2u);
    EXPECT_EQ(cloud.snapshot().first, auth::AuthState::signed_in);
}

TEST_F(PassRecord, AnUnauthorizedPassExpiresTheSignInAndWritesNoSyncTime) {
    SyncReport report;
    report.unauthorized = true;
    record_pass_for_session(lib, cloud, session, report, now);
    // The expiry shows in three places: the state in memory, the stored setting, and
    // sync_session(), which no longer yields a session.
    EXPECT_EQ(cloud.snapshot().first, auth::AuthState::expired);
    EXPECT_EQ(setting("cloud_auth_state"), "expired");
    EXPECT_FALSE(setting("last_sync_at"));
    EXPECT_FALSE(cloud.sync_session());
}

TEST_F(PassRecord, APassOfASignInThatChangedWritesNothing) {
    auth::CloudSession other = session;
    // Only the token differs, "t-2" instead of "t-1", with the same user and address. That is
    // enough for the recorder to drop the result, so a late refusal of the old token cannot expire
    // the new sign-in.
    other.token = "t-2";
    cloud.set_signed_in_with(other, false);
    SyncReport unauthorized;
    unauthorized.unauthorized = true;
    record_pass_for_session(lib, cloud, session, SyncReport{}, now);
    record_pass_for_session(lib, cloud, session, unauthorized, now);
    EXPECT_FALSE(setting("last_sync_at"));
    EXPECT_EQ(cloud.snapshot().first, auth::AuthState::signed_in);
}

TEST_F(PassRecord, APoisonedLibraryIsPassedOver) {
    {
        // The inner block releases the lock before the recorder runs, so the recorder does not
        // meet a lock this thread still holds.
        auto guard = lib.lock();
        guard->poison();
    }
    record_pass_for_session(lib, cloud, session, SyncReport{}, now);
    // The summary line does not depend on the library, so it is logged even though no sync time
    // can be stored.
    EXPECT_TRUE(logs.has("upload pass finished"));
}

TEST(PassEnded, TheEventHasNoPayload) {
    velmora::testing::FakeEvents events;
    emit_sync_pass_ended(events);
    ASSERT_EQ(events.sent.size(), 1u);
    EXPECT_EQ(events.sent[0].event, "sync-pass-ended");
    // The payload is the JSON text null, not an empty string.
    EXPECT_EQ(events.sent[0].payload, "null");
}

}  // namespace
}  // namespace velmora::sync
