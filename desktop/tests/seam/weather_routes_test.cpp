// The session weather routes: the stored weather read through the dispatch, and the pieces a
// weather write is made of.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "library/sessions/session_weather.hpp"
#include "seam/dispatch.hpp"
#include "seam/session_weather.hpp"
#include "support/library_builder.hpp"
#include "support/session_rows.hpp"

namespace velmora::seam {
namespace {

using nlohmann::json;
using routes::WeatherWrite;
using test_support::numbered_id;

constexpr std::string_view kCloud = "https://cloud.example/api/v1";
// One session for each state the route tells apart: known to the cloud, never synced, and deleted.
const std::string kSynced = numbered_id(1), kLocal = numbered_id(2), kTrashed = numbered_id(3);
const std::string kCloudId = "5f1c2a9e-0000-4000-8000-00000000c0de";

// Dumped in compact form so that bodies can be compared as exact text.
std::string error_body(std::string_view text) { return json{{"error", text}}.dump(); }
const std::string kNotSynced =
    R"({"code":"weather_not_synced","error":"The measured weather shows after this session has synced to the cloud."})";

class WeatherRoutes : public ::testing::Test {
protected:
    // The directory is declared before the library, so it is destroyed after it and the database
    // is closed before its files go.
    test_support::TempDir dir;
    library::Library lib = test_support::open_library(dir / "library.sqlite");
    library::db::Connection& conn = lib.connection();

    void SetUp() override {
        // The stored weather row below uses this same cloud URL and user.
        test_support::store_scope(conn, "sync_scope", kCloud, "u");
        test_support::insert_session(conn, kSynced, {{"cloud_id", kCloudId}});
        test_support::insert_session(conn, kLocal);
        // It has a cloud id too, so the "not found" answer can only come from the deletion.
        test_support::insert_session(conn, kTrashed, {{"cloud_id", std::string("c3")},
                                                      {"deleted_at", std::string("2024-06-01T00:00:00.000Z")}});
    }
    // Goes through the full dispatch, so the route's path and method are tested along with its
    // reply.
    Reply get(const std::string& session) {
        return dispatch(lib, request_from("GET", "/api/v1/sessions/" + session + "/weather", ""));
    }
};

TEST_F(WeatherRoutes, StoredWeatherIsRead) {
    EXPECT_EQ(get(kTrashed).body, error_body("Session not found"));
    EXPECT_EQ(get(numbered_id(9)).status, 404);
    const Reply local = get(kLocal);
    EXPECT_EQ(local.status, 400);
    EXPECT_EQ(local.body, kNotSynced);
    // A synced session with no stored weather is not an error: the body is JSON null.
    EXPECT_EQ(get(kSynced).body, "null");

    library::session_weather::CloudWeather w;
    w.id = "w1";
    // The row names the session by its cloud id, while the request uses the local id; the route
    // has to map one to the other.
    w.session_id = kCloudId;
    w.track_temp_measured = 31.0;
    w.source = "station";
    w.created_at = "2024-05-01T10:00:00.000Z";
    ASSERT_TRUE(library::session_weather::store_row(conn, {std::string(kCloud), "u"}, w));
    // The raw text is kept because parsing into json sorts the keys and would hide their order.
    // rfind with position 0 tests only whether the text begins with the given piece.
    const std::string body = get(kSynced).body;
    EXPECT_EQ(json::parse(body)["track_temp_measured"], 31.0);
    // The record keeps its declared key order.
    EXPECT_EQ(body.rfind(R"({"id":"w1","session_id":")", 0), 0u) << body;
}

TEST(WeatherWrites, CorrectionKeepsTheThreeTrackValues) {
    EXPECT_EQ(session_weather::patch_body("{}"), "{}");
    // The unknown member "x" is dropped, and a value that was not given is not added.
    EXPECT_EQ(session_weather::patch_body(R"({"x":1,"track_temp_measured":30,"rubber_level":"high"})"),
              R"({"rubber_level":"high","track_temp_measured":30})");
    EXPECT_EQ(session_weather::cloud_path(WeatherWrite::Retry, "c"), "/sessions/c/retry-weather");
    EXPECT_EQ(session_weather::cloud_path(WeatherWrite::Patch, "c"), "/sessions/c/weather");
    // Letter case does not matter between two UUIDs, but "abc" and "ABC" are not UUIDs and so do
    // not match.
    EXPECT_TRUE(session_weather::same_uuid(kCloudId, "5F1C2A9E-0000-4000-8000-00000000C0DE"));
    EXPECT_FALSE(session_weather::same_uuid(kCloudId, numbered_id(1)));
    EXPECT_FALSE(session_weather::same_uuid("abc", "ABC"));
}

TEST(WeatherWrites, CloudErrorsBecomeAnswers) {
    struct Case {
        int status;
        std::string body;
        std::uint16_t answer;
        std::string text;
    };
    const std::string fallback = "The cloud could not answer this request.";
    // An error status is passed on, and the cloud's own text is used when it is a non-blank string
    // in an object. An empty body, a blank text or an array gives the fallback. A 302 is no error
    // status, so it becomes 502, though its text is kept.
    const Case cases[] = {
        {404, R"({"error":"No such session"})", 404, "No such session"},
        {500, "", 500, fallback},
        {422, R"({"error":"   "})", 422, fallback},
        {302, R"({"error":"moved"})", 502, "moved"},
        {409, R"(["error"])", 409, fallback},
    };
    for (const auto& c : cases) {
        const Reply r = session_weather::cloud_error_reply(c.status, c.body);
        EXPECT_EQ(r.status, c.answer) << c.status;
        EXPECT_EQ(r.body, error_body(c.text)) << c.status;
    }
}

}  // namespace
}  // namespace velmora::seam
