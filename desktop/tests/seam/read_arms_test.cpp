// The telemetry, sector, lap figure and track sector routes through the dispatch: their
// parameters, their refusals and their not-found answers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "library/sessions/telemetry.hpp"
#include "seam/dispatch.hpp"
#include "seam/reply.hpp"
#include "support/library_builder.hpp"
#include "support/packed_laps.hpp"
#include "support/session_rows.hpp"
#include "base/uuid.hpp"

namespace velmora::seam {
namespace {

using nlohmann::json;
using test_support::numbered_id;

// SetUp stores rows for these four ids. numbered_id(9) and numbered_id(0x99) are inserted nowhere,
// and the not-found cases rely on that.
const std::string kS1 = numbered_id(1);
const std::string kTrack = numbered_id(0x10), kAlias = numbered_id(0x11);
const std::string kLap = numbered_id(0x100);
constexpr double kT0 = 1'714'550'400.0;

// Puts the text in without JSON escaping, so it suits only messages free of quotes, backslashes
// and control characters.
std::string error_body(std::string_view text) { return R"({"error":")" + std::string(text) + R"("})"; }

class ReadArms : public ::testing::Test {
protected:
    // Declaration order matters: lib opens a file under dir and conn refers into lib. Destruction
    // runs in reverse, so the library goes before its directory.
    test_support::TempDir dir;
    library::Library lib = test_support::open_library(dir / "library.sqlite");
    library::db::Connection& conn = lib.connection();

    void SetUp() override {
        // The keys are stored as b, a while the track sector cases expect a, b, so those answers
        // cannot be the stored text passed through.
        test_support::insert_track(conn, kTrack, "Lonato", {{"sectors", std::string(R"({"b":1,"a":2})")}});
        // The alias is given no sectors of its own. Its sector and trace cases expect kTrack's
        // data and id, which shows that alias_of is followed.
        test_support::insert_track(conn, kAlias, "Lonato (old)", {{"alias_of", kTrack}});
        test_support::insert_session(conn, kS1, {{"track_id", kTrack}});
        test_support::insert_lap(conn, kLap, kS1, 1, 5000);
        std::vector<double> time;
        // Six samples one second apart, from kT0 to kT0 + 5. The point counts in the downsample
        // test rest on this.
        for (int i = 0; i < 6; ++i) time.push_back(kT0 + i);
        // A failed insert is fatal here, and GoogleTest then skips the test body.
        ASSERT_TRUE(library::telemetry::insert_lap_packed(
            conn, test_support::packed_lap(uuid::parse(kLap)->bytes, {{"time", time}, {"rpm", {1, 2, 3, 4, 5, 6}}})));
    }
    // As the frame answers: the after-unlock step, when there is one, gives the answer.
    Reply get(std::string_view path) {
        Reply r = dispatch(lib, request_from("GET", "api://localhost/api/v1" + std::string(path), {}));
        // When the reply carries a later step, status and body come from that step alone and the
        // first reply is dropped.
        if (r.after_unlock) return r.after_unlock();
        return r;
    }
};

TEST_F(ReadArms, Answers) {
    const std::string window_refused = error_body("from_s and to_s must both be present, finite, and 0 <= from_s < to_s");
    struct Case {
        std::string path;
        std::uint16_t status;
        std::optional<std::string> body;  // none: only the status is checked
    };
    // For rpm samples 1 to 6 the peaks are 1.1 and 5.9, so they are not the plain minimum and
    // maximum. Channels without samples answer null, except speed_max, which is 0.0. The stored
    // sectors object does not count as sector definitions: theoretical-best refuses with 400,
    // while the session's sectors still answer 200 with null for the lap.
    const Case cases[] = {
        {"/sessions/" + kS1 + "/telemetry", 200, std::nullopt},
        {"/sessions/" + kS1 + "/telemetry?from_s=2", 400, window_refused},
        {"/sessions/" + kS1 + "/telemetry?from_s=3&to_s=1", 400, window_refused},
        {"/sessions/" + kS1 + "/telemetry?downsample=x", 400, std::nullopt},
        {"/sessions/" + numbered_id(9) + "/telemetry", 404, error_body("Session not found")},
        {"/laps/" + numbered_id(9) + "/telemetry", 404, error_body("Lap not found")},
        {"/laps/" + numbered_id(9) + "/stats", 404, error_body("Lap not found")},
        {"/sessions/" + numbered_id(9) + "/gps-track", 404, error_body("Session not found")},
        {"/sessions/" + kS1 + "/gps-track", 200,
         R"({"session_time":null,"gps_start_utc":null,"time_sync_fidelity":"none","points":[]})"},
        {"/sessions/" + numbered_id(9) + "/peaks", 404, error_body("Session not found")},
        {"/sessions/" + kS1 + "/peaks", 200,
         R"({"session_id":")" + kS1 + R"(","racing_lap_count":1,"rpm_min":1.1,"rpm_max":5.9,"water_min":null,)"
             R"("water_max":null,"egt_min":null,"egt_max":null,"speed_max":0.0,"lateral_g_max":null,)"
             R"("braking_g_min":null,"acceleration_measured":false})"},
        {"/sessions/" + numbered_id(9) + "/sectors", 404, error_body("Session not found")},
        {"/sessions/" + numbered_id(9) + "/theoretical-best", 404, error_body("Session not found")},
        {"/sessions/" + kS1 + "/theoretical-best", 400, error_body("No sector definitions for this track")},
        {"/sessions/" + kS1 + "/sectors", 200,
         R"({"session_id":")" + kS1 + R"(","sector_count":1,"laps":[{"lap_id":")" + kLap +
             R"(","lap_number":1,"sectors":null}],"cached":false})"},
        {"/tracks/" + kAlias + "/sectors", 200, R"({"a":2,"b":1})"},
        {"/tracks/" + kTrack + "/sectors/default", 200, R"({"a":2,"b":1})"},
        {"/tracks/" + kAlias + "/trace", 200, R"({"points":[],"track_id":")" + kTrack + R"("})"},
        {"/tracks/" + kAlias + "/corners", 200, "[]"},
        {"/tracks/" + numbered_id(0x99) + "/info", 404, error_body("Track not found in this computer\u2019s cache")},
        {"/tracks/" + numbered_id(0x99) + "/sectors", 404, error_body("Track not found in this computer\u2019s cache")},
    };
    for (const auto& c : cases) {
        const Reply r = get(c.path);
        EXPECT_EQ(r.status, c.status) << c.path << " " << r.body;
        if (c.body) {
            EXPECT_EQ(r.body, *c.body) << c.path;
        }
    }
}

// The counts fit keeping one sample in N: 6 samples by 4 leave 2 (indexes 0 and 4), and 0 leaves
// all 6. With a step of 5 the whole lap would leave 2, so the single point expected for from_s=1
// and to_s=5 shows that the window counts too.
TEST_F(ReadArms, DownsampleReachesBothTelemetryReads) {
    struct Case {
        std::string path;
        std::size_t points;
    };
    const Case cases[] = {
        {"/laps/" + kLap + "/telemetry", 6},
        {"/laps/" + kLap + "/telemetry?downsample=4", 2},
        {"/sessions/" + kS1 + "/telemetry?downsample=0", 6},
        {"/sessions/" + kS1 + "/telemetry?downsample=5&from_s=1&to_s=5", 1},
        {"/sessions/" + kS1 + "/telemetry?roles=ALL", 6},
    };
    for (const auto& c : cases) {
        const Reply r = get(c.path);
        // Fatal, because a refused request has no data array to measure below.
        ASSERT_EQ(r.status, 200) << c.path << " " << r.body;
        EXPECT_EQ(json::parse(r.body)["data"].size(), c.points) << c.path;
    }
}

TEST(ReplyBuilders, JsonTextIsSentAsWritten) {
    // With z ahead of a, a round trip through nlohmann::json would sort the keys and fail the body
    // check.
    const Reply r = Reply::json_text(200, R"({"z":1,"a":[1.0]})");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"z":1,"a":[1.0]})");
    EXPECT_EQ(r.into_response_typed(kJsonType).headers.front().second, "application/json");
}

}  // namespace
}  // namespace velmora::seam
