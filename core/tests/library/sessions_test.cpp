// The shared query over the live sessions.
#include <gtest/gtest.h>

#include "library/sessions.hpp"
#include "support/library_builder.hpp"
#include "support/session_rows.hpp"

namespace velmora::library::sessions {
namespace {

using test_support::numbered_id;

constexpr std::string_view kCloud = "https://cloud.example/api/v1";

class SessionRows : public ::testing::Test {
protected:
    // Members are destroyed in reverse order, so the library and its connection go before the
    // directory that holds their file.
    test_support::TempDir dir;
    Library lib = test_support::open_library(dir / "library.sqlite");
    db::Connection& conn = lib.connection();
};

TEST_F(SessionRows, LiveSessionsNewestFirstWithTheirLapFacts) {
    const std::string kart = numbered_id(0x30), driver = numbered_id(0x20);
    test_support::store_scope(conn, "sync_last_scope", kCloud, "u");
    // The session below still points at this profile, but the profile is marked deleted. The query
    // has to drop both its id and its name from the row while keeping the session itself.
    test_support::insert_kart_profile(conn, kCloud, "u", kart, "OTK", {{"deleted", std::int64_t{1}}});
    test_support::insert_driver(conn, kCloud, "u", driver, "Ana", {{"short_name", std::string("ANA")}});
    // Sessions 1 and 2 share a session_date, so created_at has to break the tie: 11:00 puts
    // session 2 ahead of session 1 at 10:00.
    test_support::insert_session(conn, numbered_id(1), {{"session_date", std::string("2024-05-01")},
                                                        {"created_at", std::string("2024-06-01T10:00:00.000Z")},
                                                        {"kart_profile_id", kart}, {"driver_id", driver}});
    test_support::insert_session(conn, numbered_id(2), {{"session_date", std::string("2024-05-01")},
                                                        {"created_at", std::string("2024-06-01T11:00:00.000Z")}});
    test_support::insert_session(conn, numbered_id(3), {{"deleted_at", std::string("2024-06-02T00:00:00.000Z")}});
    const auto lap = [&](int n, std::int64_t time, test_support::Columns c = {}) {
        test_support::insert_lap(conn, numbered_id(0x100 + static_cast<std::uint64_t>(n)), numbered_id(1), n, time,
                                 std::move(c));
    };
    // Each lap rules out one way of choosing: lap 1 is fastest at 59000 but not valid, lap 3 at
    // 60000 is an out lap, and laps 4 and 5 tie at 60500. The tie goes to lap 4, whose id is 0x100
    // + 4 = 0x104.
    lap(1, 59000, {{"is_valid", std::int64_t{0}}});
    lap(2, 61000, {{"is_best_lap", std::int64_t{1}}});
    lap(3, 60000, {{"lap_type", std::string("out_lap")}});
    lap(4, 60500);
    lap(5, 60500);

    const auto rows = all_session_rows(conn).value();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].id, numbered_id(2)) << "the later created first on the same day";
    const SessionListRow& r = rows[1];
    EXPECT_EQ(r.lap_count, 5);
    // This is the time of the lap flagged is_best_lap, although the four other laps are faster.
    // The racing lap is chosen separately, from the laps themselves.
    EXPECT_EQ(r.best_lap_ms, 61000);
    EXPECT_EQ(r.best_racing_lap, (BestRacingLap{numbered_id(0x104), 60500}));
    EXPECT_EQ(r.kart_profile_id, std::nullopt) << "the chosen profile is deleted";
    EXPECT_EQ(r.kart_profile_name, std::nullopt);
    EXPECT_EQ(r.driver_name, "Ana");
    EXPECT_EQ(r.driver_short_name, "ANA");

    // With the order switched off no row may be looked up by position, so the loop checks a value
    // that holds for both.
    const auto light = all_session_rows(conn, {.lap_facts = false, .metadata_value = false, .ordered = false}).value();
    ASSERT_EQ(light.size(), 2u);
    for (const auto& row : light) EXPECT_EQ(row.lap_count, 0);
    EXPECT_EQ(lap_facts(conn, numbered_id(1)).value(), (LapFacts{5, 61000, BestRacingLap{numbered_id(0x104), 60500}}));
    // A session id without laps gives the default facts, not an error.
    EXPECT_EQ(lap_facts(conn, numbered_id(9)).value(), LapFacts{});
}

TEST_F(SessionRows, MetadataThatIsNotJsonFailsTheCallEitherWay) {
    // The closing brace is left out, which makes the text invalid JSON.
    test_support::insert_session(conn, numbered_id(1), {{"metadata", std::string(R"({"vehicle":"OTK")")}});
    EXPECT_FALSE(all_session_rows(conn));
    EXPECT_FALSE(all_session_rows(conn, {.lap_facts = false, .metadata_value = false}));
    ASSERT_TRUE(conn.execute_batch(R"(UPDATE sessions SET metadata = '{"vehicle":"OTK"}')"));
    const auto rows = all_session_rows(conn, {.metadata_value = false}).value();
    // Leaving out the parsed value does not leave out the fields drawn from it.
    EXPECT_EQ(rows[0].metadata, std::nullopt);
    EXPECT_EQ(rows[0].metadata_fields.vehicle, "OTK");
    EXPECT_EQ(all_session_rows(conn).value()[0].metadata, nlohmann::json::parse(R"({"vehicle":"OTK"})"));
}

}  // namespace
}  // namespace velmora::library::sessions
