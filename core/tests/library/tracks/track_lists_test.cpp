/*
 * Checks the three reads that answer JSON lists of tracks: search by name, known for the tracks a
 * listing or a session brings in, and mine for visited tracks with their figures. Each test
 * inserts its rows directly and looks at the answer in the order returned, so sorting is tested
 * along with selection. search and known follow the listing pass stored in the settings and leave
 * aliases out, whereas mine gives an alias with sessions its own entry.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "library/store/library.hpp"
#include "library/tracks/track_lists.hpp"
#include "support/library_builder.hpp"
#include "support/session_rows.hpp"

namespace velmora::library::track_library {
namespace {

using nlohmann::json;
using test_support::numbered_id;

class TrackLists : public ::testing::Test {
protected:
    test_support::TempDir dir;
    Library lib = test_support::open_library(dir / "library.sqlite");
    db::Connection& conn = lib.connection();

    // Ids start at 0x10, below the 0x100 used for sessions and 0x200 for laps. Even 120 tracks end
    // at 0x10 + 119 = 0x87, so the ranges do not meet.
    std::string track(int n, std::string name, test_support::Columns more = {}) {
        const auto id = numbered_id(0x10 + n);
        test_support::insert_track(conn, id, name, std::move(more));
        return id;
    }
    std::vector<std::string> names(const json& list) {
        std::vector<std::string> out;
        for (const auto& e : list) out.push_back(e["name"]);
        return out;
    }
    // A failed search also gives an empty list, but the EXPECT_TRUE has already failed the test,
    // so an expected empty result cannot hide an error.
    std::vector<std::string> found(std::string_view q, std::uint64_t limit = 20) {
        auto r = search(conn, q, limit);
        EXPECT_TRUE(r) << r.error().text();
        return r ? names(*r) : std::vector<std::string>{};
    }
};

TEST_F(TrackLists, SearchLowerCasesBothSidesAndMatchesNamesOnly) {
    track(1, "Riverside");
    track(2, "Old River Loop");
    track(3, "Rivière");
    track(4, "North Loop", {{"city", std::string("Southtown")}, {"country", std::string("Spain")}});
    EXPECT_EQ(found(" RIV"), (std::vector<std::string>{"Old River Loop", "Riverside", "Rivière"}));
    EXPECT_EQ(found("riviere"), std::vector<std::string>{}) << "accents are not folded";
    EXPECT_EQ(found("RIVIÈRE"), std::vector<std::string>{"Rivière"}) << "full lower-casing";
    EXPECT_EQ(found("southtown"), std::vector<std::string>{});
    EXPECT_EQ(found(" r "), std::vector<std::string>{}) << "one character";
    EXPECT_EQ(found("è "), std::vector<std::string>{}) << "two bytes, one character";
    EXPECT_EQ(found("riv", 0), std::vector<std::string>{});
    EXPECT_EQ(found("riv", 2), (std::vector<std::string>{"Old River Loop", "Riverside"}));

    auto r = search(conn, "north", 5);
    ASSERT_TRUE(r);
    // The text is compared whole. nlohmann::json keeps object keys sorted, which fixes their order
    // here, and a value that is not set appears as null.
    EXPECT_EQ(r->dump(), R"([{"city":"Southtown","country":"Spain","id":")" + numbered_id(0x14) +
                             R"(","lat":45.0,"lon":10.0,"name":"North Loop","osm_id":null,"sector_count":3,)"
                             R"("source":"cache","website":null}])");
}

TEST_F(TrackLists, SearchNeverAnswersMoreThanTheCap) {
    // Numbers from 1000 to 1119 have the same width, so the order of the names as text is also
    // their numeric order.
    for (int i = 0; i < 120; ++i) track(i, "Kart " + std::to_string(1000 + i));
    EXPECT_EQ(found("kart", 500).size(), 100u);
    EXPECT_EQ(found("kart", 500).front(), "Kart 1000");
}

TEST_F(TrackLists, KnownFollowsTheListingAndLiveSessionsButNeverAliases) {
    const auto listed = track(1, "b listed", {{"listed_pass", std::string("p1")}});
    const auto other = track(2, "A other", {{"listed_pass", std::string("p0")}});
    const auto driven = track(3, "c driven");
    const auto alias = track(4, "d alias", {{"alias_of", listed}, {"listed_pass", std::string("p1")}});
    test_support::insert_session(conn, numbered_id(0x100), {{"track_id", driven}, {"archived_at", std::string("2024-01-01")}});
    // The alias has both the listed pass and a session, so alias_of is the one thing that keeps it
    // out.
    test_support::insert_session(conn, numbered_id(0x101), {{"track_id", alias}});

    auto all = known(conn);
    ASSERT_TRUE(all);
    EXPECT_EQ(names(*all), (std::vector<std::string>{"A other", "b listed", "c driven"})) << "no listing: every non-alias";

    // The value has no scope key and still puts p1 in force. "A other" then drops out, as it has
    // pass p0 and no session, while "c driven" stays through its session alone.
    test_support::run(conn, R"(INSERT INTO settings (key, value) VALUES ('tracks_listing', '{"pass_id":"p1"}'))");
    auto now = known(conn);
    ASSERT_TRUE(now);
    EXPECT_EQ(names(*now), (std::vector<std::string>{"b listed", "c driven"})) << "an archived session still names it";
    EXPECT_EQ((*now)[0].dump(), R"({"city":null,"id":")" + listed + R"(","name":"b listed"})");
    EXPECT_EQ(found("alias"), std::vector<std::string>{});
    EXPECT_EQ(found("other"), std::vector<std::string>{});
    (void)other;
}

TEST_F(TrackLists, MineCountsLiveUnarchivedSessionsAndTheirBestValidLap) {
    const auto a = track(1, "Adria");
    const auto b = track(2, "Busca", {{"gps_shift_lat", 0.001}});
    const auto archived = track(3, "Castelletto");
    const auto alias = track(4, "Alias", {{"alias_of", a}});
    test_support::insert_session(conn, numbered_id(0x100), {{"track_id", a}, {"session_date", std::string("2024-05-01")}});
    test_support::insert_session(conn, numbered_id(0x101), {{"track_id", a}, {"session_date", std::string("2024-06-01")}});
    test_support::insert_session(conn, numbered_id(0x102), {{"track_id", b}, {"session_date", std::string("2024-06-01")}});
    test_support::insert_session(conn, numbered_id(0x103),
                                 {{"track_id", archived}, {"archived_at", std::string("2024-07-01T00:00:00.000Z")}});
    // This session counts for the alias itself: Adria stays at two sessions.
    test_support::insert_session(conn, numbered_id(0x104), {{"track_id", alias}, {"session_date", std::string("2023-01-01")}});
    test_support::insert_lap(conn, numbered_id(0x200), numbered_id(0x100), 1, 61000);
    test_support::insert_lap(conn, numbered_id(0x201), numbered_id(0x101), 1, 59000, {{"is_valid", std::int64_t{0}}});
    test_support::insert_lap(conn, numbered_id(0x202), numbered_id(0x101), 2, 60000);
    test_support::insert_lap(conn, numbered_id(0x203), numbered_id(0x102), 1, 0);

    auto r = mine(conn);
    ASSERT_TRUE(r) << r.error().text();
    // The latest visit comes first; Adria and Busca share 2024-06-01 and follow by name.
    // Castelletto is absent because its one session is archived.
    EXPECT_EQ(names(*r), (std::vector<std::string>{"Adria", "Busca", "Alias"}));
    EXPECT_EQ((*r)[0]["session_count"], 2);
    // The 59000 lap is faster but marked invalid, so the best of 61000 and 60000 is taken across
    // both sessions.
    EXPECT_EQ((*r)[0]["best_lap_ms"], 60000);
    EXPECT_EQ((*r)[0]["last_visited"], "2024-06-01");
    EXPECT_TRUE((*r)[1]["best_lap_ms"].is_null()) << "no valid racing lap with a positive time";
    EXPECT_EQ((*r)[1]["gps_shift_lat"], 0.001);
    EXPECT_EQ((*r)[1]["read_context"].dump(), R"({"stats_scope":"this_computer"})");
    EXPECT_EQ((*r)[1]["name_admin_set"], false);
    EXPECT_TRUE((*r)[1]["source"].is_null());
}

}  // namespace
}  // namespace velmora::library::track_library
