// Sector times, the sector lines in force and their upkeep, the theoretical best, the lap
// figures and the lap windows, on small stored sessions driven along a straight line north.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "library/tracks/read_sectors.hpp"
#include "library/sessions/telemetry.hpp"
#include "support/library_builder.hpp"
#include "support/packed_laps.hpp"
#include "support/session_rows.hpp"

namespace velmora::library::read {
namespace {

using nlohmann::json;
using test_support::numbered_id;

const std::string kSession = numbered_id(1);
const std::string kTrack = numbered_id(0x10);
// Lap ids start at 0x100, which keeps them apart from the session's 1 and the track's 0x10. Lap 2,
// for example, is 0x102.
std::string lap_id(int n) { return numbered_id(0x100 + n); }
constexpr double kT0 = 1'714'550'400.0;
constexpr double kStep = 1e-4;  // about 11 m north per point

// Two lines across the path, between points 6 and 7 and between points 13 and 14.
const std::string kTwoLines =
    R"([{"lat":45.00065,"lon":10.0,"heading":0.0},{"lat":45.00135,"lon":10.0,"heading":0.0}])";

class SectorRead : public ::testing::Test {
protected:
    // The order of these members matters: `lib` opens a file inside `dir`, and `conn` refers into
    // `lib`. Members are destroyed in reverse, so the library goes before its directory does.
    test_support::TempDir dir;
    Library lib = test_support::open_library(dir / "library.sqlite");
    db::Connection& conn = lib.connection();

    void SetUp() override {
        test_support::insert_track(conn, kTrack, "Straight");
        test_support::insert_session(conn, kSession, {{"track_id", kTrack}});
    }
    // The argument is pasted in as raw JSON, so it must be a complete array. Its exact text
    // matters too, because later checks compare it with what the session row holds.
    void definition(const std::string& boundaries) {
        ASSERT_TRUE(conn.execute("UPDATE tracks SET sectors = ?2 WHERE id = ?1", kTrack,
                                 std::string(R"({"id":"x","boundaries":)") + boundaries + "}"));
    }
    // A lap of 20 points 11 m apart; the time step between points i and i + 1 is dt(i).
    template <class Dt>
    void lap(int number, std::string_view type, Dt dt, int points = 20, std::optional<std::int64_t> time_ms = {}) {
        std::vector<double> time, lat, lon;
        // Starts lie 100 s apart, so laps cannot overlap while each lasts less than that; the
        // longest here is 19 steps of 1.5 s, or 28.5 s.
        double t = kT0 + number * 100.0;
        for (int i = 0; i < points; ++i) {
            time.push_back(t);
            lat.push_back(45.0 + i * kStep);
            lon.push_back(10.0);
            // The step is added after the point is stored, so 20 points span 19 steps and the last
            // `dt` result reaches no point.
            t += dt(i);
        }
        // The lap time follows from the points unless the caller gives one. Adding 0.5 before the
        // cast rounds to the nearest millisecond instead of cutting off. An explicit 0 is kept,
        // since only an empty optional falls back to the span.
        const double span_ms = (time.back() - time.front()) * 1000.0;
        test_support::insert_lap(conn, lap_id(number), kSession, number,
                                 time_ms.value_or(static_cast<std::int64_t>(span_ms + 0.5)),
                                 {{"lap_type", std::string(type)}});
        auto stored = telemetry::insert_lap_packed(
            conn, test_support::packed_lap(uuid::parse(lap_id(number))->bytes,
                                           {{"time", time}, {"gps_lat", lat}, {"gps_lon", lon}}));
        ASSERT_TRUE(stored) << stored.error().text();
    }
    // With one second per step, a position counted in steps is also a time in seconds: a line
    // halfway between points 6 and 7 is crossed at 6.5 s.
    void even_lap(int number, std::string_view type = "racing", int points = 20) {
        lap(number, type, [](int) { return 1.0; }, points);
    }
    // Reading the sectors also brings the session's stored row up to date, so some tests call this
    // only for that effect and then look at `stored_row`. The outer check is for a failed read,
    // the inner one for an absent session.
    json sectors_answer() {
        auto reply = session_sectors(conn, kSession);
        EXPECT_TRUE(reply) << reply.error().text();
        EXPECT_TRUE(*reply);
        return json::parse(to_json_text(**reply));
    }
    // Empty when the session has no row, which lets a test compare a dropped row with
    // `std::nullopt` directly.
    std::optional<std::tuple<std::string, std::int64_t, std::string>> stored_row() {
        auto row = conn.query_row<std::string, std::int64_t, std::string>(
            "SELECT boundaries, sector_count, source FROM session_sectors WHERE session_id = ?1", kSession);
        EXPECT_TRUE(row);
        return *row;
    }
};

TEST_F(SectorRead, TrackDefinitionIsStoredOnceAndFollowed) {
    even_lap(1);
    definition(kTwoLines);
    const auto answer = sectors_answer();
    EXPECT_EQ(answer["sector_count"], 3);
    // The lines lie at 6.5 and 13.5 steps and the lap ends at step 19, so the sectors take 6.5, 7
    // and 5.5 s. Together they give the full 19 s lap.
    EXPECT_EQ(answer["laps"][0]["sectors"],
              json::parse(R"([{"sector_number":1,"time_ms":6500},{"sector_number":2,"time_ms":7000},)"
                          R"({"sector_number":3,"time_ms":5500}])"));
    EXPECT_EQ(stored_row(), std::make_tuple(kTwoLines, std::int64_t{3}, std::string("cloud")));

    // An unchanged definition writes nothing: the marker survives.
    ASSERT_TRUE(conn.execute("UPDATE session_sectors SET sector_count = 99"));
    sectors_answer();
    EXPECT_EQ(std::get<1>(*stored_row()), 99);

    const std::string one_line = R"([{"lat":45.00065,"lon":10.0,"heading":0.0}])";
    definition(one_line);
    // The changed definition replaces the row, marker included. The count is one more than the
    // number of lines, so one line gives two sectors.
    EXPECT_EQ(sectors_answer()["sector_count"], 2);
    EXPECT_EQ(stored_row(), std::make_tuple(one_line, std::int64_t{2}, std::string("cloud")));
}

TEST_F(SectorRead, AutoLinesAreGeneratedOnceAndReused) {
    even_lap(1);
    EXPECT_EQ(sectors_answer()["sector_count"], 3);
    const auto row = stored_row();
    ASSERT_TRUE(row);
    EXPECT_EQ(std::get<2>(*row), "auto");
    EXPECT_EQ(std::get<1>(*row), 3);
    // Reused even when the reference lap is no longer a racing lap.
    ASSERT_TRUE(conn.execute("UPDATE laps SET lap_type = 'out_lap'"));
    // No racing lap is left to make lines from, so three sectors can only come from the stored
    // row.
    EXPECT_EQ(sectors_answer()["sector_count"], 3);
    EXPECT_EQ(stored_row(), row);
}

TEST_F(SectorRead, StoredAutoLinesThatDoNotReadAreMadeAgain) {
    even_lap(1);
    EXPECT_EQ(sectors_answer()["sector_count"], 3);
    const auto made = stored_row();
    // One line whose latitude is given twice: no line at all rather than either value.
    ASSERT_TRUE(conn.execute(
        R"(UPDATE session_sectors SET boundaries = '[{"lat":45.00065,"lon":10.0,"heading":0.0,"lat":45.0}]')"));
    // Accepting either latitude would leave one line and a count of 2. A count of 3 shows that the
    // row was rejected and two lines were made from the lap again.
    EXPECT_EQ(sectors_answer()["sector_count"], 3);
    EXPECT_EQ(stored_row(), made);
}

TEST_F(SectorRead, ReferenceLapIsTheFastestFirstByLapNumber) {
    lap(1, "racing", [](int) { return 1.5; });
    even_lap(2);
    even_lap(3);
    lap(4, "out_lap", [](int) { return 0.5; });
    // Laps 2 and 3 tie at 19 s, lap 1 takes 28.5 s, and lap 4 is quicker at 9.5 s but is an out
    // lap. The tie must go to lap 2. The traces come in lap order, so index 2 is lap 3.
    auto traces = session_lap_gps(conn, *laps_for_session(conn, kSession));
    ASSERT_TRUE(traces);
    // Moving lap 3's trace east shows whose points the lines came from.
    for (auto& p : (*traces)[2].points) p.lon = 10.001;
    auto lines = sectors_of_session(conn, kSession, *traces);
    ASSERT_TRUE(lines && *lines);
    ASSERT_EQ((*lines)->size(), 2u);
    // A longitude of 10.001 would mean that lap 3 had supplied the lines.
    EXPECT_DOUBLE_EQ((**lines)[0].lon, 10.0);
}

TEST_F(SectorRead, CloudRowIsDroppedWhenNothingIsLeft) {
    even_lap(1, "racing", 5);
    definition(kTwoLines);
    // Called for its effect: the track's lines become the session's row, which the next read must
    // then remove.
    sectors_answer();
    ASSERT_TRUE(conn.execute("UPDATE tracks SET sectors = NULL"));
    const auto answer = sectors_answer();
    // The five-point lap is too short to make lines from, so nothing takes the place of the
    // removed definition and the whole lap counts as one sector.
    EXPECT_EQ(answer["sector_count"], 1);
    EXPECT_EQ(stored_row(), std::nullopt);
}

TEST_F(SectorRead, WhichLapsGetSectors) {
    definition(kTwoLines);
    even_lap(1);
    even_lap(2, "out_lap");
    lap(3, "racing", [](int) { return 1.0; }, 20, 0);
    lap(4, "racing", [](int) { return 1.0; }, 10);  // never reaches the second line
    const auto answer = sectors_answer();
    EXPECT_TRUE(answer["laps"][0]["sectors"].is_array());
    // Lap 2 is no racing lap, lap 3 has a time of 0, and lap 4 ends at step 9, past the first line
    // but short of the second. A lap that misses a line gets null, not a partial list.
    for (int i = 1; i < 4; ++i) EXPECT_TRUE(answer["laps"][i]["sectors"].is_null()) << i;
}

TEST_F(SectorRead, WithoutLinesEveryTimedRacingLapIsOneSector) {
    even_lap(1, "racing", 5);
    // A single point spans no time, so this lap is stored with 0 ms and gets no sector even though
    // it is a racing lap.
    even_lap(2, "racing", 1);
    auto reply = session_sectors(conn, kSession);
    ASSERT_TRUE(reply && *reply);
    EXPECT_EQ(to_json_text(**reply), R"({"session_id":")" + kSession + R"(","sector_count":1,"laps":[{"lap_id":")" +
                                         lap_id(1) + R"(","lap_number":1,"sectors":[{"sector_number":1,"time_ms":4000}]},)"
                                         R"({"lap_id":")" + lap_id(2) + R"(","lap_number":2,"sectors":null}],"cached":false})");
}

TEST_F(SectorRead, TheoreticalBestTakesEachSectorFromItsFastestLap) {
    definition(kTwoLines);
    // Lap k is quick (1 s per step) in sector k only.
    for (int k = 1; k <= 3; ++k) {
        lap(k, "racing", [k](int i) {
            // The lines cut steps 6 and 13 in half, so those two steps are shared between sectors.
            // Lap 1's first sector is 6 s plus half of 1.5 s, or 6750 ms; the best second and
            // third sectors are 7250 and 5500 ms.
            const int sector = i < 6 ? 1 : i < 13 ? 2 : 3;
            return sector == k ? 1.0 : 1.5;
        });
    }
    auto outcome = session_theoretical_best(conn, kSession);
    ASSERT_TRUE(outcome) << outcome.error().text();
    const auto* best = std::get_if<sectors::TheoreticalBest>(&*outcome);
    ASSERT_TRUE(best);
    const auto answer = json::parse(to_json_text(*best));
    std::int64_t sum = 0;
    for (int s = 0; s < 3; ++s) {
        EXPECT_EQ(answer["sectors"][s]["lap_id"], lap_id(s + 1));
        EXPECT_EQ(answer["sectors"][s]["lap_number"], s + 1);
        sum += answer["sectors"][s]["time_ms"].get<std::int64_t>();
    }
    // The sum is 19500 ms. The fastest whole lap is lap 2 with 7 quick and 12 slow steps, 25000
    // ms, which leaves a gap of 5500 ms.
    EXPECT_EQ(answer["theoretical_time_ms"], sum);
    EXPECT_EQ(answer["track_id"], kTrack);
    EXPECT_EQ(answer["scope"], "session");
    EXPECT_EQ(answer["gap_ms"], answer["actual_best_ms"].get<std::int64_t>() - sum);
}

TEST_F(SectorRead, TheoreticalBestOutcomes) {
    struct Case {
        const char* name;
        const char* sql;
        std::size_t outcome;
    };
    even_lap(1, "racing", 5);
    // The cases build on each other, as no change is undone, so their order matters. The last one
    // still has no track, yet reports the trashed session: that outcome takes precedence over the
    // missing track.
    const Case cases[] = {
        {"no lines", "", 2},
        {"lines no lap crosses", "UPDATE tracks SET sectors = '{\"boundaries\":[[46.0,10.0,0.0]]}'", 3},
        {"no track", "UPDATE sessions SET track_id = NULL", 1},
        {"trashed", "UPDATE sessions SET deleted_at = '2024-06-01T00:00:00.000Z'", 0},
    };
    for (const auto& c : cases) {
        if (*c.sql) {
            ASSERT_TRUE(conn.execute_batch(c.sql)) << c.name;
        }
        auto outcome = session_theoretical_best(conn, kSession);
        ASSERT_TRUE(outcome) << outcome.error().text();
        EXPECT_EQ(outcome->index(), c.outcome) << c.name;
    }
}

TEST_F(SectorRead, BoundariesAndWindows) {
    definition(kTwoLines);
    // No lap is stored yet, so the lines come from the track's definition alone. An unknown
    // session gives an empty optional, not an error.
    auto lines = session_sector_boundaries(conn, kSession);
    ASSERT_TRUE(lines && *lines);
    EXPECT_EQ((*lines)->size(), 2u);
    EXPECT_FALSE(*session_sector_boundaries(conn, numbered_id(9)));

    // The laps go in backwards to show that windows follow the lap number. Each starts where the
    // one before ended: 0 to 60 s, then 60 to 60 + 61.5 = 121.5 s.
    test_support::insert_lap(conn, lap_id(2), kSession, 2, 61500);
    test_support::insert_lap(conn, lap_id(1), kSession, 1, 60000);
    auto windows = lap_windows_from_lap_times(conn, kSession);
    ASSERT_TRUE(windows);
    EXPECT_EQ(*windows, (std::vector<std::pair<double, double>>{{0.0, 60.0}, {60.0, 121.5}}));
}

TEST_F(SectorRead, LapStats) {
    test_support::insert_lap(conn, lap_id(1), kSession, 1, 60000);
    test_support::insert_channel(conn, kSession, "throttle", nullptr, std::string("%"));
    auto stored = telemetry::insert_lap_packed(
        conn, test_support::packed_lap(uuid::parse(lap_id(1))->bytes, {{"time", {kT0, kT0 + 1, kT0 + 2, kT0 + 3}},
                                                                        {"throttle", {95, 99, 50, 100}},
                                                                        {"gps_lat", {45.0, NAN, NAN, NAN}},
                                                                        {"gps_lon", {10.0, NAN, NAN, NAN}}}));
    ASSERT_TRUE(stored);
    auto stats = lap_stats(conn, lap_id(1));
    ASSERT_TRUE(stats && *stats);
    // Three of the four throttle samples (95, 99 and 100) count as full and 50 does not, hence 75
    // %. One usable fix gives no distance, and figures without a channel are null.
    EXPECT_EQ(to_json_text(**stats),
              R"({"lap_id":")" + lap_id(1) +
                  R"(","top_speed_kmh":null,"avg_speed_kmh":null,"max_rpm":null,"min_rpm":null,"distance_meters":null,)"
                  R"("full_throttle_pct":75.0,"max_water_temp":null,"min_water_temp":null,"max_egt":null,"min_egt":null,)"
                  R"("max_lateral_g":null,"max_braking_g":null,"cached":false})");

    test_support::insert_lap(conn, lap_id(2), kSession, 2, 60000);
    // A lap with no samples still gets an answer with empty figures; only an unknown lap gives an
    // empty optional.
    auto empty = lap_stats(conn, lap_id(2));
    ASSERT_TRUE(empty && *empty);
    EXPECT_FALSE((*empty)->full_throttle_pct);
    EXPECT_FALSE(*lap_stats(conn, lap_id(3)));
}

TEST_F(SectorRead, LapDistanceFollowsTheFixes) {
    even_lap(1, "racing", 3);
    auto stats = lap_stats(conn, lap_id(1));
    ASSERT_TRUE(stats && *stats);
    ASSERT_TRUE((*stats)->distance_meters);
    // Three points make two gaps of 0.0001 degrees, each about 11.119 m on a sphere of radius 6371
    // km. The tolerance is tight: a radius of 6378 km would give about 22.264 m and fail.
    EXPECT_NEAR(*(*stats)->distance_meters, 2 * 11.119, 0.01);
}

}  // namespace
}  // namespace velmora::library::read
