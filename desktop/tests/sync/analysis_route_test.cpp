// The analysis panel's routes against the fake cloud: ids turned into the cloud's, the
// answer cache, the coaching body and the fixed failure sentences.
#include <gtest/gtest.h>

#include "app/runtime.hpp"
#include "cloud_sessions_fixture.hpp"
#include "library/journal/laps.hpp"
#include "platform/system_clock.hpp"
#include "seam/analysis_route.hpp"
#include "seam/dispatch.hpp"
#include "support/journal_builder.hpp"

namespace velmora::seam::analysis {
namespace {

using nlohmann::json;

// The ids under which the cloud knows the synced session and its first lap. They differ from the
// local ids, so a request path shows whether the route translated the id.
const std::string kCloudSession = "5f1c2a9e-0000-4000-8000-00000000c0de";
const std::string kCloudLap = "5f1c2a9e-0000-4000-8000-0000000001a1";

// Sets up a library with one synced and one unsynced session and two laps, and sends calls
// straight to answer. Nobody is signed in until a test calls sign_in or sets the session itself.
class AnalysisRouteTest : public testing::CloudSessionsFixture {
protected:
    app::AsioRuntime runtime{2, 2};
    platform::SystemClock system_clock;
    PlatformWaitClock wait{system_clock};
    // The lambdas read the library and state members at the time of each call. The wait clock and
    // runtime are declared above because members are initialised in order and this one uses them.
    seam::cloud::CloudRoutes ctx{[this] { return library; }, [this] { return state; },
                                 [](app::LibraryBox& box, const Request& r) { return dispatch(*box, r); }, wait, runtime};
    std::string synced;    // a session with a cloud id
    std::string unsynced;  // one without
    std::string lap;       // a lap of the synced session that the cloud knows
    std::string lone_lap;  // a lap of the synced session without a cloud lap

    void SetUp() override {
        CloudSessionsFixture::SetUp();
        synced = test_support::insert_session(conn(), test_support::SessionRow().cloud(kCloudSession));
        unsynced = test_support::insert_session(conn(), test_support::SessionRow());
        lap = test_support::insert_lap(conn(), synced, test_support::LapRow::number(1).times(0.0, 60.0));
        lone_lap = test_support::insert_lap(conn(), synced, test_support::LapRow::number(2).times(60.0, 120.0));
    }

    // Ties the first lap to kCloudLap. The second lap gets no key, which is what the tests of an
    // unmatched lap depend on. The scope is made from the session's address and user, so call this
    // after sign_in.
    void key_laps() {
        const auto scope = library::journal::Scope::make(session.base_url, session.user_id);
        ASSERT_TRUE(library::journal::laps::store_lap_key(conn(), scope, kCloudLap, kCloudSession, {1, 60'000, 0, 2}));
    }

    // Runs one call through the route and returns its reply, whatever the status, so the tests can
    // check failures as well.
    Reply ask(AnalysisKind kind, const std::string& id, std::string query = {}, std::string body = {}) {
        return answer(ctx, AnalysisCall{kind, id, std::move(query), std::move(body)});
    }
    static std::string error_of(const Reply& r) { return json::parse(r.body)["error"].get<std::string>(); }
};

// No test step signs in here. The unsynced session and the unknown ids get their own sentences, so
// those checks come first; only the synced session gets as far as the missing sign-in.
TEST_F(AnalysisRouteTest, LocalStepsComeBeforeTheSignIn) {
    auto r = ask(AnalysisKind::SessionSummary, unsynced);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(error_of(r), "Available after this session has synced to the cloud.");
    EXPECT_EQ(error_of(ask(AnalysisKind::SessionSummary, test_support::numbered_id(99))), "Session not found");
    EXPECT_EQ(error_of(ask(AnalysisKind::LapSummary, test_support::numbered_id(98))), "Lap not found");
    EXPECT_EQ(error_of(ask(AnalysisKind::SessionSummary, synced)), "Sign in to the cloud on this computer to use this.");
}

TEST_F(AnalysisRouteTest, AnswersAreCachedUntilADismissal) {
    sign_in();
    auto first = ask(AnalysisKind::SessionSummary, synced);
    ASSERT_EQ(first.status, 200) << first.body;
    // The fake's answer repeats the path it was asked for, which shows the cloud id in place of
    // the local one.
    EXPECT_EQ(json::parse(first.body)["path"], "/sessions/" + kCloudSession + "/summary");
    const auto sent = fake.requests_to("/sessions/" + kCloudSession + "/summary");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("x-velmora-app-version"), "2.18.0");
    // The same body with the count still at 1 means that the second answer came from the cache.
    EXPECT_EQ(ask(AnalysisKind::SessionSummary, synced).body, first.body);
    EXPECT_EQ(fake.requests_to("/sessions/" + kCloudSession + "/summary").size(), 1u);

    // An entry of 300 seconds is no longer served.
    {
        // Moves the stored times back instead of waiting. The block releases the guard before the
        // next ask, which needs the same cache.
        auto guard = state->lock();
        for (auto& [k, v] : (*guard)->answers) v.stored_at -= std::chrono::seconds(300);
    }
    (void)ask(AnalysisKind::SessionSummary, synced);
    EXPECT_EQ(fake.requests_to("/sessions/" + kCloudSession + "/summary").size(), 2u);

    // The dismissal carries its alert id and body to the cloud as given. The summary stored just
    // before is still fresh, yet the next ask raises the count from 2 to 3, so a dismissal empties
    // the cache for sessions too.
    auto dismissed = ask(AnalysisKind::AlertDismiss, "0a9c1a2b-0000-4000-8000-000000000000", "", R"({"why":"x"})");
    EXPECT_EQ(dismissed.status, 200);
    EXPECT_EQ(fake.requests_to("/anomalies/0a9c1a2b-0000-4000-8000-000000000000/dismiss")[0].body, R"({"why":"x"})");
    (void)ask(AnalysisKind::SessionSummary, synced);
    EXPECT_EQ(fake.requests_to("/sessions/" + kCloudSession + "/summary").size(), 3u);
}

// Only the exact text "include_suppressed=true" is passed on. Any other query, such as
// "include_suppressed=1", is dropped and not refused.
TEST_F(AnalysisRouteTest, AlertsPassOnlyTheExactSuppressedFlag) {
    sign_in();
    for (const auto& [query, sent] : std::vector<std::pair<std::string, std::string>>{
             {"include_suppressed=true", "include_suppressed=true"}, {"include_suppressed=1", ""}, {"", ""}}) {
        // Cleared each round so that the first recorded request is the one just made.
        fake.clear_requests();
        (*state->lock())->answers.clear();  // "1" and no query ask the same; the cache would answer
        ASSERT_EQ(ask(AnalysisKind::SessionAlerts, synced, query).status, 200);
        EXPECT_EQ(fake.requests_to("/sessions/" + kCloudSession + "/anomalies").at(0).query, sent) << query;
    }
}

// When reference_lap_id is a string, the route swaps in the cloud's id and writes the JSON anew,
// so spaces vanish and keys come out sorted at each depth: z, reference_lap_id, a becomes a,
// reference_lap_id, z, and the inner y, b becomes b, y.
TEST_F(AnalysisRouteTest, CoachingRewritesTheReferenceLapInKeyOrder) {
    sign_in();
    key_laps();
    auto r = ask(AnalysisKind::CornerCoaching, lap, "", R"({ "z": 1, "reference_lap_id": ")" + lap + R"(", "a": {"y":2,"b":3} })");
    ASSERT_EQ(r.status, 200) << r.body;
    const auto sent = fake.requests_to("/coaching/" + kCloudLap);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, R"({"a":{"b":3,"y":2},"reference_lap_id":")" + kCloudLap + R"(","z":1})");

    // With no string to translate, the body goes out byte for byte, even when it is empty or not
    // an object.
    for (const std::string body : {R"({"reference_lap_id":null})", R"({"reference_lap_id":12})", "", "[1]"}) {
        fake.clear_requests();
        ASSERT_EQ(ask(AnalysisKind::CornerCoaching, lap, "", body).status, 200) << body;
        EXPECT_EQ(fake.requests_to("/coaching/" + kCloudLap).at(0).body, body);
    }
    // An empty string is still a string, so it is looked up as a lap and not passed through like
    // null.
    EXPECT_EQ(error_of(ask(AnalysisKind::CornerCoaching, lap, "", R"({"reference_lap_id":""})")), "Lap not found");
    // The lap exists in the library but has no key, which gives another sentence than an unknown
    // lap. The same holds when it is the lap asked about.
    EXPECT_EQ(error_of(ask(AnalysisKind::CornerCoaching, lap, "", R"({"reference_lap_id":")" + lone_lap + R"("})")),
              "The cloud has no lap that matches this lap.");
    EXPECT_EQ(error_of(ask(AnalysisKind::LapSummary, lone_lap)), "The cloud has no lap that matches this lap.");
}

// Checks which status and which text reach the page when the cloud answers with something other
// than a success.
TEST_F(AnalysisRouteTest, CloudFailuresBecomeFixedSentences) {
    sign_in();
    const std::string path = "/sessions/" + kCloudSession + "/health-analysis";
    struct Case {
        int status;
        json body;
        int answered;
        std::string text;
    };
    // A blank error text is replaced by the general sentence, while " Busy. " keeps its spaces.
    // The statuses 418 and 503 pass through, but a redirect such as 302 becomes 502, as the page
    // could do nothing with it.
    for (const Case& c : {Case{418, {{"error", "   "}}, 418, "The cloud could not answer this request."},
                          Case{503, {{"error", " Busy. "}}, 503, " Busy. "},
                          Case{302, {{"error", "moved"}}, 502, "moved"}}) {
        fake.route("POST", "/sessions/:id/health-analysis",
                   [&](const testing::RecordedRequest&) { return testing::FakeAnswer::json(c.status, c.body); });
        auto r = ask(AnalysisKind::HealthAnalysis, synced);
        EXPECT_EQ(r.status, c.answered) << c.status;
        EXPECT_EQ(error_of(r), c.text) << c.status;
    }
    // The log line carries the status that the cloud sent.
    EXPECT_TRUE(logs.has("the cloud answered an AI panel request with an error request=\"health analysis\" status=418"));

    fake.route("POST", "/sessions/:id/health-analysis",
               [&](const testing::RecordedRequest&) { return testing::FakeAnswer::json(201, {{"ok", 1}}); });
    EXPECT_EQ(ask(AnalysisKind::HealthAnalysis, synced).status, 201);
    (void)ask(AnalysisKind::HealthAnalysis, synced);
    // Three failures in the loop and two answers of 201 make five requests, so the failures were
    // not served from the cache either.
    EXPECT_EQ(fake.requests_to(path).size(), 5u);  // a 201 is never stored

    fake.route("POST", "/sessions/:id/health-analysis",
               [&](const testing::RecordedRequest&) { return testing::FakeAnswer::json(401, {{"error", "no"}}); });
    // Asked twice to show that the sentence stays the same once the first 401 has been seen.
    EXPECT_EQ(error_of(ask(AnalysisKind::HealthAnalysis, synced)),
              "The sign-in to the cloud has expired. Sign in again on the Cloud screen.");
    EXPECT_EQ(error_of(ask(AnalysisKind::HealthAnalysis, synced)),
              "The sign-in to the cloud has expired. Sign in again on the Cloud screen.");
}

TEST_F(AnalysisRouteTest, UnreachableAndPoisoned) {
    // Signs in by hand instead of with sign_in, because the address has to lead to a port where
    // nothing listens.
    session = auth::CloudSession{"http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/api/v1", "a", "A", "u1",
                                 "t", std::nullopt};
    state->set_signed_in_with(session, false);
    auto r = ask(AnalysisKind::SessionSummary, synced);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(error_of(r), "This computer cannot reach the cloud.");

    // From here the library cannot be used. The session call now fails on that before it gets to
    // the cloud, so its sentence changes although the cloud is still out of reach.
    library->lock()->poison();
    EXPECT_EQ(error_of(ask(AnalysisKind::SessionSummary, synced)), "The library is not available.");
    // A dismissal needs no library and still goes out.
    EXPECT_EQ(error_of(ask(AnalysisKind::AlertDismiss, "0a9c1a2b-0000-4000-8000-000000000000")),
              "This computer cannot reach the cloud.");
}

// The id of an upload answer is stored as the cloud gave it; it goes into a path with the
// account's token only once it reads as a UUID, and then in its canonical form.
TEST_F(AnalysisRouteTest, AStoredCloudIdThatIsNotAUuidIsRefusedBeforeAnyRequest) {
    sign_in();
    // Put into a path as it stands, the dots would climb out of /sessions/, and the ? and # would
    // start a query and a fragment.
    const std::string hostile = "../../../evil/" + kCloudSession + "?q=1#";
    const auto bad_session = test_support::insert_session(conn(), test_support::SessionRow().cloud(hostile));
    // A good session whose lap the cloud named with a hostile id.
    const auto scope = library::journal::Scope::make(session.base_url, session.user_id);
    // The key's numbers are those of the second lap, so lone_lap has a cloud lap in this test, but
    // one with an unusable id.
    ASSERT_TRUE(library::journal::laps::store_lap_key(conn(), scope, "../" + kCloudLap, kCloudSession,
                                                      {2, 60'000, 60'000, 2}));
    const auto& odd_lap = lone_lap;
    // Covers both ways an id reaches a path: the session's own cloud id and the id from a lap key.
    for (const auto& [kind, id] : std::vector<std::pair<AnalysisKind, std::string>>{
             {AnalysisKind::SessionSummary, bad_session},
             {AnalysisKind::HealthAnalysis, bad_session},
             {AnalysisKind::SessionAlerts, bad_session},
             {AnalysisKind::LapSummary, odd_lap},
             {AnalysisKind::CornerCoaching, odd_lap}}) {
        const auto r = ask(kind, id);
        // A 502 and not a 400, because the bad id came from the cloud and not from the page.
        EXPECT_EQ(r.status, 502) << label(kind);
        EXPECT_EQ(error_of(r), "The cloud gave this record an id that is not valid, so nothing was sent to the cloud.")
            << label(kind);
    }
    // The real check: not one of the five calls above reached the fake cloud.
    EXPECT_TRUE(fake.requests().empty());

    // The braced, upper-case form of a good id goes out canonical.
    const auto braced = test_support::insert_session(
        conn(), test_support::SessionRow().cloud("{5F1C2A9E-0000-4000-8000-00000000C0DE}"));
    // The request is found under kCloudSession, so the braces are gone and the letters are lower
    // case.
    ASSERT_EQ(ask(AnalysisKind::SessionSummary, braced).status, 200);
    EXPECT_EQ(fake.requests_to("/sessions/" + kCloudSession + "/summary").size(), 1u);
}

}  // namespace
}  // namespace velmora::seam::analysis
