// The routes that ask the cloud first, against the fake cloud: the dashboard tiles merged
// into the local dashboard, the track search and facts, and the relay of the weather routes.
#include "seam/cloud_routes.hpp"

#include <gtest/gtest.h>

#include "program/library_store.hpp"
#include "app/runtime.hpp"
#include "auth/auth.hpp"
#include "http/http_client.hpp"
#include "library/store/library.hpp"
#include "platform/system_clock.hpp"
#include "seam/dispatch.hpp"
#include "support/fake_cloud.hpp"
#include "support/library_builder.hpp"
#include "support/session_rows.hpp"

namespace velmora::seam::cloud {
namespace {

using nlohmann::json;
using velmora::testing::FakeCloud;
using velmora::testing::FakeSwitches;

// The same session under its local id and its cloud id. SetUp stores the pair in one row, and the
// merge of the tiles needs that row to turn the cloud's id into the local one.
const std::string kLocalId = test_support::numbered_id(1);
const std::string kCloudSessionId = "5f1c2a9e-0000-4000-8000-00000000c0de";

// Puts a real library file, a real HTTP client and a fake cloud server behind the routes. The
// context holds functions that read library and state at the time of a call, so it can be built
// before SetUp has opened the library. The clock refers to system_clock, which therefore has to be
// declared before it.
class CloudRoutesTest : public ::testing::Test {
protected:
    test_support::TempDir dir;
    FakeCloud fake;
    std::shared_ptr<app::AppLibrary> library;
    std::shared_ptr<auth::CloudState> state = std::make_shared<auth::CloudState>(auth::CloudStateInner{});
    app::AsioRuntime runtime{2, 2};
    platform::SystemClock system_clock;
    PlatformWaitClock clock{system_clock};
    CloudRoutes ctx{[this] { return library; }, [this] { return state; },
                    [](app::LibraryBox& box, const Request& r) { return dispatch(*box, r); }, clock, runtime};
    auth::CloudSession session;

    // The row is inserted while the test still owns the open library; after the move into the box,
    // the connection is reached through the lock, as setting() does.
    void SetUp() override {
        auto lib = test_support::open_library(dir / "library.sqlite");
        test_support::insert_session(lib.connection(), kLocalId, {{"cloud_id", kCloudSessionId}});
        library = std::make_shared<app::AppLibrary>(program::box_library(std::move(lib)));
    }

    // Logs in over HTTP to get a token that the fake cloud accepts, then puts the session into the
    // shared state. The recorded requests are cleared at the end, so that tests count their own
    // requests and not the login.
    void sign_in() {
        velmora::testing::FakeAccount account{"ann@example.com", "pw", "u1", "Ann", false, std::nullopt};
        fake.add_account(account);
        const auto login = client().perform(
            {"POST", fake.base_url() + "/auth/login", {{"Content-Type", "application/json"}},
             json{{"email", "ann@example.com"}, {"password", "pw"}}.dump(), {}, {}});
        // If the login got no HTTP answer, std::get throws here and the test fails at its cause
        // instead of going on without a token.
        const auto token = json::parse(std::get<http::HttpAnswer>(login).body)["access_token"];
        session = auth::CloudSession{fake.base_url(), "ann@example.com", "Ann", "u1", token, std::nullopt};
        state->set_signed_in_with(session, false);
        fake.clear_requests();
    }

    static http::HttpClient client() {
        return http::HttpClient::make({std::chrono::seconds(2), std::chrono::seconds(5)}).value();
    }

    json get_json(const Reply& r) { return json::parse(r.body); }
    Reply dashboard() { return dashboard_reply(ctx, request_from("GET", "/api/v1/dashboard", ""), kCloudFirstBudget); }
    // Reads the setting from the database and not from the state in memory, so it shows what a
    // later start would find. The guard is held until the value has been read.
    std::optional<std::string> setting(std::string_view key) {
        auto guard = library->lock();
        return auth::get_setting((**guard)->connection(), key).value();
    }
};

TEST_F(CloudRoutesTest, SignedOutDashboardIsLocalWithoutAskingTheCloud) {
    const Reply r = dashboard();
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(get_json(r)["cloud_tiles"], false);
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(CloudRoutesTest, TilesAreMergedWithLocalSessionIdsAndCached) {
    sign_in();
    // The five alert lines cover the cases of the id: known here, unknown here, not a string,
    // missing, and a line that is no object at all.
    fake.set_dashboard({{"bands",
                         {{"fleet_health", json::array({{{"kart", "A"}}})},
                          {"attention",
                           {{"alert_lines", json::array({{{"newest_session_id", kCloudSessionId}},
                                                         {{"newest_session_id", "unknown"}},
                                                         {{"newest_session_id", 7}},
                                                         json::object(),
                                                         "not an object"})}}}}},
                        {"track_weather", {{"t", 1}}}});
    const json d = get_json(dashboard());
    EXPECT_EQ(d["cloud_tiles"], true);
    EXPECT_EQ(d["track_weather"], (json{{"t", 1}}));
    // Parts that the cloud left out still get a value of the expected kind, null for the locations
    // and an empty list for the curves, so the page finds each key.
    EXPECT_TRUE(d["weather_locations"].is_null());
    EXPECT_EQ(d["engine_temp_curves"], json::array());
    EXPECT_EQ(d["bands"]["fleet_health"][0]["kart"], "A");
    const auto& lines = d["bands"]["attention"]["alert_lines"];
    // The known id becomes the local one. The unknown id and the number become null, since a cloud
    // id would lead nowhere in the local library, and the line without the key gains it.
    EXPECT_EQ(lines[0]["newest_session_id"], kLocalId);
    EXPECT_TRUE(lines[1]["newest_session_id"].is_null());
    EXPECT_TRUE(lines[2]["newest_session_id"].is_null());
    EXPECT_TRUE(lines[3].contains("newest_session_id"));
    EXPECT_EQ(lines[4], "not an object");
    // The cloud's answer did not contain this key, so the merge has to add to what the attention
    // band holds and not replace the band as a whole.
    EXPECT_TRUE(d["bands"]["attention"].contains("sessions_missing_weather"));
    // The request carried the token and nothing of the version.
    const auto sent = fake.requests_to("/dashboard");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("authorization"), "Bearer " + session.token);
    EXPECT_EQ(sent[0].header("x-velmora-app-version"), "");
    // The second request is answered from the cache; an accepted forwarded write empties it.
    EXPECT_EQ(get_json(dashboard())["cloud_tiles"], true);
    // Still one request after two dashboards. The accepted write then empties the cache, so the
    // third dashboard asks again and the count becomes 2.
    EXPECT_EQ(fake.requests_to("/dashboard").size(), 1u);
    fake.route("POST", "/users/me/weather-locations",
               [](const velmora::testing::RecordedRequest&) { return velmora::testing::FakeAnswer::json(201, {{"id", "w"}}); });
    const Reply created = forward(ctx, *state, "POST", "/users/me/weather-locations", "", R"({"name":"Home"})",
                                  kForwardTimeout);
    EXPECT_EQ(created.status, 201);
    EXPECT_EQ(created.body, R"({"id":"w"})");
    dashboard();
    EXPECT_EQ(fake.requests_to("/dashboard").size(), 2u);
}

// One way for the cloud to fail. A null answer leaves the fake's own dashboard in place, so that
// the switches alone cause the fault.
struct TilesFault {
    std::string name;
    FakeSwitches switches;
    json answer;
};

class DashboardFaults : public CloudRoutesTest, public ::testing::WithParamInterface<TilesFault> {};

TEST_P(DashboardFaults, AnswerTheLocalDashboard) {
    sign_in();
    fake.set_switches(GetParam().switches);
    if (!GetParam().answer.is_null()) fake.set_dashboard(GetParam().answer);
    // The slow case waits 3500 ms in the fake, and the reply has to be there within 3800 ms
    // without the cloud's tiles. The steady clock keeps a change of the system time out of the
    // measurement.
    const auto started = std::chrono::steady_clock::now();
    const Reply r = dashboard();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(3800));
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(get_json(r)["cloud_tiles"], false);
}

// Turns a few assignments into one expression, so that each fault can be written inside the list
// of values; switches that are not touched keep their defaults.
FakeSwitches with(std::function<void(FakeSwitches&)> f) {
    FakeSwitches s;
    f(s);
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DashboardFaults,
    ::testing::Values(
        TilesFault{"slow", with([](auto& s) { s.delay = std::chrono::milliseconds(3500); }), nullptr},
        TilesFault{"status_500", with([](auto& s) { s.force_status = 500; }), nullptr},
        TilesFault{"status_404", with([](auto& s) { s.force_status = 404; }), nullptr},
        TilesFault{"garbage", with([](auto& s) { s.garbage_body = true; }), nullptr},
        TilesFault{"dropped", with([](auto& s) { s.drop_connection = true; }), nullptr},
        TilesFault{"fleet_health_object", {},
                   json{{"bands", {{"fleet_health", json::object()}, {"attention", json::object()}}}}}),
    [](const auto& info) { return info.param.name; });

// A refused token costs the user the tiles but not the dashboard. The expiry is checked both in
// the shared state and in the database, as the two are written separately.
TEST_F(CloudRoutesTest, DashboardRefusedSignInExpires) {
    sign_in();
    FakeSwitches sw;
    sw.force_status = 401;
    fake.set_switches(sw);
    EXPECT_EQ(get_json(dashboard())["cloud_tiles"], false);
    EXPECT_EQ(state->snapshot().first, auth::AuthState::expired);
    EXPECT_EQ(setting("cloud_auth_state"), "expired");
}

TEST_F(CloudRoutesTest, TrackSearchPrefersTheCloudAndFallsBackToTheLibrary) {
    const Request search = request_from("GET", "/api/v1/tracks?q=la+pista%20x", "");
    // Taken before the sign-in as the library's own answer, to compare the fallback with after the
    // cloud has failed.
    const Reply signed_out = tracks_search_reply(ctx, search, kCloudFirstBudget);
    EXPECT_TRUE(fake.requests().empty());
    sign_in();
    fake.set_track_search(json::array({{{"id", "cloud-track"}}}));
    const Reply from_cloud = tracks_search_reply(ctx, search, kCloudFirstBudget);
    EXPECT_EQ(from_cloud.status, 200);
    EXPECT_EQ(from_cloud.body, R"([{"id":"cloud-track"}])");
    // The query has to arrive exactly as the page wrote it. Decoding and encoding it again could
    // turn the plus sign or %20 into another form.
    EXPECT_EQ(fake.requests_to("/tracks").at(0).query, "q=la+pista%20x");
    FakeSwitches sw;
    sw.force_status = 500;
    fake.set_switches(sw);
    const Reply fallback = tracks_search_reply(ctx, search, kCloudFirstBudget);
    EXPECT_EQ(fallback.status, signed_out.status);
    EXPECT_EQ(fallback.body, signed_out.body);
}

TEST_F(CloudRoutesTest, TrackFactsAskTheCloudOnlyForAnUnknownUuid) {
    sign_in();
    const std::string id = "a1b2c3d4-0000-4000-8000-0000000000ff";
    fake.set_track_info(id, {{"name", "Cloud track"}});
    std::string upper = id;
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char may hold.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const Reply r = track_info_reply(ctx, request_from("GET", "/api/v1/tracks/" + upper + "/info", ""), upper,
                                     kCloudFirstBudget);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(get_json(r)["name"], "Cloud track");
    // The id was asked for in capitals but is sent in lower case, the form under which the fake
    // cloud knows the track.
    EXPECT_EQ(fake.requests().at(0).path, "/tracks/" + id + "/info");
    fake.clear_requests();
    // An id that is no UUID cannot be a cloud track, so the local 404 is the answer and no request
    // is sent.
    const Reply not_uuid =
        track_info_reply(ctx, request_from("GET", "/api/v1/tracks/nope/info", ""), "nope", kCloudFirstBudget);
    EXPECT_EQ(not_uuid.status, 404);
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(CloudRoutesTest, ForwardRelaysAndNamesItsFailures) {
    // Without a sign-in the relay answers by itself, with an error that the page can show.
    EXPECT_EQ(forward(ctx, *state, "GET", "/weather/radar", "", "", kForwardTimeout).body,
              json({{"error", kSignInToUse}}).dump());
    sign_in();
    // The route sends back the query it received, which lets the test see that %2B and the plus
    // sign pass unchanged and stay distinct.
    fake.route("GET", "/weather/geocode", [](const velmora::testing::RecordedRequest& r) {
        return velmora::testing::FakeAnswer::json(200, {{"q", r.query}});
    });
    const Reply geo = forward(ctx, *state, "GET", "/weather/geocode", "q=a%2Bb+c", "", kForwardTimeout);
    EXPECT_EQ(get_json(geo)["q"], "q=a%2Bb+c");
    const auto sent = fake.requests_to("/weather/geocode").at(0);
    // A relayed request names the app version, unlike the dashboard request above. With an empty
    // body it has no content type.
    EXPECT_EQ(sent.header("x-velmora-app-version"), "2.18.0");
    EXPECT_EQ(sent.header("content-type"), "");
    FakeSwitches sw;
    sw.force_status = 503;
    fake.set_switches(sw);
    // The same status 503 is told apart by path: the radar gets its own code and text, while the
    // forecast below gets the general message and keeps the status.
    EXPECT_EQ(forward(ctx, *state, "GET", "/weather/radar", "", "", kForwardTimeout).body,
              R"({"code":"radar_not_available","error":"The radar is not available right now."})");
    const Reply forecast = forward(ctx, *state, "GET", "/weather/forecast", "", "", kForwardTimeout);
    EXPECT_EQ(forecast.status, 503);
    EXPECT_EQ(forecast.body, json({{"error", kCloudCouldNotAnswer}}).dump());
    // A method with a space in it would break the request line, so it is answered with 400.
    EXPECT_EQ(forward(ctx, *state, "GET /x", "/weather/forecast", "", "", kForwardTimeout).status, 400);
    // Comes last because a 401 marks the sign-in as expired, which would change the answers to any
    // relay after it.
    sw.force_status = 401;
    fake.set_switches(sw);
    EXPECT_EQ(forward(ctx, *state, "GET", "/weather/forecast", "", "", kForwardTimeout).body,
              json({{"error", kSignInExpired}}).dump());
    EXPECT_EQ(setting("cloud_auth_state"), "expired");
}

// The page may write a place's id in any form a UUID takes; the cloud is sent the one form
// it stores.
TEST_F(CloudRoutesTest, AWeatherPlaceIsDeletedByItsCanonicalId) {
    sign_in();
    const std::string canonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";
    fake.route("DELETE", "/users/me/weather-locations/:id",
               [](const velmora::testing::RecordedRequest&) { return velmora::testing::FakeAnswer::json(200, {{"deleted", true}}); });
    // Braces, the urn prefix in either case, capitals without hyphens and the canonical form
    // itself all name one UUID.
    for (const std::string& written : std::vector<std::string>{"{67e55044-10b1-426f-9247-bb680e5fe0c8}",
                                      "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
                                      "URN:UUID:67E55044-10B1-426F-9247-BB680E5FE0C8",
                                      "67E5504410B1426F9247BB680E5FE0C8", canonical}) {
        SCOPED_TRACE(written);
        // Cleared on each turn, so that the count of one request below belongs to the form being
        // tried.
        fake.clear_requests();
        const std::string rest = "/users/me/weather-locations/" + written;
        const auto route = routes::match_route("DELETE", rest);
        std::optional<Reply> answer;
        // A true result means that the route was taken, and the reply comes through the callback.
        // The check that follows relies on the callback having run before the call returns.
        ASSERT_TRUE(answer_cloud_route(ctx, route, request_from("DELETE", "/api/v1" + rest, ""),
                                       [&](Reply r) { answer = std::move(r); }));
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200);
        const auto sent = fake.requests();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].method, "DELETE");
        EXPECT_EQ(sent[0].path, "/users/me/weather-locations/" + canonical);
    }
}

TEST_F(CloudRoutesTest, ForwardToAnUnreachableCloud) {
    // Nothing listens on a closed port, so the connection fails at once. The session is made by
    // hand because no login is possible there.
    session = auth::CloudSession{"http://127.0.0.1:" + std::to_string(velmora::testing::closed_port()) + "/api/v1",
                                 "a", "A", "u", "t", std::nullopt};
    state->set_signed_in_with(session, false);
    EXPECT_EQ(forward(ctx, *state, "GET", "/weather/forecast", "", "", kForwardTimeout).body,
              json({{"error", kCannotReach}}).dump());
    // An unreachable cloud is an error for the relay, which has nothing else to offer, while the
    // dashboard falls back to its local content.
    EXPECT_EQ(get_json(dashboard())["cloud_tiles"], false);
}

}  // namespace
}  // namespace velmora::seam::cloud
