// The session weather writes against the fake cloud: what is sent, what is stored, and how
// every kind of cloud failure is answered.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "program/library_store.hpp"
#include "app/runtime.hpp"
#include "auth/auth.hpp"
#include "http/http_client.hpp"
#include "library/sessions/session_weather.hpp"
#include "library/store/library.hpp"
#include "platform/system_clock.hpp"
#include "seam/dispatch.hpp"
#include "seam/session_weather.hpp"
#include "support/fake_cloud.hpp"
#include "support/library_builder.hpp"
#include "support/session_rows.hpp"

namespace velmora::seam::session_weather {
namespace {

using nlohmann::json;
using routes::WeatherWrite;
using velmora::testing::FakeAnswer;
using velmora::testing::FakeCloud;
using velmora::testing::RecordedRequest;

// SetUp gives kSynced a cloud id and kLocal none, which is what separates a session the cloud can
// be asked about from one that gets kNotSynced.
const std::string kSynced = test_support::numbered_id(1);
const std::string kLocal = test_support::numbered_id(2);
// Lower case with hyphens and no braces is the form expected in request paths; the tests feed in
// other spellings of this same UUID and compare with it.
const std::string kCloudId = "5f1c2a9e-0000-4000-8000-00000000c0de";
const std::string kOffline =
    R"({"code":"weather_offline","error":"The measured weather shows when this computer is online and signed in."})";
const std::string kNotSynced =
    R"({"code":"weather_not_synced","error":"The measured weather shows after this session has synced to the cloud."})";
const std::string kCouldNotAnswer = R"({"error":"The cloud could not answer this request."})";

// Builds an answer with six weather fields and one unknown key. The session id is a parameter so
// that a test can name the right session, the same one in upper case, or a different one.
json weather_answer(const std::string& session_id) {
    return {{"id", "w1"},           {"session_id", session_id}, {"track_temp_measured", 31.5},
            {"source", "station"},  {"rubber_level", "high"},   {"created_at", "2024-05-01T10:00:00.000Z"},
            {"not_a_field", true}};
}

class WeatherCloudTest : public ::testing::Test {
protected:
    test_support::TempDir dir;
    FakeCloud fake;
    // Empty until SetUp fills it. The routes below read it through a lambda at call time, so they
    // can be built before the library exists.
    std::shared_ptr<app::AppLibrary> library;
    std::shared_ptr<auth::CloudState> state = std::make_shared<auth::CloudState>(auth::CloudStateInner{});
    app::AsioRuntime runtime{2, 2};
    // clock is built on system_clock, and ctx on clock and runtime, so these members have to stay
    // declared in this order.
    platform::SystemClock system_clock;
    PlatformWaitClock clock{system_clock};
    cloud::CloudRoutes ctx{[this] { return library; }, [this] { return state; },
                           [](app::LibraryBox& box, const Request& r) { return dispatch(*box, r); }, clock, runtime};
    auth::CloudSession session;

    // The rows are inserted while the library is still a plain local. Once it is moved into its
    // box, tests reach it through lock(). The stored scope names the fake's address and user u1,
    // the same pair that sign_in uses by default.
    void SetUp() override {
        auto lib = test_support::open_library(dir / "library.sqlite");
        test_support::store_scope(lib.connection(), "sync_scope", fake.base_url(), "u1");
        test_support::insert_session(lib.connection(), kSynced, {{"cloud_id", kCloudId}});
        test_support::insert_session(lib.connection(), kLocal);
        library = std::make_shared<app::AppLibrary>(program::box_library(std::move(lib)));
    }

    // Registers the account with the fake, issues a token for it and puts the session into the
    // shared state. A second call replaces the signed-in account, which the account change test
    // relies on.
    auth::CloudSession sign_in(const std::string& email = "ann@example.com", const std::string& user = "u1") {
        velmora::testing::FakeAccount account{email, "pw", user, "Ann", false, std::nullopt};
        fake.add_account(account);
        auto signed_in = auth::CloudSession{fake.base_url(), email, "Ann", user, fake.issue_token(account), std::nullopt};
        state->set_signed_in_with(signed_in, false);
        return signed_in;
    }

    // The handler keeps its own copy of the answer, since it runs after this function has
    // returned.
    void answer_with(const std::string& method, const std::string& path, FakeAnswer a) {
        fake.route(method, path, [a](const RecordedRequest&) { return a; });
    }

    // Calls the weather write directly, without the route table. The defaults are an empty body
    // and the synced session, so a test passes just what differs.
    Reply write(WeatherWrite kind, const std::string& body = "", const std::string& id = kSynced) {
        return answer(ctx, kind, id, body);
    }

    // The library's weather of the synced session, as the GET route answers it.
    Reply stored() {
        // The guard lives until the return, so the read runs under the library's lock and the lock
        // is free again afterwards.
        auto guard = library->lock();
        return dispatch(***guard, request_from("GET", "/api/v1/sessions/" + kSynced + "/weather", ""));
    }
    // Counts the rows of the whole table, so weather stored under a wrong session would show up
    // too.
    std::int64_t weather_rows() {
        auto guard = library->lock();
        return test_support::sql_value<std::int64_t>((**guard)->connection(), "SELECT count(*) FROM session_weather")
            .value();
    }
};

TEST_F(WeatherCloudTest, FetchStoresTheCloudsAnswer) {
    session = sign_in();
    // The cloud may spell the id in upper case; it is the same session.
    std::string upper = kCloudId;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    answer_with("POST", "/sessions/:id/fetch-weather", FakeAnswer::json(200, weather_answer(upper)));

    const Reply r = write(WeatherWrite::Fetch);
    ASSERT_EQ(r.status, 200) << r.body;
    const json body = json::parse(r.body);
    // The cloud sent six known fields, but the reply has all 17: those left out, such as humidity,
    // come as null, and the unknown key is dropped.
    EXPECT_EQ(body.size(), 17u);
    EXPECT_FALSE(body.contains("not_a_field"));
    // The page gets the id as the cloud spelled it, in upper case, while the library's own answer
    // at the end of this test has the lower-case cloud id.
    EXPECT_EQ(body["session_id"], upper);
    EXPECT_TRUE(body["humidity"].is_null());
    // Compares the raw text because a parsed object sorts its keys, which would hide the order of
    // the fields.
    EXPECT_EQ(r.body.rfind(R"({"id":"w1","session_id":)", 0), 0u) << r.body;

    const auto sent = fake.requests_to("/sessions/" + kCloudId + "/fetch-weather");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].header("authorization"), "Bearer " + session.token);
    EXPECT_EQ(sent[0].header("x-velmora-app-version"), "2.18.0");
    EXPECT_EQ(sent[0].body, "");
    // A POST without a body still states its length as 0.
    EXPECT_EQ(sent[0].header("content-length"), "0");

    const Reply kept = stored();
    ASSERT_EQ(kept.status, 200);
    EXPECT_EQ(json::parse(kept.body)["track_temp_measured"], 31.5);
    EXPECT_EQ(json::parse(kept.body)["session_id"], kCloudId);
}

TEST_F(WeatherCloudTest, CorrectionSendsTheThreeTrackValuesAsSent) {
    sign_in();
    answer_with("PATCH", "/sessions/:id/weather", FakeAnswer::json(200, weather_answer(kCloudId)));
    // Through the route table's arm, as the web view reaches it.
    std::optional<Reply> r;
    // The key x is not a track value and must not reach the cloud. The null has to survive, since
    // it differs from a value left out, and 30 must stay a whole number. The body sent below has
    // the three keys in alphabetical order.
    const auto req = request_from("PATCH", "/api/v1/sessions/" + kSynced + "/weather",
                                  R"({"x":1,"track_temp_measured":30,"rubber_level":"high","track_condition":null})");
    // The return value says whether the route table's arm took the request; the reply itself comes
    // through the callback. r is checked straight afterwards, so the callback must have run by
    // then.
    ASSERT_TRUE(cloud::answer_cloud_route(ctx, routes::SessionWeatherWrite{kSynced, WeatherWrite::Patch}, req,
                                          [&](Reply reply) { r = std::move(reply); }));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
    const auto sent = fake.requests_to("/sessions/" + kCloudId + "/weather");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "PATCH");
    EXPECT_EQ(sent[0].body, R"({"rubber_level":"high","track_condition":null,"track_temp_measured":30})");
    EXPECT_EQ(sent[0].header("content-type"), "application/json");
    EXPECT_EQ(stored().status, 200);
}

TEST_F(WeatherCloudTest, RefusalsComeBeforeAnyCloudRequest) {
    // Signed out: the library's refusals first, then offline.
    EXPECT_EQ(write(WeatherWrite::Fetch, "", kLocal).body, kNotSynced);
    // An id the library does not hold gives 404 even when signed out, so the session is looked up
    // before the sign-in is checked.
    EXPECT_EQ(write(WeatherWrite::Retry, "", test_support::numbered_id(9)).status, 404);
    // The synced session passes the library's checks, which leaves the missing sign-in as the
    // reason for this refusal.
    const Reply offline = write(WeatherWrite::Fetch);
    EXPECT_EQ(offline.status, 503);
    EXPECT_EQ(offline.body, kOffline);
    sign_in();
    EXPECT_EQ(write(WeatherWrite::Fetch, "", kLocal).body, kNotSynced);
    // A correction must be a JSON object: an array, a number, broken text and an empty body all
    // get the same refusal. An empty object is accepted, as the cloud answer cases further down
    // show.
    for (const char* body : {"[]", "not json", "", "3"})
        EXPECT_EQ(write(WeatherWrite::Patch, body).body, R"({"error":"The weather could not be read."})") << body;
    // Poisons the library's lock while signed in with a synced session, so the one thing left to
    // refuse is the library itself.
    library->lock()->poison();
    EXPECT_EQ(write(WeatherWrite::Fetch).body, R"({"error":"The library is not available."})");
    // Covers all the calls above at once, because the fake keeps its list of requests for the
    // whole test.
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(WeatherCloudTest, StoredCloudIdThatIsNoUuidIsNeverSent) {
    sign_in();
    // The last two contain a complete UUID with other text around it, so finding a UUID inside the
    // stored value is not enough; the whole value has to be one.
    const std::vector<std::string> hostile{"../admin", "../../../evil/" + kCloudId + "?q=1#", kCloudId + "/x"};
    for (std::size_t i = 0; i < hostile.size(); ++i) {
        // Gives the ids 10, 11 and 12, which do not collide with the two sessions from SetUp.
        const std::string id = test_support::numbered_id(10 + i);
        {
            // The inner block releases the guard before the writes below, which need the same
            // library through ctx.
            auto guard = library->lock();
            test_support::insert_session((**guard)->connection(), id, {{"cloud_id", hostile[i]}});
        }
        // The body is an empty object so that the correction gets past its own body check and
        // reaches the check of the cloud id, as the other two kinds do.
        for (const auto kind : {WeatherWrite::Fetch, WeatherWrite::Retry, WeatherWrite::Patch}) {
            const auto r = write(kind, "{}", id);
            EXPECT_EQ(r.status, 502) << hostile[i];
            EXPECT_EQ(r.body, R"({"error":"The cloud gave this record an id that is not valid, so nothing was sent to the cloud."})");
        }
    }
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(WeatherCloudTest, AStoredCloudIdInAnotherUuidFormGoesOutCanonical) {
    sign_in();
    {
        auto guard = library->lock();
        // The same UUID as kCloudId, in braces and upper case. The request path must have the
        // plain lower-case form.
        test_support::insert_session((**guard)->connection(), test_support::numbered_id(3),
                                     {{"cloud_id", std::string("{5F1C2A9E-0000-4000-8000-00000000C0DE}")}});
    }
    // A null answer is enough here, because the test looks at the request that was sent and not at
    // the reply.
    answer_with("POST", "/sessions/:id/fetch-weather", FakeAnswer::json(200, nullptr));
    (void)write(WeatherWrite::Fetch, "", test_support::numbered_id(3));
    ASSERT_EQ(fake.requests().size(), 1u);
    EXPECT_EQ(fake.requests()[0].path, "/sessions/" + kCloudId + "/fetch-weather");
}

// cloud is what the fake returns; status and body are what the page must get for it. The name
// becomes part of the test's name, so it may hold only letters, digits and underscores.
struct CloudAnswerCase {
    std::string name;
    WeatherWrite kind;
    FakeAnswer cloud;
    std::uint16_t status;
    std::string body;
};

class CloudAnswers : public WeatherCloudTest, public ::testing::WithParamInterface<CloudAnswerCase> {};

TEST_P(CloudAnswers, AreAnsweredAndNothingIsStored) {
    sign_in();
    const auto& c = GetParam();
    // Both routes get the same answer, and the kind of the case decides which one is asked. A case
    // with Retry would need its own route here.
    answer_with("POST", "/sessions/:id/fetch-weather", c.cloud);
    answer_with("PATCH", "/sessions/:id/weather", c.cloud);
    const Reply r = write(c.kind, "{}");
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(r.body, c.body);
    // The table must be empty even after a 200 with null, which is a valid answer to a fetch but
    // brings nothing to store.
    EXPECT_EQ(weather_rows(), 0);
}

// Sends the text as it is, labelled as JSON, which allows an empty body or one that does not
// parse.
FakeAnswer raw(int status, std::string body) { return FakeAnswer{status, std::move(body), "application/json", {}}; }

// Error statuses such as 404, 422 and 500 pass through with the cloud's own text, or with the
// general one when that is blank or missing. A 302, or a 200 whose body is unusable or names
// another session, becomes 502. Null is fine for a fetch but gives 502 for a correction. The
// leading blank in " No such session" is kept, so the text is not trimmed.
INSTANTIATE_TEST_SUITE_P(
    Weather, CloudAnswers,
    ::testing::Values(
        CloudAnswerCase{"NotFoundWithText", WeatherWrite::Fetch, FakeAnswer::json(404, {{"error", " No such session"}}),
                        404, R"({"error":" No such session"})"},
        CloudAnswerCase{"ServerErrorEmpty", WeatherWrite::Fetch, raw(500, ""), 500, kCouldNotAnswer},
        CloudAnswerCase{"BlankError", WeatherWrite::Patch, FakeAnswer::json(422, {{"error", "   "}}), 422,
                        R"({"error":"The cloud could not answer this request."})"},
        CloudAnswerCase{"OddStatus", WeatherWrite::Fetch, raw(302, ""), 502, kCouldNotAnswer},
        CloudAnswerCase{"FetchNull", WeatherWrite::Fetch, FakeAnswer::json(200, nullptr), 200, "null"},
        CloudAnswerCase{"PatchNull", WeatherWrite::Patch, FakeAnswer::json(200, nullptr), 502, kCouldNotAnswer},
        CloudAnswerCase{"OtherSession", WeatherWrite::Fetch,
                        FakeAnswer::json(200, weather_answer(test_support::numbered_id(7))), 502, kCouldNotAnswer},
        CloudAnswerCase{"NotAWeather", WeatherWrite::Fetch, raw(200, R"({"id":"w1"})"), 502, kCouldNotAnswer},
        CloudAnswerCase{"NotJson", WeatherWrite::Fetch, raw(200, "<html>"), 502, kCouldNotAnswer}),
    [](const auto& info) { return info.param.name; });

// A 401 from the cloud is not passed on: the page gets the offline answer, the active session is
// dropped, and the library records the sign-in as expired.
TEST_F(WeatherCloudTest, RefusedSignInExpiresIt) {
    sign_in();
    answer_with("POST", "/sessions/:id/retry-weather", FakeAnswer::json(401, {{"error", "expired"}}));
    const Reply r = write(WeatherWrite::Retry);
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.body, kOffline);
    EXPECT_FALSE(state->active_session());
    auto guard = library->lock();
    EXPECT_EQ(auth::get_setting((**guard)->connection(), "cloud_auth_state").value(), "expired");
}

TEST_F(WeatherCloudTest, NoUsableAnswerIsOffline) {
    sign_in();
    // The route holds a perfectly good answer, so the dropped connection is the only reason for
    // the failure.
    answer_with("POST", "/sessions/:id/fetch-weather", FakeAnswer::json(200, weather_answer(kCloudId)));
    velmora::testing::FakeSwitches dropped;
    dropped.drop_connection = true;
    fake.set_switches(dropped);
    EXPECT_EQ(write(WeatherWrite::Fetch).body, kOffline);
    // Puts the connection back to normal, so the next part fails because of its address and not
    // because of the switch.
    fake.set_switches({});

    // Nothing listens at the account's address.
    auto gone = state->active_session().value();
    // Keeps the rest of the session, token included, and changes just the address, to a port where
    // nothing listens.
    gone.base_url = "http://127.0.0.1:" + std::to_string(velmora::testing::closed_port()) + "/api/v1";
    state->set_signed_in_with(gone, false);
    EXPECT_EQ(write(WeatherWrite::Fetch).body, kOffline);
    EXPECT_EQ(weather_rows(), 0);
}

TEST_F(WeatherCloudTest, AccountChangeInFlightKeepsTheLibrary) {
    sign_in();
    // Registers the second account and keeps its session for later. This also leaves it signed in,
    // so the loop signs the first account in again before each case.
    const auto other = sign_in("bob@example.com", "u2");
    struct Case {
        std::string name;
        std::function<void()> during;
    };
    const std::vector<Case> cases{
        {"sign-out", [this] { state->sign_out(); }},
        {"other account", [this, other] { state->set_signed_in_with(other, false); }},
    };
    for (const auto& c : cases) {
        sign_in();
        // Captures by reference, which works because the handler runs while write() is waiting,
        // when the case is still alive.
        fake.route("POST", "/sessions/:id/fetch-weather", [&](const RecordedRequest&) {
            // Changes the account after the request has arrived and before it is answered. The
            // answer itself is a valid 200 for the right session, so the change of account must be
            // what keeps it out of the library.
            c.during();
            return FakeAnswer::json(200, weather_answer(kCloudId));
        });
        const Reply r = write(WeatherWrite::Fetch);
        EXPECT_EQ(r.status, 503) << c.name;
        EXPECT_EQ(r.body, kOffline) << c.name;
        EXPECT_EQ(weather_rows(), 0) << c.name;
    }
}

}  // namespace
}  // namespace velmora::seam::session_weather
