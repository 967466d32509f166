// The sync commands against the fake cloud: the sign-in and its passes, the sign-out, sync
// now, and the rows that decode their arguments and write their answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "account/display_formats.hpp"
#include "account/language.hpp"
#include "app/dispatcher.hpp"
#include "program/library_store.hpp"
#include "auth/auth.hpp"
#include "clock/cloud_clock.hpp"
#include "commands/cloud_args.hpp"
#include "commands/sync/sign_in.hpp"
#include "commands/sync/cloud_status.hpp"
#include "commands/sync/sync_now.hpp"
#include "commands/sync/sync_rows.hpp"
#include "library/store/library.hpp"
#include "media/media_roots.hpp"
#include "server/server_check.hpp"
#include "platform/system_clock.hpp"
#include "support/fake_cloud.hpp"
#include "support/fakes.hpp"
#include "support/fresh_library.hpp"
#include "support/session_rows.hpp"
#include "support/log_capture.hpp"
#include "support/memory_token_store.hpp"
#include "support/temp_dir.hpp"
#include "sync/pass_fakes.hpp"
#include "sync/routes_missing.hpp"
#include "sync/weather_route_note.hpp"
#include "sync_timer/production_passes.hpp"
#include "sync_timer/sync_task.hpp"
#include "sync/pass_run.hpp"
#include "sync/cloud_client.hpp"

namespace velmora::commands::sync {
namespace {

using nlohmann::json;
using velmora::testing::FakeAnswer;
using velmora::testing::RecordedRequest;

// Puts a real library file, an in-memory token store and a fake cloud behind the commands. The
// fake passes write their names to a log in place of doing work, so a test can check which ran and
// in what order; tests of the real behaviour swap in production_passes().
struct SyncCommands : ::testing::Test {
    velmora::testing::TempDir dir;
    // Declared after dir, because members are destroyed in reverse order and the library has to go
    // before the directory that holds its file.
    std::shared_ptr<app::AppLibrary> lib = std::make_shared<app::AppLibrary>(
        program::box_library(test_support::fresh_library(dir.path() / "library.sqlite")));
    // Starts with no session, so a test that needs one signs in first.
    std::shared_ptr<auth::CloudState> cloud = std::make_shared<auth::CloudState>(auth::CloudStateInner{});
    std::shared_ptr<velmora::testing::MemoryTokenStore> store = std::make_shared<velmora::testing::MemoryTokenStore>();
    velmora::testing::FakeEvents events;
    velmora::testing::FakeCloud fake;
    velmora::testing::FakePasses fakes;
    velmora::testing::LogCapture logs;

    // The clock, the language choice and the display formats belong to the process and not to the
    // fixture; without the reset a test would inherit what the one before it left.
    void SetUp() override {
        clock::reset_for_tests();
        language::remember_choice(std::nullopt);
        account::FormatsCopy::process().remember({});
        // The expiry is in seconds: 4,000,000,000 is the 2096-10-02T07:06:40Z that the first test
        // expects. The quote and the backslash in the password show that it is escaped in the
        // request.
        fake.add_account({"ann@example.com", "se\"cr\\et", "u-1", "Ann", false, 4'000'000'000});
        // A password of two spaces, an account that must change its password, and no expiry.
        fake.add_account({"bob@example.com", "  ", "u-2", "Bob", true, std::nullopt});
    }

    std::expected<json, std::string> sign_in(const std::string& base, const std::string& email,
                                             const std::string& password) {
        // The fake passes go in here, so what the sign-in runs afterwards shows up in fakes.log.
        auto out = cloud_sign_in_impl(events, *lib, *cloud, *store, base, email, password, fakes.passes());
        if (!out) return std::unexpected(out.error());
        return json::parse(out->dump());
    }
    // A session that waits for upload, so that a run reaches the upload route.
    void add_session_waiting_for_upload() {
        // The file is really written, because an upload reads it before sending; a row without one
        // would fail without reaching the route.
        std::filesystem::create_directories(dir.path() / "sessions");
        const auto file = dir.path() / "sessions" / "s1.xrk";
        std::ofstream(file, std::ios::binary) << "a session file";
        auto guard = lib->lock();
        test_support::insert_session((**guard)->connection(), test_support::numbered_id(1),
                                     {{"file_path", file.string()}, {"created_at", "2024-05-01T10:00:00Z"}});
    }
    // Gives nothing for a setting never written. It takes the library lock itself and throws if
    // the read fails.
    std::optional<std::string> setting(std::string_view key) {
        auto guard = lib->lock();
        return auth::get_setting((**guard)->connection(), key).value();
    }
    std::vector<std::string> event_names() {
        std::vector<std::string> out;
        for (const auto& e : events.sent) out.push_back(e.event);
        return out;
    }
    // Leaves the library lock marked as broken, so that later commands get the "library lock"
    // error and cannot write.
    void poison_library() {
        auto guard = lib->lock();
        guard->poison();
    }
};

// ---- sign-in

TEST_F(SyncCommands, SignInTrimsTheServerAndTheEmailButSendsThePasswordAsTyped) {
    // Trims the slashes at the end of the address, and around the email also the no-break space,
    // which is not ASCII whitespace.
    const auto status = sign_in("  " + fake.base_url() + "//  ", "\u00a0ann@example.com ", "se\"cr\\et");
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ((*status)["auth_state"], "signed_in");
    EXPECT_EQ((*status)["base_url"], fake.base_url());
    EXPECT_EQ((*status)["email"], "ann@example.com");
    EXPECT_EQ((*status)["expires_at"], "2096-10-02T07:06:40Z");
    const auto login = fake.requests_to("/auth/login");
    ASSERT_EQ(login.size(), 1u);
    EXPECT_EQ(json::parse(login[0].body), (json{{"email", "ann@example.com"}, {"password", "se\"cr\\et"}}));
    // The sign-in request goes out without a token and without the app version.
    EXPECT_EQ(login[0].header("authorization"), "");
    EXPECT_EQ(login[0].header("x-velmora-app-version"), "");
    EXPECT_EQ(store->tokens().count("ann@example.com"), 1u);
    EXPECT_EQ(setting("cloud_auth_state"), "signed_in");
    for (const auto& line : logs.lines()) EXPECT_EQ(line.text.find("se\"cr"), std::string::npos) << line.text;
    // The reference passes and the language pass ran, no upload.
    EXPECT_EQ(fakes.log.take(), (std::vector<std::string>{"tracks", "people", "setup_fields", "tires", "tires_record",
                                                          "language read=0 send=1", "record_language"}));
}

// Unlike the address and the email, the password is not trimmed, so two spaces count as a value
// and are sent as they are.
TEST_F(SyncCommands, APasswordOfSpacesIsNotEmpty) {
    const auto status = sign_in(fake.base_url(), "bob@example.com", "  ");
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(json::parse(fake.requests_to("/auth/login").at(0).body)["password"], "  ");
}

TEST_F(SyncCommands, EmptyValuesAreRefusedBeforeAnyRequest) {
    // Each row leaves one value empty once trimmed: " / " loses its spaces and then its slash, and
    // " \t" is all whitespace. The three share one message.
    for (const auto& [base, email, password] :
         std::vector<std::tuple<std::string, std::string, std::string>>{{" / ", "ann@example.com", "x"},
                                                                        {fake.base_url(), " \t", "x"},
                                                                        {fake.base_url(), "ann@example.com", ""}}) {
        EXPECT_EQ(sign_in(base, email, password), std::unexpected(std::string(kAllNeeded)));
    }
    EXPECT_TRUE(fake.requests().empty());
}

struct RefusalCase {
    // Becomes the test's name as it stands, so it may hold only letters, digits and underscores.
    const char* name;
    int status;
    std::string body;
    std::string content_type;
    std::string expected;
    bool prefix = false;  // the reader's own description follows
};

// SyncCommands is already a test class, so only the parameter interface is added.
class SignInRefusal : public SyncCommands, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(SignInRefusal, FailsWithItsTextAndStoresNothing) {
    const auto& c = GetParam();
    // Takes the place of the fake cloud's own sign-in, so the status and body come from the table
    // although the password is right.
    fake.route("POST", "/auth/login", [&](const RecordedRequest&) { return FakeAnswer{c.status, c.body, c.content_type, {}}; });
    const auto got = sign_in(fake.base_url(), "ann@example.com", "se\"cr\\et");
    ASSERT_FALSE(got);
    if (c.prefix) {
        EXPECT_TRUE(got.error().starts_with(c.expected)) << got.error();
    } else {
        EXPECT_EQ(got.error(), c.expected);
    }
    // The state, the token store and the settings are checked one by one, since a sign-in writes
    // to all three.
    EXPECT_EQ(cloud->snapshot().first, auth::AuthState::signed_out);
    EXPECT_TRUE(store->tokens().empty());
    EXPECT_FALSE(setting("cloud_auth_state"));
    // A refusal is an answer all the same: the cloud clock read its Date header.
    EXPECT_TRUE(clock::last_measurement());
    const auto warned = logs.find("sign-in failed");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].level, desktop_log::Level::Warn);
    EXPECT_TRUE(fakes.log.take().empty());
}

// A text under `error` is shown as it is, even when empty. If the member is missing, is not text
// or the body is a page, the status makes up the message. A 200 that cannot be read is refused
// too, with its reader's description after the expected start.
INSTANTIATE_TEST_SUITE_P(
    Table, SignInRefusal,
    ::testing::Values(
        RefusalCase{"error_member", 401, R"({"error":"wrong password"})", "application/json", "wrong password"},
        RefusalCase{"empty_error_member", 403, R"({"error":""})", "application/json", ""},
        RefusalCase{"html_page", 503, "<html><body>down</body></html>", "text/html",
                    "sign-in failed with status 503 Service Unavailable"},
        RefusalCase{"error_not_text", 401, R"({"error":{"text":"no"}})", "application/json",
                    "sign-in failed with status 401 Unauthorized"},
        RefusalCase{"unreadable_answer", 200, R"({"access_token":"t"})", "application/json",
                    "unexpected sign-in response: missing field `user`", true}),
    [](const auto& info) { return std::string(info.param.name); });

// The user gets a fixed sentence, while the log keeps a second line with the technical cause.
TEST_F(SyncCommands, AServerThatCannotBeReachedFailsTheSignInWithTheSentenceAndLogsTheClientsText) {
    const auto got = sign_in("http://127.0.0.1:" + std::to_string(velmora::testing::closed_port()) + "/api/v1",
                             "ann@example.com", "x");
    EXPECT_EQ(got, std::unexpected(std::string("This computer cannot reach the cloud.")));
    EXPECT_EQ(cloud->snapshot().first, auth::AuthState::signed_out);
    EXPECT_TRUE(logs.has("sign-in failed"));
    // The client's own words, with the address they name, stay in the log.
    const auto raw = logs.find("the sign-in request got no answer");
    ASSERT_EQ(raw.size(), 1u);
    EXPECT_NE(raw[0].text.find("connect"), std::string::npos) << raw[0].text;
}

TEST_F(SyncCommands, APlainHttpServerElsewhereIsRefusedBeforeThePasswordLeaves) {
    const auto got = sign_in("http://cloud.example/api/v1", "ann@example.com", "x");
    EXPECT_EQ(got, std::unexpected(std::string("the cloud address must use https")));
    EXPECT_TRUE(fake.requests().empty());
}

// The sign-in itself succeeds and is reported as signed in, but sync_session() gives nothing until
// the password is changed, and without a session no pass can run.
TEST_F(SyncCommands, AnAccountThatMustChangeItsPasswordIsSignedInButRunsNoPass) {
    const auto status = sign_in(fake.base_url(), "bob@example.com", "  ");
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ((*status)["password_change_required"], true);
    EXPECT_EQ((*status)["auth_state"], "signed_in");
    EXPECT_TRUE(fakes.log.take().empty());
    const auto signed_in = logs.find("signed in to the cloud");
    ASSERT_EQ(signed_in.size(), 1u);
    EXPECT_NE(signed_in[0].text.find("password_change_required=true"), std::string::npos);
    EXPECT_FALSE(cloud->sync_session());
}

// The token is stored before anything else changes, so when that fails the state, the settings and
// the passes are all untouched.
TEST_F(SyncCommands, AKeychainThatCannotStoreTheSignInChangesNothing) {
    store->fail_save = true;
    const auto got = sign_in(fake.base_url(), "ann@example.com", "se\"cr\\et");
    EXPECT_EQ(got, std::unexpected(std::string("could not store the sign-in in the keychain: the store is locked")));
    EXPECT_EQ(cloud->snapshot().first, auth::AuthState::signed_out);
    EXPECT_FALSE(setting("cloud_auth_state"));
    EXPECT_TRUE(fakes.log.take().empty());
}

// The passes after a sign-in are extras: an error in one of them is logged with its text and does
// not undo the sign-in.
TEST_F(SyncCommands, ATracksFailureIsLoggedAndTheSignInStillAnswers) {
    fakes.tracks_error = "offline";
    ASSERT_TRUE(sign_in(fake.base_url(), "ann@example.com", "se\"cr\\et"));
    const auto warned = logs.find("could not read the cloud's tracks after signing in");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].text, "could not read the cloud's tracks after signing in error=\"offline\"");
}

TEST_F(SyncCommands, TheSignInForgetsTheMissingRoutesAndSendsTheAccountsLanguage) {
    // Notes about missing routes are kept per server and user, so this has to be the same pair the
    // sign-in below uses.
    const auto scope = library::journal::Scope::make(fake.base_url(), "u-1");
    sync_journal::note_routes_missing(scope, "/sync/push");
    sync_weather::note_route_missing(scope);
    // The usual account carries no language or formats, so the answer is replaced with one that
    // does.
    fake.route("POST", "/auth/login", [&](const RecordedRequest&) {
        return FakeAnswer::json(200, {{"access_token", "a.b.c"},
                                      {"user",
                                       {{"id", "u-1"},
                                        {"email", "ann@example.com"},
                                        {"name", "Ann"},
                                        {"locale", "es"},
                                        {"date_format", "ymd"}}}});
    });
    ASSERT_TRUE(sign_in(fake.base_url(), "ann@example.com", "x"));
    EXPECT_FALSE(sync_journal::routes_missing_noted(scope));
    EXPECT_FALSE(sync_weather::route_missing_noted(scope));
    // The language is stored in the library and also remembered in the process; both have to
    // follow the account, and an event for each change tells the windows.
    EXPECT_EQ(setting("language"), "es");
    EXPECT_EQ(language::remembered_choice(), "es");
    const auto names = event_names();
    EXPECT_NE(std::ranges::find(names, "language-changed"), names.end());
    EXPECT_NE(std::ranges::find(names, "formats-changed"), names.end());
    EXPECT_EQ(account::FormatsCopy::process().read()[account::Field::date_format], "ymd");
}

// ---- sign-out

TEST_F(SyncCommands, SignOutForgetsTheSessionAndRemovesTheToken) {
    // Without this there would be no token to remove and the checks below would hold for a
    // sign-out that did nothing.
    ASSERT_TRUE(sign_in(fake.base_url(), "ann@example.com", "se\"cr\\et"));
    ASSERT_TRUE(cloud_sign_out_impl(*lib, *cloud, *store));
    EXPECT_EQ(cloud->snapshot().first, auth::AuthState::signed_out);
    EXPECT_TRUE(store->tokens().empty());
    EXPECT_EQ(setting("cloud_auth_state"), "signed_out");
    EXPECT_TRUE(logs.has("signing out of the cloud email=\"ann@example.com\""));
}

// Removal is set to fail, yet the sign-out succeeds: with no email there is no entry to remove, so
// the store is not asked. The state is written all the same.
TEST_F(SyncCommands, SignOutWhileSignedOutTouchesNoKeychainEntry) {
    store->fail_remove = true;
    EXPECT_TRUE(cloud_sign_out_impl(*lib, *cloud, *store));
    EXPECT_EQ(setting("cloud_auth_state"), "signed_out");
    EXPECT_TRUE(logs.has("signing out of the cloud email=\"\""));
}

// The error is reported only after the session is forgotten and the state stored, so the user is
// signed out even though the token is still there.
TEST_F(SyncCommands, AKeychainThatCannotRemoveTheTokenFailsAfterTheSignOut) {
    ASSERT_TRUE(sign_in(fake.base_url(), "ann@example.com", "se\"cr\\et"));
    store->fail_remove = true;
    EXPECT_EQ(cloud_sign_out_impl(*lib, *cloud, *store),
              std::unexpected(std::string("could not remove the sign-in from the keychain: the store is locked")));
    EXPECT_EQ(cloud->snapshot().first, auth::AuthState::signed_out);
    EXPECT_EQ(setting("cloud_auth_state"), "signed_out");
}

// The opposite failure: the library cannot be written, yet the steps after it still run and the
// error is returned at the end.
TEST_F(SyncCommands, ASignOutThatCannotWriteTheLibraryStillRemovesTheToken) {
    ASSERT_TRUE(sign_in(fake.base_url(), "ann@example.com", "se\"cr\\et"));
    poison_library();
    EXPECT_EQ(cloud_sign_out_impl(*lib, *cloud, *store), std::unexpected(std::string("library lock")));
    EXPECT_EQ(cloud->snapshot().first, auth::AuthState::signed_out);
    // Left behind, the token would sign the next start back in.
    EXPECT_TRUE(store->tokens().empty());
}

// ---- sync now

TEST_F(SyncCommands, SyncNowSignedOutAnswersAnEmptyReportAndStillEndsThePass) {
    // Being signed out is not an error here: the report has its default values, no pass is called,
    // and the event is still sent so that a page waiting for the end is not left waiting.
    const auto report = sync_now(events, *lib, *cloud, fakes.passes());
    ASSERT_TRUE(report);
    EXPECT_EQ(::velmora::sync::to_json(*report), ::velmora::sync::to_json(::velmora::sync::SyncReport{}));
    EXPECT_EQ(event_names(), (std::vector<std::string>{"sync-pass-ended"}));
    EXPECT_TRUE(fakes.log.take().empty());
}

TEST_F(SyncCommands, SyncNowRunsEveryPassThenTheUploadAndRecordsIt) {
    ASSERT_TRUE(sign_in(fake.base_url(), "ann@example.com", "se\"cr\\et"));
    (void)fakes.log.take();
    // The sign-in has already run the reference passes and sent events; both lists are emptied so
    // that the checks see this run only.
    events.sent.clear();
    fakes.upload_report.edits_sent = 3;
    const auto report = sync_now(events, *lib, *cloud, fakes.passes());
    ASSERT_TRUE(report);
    EXPECT_EQ(report->edits_sent, 3u);
    // The order is part of the contract: the reference data first, the upload last. The language
    // pass now also reads (read=1), which it did not do right after the sign-in (read=0).
    EXPECT_EQ(fakes.log.take(),
              (std::vector<std::string>{"tracks", "people", "setup_fields", "tires", "tires_record",
                                        "language read=1 send=1", "record_language", "upload"}));
    EXPECT_TRUE(setting("last_sync_at"));
    EXPECT_EQ(event_names(), (std::vector<std::string>{"sync-pass-ended"}));
}

// The event has to come on the failing path too, or a page would go on showing a running pass.
TEST_F(SyncCommands, SyncNowWithAPoisonedLibraryFailsAndStillEndsThePass) {
    poison_library();
    EXPECT_EQ(sync_now(events, *lib, *cloud, fakes.passes()), std::unexpected(std::string("library lock")));
    EXPECT_EQ(event_names(), (std::vector<std::string>{"sync-pass-ended"}));
}

TEST_F(SyncCommands, SyncNowWaitsForTheUploadThatHoldsTheLock) {
    ASSERT_TRUE(sign_in(fake.base_url(), "ann@example.com", "se\"cr\\et"));
    auto passes = fakes.passes();
    // Copied before passes.upload is replaced, because the new function calls the old one and
    // would otherwise call itself.
    const auto upload = passes.upload;
    // As the upload pass does: the process-wide lock around the whole pass.
    passes.upload = [upload](const sync_timer::PassContext& ctx) {
        std::lock_guard hold(::velmora::sync::upload_pass_lock());
        return upload(ctx);
    };
    // Held as the pull after a download holds it, outside any run of the passes.
    std::unique_lock pulling(::velmora::sync::upload_pass_lock());
    auto running = std::async(std::launch::async, [&] { return sync_now(events, *lib, *cloud, passes); });
    // The checks up to the unlock are EXPECT and not ASSERT. Leaving the test early would destroy
    // `running` before `pulling`, and the destructor of a future from std::async waits for its
    // task, which in turn waits for this lock.
    EXPECT_EQ(running.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    // take() also empties the log, so the last entry after the unlock can only come from what ran
    // since. The reference passes do not need the lock and have run by now.
    const auto calls = fakes.log.take();
    EXPECT_EQ(std::ranges::find(calls, "upload"), calls.end());
    pulling.unlock();
    EXPECT_TRUE(running.get());
    EXPECT_EQ(fakes.log.take().back(), "upload");
}

// A pass whose request stalls ends at the stall limit instead of holding the upload lock for
// the request's whole time-out; Sync now, waiting on that lock, then runs a pass of its own.
TEST_F(SyncCommands, SyncNowRunsItsPassOnceAStalledPassHasEnded) {
    using namespace std::chrono_literals;
    ASSERT_TRUE(sign_in(fake.base_url(), "ann@example.com", "se\"cr\\et"));
    const auto session = cloud->sync_session();
    ASSERT_TRUE(session);
    server_check::Runtime::process().probe();  // the verdict the requests wait for
    velmora::testing::FakeSwitches stall;
    stall.stall_answers = 1;  // the periodic pass's first request: its change-feed read
    fake.set_switches(stall);
    fake.clear_requests();
    // The last argument, 1 s, is the stall limit. With 600 s allowed for a whole request, nothing
    // else can end the stalled one in the time of the test.
    const auto periodic_client =
        ::velmora::sync::cloud_client(session->base_url, session->token, session->user_id, 2s, 600s, 1s);
    const auto production = sync_timer::production_passes();
    const sync_timer::PassContext periodic_ctx{*lib, *cloud, *session, periodic_client};
    auto periodic = std::async(std::launch::async, [&] { return production.upload(periodic_ctx); });
    // Waits up to 10 s (2000 times 5 ms) until the cloud has seen the first read. By then the
    // periodic pass holds the upload lock, so Sync now is sure to come second.
    for (int i = 0; i < 2000 && fake.requests_to("/sync/changes").empty(); ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(fake.requests_to("/sync/changes").size(), 1u) << "the periodic pass did not start";

    auto passes = fakes.passes();
    // Only the upload is the real one; the reference passes stay fakes, so the change-feed reads
    // counted below come from the uploads alone.
    passes.upload = production.upload;
    auto now = std::async(std::launch::async, [&] { return sync_now(events, *lib, *cloud, passes); });
    const auto ended = periodic.get();
    EXPECT_TRUE(ended.offline) << "a stalled request ends the pass as no answer does";
    // The flag belongs to the client of the stalled pass. Sync now works with its own, so its
    // report stays clear of it.
    EXPECT_TRUE(periodic_client.stalled->load());
    const auto report = now.get();
    ASSERT_TRUE(report) << report.error();
    EXPECT_FALSE(report->offline);
    EXPECT_FALSE(report->stalled);
    EXPECT_EQ(fake.requests_to("/sync/changes").size(), 2u) << "Sync now pulled on its own once the lock was free";
}

// The upload report of the fakes knows nothing of a stall. The run has to take it from the
// client's flag, whichever pass set it.
TEST_F(SyncCommands, SyncNowTellsWhenARequestOfItsPassStalled) {
    ASSERT_TRUE(sign_in(fake.base_url(), "ann@example.com", "se\"cr\\et"));
    auto passes = fakes.passes();
    passes.people = [](const sync_timer::PassContext& ctx) -> std::optional<std::string> {
        ctx.client.stalled->store(true);  // as a stalled request of the pass leaves it
        return std::nullopt;
    };
    const auto report = sync_now(events, *lib, *cloud, passes);
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->stalled);
    EXPECT_TRUE(::velmora::sync::to_json(*report)["stalled"].get<bool>());
}

// A cloud that answers every route just above the stall floor keeps each request alive to its
// own limit; a run of such requests ends at its bound as stalled, and Sync now, asked while it
// runs, answers at once that a run is under way and since when. The next run goes on from
// where the cut one stopped. The bound is short here only so that the test runs in seconds.
TEST_F(SyncCommands, ARunAgainstACloudJustAboveTheFloorEndsAtItsBoundAndSyncNowIsAnsweredMeanwhile) {
    using namespace std::chrono_literals;
    ASSERT_TRUE(sign_in(fake.base_url(), "ann@example.com", "se\"cr\\et"));
    server_check::Runtime::process().probe();  // the verdict the requests wait for
    // With nothing waiting, the run after the cut one would have no result to show that it went
    // on.
    add_session_waiting_for_upload();
    velmora::testing::FakeSwitches slow;
    slow.drip_answers = 1'000'000;  // every answer
    slow.drip_rate = 2048;           // twice the floor
    // 262,144 bytes at 2,048 a second take 128 s, far more than the 3 s bound, so the bound is
    // what ends the run.
    slow.drip_size = 256 * 1024;     // two minutes of it: the JSON limit of each request
    fake.set_switches(slow);

    auto passes = sync_timer::production_passes();
    passes.bound = 3s;
    // Wrapped to keep a copy of the report, since handle_tick does not return it. The copy is
    // written on the other thread and read only after tick.wait(), so it needs no lock.
    const auto upload = passes.upload;
    std::optional<::velmora::sync::SyncReport> periodic_report;
    passes.upload = [&](const sync_timer::PassContext& ctx) {
        auto report = upload(ctx);
        periodic_report = report;
        return report;
    };
    sync_timer::SyncTask task(sync_timer::TaskEnvironment{lib, cloud, events, passes,
                                                          sync_timer::steady_tick_clock(), {}, {}});
    const auto started = std::chrono::steady_clock::now();
    auto tick = std::async(std::launch::async, [&] { task.handle_tick(); });
    // Waits up to 2 s for the run to register itself. Asked earlier, Sync now could start the run
    // itself and would have nothing to report as under way.
    for (int i = 0; i < 400 && !::velmora::sync::PassRun::running_since(); ++i) std::this_thread::sleep_for(5ms);
    const auto since = ::velmora::sync::PassRun::running_since_text();
    ASSERT_TRUE(since) << "the periodic run did not begin";

    // So that the test ends even when a run does not: no drip any more.
    const auto unslow = [&] {
        fake.set_switches({});
        fake.cut_drips();
    };
    auto asked = std::async(std::launch::async, [&] { return sync_now(events, *lib, *cloud, sync_timer::production_passes()); });
    // Two seconds is less than the run's bound of three, so an answer in that time cannot come
    // from waiting for the run to end.
    const bool quick = asked.wait_for(2s) == std::future_status::ready;
    // Has to come before the assertion: a failed ASSERT leaves the test, and the futures then wait
    // in their destructors for work that the drip would hold up.
    if (!quick) unslow();
    ASSERT_TRUE(quick) << "Sync now waited behind the run";
    const auto answered = asked.get();
    ASSERT_TRUE(answered) << answered.error();
    // The answer carries the start of the other run and is empty otherwise: no results and no
    // failure flags, as this call did no work.
    EXPECT_EQ(answered->pass_running_since, since);
    EXPECT_TRUE(answered->results.empty());
    EXPECT_FALSE(answered->offline || answered->stopped || answered->unauthorized || answered->stalled);
    const auto status = cloud_status(*lib, *cloud);
    ASSERT_TRUE(status) << status.error();
    // The status command tells of the same run with the same text, so the page can show it without
    // asking for a sync.
    EXPECT_EQ((*status)["pass_running_since"], *since);

    const bool ended = tick.wait_for(10s) == std::future_status::ready;
    if (!ended) unslow();
    tick.wait();
    ASSERT_TRUE(ended) << "the run went on past its bound";
    // The bound plus 4 s for requests to wind down and for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s + 4s);
    ASSERT_TRUE(periodic_report);
    // A run cut at its bound sets both flags. It is not recorded as a finished sync, and it must
    // not cost the user the sign-in.
    EXPECT_TRUE(periodic_report->over_time);
    EXPECT_TRUE(periodic_report->stalled);
    EXPECT_FALSE(setting("last_sync_at"));
    EXPECT_FALSE(::velmora::sync::PassRun::running_since());
    EXPECT_EQ(cloud->snapshot().first, auth::AuthState::signed_in);

    // The cloud answers again: the next run takes up the session that waited.
    fake.cut_drips();
    fake.set_switches({});
    // Uses the production passes without the short bound, so that the upload has its normal time.
    const auto next = sync_now(events, *lib, *cloud, sync_timer::production_passes());
    ASSERT_TRUE(next) << next.error();
    EXPECT_FALSE(next->pass_running_since);
    EXPECT_FALSE(next->offline || next->stalled || next->over_time);
    // Exactly one result: the session was still waiting and goes up once.
    ASSERT_EQ(next->results.size(), 1u);
    EXPECT_EQ(next->results[0].result, "uploaded");
}

// A run with a bound waits for the upload lock (held by the pull after a download) no longer
// than that bound: it ends as stalled, and what waited waits for the next run.
TEST_F(SyncCommands, AHeldUploadLockIsWaitedForOnlyWithinTheBound) {
    using namespace std::chrono_literals;
    ASSERT_TRUE(sign_in(fake.base_url(), "ann@example.com", "se\"cr\\et"));
    auto passes = fakes.passes();
    // The real upload pass is needed here, since it is the one that takes the lock; the fake does
    // not.
    passes.upload = sync_timer::production_passes().upload;
    passes.bound = 1s;
    std::unique_lock held(::velmora::sync::upload_pass_lock());
    auto running = std::async(std::launch::async, [&] { return sync_now(events, *lib, *cloud, passes); });
    const bool ended = running.wait_for(3s) == std::future_status::ready;
    // Released before the assertion, so that the task can end even if the bound did not work;
    // otherwise leaving the test would wait for it without end.
    held.unlock();
    ASSERT_TRUE(ended) << "the run waited past its bound";
    const auto report = running.get();
    ASSERT_TRUE(report) << report.error();
    // The same two flags as for a run that was cut while sending, so the page needs no separate
    // case for a lock that stayed held.
    EXPECT_TRUE(report->over_time);
    EXPECT_TRUE(report->stalled);
    EXPECT_FALSE(setting("last_sync_at"));
    EXPECT_TRUE(logs.has("another pass held the upload lock for the whole bound of this one"));
}

// A refused token is one outcome whichever route refused it: a 401 on a reference read ends
// the run as unauthorized, as one on the journal or the upload does, never as a session that
// changed; the status says expired all the same.
struct RefusedRoute {
    // Names the route under test, so a failure points to the one that was treated differently.
    const char* name;
    std::string method;
    std::string path;
};

class SyncNowRefused : public SyncCommands, public ::testing::WithParamInterface<RefusedRoute> {};

TEST_P(SyncNowRefused, IsUnauthorizedOnEveryRoute) {
    const auto& c = GetParam();
    ASSERT_TRUE(sign_in(fake.base_url(), "ann@example.com", "se\"cr\\et"));
    server_check::Runtime::process().probe();  // the verdict the requests wait for
    add_session_waiting_for_upload();
    // Set only after the sign-in, which reads some of these routes' data through fakes and must
    // succeed first. The other routes keep their normal answers, so the 401 comes from this one
    // alone.
    fake.route(c.method, c.path, [](const RecordedRequest&) { return FakeAnswer::json(401, {{"error", "Sign in again."}}); });
    fake.clear_requests();
    const auto report = sync_now(events, *lib, *cloud, sync_timer::production_passes());
    ASSERT_TRUE(report) << report.error();
    // Guards the test itself: if a run stopped reading this route, the checks below would no
    // longer be about it.
    EXPECT_FALSE(fake.requests_to(c.path).empty()) << "the run did not reach the route";
    EXPECT_TRUE(report->unauthorized);
    // A 401 also changes the cloud state, which could look like a session that changed during the
    // run; `stopped` has to stay false for it.
    EXPECT_FALSE(report->stopped);
    const auto status = cloud_status(*lib, *cloud);
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ((*status)["auth_state"], "expired");
}

// Five reference reads, then the change feed and the upload. The last row works only because a
// session waits to be sent.
INSTANTIATE_TEST_SUITE_P(Table, SyncNowRefused,
                         ::testing::Values(RefusedRoute{"tracks", "GET", "/tracks/mine"},
                                           RefusedRoute{"drivers", "GET", "/drivers"},
                                           RefusedRoute{"kart_profiles", "GET", "/kart-profiles"},
                                           RefusedRoute{"tire_makes", "GET", "/tire-makes"},
                                           RefusedRoute{"account", "GET", "/users/me"},
                                           RefusedRoute{"change_feed", "GET", "/sync/changes"},
                                           RefusedRoute{"upload", "POST", "/sessions/upload"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the rows

struct SyncRows : SyncCommands {
    velmora::testing::FakeDialogs dialogs;
    velmora::testing::FakeWindows windows;
    velmora::testing::InlineRunner runner;
    platform::SystemClock clock;
    // Does posted work at once on the calling thread, so no test has to wait for an event loop.
    struct NoMain final : platform::MainThread {
        bool is_main_thread() const override { return true; }
        void post(std::function<void()> work) override { work(); }
    } main_thread;
    struct NoOpener final : platform::Opener {
        std::expected<void, std::string> open_url(const std::string&) override { return {}; }
    } opener;
    // Built from references to the members above it and to events in the base class. Members are
    // initialised in the order they are declared, so it has to stay below them.
    std::shared_ptr<app::SharedValues> shared = app::make_shared_values(
        app::AppHandle{events, dialogs, main_thread, windows, opener, clock}, std::make_shared<media::MediaRoots>(),
        std::nullopt);
    // Optional because it can be built only in SetUp, once the shared values are filled.
    std::optional<app::Dispatcher> dispatcher;

    void SetUp() override {
        // Called by hand, since the override hides it; without it the process-wide resets and the
        // accounts would be missing.
        SyncCommands::SetUp();
        shared->lib.set(lib);
        shared->cloud.set(cloud);
        shared->store.set(store);
        dispatcher.emplace(*shared, runner);
        // The passes are handed over as a function, so a command gets a fresh set when it asks and
        // the changes a test makes to fakes still count.
        add_sync_commands(*dispatcher, [this] { return fakes.passes(); });
    }
    app::Answer call(const std::string& name, const json& args = json::object()) {
        std::optional<app::Answer> got;
        app::Call c;
        c.name = name;
        c.args_json = args.dump();
        // Writes to a local variable through a reference, so the answer has to arrive before
        // dispatch returns. If none does, the call gives a failed answer with the text "no
        // answer".
        c.respond = [&](app::Answer a) { got = std::move(a); };
        EXPECT_TRUE(dispatcher->dispatch(c)) << name;
        return got.value_or(app::Answer{false, "no answer"});
    }
};

TEST_F(SyncRows, TheStatusSignedOutKeepsItsDeclaredOrder) {
    // Compared as one text, because the page gets the keys in this order. A fresh library still
    // has every count at 0, a default address and null for what is not known yet.
    EXPECT_EQ(call("cloud_status"),
              (app::Answer{true,
                           R"({"auth_state":"signed_out","email":null,"name":null,"base_url":"https://cloud.velmora.app/api/v1",)"
                           R"("expires_at":null,"last_sync_at":null,"tracks_synced_at":null,)"
                           R"("counts":{"pending":0,"uploaded":0,"duplicate":0,"needs_review":0,"failed":0},)"
                           R"("legal_accepted_at":null,"password_change_required":false,"account_on_computer":false,)"
                           R"("pass_running_since":null})"}));
}

// The first argument at fault decides the message: in the first call the password is missing as
// well, but baseUrl is decoded before it. Errors are JSON strings, like any other answer.
TEST_F(SyncRows, SignInDecodesItsArgumentsInOrder) {
    EXPECT_EQ(call("cloud_sign_in", {{"email", "ann@example.com"}}),
              (app::Answer{false, app::json_string("invalid args `baseUrl` for command `cloud_sign_in`: command "
                                                   "cloud_sign_in missing required key baseUrl")}));
    EXPECT_EQ(call("cloud_sign_in", {{"baseUrl", fake.base_url()}, {"email", 5}, {"password", "x"}}),
              (app::Answer{false, app::json_string("invalid args `email` for command `cloud_sign_in`: invalid type: "
                                                   "integer `5`, expected a string")}));
    const auto ok = call("cloud_sign_in", {{"baseUrl", fake.base_url()}, {"email", "ann@example.com"},
                                           {"password", "se\"cr\\et"}});
    ASSERT_TRUE(ok.ok) << ok.json;
    EXPECT_TRUE(ok.json.starts_with(R"({"auth_state":"signed_in","email":"ann@example.com","name":"Ann",)")) << ok.json;
    // A command without a result answers with the JSON null.
    EXPECT_EQ(call("cloud_sign_out"), (app::Answer{true, "null"}));
    // Signed out again, the account stays on this computer: people can still be added.
    const auto after = call("cloud_status");
    EXPECT_NE(after.json.find(R"("account_on_computer":true,)"), std::string::npos) << after.json;
}

TEST_F(SyncRows, SyncNowAnswersTheReportInItsDeclaredOrder) {
    // Nobody is signed in, so this is the empty report. It pins down the names and the order of
    // the keys.
    EXPECT_EQ(call("sync_now"),
              (app::Answer{true,
                           R"({"results":[],"class_sent":0,"class_failed":0,"edits_sent":0,"edits_applied":0,)"
                           R"("edits_lost":0,"edits_refused":0,"edits_waiting":0,"conflicts":0,"pulled":0,"purged":0,)"
                           R"("weather_pulled":0,"proposal_sent":0,"proposal_held":0,"proposal_failed":0,)"
                           R"("unauthorized":false,"stopped":false,"offline":false,"stalled":false,"push_refused":false,"pull_refused":false,)"
                           R"("over_time":false,"pass_running_since":null})"}));
}

struct SizesCase {
    const char* name;
    std::string args;
    std::optional<std::map<std::string, std::uint64_t>> expected;  // none: refused with `error`
    // Only the end of the message; the test puts the argument and the command in front.
    std::string error;
};

class Sizes : public ::testing::TestWithParam<SizesCase> {};

// Sizes are byte counts, so they are read as unsigned 64-bit numbers and nothing is rounded or
// converted on the way.
TEST_P(Sizes, AreWholeNonNegativeNumbersWithoutFractionOrExponent) {
    app::SharedValues values;
    // The command name is used only for the error text; nothing is downloaded.
    const app::Invocation inv("download_cloud_sessions", json::parse(GetParam().args), false, values);
    const auto got = sizes_arg(inv, "sizes");
    if (GetParam().expected) {
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(got->bytes, *GetParam().expected);
    } else {
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), "invalid args `sizes` for command `download_cloud_sessions`: " + GetParam().error);
    }
}

// 18446744073709551615 is 2^64 - 1, the largest value that fits, and must not lose digits by
// passing through a floating-point number. Null and a missing argument both mean no sizes. 5.0 and
// 1e3 are refused although their values are whole, because the way a number is written decides its
// type.
INSTANTIATE_TEST_SUITE_P(
    Table, Sizes,
    ::testing::Values(
        SizesCase{"whole", R"({"sizes":{"a":5,"b":0,"c":18446744073709551615}})",
                  std::map<std::string, std::uint64_t>{{"a", 5}, {"b", 0}, {"c", 18446744073709551615ull}}, ""},
        SizesCase{"null", R"({"sizes":null})", std::map<std::string, std::uint64_t>{}, ""},
        SizesCase{"absent", R"({})", std::map<std::string, std::uint64_t>{}, ""},
        SizesCase{"negative", R"({"sizes":{"a":-1}})", std::nullopt, "invalid value: integer `-1`, expected u64"},
        SizesCase{"fraction", R"({"sizes":{"a":5.0}})", std::nullopt, "invalid type: floating point `5`, expected u64"},
        SizesCase{"exponent", R"({"sizes":{"a":1e3}})", std::nullopt,
                  "invalid type: floating point `1000`, expected u64"},
        SizesCase{"text", R"({"sizes":{"a":"5"}})", std::nullopt, "invalid type: string \"5\", expected u64"},
        SizesCase{"not_an_object", R"({"sizes":[5]})", std::nullopt, "invalid type: sequence, expected a map"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmora::commands::sync
