// The dashboard from the library alone: the empty answer, the roster, the latest sessions,
// the recent imports and the track tiles.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "library/sessions/dashboard.hpp"
#include "support/library_builder.hpp"
#include "support/session_rows.hpp"

namespace velmora::library::dashboard {
namespace {

using nlohmann::json;
using test_support::Columns;
using test_support::numbered_id;

// Each test fills a fresh library through session() and the row builders, then checks the whole
// JSON answer of one dashboard() call.
class Dashboard : public ::testing::Test {
protected:
    // The library file lives under dir and conn refers into lib, so the declaration order must
    // stay: construction runs downwards and destruction upwards.
    test_support::TempDir dir;
    Library lib = test_support::open_library(dir / "library.sqlite");
    db::Connection& conn = lib.connection();

    // Session n, created at minute n (later n: newer).
    void session(int n, Columns columns) {
        // The minute is padded to two digits, so that 9 gives "10:09" and the timestamps sort as
        // text in the order of n. It holds for n up to 59.
        columns.push_back({"created_at", "2024-06-01T10:" + std::string(n < 10 ? "0" : "") + std::to_string(n) +
                                             ":00.000Z"});
        test_support::insert_session(conn, numbered_id(n), std::move(columns));
    }
    json answer() {
        auto value = dashboard(conn);
        // A failed read is reported with its error text, but EXPECT does not stop the helper
        // before the value is taken.
        EXPECT_TRUE(value) << value.error().text();
        return *value;
    }
};

TEST_F(Dashboard, AnEmptyLibrary) {
    // The text is compared byte for byte. nlohmann::json keeps object keys in alphabetical order,
    // so a new or renamed key changes this string at its sorted place.
    EXPECT_EQ(answer().dump(),
              R"({"bands":{"attention":{"alert_lines":[],"open_anomalies":[],"sessions_missing_driver":0,)"
              R"("sessions_missing_weather":0,"sessions_needing_grouping":0},"fleet_health":[],"last_outing":null,)"
              R"("roster":[]},"engine_temp_curves":[],"hero":{"kind":"onboarding"},"latest_sessions":[],)"
              R"("pinned_alert":null,"recently_uploaded":[],"tracks":[],"variant":"team_telemetry"})");
}

TEST_F(Dashboard, RosterMergesPilotKeysAndOrdersByLatestStart) {
    // Sessions 1 and 2 belong to one driver, since blanks around the name and letter case do not
    // count in the key. The name shown is the trimmed spelling of session 2, the later one.
    session(1, {{"pilot", std::string("ana")}, {"session_date", std::string("2024-05-01")}});
    session(2, {{"pilot", std::string(" Ana ")}, {"gps_start_utc", std::string("2024-05-03T10:00:00.500+02:00")},
                {"sync_offset_ms", std::int64_t{-500}}});
    // Sessions 3 and 4 have dates that cannot be read. Their pilots still get a roster entry,
    // placed after those with a known start.
    session(3, {{"pilot", std::string("Zed")}, {"session_date", std::string("not a date")}});
    session(4, {{"pilot", std::string("Bea")}, {"session_date", std::string("bad")}});
    // A pilot of blanks only is no pilot, which is why the roster has three entries and not four.
    session(5, {{"pilot", std::string("   ")}});
    const auto roster = answer()["bands"]["roster"];
    // This must be an ASSERT: indexing a const json array past its end is undefined, so the test
    // has to stop here if entries are lacking.
    ASSERT_EQ(roster.size(), 3u);
    EXPECT_EQ(roster[0]["name"], "Ana");
    EXPECT_EQ(roster[0]["session_count"], 2);
    // The sync offset is applied and the zone is kept: 10:00:00.500+02:00 less 500 ms gives
    // 10:00:00+02:00.
    EXPECT_EQ(roster[0]["last_active"], "2024-05-03T10:00:00+02:00");
    EXPECT_EQ(roster[0]["driver_id"], roster_driver_id("ana"));
    EXPECT_EQ(roster[1]["name"], "Bea");
    EXPECT_EQ(roster[2]["name"], "Zed");
    EXPECT_TRUE(roster[2]["last_active"].is_null());
    // The id is derived from the key alone, so repeated calls agree; 36 is the length of a UUID in
    // text form.
    EXPECT_EQ(roster_driver_id("ana"), roster_driver_id("ana"));
    EXPECT_EQ(roster_driver_id("ana").size(), 36u);
}

TEST_F(Dashboard, LatestSessionsAndRecentUploads) {
    test_support::insert_track(conn, numbered_id(0x10), "Lonato");
    session(1, {{"session_date", std::string("2024-05-02")}, {"track_id", numbered_id(0x10)}});
    session(2, {{"session_date", std::string("2024-05-01")}, {"pilot", std::string("Ana")}});
    session(3, {{"session_date", std::string("bad")}});
    session(4, {{"session_date", std::string("2024-05-09")}, {"import_status", std::string("pending")}});
    session(5, {{"session_date", std::string("2024-05-03")}, {"archived_at", std::string("2024-07-01T00:00:00.000Z")},
                {"track_id", numbered_id(0x10)}});
    // 3,000,000,000 ms does not fit a signed 32-bit integer. Session 1 has no other lap, so its
    // best lap is answered as null below.
    test_support::insert_lap(conn, numbered_id(0x100), numbered_id(1), 1, 3'000'000'000);
    test_support::insert_lap(conn, numbered_id(0x101), numbered_id(2), 1, 61000);
    // This lap is faster than the 61000 one but marked invalid, so it must not become the best lap
    // of session 2.
    test_support::insert_lap(conn, numbered_id(0x102), numbered_id(2), 2, 60000, {{"is_valid", std::int64_t{0}}});
    const auto a = answer();
    std::vector<std::string> latest;
    for (const auto& s : a["latest_sessions"]) latest.push_back(s["session_id"]);
    // Newest session date first: 3 May, 2 May, 1 May, then the unreadable date. The pending
    // session 4 is missing although its date is the latest, while the archived session 5 stays in.
    EXPECT_EQ(latest, (std::vector<std::string>{numbered_id(5), numbered_id(1), numbered_id(2), numbered_id(3)}));
    EXPECT_TRUE(a["latest_sessions"][1]["best_lap_ms"].is_null());
    EXPECT_EQ(a["latest_sessions"][1]["track_name"], "Lonato");
    // With only a date to go by, the start is given as midnight UTC.
    EXPECT_EQ(a["latest_sessions"][1]["started_at"], "2024-05-02T00:00:00Z");
    EXPECT_EQ(a["latest_sessions"][2]["best_lap_ms"], 61000);
    EXPECT_EQ(a["latest_sessions"][2]["driver_name"], "Ana");
    EXPECT_TRUE(a["latest_sessions"][3]["started_at"].is_null());
    // Recent imports follow created_at instead of the session date and include sessions of any
    // import status used here, so the pending session 4 comes second.
    EXPECT_EQ(a["recently_uploaded"].size(), 5u);
    EXPECT_EQ(a["recently_uploaded"][0]["session_id"], numbered_id(5));
    EXPECT_EQ(a["recently_uploaded"][1]["import_status"], "pending");
    ASSERT_EQ(a["tracks"].size(), 1u);
    // Session 5 is on the same track but archived, so the tile counts session 1 alone and shows 2
    // May, not 3 May, as the last visit.
    EXPECT_EQ(a["tracks"][0]["session_count"], 1);
    EXPECT_EQ(a["tracks"][0]["last_visited"], "2024-05-02");
}

// The card shows the start as the session list does: the logger's own date and clock, never
// the start moved to UTC nor midnight for a session known only by that clock.
TEST_F(Dashboard, LatestSessionsCarryTheLoggersDateAndClock) {
    // The logger's clock is one hour ahead of the GPS start, so 16:40:05 in the answer can only
    // come from the metadata.
    session(1, {{"session_date", std::string("2026-12-27")}, {"metadata", std::string(R"({"time":"16:40:05"})")},
                {"gps_start_utc", std::string("2026-12-27T15:40:05Z")}});
    // Metadata without a time leaves the clock null while the date is still shown.
    session(2, {{"session_date", std::string("2026-12-26")}, {"metadata", std::string(R"({"vehicle":"OK"})")}});
    const auto latest = answer()["latest_sessions"];
    ASSERT_EQ(latest.size(), 2u);
    EXPECT_EQ(latest[0]["session_date"], "2026-12-27");
    EXPECT_EQ(latest[0]["session_time"], "16:40:05");
    EXPECT_EQ(latest[1]["session_date"], "2026-12-26");
    EXPECT_TRUE(latest[1]["session_time"].is_null());
}

TEST_F(Dashboard, LocalSessionForCloudId) {
    const std::string cloud = numbered_id(0x900);
    // A trashed session keeps its cloud id but is not found by it. The live session 2 can
    // therefore carry the same id and be the one returned.
    session(1, {{"cloud_id", cloud}, {"deleted_at", std::string("2024-07-01T00:00:00.000Z")}});
    EXPECT_EQ(*local_session_for_cloud_id(conn, cloud), std::nullopt);
    session(2, {{"cloud_id", cloud}});
    EXPECT_EQ(*local_session_for_cloud_id(conn, cloud), numbered_id(2));
    EXPECT_EQ(*local_session_for_cloud_id(conn, numbered_id(0x901)), std::nullopt);
}

}  // namespace
}  // namespace velmora::library::dashboard
