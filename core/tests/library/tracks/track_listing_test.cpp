/*
 * Records listing passes in a library file and checks what they leave in the tracks table, the
 * parent table and the settings. A listing carries a pass id, the own tracks, the neighbours read
 * for each parent, the parents that could not be read, the neighbours carried over for those, and
 * an account scope. The last test asks listing_in_force whether a new listing differs from the
 * recorded one.
 */
#include <gtest/gtest.h>

#include "library/store/library.hpp"
#include "library/tracks/track_listing.hpp"
#include "library/tracks/tracks.hpp"
#include "support/library_builder.hpp"
#include "support/session_rows.hpp"

namespace velmora::library::tracks {
namespace {

using test_support::numbered_id;
using test_support::sql_value;

Uuid id(int n) { return *uuid::parse(numbered_id(n)); }

// Members are destroyed in reverse order, so the library goes before its directory object; conn
// refers into lib and must be declared after it.
class TrackListingPasses : public ::testing::Test {
protected:
    test_support::TempDir dir;
    Library lib = test_support::open_library(dir / "library.sqlite");
    db::Connection& conn = lib.connection();
    // Own tracks P (1) and Q (2); neighbours N (3), M (4) and an orphan O (5).
    void SetUp() override {
        for (int n = 1; n <= 5; ++n) test_support::insert_track(conn, numbered_id(n), "T" + std::to_string(n));
    }
    // Gives pass and role as one text, with '-' for NULL, so an unlisted track reads "-/-". The
    // result is dereferenced unchecked: n must have a row.
    std::string listed(int n) {
        return *sql_value<std::string>(conn, "SELECT coalesce(listed_pass, '-') || '/' || coalesce(listed_as, '-') FROM tracks WHERE id = ?1",
                                       numbered_id(n));
    }
    std::vector<std::string> parents_of(int n) {
        auto rows = conn.query_rows<std::string>(
            "SELECT parent_id FROM track_neighbour_parents WHERE track_id = ?1 ORDER BY parent_id", numbered_id(n));
        std::vector<std::string> out;
        // An id has 36 characters, so this keeps the last two: track 1 gives "01".
        for (const auto& [p] : *rows) out.push_back(p.substr(34));
        return out;
    }
};

TEST_F(TrackListingPasses, AFirstPullMarksMineAndNeighbours) {
    test_support::run(conn, "INSERT INTO track_neighbour_parents VALUES ('stale', 'x')");
    EXPECT_TRUE(carried_with_parents(conn, {id(1)})->empty()) << "no current listing";
    // Track 2 is named twice here, as own and as a neighbour of track 1, to show which role is
    // stored.
    ASSERT_TRUE(record_track_listing(conn, TrackListing{"p1", {id(1), id(2)}, {{id(1), {id(3), id(2)}}}, {}, {}, std::nullopt}));
    EXPECT_EQ(listed(1), "p1/mine");
    EXPECT_EQ(listed(2), "p1/mine") << "own wins over neighbour";
    EXPECT_EQ(listed(3), "p1/neighbour");
    EXPECT_EQ(listed(4), "-/-");
    EXPECT_EQ(*sql_value<std::int64_t>(conn, "SELECT count(*) FROM track_neighbour_parents WHERE parent_id = 'stale'"), 0);
    EXPECT_EQ(current_listing_pass(conn).value(), "p1");
    EXPECT_EQ(sql_value<std::string>(conn, "SELECT value FROM settings WHERE key = 'tracks_listing'"),
              R"({"pass_id":"p1","scope":null})");
}

TEST_F(TrackListingPasses, UnreadOwnTracksKeepTheirNeighboursAndAdoptOrphans) {
    ASSERT_TRUE(record_track_listing(conn, TrackListing{"p1", {id(1), id(2)}, {{id(1), {id(3)}}, {id(2), {id(4)}}}, {}, {}, {}}));
    // Track 5 becomes a neighbour in p1 without a row in the parent table, which is what makes it
    // an orphan.
    test_support::run(conn, "UPDATE tracks SET listed_pass = 'p1', listed_as = 'neighbour' WHERE id = '" + numbered_id(5) + "'");

    auto carried = carried_with_parents(conn, {id(1), id(2)});
    ASSERT_TRUE(carried);
    ASSERT_EQ(carried->size(), 3u);
    EXPECT_EQ((*carried)[0], (CarriedTrack{"T5", id(5), {id(1), id(2)}})) << "an orphan belongs to all";
    EXPECT_EQ((*carried)[1], (CarriedTrack{"T3", id(3), {id(1)}}));
    EXPECT_EQ((*carried)[2], (CarriedTrack{"T4", id(4), {id(2)}}));

    // P could not be read and is still own; Q could not be read and is no longer own.
    ASSERT_TRUE(record_track_listing(
        conn, TrackListing{"p2", {id(1)}, {}, {id(1), id(2)}, {{id(1), {id(3)}}, {id(2), {id(4)}}}, {}}));
    EXPECT_EQ(parents_of(3), std::vector<std::string>{"01"});
    EXPECT_EQ(parents_of(4), std::vector<std::string>{}) << "Q's rows go and its carried reads are ignored";
    // The p2 listing does not name track 5 among its carried reads; recording itself gives it the
    // unread parents that are still own, here 1 and not 2.
    EXPECT_EQ(parents_of(5), std::vector<std::string>{"01"}) << "the orphan stays through P";
    EXPECT_EQ(listed(3), "p2/neighbour");
    EXPECT_EQ(listed(4), "p1/neighbour") << "not listed now; its old values stay";
    EXPECT_EQ(listed(1), "p2/mine");
}

TEST_F(TrackListingPasses, ParentsAreMergedOncePerNeighbour) {
    ASSERT_TRUE(record_track_listing(conn, TrackListing{"p1", {id(1), id(2)}, {{id(1), {id(3)}}, {id(2), {id(3)}}}, {}, {}, {}}));
    // Track 1 is asked for twice, yet appears once among the parents of track 3.
    auto carried = carried_with_parents(conn, {id(1), id(2), id(1)});
    ASSERT_TRUE(carried);
    ASSERT_EQ(carried->size(), 1u);
    EXPECT_EQ((*carried)[0].parents, (std::vector<Uuid>{id(1), id(2)}));
}

// A listing that says what the pass in force says need not be recorded; any difference in
// what would be listed, how, or for whom makes it one to record.
TEST_F(TrackListingPasses, AListingInForceIsOneThatWouldOnlyRenameThePass) {
    const journal::Scope scope{"https://cloud.example/api/v1", "u"};
    const TrackListing recorded{"p1", {id(1), id(2)}, {{id(1), {id(3)}}}, {}, {}, scope};
    ASSERT_TRUE(record_track_listing(conn, recorded));
    // Each call changes a fresh copy, so the cases do not add up, and the copy has a new pass id
    // from the start.
    const auto with = [&](auto change) {
        TrackListing l = recorded;
        l.pass_id = "p2";
        change(l);
        return listing_in_force(conn, l).value();
    };
    EXPECT_TRUE(with([](TrackListing&) {}));
    EXPECT_FALSE(with([](TrackListing& l) { l.mine.pop_back(); }));
    EXPECT_FALSE(with([](TrackListing& l) { l.fresh[0].track_ids.push_back(id(4)); }));
    EXPECT_FALSE(with([](TrackListing& l) { l.fresh[0].parent_id = id(2); }));
    EXPECT_FALSE(with([](TrackListing& l) { l.mine.push_back(id(3)); })) << "a neighbour becomes own";
    EXPECT_FALSE(with([](TrackListing& l) { l.scope = journal::Scope{"https://cloud.example/api/v1", "v"}; }));
    // The tracks named are as recorded; a parent marked unread is enough here to answer false.
    EXPECT_FALSE(with([](TrackListing& l) { l.unread_parents = {id(1)}; }));
    // Changes the stored rows and not the listing, so the same call that was true above turns
    // false. It comes last because it would make the cases before it false for the wrong reason.
    test_support::run(conn, "UPDATE tracks SET listed_pass = 'p1', listed_as = 'neighbour' WHERE id = '" + numbered_id(5) + "'");
    EXPECT_FALSE(with([](TrackListing&) {})) << "a track the pass lists that this listing does not";
}

}  // namespace
}  // namespace velmora::library::tracks
