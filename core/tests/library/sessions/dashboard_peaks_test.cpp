// Session peaks over the racing laps: readiness, the acceleration test and the answer form.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "library/sessions/dashboard.hpp"
#include "library/sessions/telemetry.hpp"
#include "support/library_builder.hpp"
#include "support/packed_laps.hpp"
#include "support/session_rows.hpp"
#include "base/uuid.hpp"

namespace velmora::library::dashboard {
namespace {

using nlohmann::json;
using test_support::numbered_id;

const std::string kSession = numbered_id(1);
// Lap ids start from 0x100, which keeps them clear of the session's own numbered_id(1).
std::string lap_id(int n) { return numbered_id(0x100 + n); }
constexpr double kT0 = 1'714'550'400.0;

class Peaks : public ::testing::Test {
protected:
    // Members are built in this order and destroyed in reverse. lib opens its file under dir and
    // conn refers into lib, so none may move above the one it depends on.
    test_support::TempDir dir;
    Library lib = test_support::open_library(dir / "library.sqlite");
    db::Connection& conn = lib.connection();

    void SetUp() override {
        // This created_at sits exactly on the limit for measured acceleration, which is inclusive:
        // midnight answers true here, and one second earlier answers false in AccelerationTest.
        test_support::insert_session(conn, kSession, {{"created_at", std::string("2026-07-12T00:00:00.000Z")}});
        test_support::insert_channel(conn, kSession, "lat_g");
        lap(1, "racing", 4000);
        // The out lap revs to 20000, far above the racing lap, so an rpm_max of 4000 proves that
        // it was left out.
        lap(2, "out_lap", 20000);
    }
    void lap(int number, std::string_view type, double rpm) {
        test_support::insert_lap(conn, lap_id(number), kSession, number, 60000, {{"lap_type", std::string(type)}});
        // The samples are filed under the bytes of the same id as the lap row. A failed ASSERT
        // here leaves only this helper, not the calling test.
        ASSERT_TRUE(telemetry::insert_lap_packed(
            conn, test_support::packed_lap(uuid::parse(lap_id(number))->bytes,
                                           {{"time", {kT0 + number * 10, kT0 + number * 10 + 1}},
                                            {"rpm", {rpm, rpm}},
                                            {"lat_g", {1.5, -2.0}}})));
    }
    json read() {
        auto reply = session_peaks_read(conn, kSession);
        EXPECT_TRUE(reply && *reply);
        return json::parse(to_json_text(**reply));
    }
};

TEST_F(Peaks, ReadyRacingLapsOnly) {
    const auto answer = read();
    EXPECT_EQ(answer["racing_lap_count"], 1);
    EXPECT_EQ(answer["rpm_max"], 4000.0);
    // The peak goes by magnitude: of the samples 1.5 and -2.0 the answer is 2.0.
    EXPECT_EQ(answer["lateral_g_max"], 2.0);
    EXPECT_EQ(answer["acceleration_measured"], true);
    EXPECT_EQ(answer["session_id"], kSession);
}

TEST_F(Peaks, AccelerationTest) {
    struct Case {
        const char* name;
        const char* sql;
        bool measured;
    };
    // The cases share one session and build on each other. The last one keeps the August date and
    // the 'LAT_G' key of the case before it, so only the added gps_latacc channel can turn the
    // answer to true.
    const Case cases[] = {
        {"one second early", "UPDATE sessions SET created_at = '2026-07-11T23:59:59.000Z'", false},
        {"unreadable created_at", "UPDATE sessions SET created_at = 'later'", false},
        {"capital letters", "UPDATE sessions SET created_at = '2026-08-01T00:00:00.000Z';"
                            "UPDATE session_channels SET channel_key = 'LAT_G'", false},
        {"gps channel", "INSERT INTO session_channels (session_id, channel_key) SELECT id, 'gps_latacc' FROM sessions",
         true},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(conn.execute_batch(c.sql)) << c.name;
        const auto answer = read();
        EXPECT_EQ(answer["acceleration_measured"], c.measured) << c.name;
        // The samples stay stored in each case; an unmeasured session hides the lateral peak as
        // null while rpm_max is still answered.
        EXPECT_EQ(answer["lateral_g_max"].is_null(), !c.measured) << c.name;
        EXPECT_EQ(answer["rpm_max"], 4000.0) << c.name;
    }
}

TEST_F(Peaks, NotReadyAndMissing) {
    ASSERT_TRUE(conn.execute_batch("UPDATE sessions SET import_status = 'pending'"));
    const auto answer = read();
    EXPECT_EQ(answer["racing_lap_count"], 0);
    EXPECT_TRUE(answer["rpm_max"].is_null());
    // Import status empties the lap figures, but the acceleration test looks at the date and the
    // channels, so it stays true.
    EXPECT_EQ(answer["acceleration_measured"], true);
    ASSERT_TRUE(conn.execute_batch("UPDATE sessions SET deleted_at = '2027-01-01T00:00:00.000Z'"));
    // The star unwraps a successful read, so this checks for an empty answer and not for an error.
    EXPECT_FALSE(*session_peaks_read(conn, kSession));
}

}  // namespace
}  // namespace velmora::library::dashboard
