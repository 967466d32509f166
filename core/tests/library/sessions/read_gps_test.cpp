// The GPS track, its UTC zero and the video sync signals on small stored sessions.
#include <gtest/gtest.h>

#include <cmath>

#include <nlohmann/json.hpp>

#include "library/sessions/read_gps.hpp"
#include "library/sessions/telemetry.hpp"
#include "support/library_builder.hpp"
#include "support/packed_laps.hpp"
#include "support/session_rows.hpp"
#include "base/uuid.hpp"

namespace velmora::library::read {
namespace {

using nlohmann::json;
using test_support::numbered_id;

const std::string kSession = numbered_id(1);
std::string lap_id(int n) { return numbered_id(0x100 + n); }
constexpr double kT0 = 1'714'550'400.0;  // 2024-05-01T08:00:00Z

// Holds one session whose logger clock and GPS start agree at 08:00:00; each test adds its own
// laps or edits the row.
class GpsRead : public ::testing::Test {
protected:
    test_support::TempDir dir;
    Library lib = test_support::open_library(dir / "library.sqlite");
    db::Connection& conn = lib.connection();

    void SetUp() override {
        test_support::insert_session(conn, kSession, {{"metadata", std::string(R"({"time":"08:00:00"})")},
                                                      {"gps_start_utc", std::string("2024-05-01T08:00:00.000Z")},
                                                      {"time_sync_fidelity", std::string("gps")}});
    }
    void lap(int number, std::string_view type,
             std::initializer_list<std::pair<std::string, std::vector<double>>> columns) {
        test_support::insert_lap(conn, lap_id(number), kSession, number, 60000, {{"lap_type", std::string(type)}});
        // The packed samples use the id bytes of the lap row just inserted, so both must be built
        // from the same number.
        ASSERT_TRUE(telemetry::insert_lap_packed(
            conn, test_support::packed_lap(uuid::parse(lap_id(number))->bytes, columns)));
    }
    json track() {
        auto text = gps_track(conn, kSession);
        // The outer level is the read's success and the inner one whether the session was found;
        // track() expects both.
        EXPECT_TRUE(text && *text);
        return json::parse(**text);
    }
};

TEST_F(GpsRead, AnswersTheExactTrack) {
    // The first sample has no fix and yields no point. Time therefore counts from the second, kT0
    // + 0.3, which also moves the UTC start to 08:00:00.3 and puts the last point at 12 - 0.3 =
    // 11.7. A fix at 0, 0 is kept as a real point.
    lap(0, "out_lap",
        {{"time", {kT0, kT0 + 0.3, kT0 + 1.3, kT0 + 12}},
         {"gps_lat", {NAN, 45.0, 0.0, 45.1}},
         {"gps_lon", {NAN, 10.0, 0.0, 10.1}},
         {"gps_speed", {NAN, 50.0, NAN, 60.0}},
         {"rpm", {NAN, NAN, 9000, NAN}},
         {"distance", {0, 1, 2, 3}}});
    auto text = gps_track(conn, kSession);
    ASSERT_TRUE(text && *text);
    // The last rpm is carried forward: null before any reading, then 9000 again at the third
    // point. Speed is not carried and is null where it is missing. Doubles near kT0 step by about
    // 0.0000002 s, so a clean 11.7 depends on rounding.
    EXPECT_EQ(**text,
              R"({"session_time":"08:00:00","gps_start_utc":"2024-05-01T08:00:00.3Z","time_sync_fidelity":"gps",)"
              R"("points":[{"elapsed_s":0.0,"lat":45.0,"lon":10.0,"speed":50.0,"rpm":null,"dist":1.0,"lap_number":0,)"
              R"("lap_type":"out_lap"},{"elapsed_s":1.0,"lat":0.0,"lon":0.0,"speed":null,"rpm":9000.0,"dist":2.0,)"
              R"("lap_number":0,"lap_type":"out_lap"},{"elapsed_s":11.7,"lat":45.1,"lon":10.1,"speed":60.0,)"
              R"("rpm":9000.0,"dist":3.0,"lap_number":0,"lap_type":"out_lap"}]})");
}

TEST_F(GpsRead, StartFollowsTheOffset) {
    struct Case {
        const char* name;
        const char* sql;
        json expected;
    };
    // Each case edits the row left by the one before. An offset of -1500 ms moves the start from
    // 08:00:00 back to 07:59:58.5.
    const Case cases[] = {
        {"no samples: the stored start", "", "2024-05-01T08:00:00Z"},
        {"offset moves it", "UPDATE sessions SET sync_offset_ms = -1500", "2024-05-01T07:59:58.5Z"},
        {"no start", "UPDATE sessions SET gps_start_utc = NULL", nullptr},
    };
    for (const auto& c : cases) {
        // The first case has no SQL and reads the session as SetUp stored it.
        if (*c.sql) {
            ASSERT_TRUE(conn.execute_batch(c.sql));
        }
        const auto answer = track();
        EXPECT_EQ(answer["gps_start_utc"], c.expected) << c.name;
        EXPECT_EQ(answer["points"], json::array()) << c.name;
    }
    // With neither samples nor a stored start left, the read succeeds but holds no zero.
    EXPECT_FALSE(*gps_zero_utc(conn, kSession));
}

TEST_F(GpsRead, BrokenStartFailsAndMissingSessionsAreNone) {
    EXPECT_FALSE(*gps_track(conn, numbered_id(9)));
    EXPECT_FALSE(*sync_signals(conn, numbered_id(9)));
    ASSERT_TRUE(conn.execute_batch("UPDATE sessions SET gps_start_utc = 'soon'"));
    // Without the star this tests the result itself: an unreadable start is an error, unlike the
    // missing sessions above, which are a successful empty answer.
    EXPECT_FALSE(gps_track(conn, kSession));
}

TEST_F(GpsRead, SyncSignals) {
    lap(0, "out_lap",
        {{"time", {kT0, kT0 + 1, kT0 + 2}},
         {"gps_lat", {NAN, 45.0, 45.1}},
         {"gps_lon", {NAN, 10.0, 10.1}},
         {"accelerometerx", {1, 2, NAN}},
         {"accelerometery", {1, 2, 3}},
         {"accelerometerz", {1, 2, 3}}});
    lap(1, "racing", {{"time", {kT0 + 3, kT0 + 4}}, {"gps_lat", {45.2, 45.3}}, {"gps_lon", {10.2, 10.3}}});
    auto signals = sync_signals(conn, kSession);
    ASSERT_TRUE(signals && *signals);
    const auto& s = **signals;
    ASSERT_TRUE(s.gps_zero);
    // The zero is the first sample with a fix, one second after the lap's first sample.
    EXPECT_DOUBLE_EQ(*s.gps_zero, kT0 + 1);
    ASSERT_EQ(s.points.size(), 4u);
    // Points carry seconds since that zero: kT0 + 4 less kT0 + 1 is 3.
    EXPECT_EQ(s.points[3].t, 3.0);
    // Lap 0 starts at its first fix, 0.0, and not at its first sample, which would be -1.0. Lap 1
    // starts at 3 - 1 = 2.
    EXPECT_EQ(s.lap_starts, (std::vector<double>{0.0, 2.0}));
    // Motion samples need no fix, so the first one lies before the zero at -1.0. The third is
    // dropped for its missing x value, and lap 1 has no accelerometer columns to add.
    EXPECT_EQ(s.motion, (std::vector<AccelSample>{{-1.0, 1, 1, 1}, {0.0, 2, 2, 2}}));

    auto zero = gps_zero_utc(conn, kSession);
    ASSERT_TRUE(zero && *zero);
    // gps_zero_utc must agree with the zero of sync_signals, here as whole seconds with no
    // fraction.
    EXPECT_EQ(**zero, (UtcTime{static_cast<std::int64_t>(kT0) + 1, 0}));
}

}  // namespace
}  // namespace velmora::library::read
