// The language and formats pass against the fake cloud.
#include <gtest/gtest.h>

#include "account/language_pass.hpp"
#include "account/pass_fixture.hpp"

namespace velmora::sync_language {
namespace {

using nlohmann::json;
using velmora::testing::FakeAnswer;
using velmora::testing::FakeSwitches;
using velmora::testing::RecordedRequest;
using Level = desktop_log::Level;

struct LanguagePass : velmora::testing::PassFixture {};

// With no choice waiting and no read asked for, the pass succeeds without a single request, and
// recording such a result adds no log line.
TEST_F(LanguagePass, NothingPendingAndNothingAskedSendsAndLogsNothing) {
    const auto result = pass(false, false);
    ASSERT_TRUE(result) << result.error();
    EXPECT_FALSE(result->wrote);
    EXPECT_EQ(result->formats_wrote, 0u);
    EXPECT_TRUE(fake.requests().empty());
    record_language_pass_for_session(*lib, cloud, session, result);
    EXPECT_TRUE(logs.lines().empty());
}

// Choices made at different times travel as separate groups, oldest first. Here one field at the
// first time and two fields five seconds later give two format requests, while formats_wrote
// counts fields and comes to 3. The language goes before them and the read of the account comes
// last.
TEST_F(LanguagePass, SendsLanguageThenEachFormatGroupThenReadsTheAccount) {
    choose_language("es");
    choose(pick({{"time_format", "h12"}}), 1'750'000'000'000);
    choose(pick({{"date_format", "ymd"}, {"pressure_unit", "psi"}}), 1'750'000'005'000);
    const auto result = pass(true);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(paths(), (std::vector<std::string>{"PUT /users/me/language", "PUT /users/me/formats",
                                                 "PUT /users/me/formats", "GET /users/me"}));
    const auto sent = fake.requests_to("/users/me/formats");
    // The earlier choice goes first; the two fields chosen together travel in one request.
    const json first = json::parse(sent[0].body);
    const json second = json::parse(sent[1].body);
    EXPECT_EQ(first["time_format"], "h12");
    EXPECT_FALSE(first.contains("date_format"));
    EXPECT_EQ(second["date_format"], "ymd");
    EXPECT_EQ(second["pressure_unit"], "psi");
    EXPECT_TRUE(second["op_id"].is_string());
    // Each group has an id of its own; only a repeat of the same group keeps it.
    EXPECT_NE(first["op_id"], second["op_id"]);
    // This compares text, which matches the order in time as long as both values are written in
    // the same fixed-width form.
    EXPECT_LT(first["chosen_at"].get<std::string>(), second["chosen_at"].get<std::string>());
    for (const auto& r : fake.requests()) {
        EXPECT_EQ(r.header("authorization"), "Bearer " + session.token);
        EXPECT_EQ(r.header("x-velmora-app-version"), "2.18.0");
    }
    // The whole body is compared, so any further key in the language request would fail here.
    EXPECT_EQ(json::parse(fake.requests_to("/users/me/language")[0].body), (json{{"language", "es"}}));
    EXPECT_EQ(result->wrote, "es");
    EXPECT_EQ(result->formats_wrote, 3u);
    EXPECT_EQ(result->formats_failed, 0u);
    EXPECT_TRUE(result->read);
    EXPECT_FALSE(result->changed_to);  // the account now holds what this computer chose
    EXPECT_TRUE(pending().empty());
    EXPECT_FALSE(setting("language_pending"));
    EXPECT_EQ(setting("date_format"), "ymd");

    record_language_pass_for_session(*lib, cloud, session, result);
    const auto line = logs.find("the language and the date and time format of the account");
    ASSERT_EQ(line.size(), 1u);
    EXPECT_NE(line[0].text.find("formats_wrote=3"), std::string::npos) << line[0].text;

    // A second pass finds nothing left to send, which shows that the first one settled all the
    // choices and not just their counts.
    fake.clear_requests();
    ASSERT_TRUE(pass(false));
    EXPECT_TRUE(fake.requests().empty());
}

// A 500 fails the group but not the pass: the result still holds a value, with formats_failed at
// 1. The choice stays pending together with the time it was sent under, and the next pass repeats
// both that time and the op_id.
TEST_F(LanguagePass, AFailedGroupIsSentAgainWithTheSameTimeAndId) {
    choose(pick({{"date_format", "mdy"}}));
    answer("PUT", "/users/me/formats", 500);
    const auto failed = pass();
    ASSERT_TRUE(failed) << failed.error();
    EXPECT_EQ(failed->formats_failed, 1u);
    EXPECT_EQ(failed->formats_wrote, 0u);
    ASSERT_TRUE(pending()[account::Field::date_format]);
    EXPECT_TRUE(pending()[account::Field::date_format]->sent_chosen_at);

    // A later, unrelated send must not move the fixed time of the first.
    fake.route("PUT", "/users/me/formats", [](const RecordedRequest&) { return FakeAnswer::json(200, json::object()); });
    const auto retried = pass();
    ASSERT_TRUE(retried) << retried.error();
    const auto sent = fake.requests_to("/users/me/formats");
    // The list was not cleared in between, so it holds the failed request first and the repeated
    // one second.
    ASSERT_EQ(sent.size(), 2u);
    const json a = json::parse(sent[0].body);
    const json b = json::parse(sent[1].body);
    EXPECT_EQ(a["chosen_at"], b["chosen_at"]);
    EXPECT_EQ(a["op_id"], b["op_id"]);
    EXPECT_EQ(retried->formats_wrote, 1u);
    EXPECT_TRUE(pending().empty());
    EXPECT_EQ(setting("date_format"), "mdy");  // an empty answer keeps the chosen value
}

// The log level depends on whether this status was already reported for the account. Three passes
// answered with 400 give one warning and two debug lines, a first 409 gives the second warning,
// and after forgetting, the 400 counts as new and gives the third.
TEST_F(LanguagePass, RefusedLanguageWritesWarnOncePerStatusUntilTheNextSignIn) {
    choose_language("es");
    answer("PUT", "/users/me/language", 400);
    const std::string warning = "the cloud did not store the language choice; it is sent again every pass";
    const std::string again = "the cloud did not store the language choice";
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(pass());
    EXPECT_EQ(lines_at(Level::Warn, warning), 1u);
    // The shorter text is also the opening of the warning; the level is what keeps the two counts
    // apart.
    EXPECT_EQ(lines_at(Level::Debug, again), 2u);
    EXPECT_TRUE(setting("language_pending"));  // still waits

    answer("PUT", "/users/me/language", 409);
    ASSERT_TRUE(pass());
    EXPECT_EQ(lines_at(Level::Warn, warning), 2u);

    // The address is given with a slash and a space at its end on purpose: the third warning below
    // appears only if it is still matched to the address the pass uses.
    forget_refused_writes(session.base_url + "/ ", session.user_id);
    answer("PUT", "/users/me/language", 400);
    ASSERT_TRUE(pass());
    EXPECT_EQ(lines_at(Level::Warn, warning), 3u);
}

// A 401 on the first request ends everything: neither the waiting format nor the requested read is
// sent. Recording the result then marks the sign-in as expired, both in the cloud state and in the
// stored setting, without a log line.
TEST_F(LanguagePass, UnauthorizedEndsThePassAndExpiresTheSignInSilently) {
    choose_language("es");
    choose(pick({{"date_format", "ymd"}}));
    answer("PUT", "/users/me/language", 401);
    const auto result = pass(true);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "unauthorized");
    EXPECT_EQ(paths(), (std::vector<std::string>{"PUT /users/me/language"}));
    // Cleared here so that the last check covers the recording alone and not what the pass itself
    // logged.
    logs.clear();
    record_language_pass_for_session(*lib, cloud, session, result);
    EXPECT_EQ(cloud.snapshot().first, auth::AuthState::expired);
    EXPECT_EQ(setting("cloud_auth_state"), "expired");
    EXPECT_TRUE(logs.lines().empty());
}

// An answer to the first format request. Without retry_after no such header is sent; without
// expected the pass must report no wait of the server's.
struct RetryCase {
    std::string name;
    int status;
    std::optional<std::string> retry_after;
    std::optional<std::chrono::seconds> expected;
};

class LanguagePassRetry : public LanguagePass, public ::testing::WithParamInterface<RetryCase> {};

// After a 429 or 503 the second group is not tried. It is not counted as failed either:
// formats_failed is 1 for the group that was sent, and the other just stays waiting.
TEST_P(LanguagePassRetry, BusyAnswersHoldBackTheRemainingGroups) {
    const auto& c = GetParam();
    choose(pick({{"time_format", "h12"}}), 1'750'000'000'000);
    choose(pick({{"date_format", "ymd"}}), 1'750'000'005'000);
    std::multimap<std::string, std::string> headers;
    if (c.retry_after) headers.emplace("Retry-After", *c.retry_after);
    answer("PUT", "/users/me/formats", c.status, "{}", headers);
    const auto result = pass();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(fake.requests_to("/users/me/formats").size(), 1u);
    EXPECT_EQ(result->formats_failed, 1u);
    EXPECT_EQ(result->retry_after, c.expected);
}

// A wait of 120 seconds is taken as it is and 7200 is cut to 3600. A date in the header gives no
// wait, the same as no header at all.
INSTANTIATE_TEST_SUITE_P(
    Answers, LanguagePassRetry,
    ::testing::Values(RetryCase{"TooMany120", 429, "120", std::chrono::seconds(120)},
                      RetryCase{"UnavailableCut", 503, "7200", std::chrono::seconds(3600)},
                      RetryCase{"HttpDate", 429, "Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
                      RetryCase{"NoHeader", 503, std::nullopt, std::nullopt}),
    [](const auto& info) { return info.param.name; });

// A 502 says nothing about the next request, so unlike 429 and 503 it does not stop the groups:
// both are sent and both fail. The two failures still share one warning.
TEST_F(LanguagePass, OtherRefusalsGoOnWithTheNextGroup) {
    choose(pick({{"time_format", "h12"}}), 1'750'000'000'000);
    choose(pick({{"date_format", "ymd"}}), 1'750'000'005'000);
    answer("PUT", "/users/me/formats", 502);
    const auto result = pass();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(fake.requests_to("/users/me/formats").size(), 2u);
    EXPECT_EQ(result->formats_failed, 2u);
    EXPECT_FALSE(result->retry_after);
    EXPECT_EQ(lines_at(Level::Warn, "the cloud did not store the date and time format; it is sent again after the wait"), 1u);
}

// The status decides. Once a 200 has arrived the choice counts as stored, even though the body
// cannot be read, and the chosen value stays as the setting.
TEST_F(LanguagePass, ABodyThatBreaksOffAfterA200StillSettlesTheSend) {
    choose(pick({{"pressure_unit", "psi"}}));
    auto sw = fake.switches();
    sw.drop_connection = true;
    fake.set_switches(sw);
    const auto result = pass();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->formats_wrote, 1u);
    EXPECT_TRUE(pending().empty());
    EXPECT_EQ(setting("pressure_unit"), "psi");
}

TEST_F(LanguagePass, NoAnswerEndsThePassAsOfflineAndKeepsTheChoices) {
    session.base_url = "http://127.0.0.1:" + std::to_string(velmora::testing::closed_port()) + "/api/v1";
    // The cloud state gets the changed session too, so the pass runs for the session that is
    // signed in. The choices come after this because the fixture files them under the session's
    // current address.
    cloud.set_signed_in_with(session, false);
    choose_language("es");
    choose(pick({{"date_format", "ymd"}}));
    const auto result = pass(true);
    ASSERT_FALSE(result);
    // Unlike a failed group, no answer at all is an error of the whole pass. Both choices are
    // still pending afterwards, so a later pass can send them.
    EXPECT_EQ(result.error(), "offline");
    EXPECT_TRUE(setting("language_pending"));
    EXPECT_FALSE(pending().empty());
    record_language_pass_for_session(*lib, cloud, session, result);
    EXPECT_EQ(lines_at(Level::Info, "the cloud gave no answer; the language and the date and time format"), 1u);
}

// The route handler makes the second choice while the first is being sent. The pass reports what
// it sent, "es", but may clear only that choice, so "en" still waits. Both carry the same time in
// this fixture, so the time alone cannot tell them apart.
TEST_F(LanguagePass, ANewerLanguageChosenDuringTheSendStaysPending) {
    choose_language("es");
    fake.route("PUT", "/users/me/language", [this](const RecordedRequest&) {
        // The handler takes the library lock, so it can finish only if the pass does not hold that
        // lock while it waits for the answer.
        choose_language("en");
        return FakeAnswer::json(200, json::object());
    });
    const auto result = pass();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->wrote, "es");
    const auto waiting = with_conn([](auto& conn) { return language::pending(conn).value(); });
    ASSERT_TRUE(waiting);
    EXPECT_EQ(waiting->language, "en");
}

// The answer echoes the older "ymd" after "mdy" was chosen locally. Adopting it would undo the
// newer choice, so the setting, the pending entry and the copy kept by the process must all say
// "mdy", and formats_changed stays false.
TEST_F(LanguagePass, ANewerFormatChosenDuringTheSendWinsOverTheAnswer) {
    choose(pick({{"date_format", "ymd"}}), 1'750'000'000'000);
    fake.route("PUT", "/users/me/formats", [this](const RecordedRequest& r) {
        choose(pick({{"date_format", "mdy"}}), 1'750'000'009'000);
        return FakeAnswer::json(200, {{"date_format", json::parse(r.body)["date_format"]}});
    });
    const auto result = pass();
    ASSERT_TRUE(result) << result.error();
    EXPECT_FALSE(result->formats_changed);
    EXPECT_EQ(setting("date_format"), "mdy");
    ASSERT_TRUE(pending()[account::Field::date_format]);
    EXPECT_EQ(pending()[account::Field::date_format]->value, "mdy");
    EXPECT_EQ(account::FormatsCopy::process().read()[account::Field::date_format], "mdy");
}

// Covers each way a field of the account can land: a known value replaces the local one, null
// removes it, and a unit that is not known leaves "bar" in place. The date is stored without the
// spaces around it.
TEST_F(LanguagePass, TheAccountsValuesAreAdopted) {
    with_conn([](auto& conn) {
        EXPECT_TRUE(auth::put_setting(conn, "time_format", "h24"));
        EXPECT_TRUE(auth::put_setting(conn, "pressure_unit", "bar"));
        return 0;
    });
    answer("GET", "/users/me", 200,
           R"({"id":"u-1","locale":"es","date_format":"dmy_dot","time_format":null,"pressure_unit":"kPa",)"
           R"("privacy_accepted_at":"2025-01-02T03:04:05Z","driver_details_hidden_from":" 2030-01-05 "})");
    // Formats are not sent in this pass, so every change seen below comes from the read.
    const auto result = pass(true, false);
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->read);
    EXPECT_EQ(result->changed_to, "es");
    EXPECT_TRUE(result->formats_changed);
    EXPECT_EQ(setting("date_format"), "dmy_dot");
    EXPECT_FALSE(setting("time_format"));         // null deletes
    EXPECT_EQ(setting("pressure_unit"), "bar");   // an unknown value is ignored
    EXPECT_EQ(setting("driver_details_hidden_from"), "2030-01-05");
    // The acceptance is stored as JSON text that ties the time to the user it belongs to.
    const auto legal = json::parse(setting("legal_accepted_at").value());
    EXPECT_EQ(legal["accepted_at"], "2025-01-02T03:04:05Z");
    EXPECT_EQ(legal["user_id"], "u-1");
}

// A language the program does not know is not an error. Since the read counts as done, the
// periodic memory will not ask for the account again on its behalf.
TEST_F(LanguagePass, AnUnknownLocaleChangesNothingButCountsAsRead) {
    answer("GET", "/users/me", 200, R"({"locale":"fr"})");
    const auto result = pass(true, false);
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->read);
    EXPECT_FALSE(result->changed_to);
    record_language_pass_for_session(*lib, cloud, session, result);
    EXPECT_EQ(lines_at(Level::Info, "the language and the date and time format of the account"), 1u);
}

// An answer to the read of the account and the exact error text the pass must end with.
struct ReadFailure {
    std::string name;
    int status;
    std::string body;
    std::string error;
};

class LanguagePassReadFailures : public LanguagePass, public ::testing::WithParamInterface<ReadFailure> {};

// A failed read fails the whole pass, unlike a refused write. Recording warns once for each of
// these cases but 401, which is handled as an expired sign-in and stays silent.
TEST_P(LanguagePassReadFailures, EndThePassWithTheirSentence) {
    const auto& c = GetParam();
    answer("GET", "/users/me", c.status, c.body);
    const auto result = pass(true, false);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    record_language_pass_for_session(*lib, cloud, session, result);
    EXPECT_EQ(lines_at(Level::Warn, "could not write or read the language or the date and time format of the account"),
              c.error == "unauthorized" ? 0u : 1u);
}

// A repeated key is refused although many JSON parsers would accept it and keep one of the two
// values. A locale of the wrong type makes the whole answer unreadable, while an unknown locale in
// text form does not.
INSTANTIATE_TEST_SUITE_P(
    Answers, LanguagePassReadFailures,
    ::testing::Values(
        ReadFailure{"NotFound", 404, "{}", "could not read the account: the cloud answered with status 404"},
        ReadFailure{"ServerError", 503, "{}", "could not read the account: the cloud answered with status 503"},
        ReadFailure{"Unauthorized", 401, "{}", "unauthorized"},
        ReadFailure{"Garbage", 200, "<html>", "could not read the account: the cloud's answer could not be read"},
        ReadFailure{"RepeatedKey", 200, R"({"locale":"en","locale":"es"})",
                    "could not read the account: the cloud's answer could not be read"},
        ReadFailure{"LocaleNotText", 200, R"({"locale":5})",
                    "could not read the account: the cloud's answer could not be read"}),
    [](const auto& info) { return info.param.name; });

// The sign-out happens inside the handler, before the 200 goes back. The pass then no longer
// belongs to the signed-in session: it ends as "stopped", does not read the account and leaves the
// choice pending even though the cloud took it.
TEST_F(LanguagePass, ASignOutDuringThePassStopsItAndNothingIsLogged) {
    choose_language("es");
    fake.route("PUT", "/users/me/language", [this](const RecordedRequest&) {
        cloud.sign_out();
        return FakeAnswer::json(200, json::object());
    });
    const auto result = pass(true);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "stopped");
    EXPECT_TRUE(setting("language_pending"));
    logs.clear();
    record_language_pass_for_session(*lib, cloud, session, result);
    EXPECT_TRUE(logs.lines().empty());
}

// The sentence follows the kind of failure and not the status: a body cut off after a 200 is
// reported as unreadable, with the same words as a failure of no particular kind.
TEST(LanguagePassSentences, FailedReadsAreNamedByWhatHappened) {
    using http::FailureKind;
    using http::HttpFailure;
    EXPECT_EQ(failure_sentence(http::HttpAnswer{418, {}, "", false}), "the cloud answered with status 418");
    EXPECT_EQ(failure_sentence(HttpFailure{FailureKind::NoAnswer, "refused", 0, {}, false}), "the cloud gave no answer");
    EXPECT_EQ(failure_sentence(HttpFailure{FailureKind::TimedOut, "slow", 0, {}, true}),
              "the cloud did not answer in time");
    EXPECT_EQ(failure_sentence(HttpFailure{FailureKind::BodyRead, "cut", 200, {}, false}),
              "the cloud's answer could not be read");
    EXPECT_EQ(failure_sentence(HttpFailure{FailureKind::Other, "odd", 0, {}, false}),
              "the cloud's answer could not be read");
}

}  // namespace
}  // namespace velmora::sync_language

namespace velmora::sync_language {
namespace {

// Sessions made here differ only in the user, so the tests below show that the user id alone is
// enough to tell accounts apart.
auth::CloudSession account(std::string user) {
    return {"https://c.example/api/v1", "a@example.com", "A", std::move(user), "t", std::nullopt};
}

// A pass that succeeded as a whole but had one failed format: that count, and not an error, is
// what starts the back-off.
PassResult failed_formats(std::optional<std::chrono::seconds> retry_after = std::nullopt) {
    LanguagePassOutcome o;
    o.formats_failed = 1;
    o.retry_after = retry_after;
    return o;
}

// The wait doubles from 60 seconds with each failure: the sixth is 1920, and the seventh would be
// 3840 but is cut to 3600.
TEST(PeriodicMemory, FailedSendsWaitLongerEachTimeUpToAnHour) {
    PeriodicMemory memory;
    const auto a = account("u-1");
    std::int64_t now = 1'000'000;
    std::vector<std::int64_t> waits;
    for (int i = 0; i < 7; ++i) {
        ASSERT_TRUE(memory.send_formats(a, now));
        memory.after_pass(a, true, failed_formats(), now);
        waits.push_back((memory.send_from_ms - now) / 1000);
        EXPECT_FALSE(memory.send_formats(a, now + 1));
        // Jumps exactly to the deadline, where the next round expects sending to be allowed again.
        now = memory.send_from_ms;
    }
    EXPECT_EQ(waits, (std::vector<std::int64_t>{60, 120, 240, 480, 960, 1920, 3600}));
    // One pass that sent without a failure clears both the wait and the count, so a later failure
    // starts at 60 seconds again.
    memory.after_pass(a, true, LanguagePassOutcome{}, now);
    EXPECT_FALSE(memory.backoff_on);
    EXPECT_EQ(memory.failures, 0u);
}

TEST(PeriodicMemory, RetryAfterRaisesTheWaitAndOddClocksOrAccountsDoNotHold) {
    PeriodicMemory memory;
    const auto a = account("u-1");
    ASSERT_TRUE(memory.send_formats(a, 0));
    // The first failure alone would wait 60 seconds; the server's 120 is longer and wins.
    memory.after_pass(a, true, failed_formats(std::chrono::seconds(120)), 0);
    EXPECT_EQ(memory.send_from_ms, 120'000);
    EXPECT_FALSE(memory.send_formats(a, 119'999));
    EXPECT_TRUE(memory.send_formats(a, 120'000));
    // The clock went back by more than an hour: the back-off lies too far ahead to trust.
    EXPECT_TRUE(memory.send_formats(a, 120'000 - 3'600'001));
    // An error leaves the back-off as it was.
    memory.after_pass(a, true, std::unexpected(std::string("offline")), 0);
    EXPECT_EQ(memory.failures, 1u);
    // Asking for another account also resets the memory: the wait of "u-1" is gone after this
    // call, before any pass has run for "u-2".
    EXPECT_TRUE(memory.send_formats(account("u-2"), 1));
    EXPECT_FALSE(memory.backoff_on);
}

// A pass without an error is not enough: only an outcome with read set stops the asking, and only
// for that account.
TEST(PeriodicMemory, TheAccountIsReadUntilAReadSucceeds) {
    PeriodicMemory memory;
    const auto a = account("u-1");
    EXPECT_TRUE(memory.read_account(a));
    memory.after_pass(a, false, LanguagePassOutcome{}, 0);
    EXPECT_TRUE(memory.read_account(a));
    LanguagePassOutcome read;
    read.read = true;
    memory.after_pass(a, false, read, 0);
    EXPECT_FALSE(memory.read_account(a));
    EXPECT_TRUE(memory.read_account(account("u-2")));
}

}  // namespace
}  // namespace velmora::sync_language
