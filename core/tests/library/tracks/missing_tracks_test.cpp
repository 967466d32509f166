/*
 * Checks the pass that looks for a track for sessions that have none. plan() names the sessions
 * still to be tried, link_one() tries one of them, and finish() stores the decided sessions in the
 * settings beside a digest of the candidate tracks, so the next plan() leaves them out until that
 * digest changes. A wrong digest would therefore skip sessions that deserve another try, which is
 * why the longest test changes the tracks in many ways and compares the digest kept by the
 * connection with one read anew. The last test covers the confidence given for a distance.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include <fmt/format.h>

#include "library/store/library.hpp"
#include "library/tracks/missing_tracks.hpp"
#include "library/tracks/tracks.hpp"
#include "support/library_builder.hpp"
#include "support/session_rows.hpp"

namespace velmora::library::missing_tracks {
namespace {

using test_support::numbered_id;
using test_support::sql_value;

class MissingTrackPass : public ::testing::Test {
protected:
    // The library opens a path inside dir and conn refers into the library, so these members must
    // stay in this order.
    test_support::TempDir dir;
    Library lib = test_support::open_library(dir / "library.sqlite");
    db::Connection& conn = lib.connection();

    // A session whose first fix lies `north_m` north of (45, 10).
    std::string session(int n, double north_m = 50000, test_support::Columns more = {}) {
        // Session ids start at 0x100, which keeps them apart from the track ids from 0x10 on and
        // the cloud id 0x50 used in the tests.
        const auto id = numbered_id(0x100 + n);
        // A degree of latitude is taken as 111320 m, so the default 50000 m gives about 45.449 and
        // 400 m about 45.0036. Only the latitude moves, which spares a correction for longitude.
        // The doubled braces are how fmt writes a single one.
        more.push_back({"content_summary", test_support::SqlValue(fmt::format(R"({{"first_gps_lat":{},"first_gps_lon":10.0}})",
                                                       45.0 + north_m / 111320.0))});
        test_support::insert_session(conn, id, std::move(more));
        return id;
    }
    // plan() can fail, or succeed with nothing to do. This helper treats both as test failures, so
    // a test that expects no plan calls plan() itself.
    MissingTrackPlan planned() {
        auto p = plan(conn);
        EXPECT_TRUE(p) << p.error().text();
        EXPECT_TRUE(p && *p) << "a plan";
        return p && *p ? **p : MissingTrackPlan{};
    }
    // A whole pass in its required order: each pending session is tried, then finish() gets the
    // outcomes with the plan they belong to. An ASSERT here leaves only this helper, not the test
    // that called it. With nothing pending, finish() still runs and stores the state.
    void run_pass(const MissingTrackPlan& p) {
        std::vector<std::pair<std::string, LinkOutcome>> outcomes;
        for (const auto& id : p.pending) {
            auto o = link_one(conn, id);
            ASSERT_TRUE(o) << o.error().text();
            outcomes.push_back({id, *o});
        }
        ASSERT_TRUE(finish(conn, p, outcomes));
    }
};

TEST_F(MissingTrackPass, DecidedSessionsAreRememberedUntilTheTracksChange) {
    // This track is some 35 degrees of latitude away from the sessions, so the pass decides them
    // without linking them. A linked session would have a track and would not need remembering.
    test_support::insert_track(conn, numbered_id(0x10), "Far away", {{"lat", 10.0}, {"lon", 10.0}});
    const auto a = session(1), b = session(2);
    // This session has a position, so it is the manual choice that keeps it out of the plan.
    session(3, 0, {{"track_confidence", std::string("manual")}});
    test_support::insert_session(conn, numbered_id(0x104));  // no GPS
    auto first = planned();
    EXPECT_EQ(first.pending, (std::vector<std::string>{a, b}));
    run_pass(first);
    EXPECT_EQ(plan(conn).value(), std::nullopt) << "nothing changed";

    const auto c = session(5);
    // One new session is enough for a new plan. Those decided before are carried along in it and
    // are not tried again.
    auto second = planned();
    EXPECT_EQ(second.pending, std::vector<std::string>{c});
    EXPECT_EQ(second.decided, (std::set<std::string>{a, b}));
    run_pass(second);

    // Session a now has a track and no longer belongs among the decided. There is nothing to try,
    // but there is still a plan, because the stored set has to be rewritten without it.
    test_support::run(conn, "UPDATE sessions SET track_id = '" + numbered_id(0x10) + "' WHERE id = '" + a + "'");
    auto shrunk = planned();
    EXPECT_TRUE(shrunk.pending.empty());
    run_pass(shrunk);
    // The stored text is compared whole: the digest of the plan, then the decided ids b and c with
    // a gone.
    EXPECT_EQ(sql_value<std::string>(conn, "SELECT value FROM settings WHERE key = 'missing_tracks_state'"),
              R"({"candidates":")" + shrunk.candidates + R"(","decided":[")" + b + R"(",")" + c + R"("]})");

    // The radius is part of the digest, so this one update makes the old decisions void. Session a
    // stays out because it has a track.
    test_support::run(conn, "UPDATE tracks SET footprint_radius_m = 120");
    EXPECT_EQ(planned().pending, (std::vector<std::string>{b, c})) << "a changed track empties the decided set";
}

TEST_F(MissingTrackPass, JournalledAndCloudHeldTrackChoicesHoldASessionBack) {
    // Three sessions that would all be pending; a is then held back by a journalled edit, c by
    // what the server holds, and b by nothing.
    const auto a = session(1), b = session(2), c = session(3, 50000, {{"cloud_id", numbered_id(0x50)}});
    // The journalled value is null and still holds the session back, whereas a server image of
    // null does not, as the end of the test shows.
    test_support::run(conn, "INSERT INTO sync_journal (edit_id, session_id, group_name, value, evidence, source, created_at) "
                            "VALUES ('e1', '" + a + "', 'track', 'null', '{}', 'edit', '2024-01-01T00:00:00.000Z')");
    test_support::run(conn, "INSERT INTO settings (key, value) VALUES ('sync_scope', "
                            "'{\"base_url\":\"https://c/api/v1\",\"account_user_id\":\"u\"}')");
    // The image row carries the base URL and account of the scope stored above, and its record id
    // is the cloud id of session c.
    test_support::run(conn, "INSERT INTO sync_server_images (base_url, account_user_id, record_type, record_id, "
                            "session_cloud_id, group_name, value, record_revision) VALUES ('https://c/api/v1', 'u', "
                            "'session', '" + numbered_id(0x50) + "', '" + numbered_id(0x50) + "', 'track', '\"x\"', 1)");
    EXPECT_EQ(planned().pending, std::vector<std::string>{b});
    test_support::run(conn, "UPDATE sync_server_images SET value = 'null'");
    EXPECT_EQ(planned().pending, (std::vector<std::string>{b, c})) << "an image of null holds nothing back";
}

TEST_F(MissingTrackPass, LinkOneWritesTheTrackWithItsConfidence) {
    test_support::insert_track(conn, numbered_id(0x10), "Lonato", {{"lat", 45.0}, {"lon", 10.0}});
    // 400 m from the track, a distance that confidence_for() rates as high.
    const auto near = session(1, 400);
    auto outcome = link_one(conn, near);
    ASSERT_TRUE(outcome) << outcome.error().text();
    EXPECT_EQ(*outcome, LinkOutcome::Linked);
    EXPECT_EQ(sql_value<std::string>(conn, "SELECT track_id || '/' || track_name || '/' || track_confidence FROM sessions WHERE id = ?1", near),
              numbered_id(0x10) + "/Lonato/high");
    // A second try finds the track in place and writes nothing. A session id that does not exist
    // gets the same answer and no error.
    EXPECT_EQ(link_one(conn, near).value(), LinkOutcome::Unchanged) << "it has a track now";
    EXPECT_EQ(link_one(conn, numbered_id(0x999)).value(), LinkOutcome::Unchanged);
}

// The digest a connection keeps is the one a plain read of the tracks gives, after every kind
// of change to them, by this connection or another, kept or rolled back; a change to what the
// digest does not read keeps it. The kept digest is replaced by a mark first, so that a digest
// that is kept when it must not be shows as the mark.
TEST_F(MissingTrackPass, AKeptDigestIsTheDigestOfTheTracksAsTheyAre) {
    const auto a = numbered_id(0x10), b = numbered_id(0x11);
    // The footprint columns start with real values, so that the updates below have something to
    // change, such as the lap from 1000 to 990.
    const test_support::Columns seeded{{"footprint_state", std::string("seeded")},
                                       {"footprint_points", std::string("[[45.0,10.0],[45.001,10.001]]")},
                                       {"footprint_lap_m", 1000.0},
                                       {"footprint_radius_m", 10.0},
                                       {"footprint_sessions", std::int64_t{3}}};
    test_support::insert_track(conn, a, "A", seeded);
    test_support::insert_track(conn, b, "B", seeded);
    test_support::insert_track(conn, numbered_id(0x12), "Alias", {{"alias_of", a}});
    const auto plain = [&] {
        // With a fault hook set nothing is kept or taken from what was kept.
        conn.set_fault_hook([](std::string_view) { return std::optional<std::string>{}; });
        // The hook reports no fault, so the read goes through as usual. It is removed before
        // value() is called, so that a failed read cannot leave it set.
        auto digest = candidates_text(conn);
        conn.set_fault_hook({});
        return digest.value();
    };
    // A temp trigger fires only for the connection that owns it, so conn's triggers do not see
    // this write and the change has to be noticed in another way. The second connection closes on
    // return, before the digest is asked for again.
    const auto other = [&](std::string_view sql) {
        auto second = db::Connection::open(dir / "library.sqlite");
        ASSERT_TRUE(second);
        test_support::run(*second, sql);
    };
    // The digest is also asked for inside the transaction, so one made from uncommitted rows may
    // be kept there. After a rollback that digest must not remain in use.
    const auto in_transaction = [&](std::string_view sql, bool commit) {
        auto tx = conn.transaction();
        ASSERT_TRUE(tx);
        test_support::run(conn, sql);
        EXPECT_EQ(candidates_text(conn).value(), plain()) << "inside the transaction";
        ASSERT_TRUE(commit ? tx->commit() : tx->rollback());
    };
    // The text is captured by value because the returned function runs after this parameter is
    // gone. A reference to it would dangle.
    const auto sql = [&](std::string text) { return [&, text] { test_support::run(conn, text); }; };
    // With keeps set, the mark must survive the change; otherwise the digest must equal a plain
    // read, which the mark does not.
    struct Case {
        std::string name;
        std::function<void()> change;
        bool keeps;
    };
    const std::string where_a = " WHERE id = '" + a + "'";
    // The cases share one database and run in this order, and some need an earlier one: "deleted"
    // removes the track that "inserted" added, and "inserted again" refills the table after it was
    // emptied. Writing the same value again still counts as a change.
    const std::vector<Case> cases = {
        {"lat", sql("UPDATE tracks SET lat = lat + 1" + where_a), false},
        {"lon", sql("UPDATE tracks SET lon = 11.5" + where_a), false},
        {"the same value again", sql("UPDATE tracks SET lat = lat" + where_a), false},
        {"points", sql("UPDATE tracks SET footprint_points = '[[45.0,10.0]]'" + where_a), false},
        {"state", sql("UPDATE tracks SET footprint_state = 'not_enough'" + where_a), false},
        {"lap", sql("UPDATE tracks SET footprint_lap_m = 990" + where_a), false},
        {"radius", sql("UPDATE tracks SET footprint_radius_m = 11" + where_a), false},
        {"sessions", sql("UPDATE tracks SET footprint_sessions = 4" + where_a), false},
        {"single device", sql("UPDATE tracks SET footprint_single_device = 1" + where_a), false},
        {"made an alias", sql("UPDATE tracks SET alias_of = '" + b + "'" + where_a), false},
        {"no longer an alias", sql("UPDATE tracks SET alias_of = NULL WHERE name = 'Alias'"), false},
        {"listed", sql("UPDATE tracks SET listed_pass = 'p-1'" + where_a), false},
        {"id", sql("UPDATE tracks SET id = '" + numbered_id(0x13) + "' WHERE id = '" + b + "'"), false},
        {"inserted", [&] { test_support::insert_track(conn, numbered_id(0x20), "New", seeded); }, false},
        {"deleted", sql("DELETE FROM tracks WHERE id = '" + numbered_id(0x20) + "'"), false},
        {"replaced", sql("INSERT OR REPLACE INTO tracks (id, name, lat, lon) VALUES ('" + a + "', 'A', 45, 10)"), false},
        {"upserted",
         [&] {
             tracks::LocalTrack t;
             t.id = *uuid::parse(a);
             t.name = "A";
             t.lat = 45.2;
             t.lon = 10.0;
             ASSERT_TRUE(tracks::upsert_track(conn, t));
         },
         false},
        {"all deleted at once", sql("DELETE FROM tracks"), false},
        {"inserted again", [&] { test_support::insert_track(conn, a, "A", seeded); }, false},
        {"by another connection", [&] { other("UPDATE tracks SET lat = 46" + where_a); }, false},
        {"another connection's commit elsewhere", [&] { other("INSERT INTO settings (key, value) VALUES ('x', '1')"); },
         false},
        {"inside a transaction, committed", [&] { in_transaction("UPDATE tracks SET lat = 47" + where_a, true); },
         false},
        // The rollback brings back what was kept before the transaction, with the rows.
        {"inside a transaction, rolled back", [&] { in_transaction("UPDATE tracks SET lat = 48" + where_a, false); },
         true},
        {"rolled back, asked after", [&] {
             // Unlike the case before, no digest is asked for between the update and the rollback,
             // so this covers a kept digest that was only dropped and not replaced.
             auto tx = conn.transaction();
             ASSERT_TRUE(tx);
             test_support::run(conn, "UPDATE tracks SET lat = 49" + where_a);
             ASSERT_TRUE(tx->rollback());
         }, true},
        {"a savepoint rolled back", [&] {
             // A savepoint can be undone without a surrounding transaction ending, and it must
             // bring the kept digest back in the same way.
             auto sp = conn.savepoint("s");
             ASSERT_TRUE(sp);
             test_support::run(conn, "UPDATE tracks SET footprint_points = '[]'" + where_a);
             ASSERT_TRUE(sp->rollback());
         }, true},
        {"a column the digest does not read", sql("UPDATE tracks SET corners = '[]', name = 'Renamed'" + where_a), true},
        {"another table", sql("INSERT INTO settings (key, value) VALUES ('y', '2')"), true},
        {"the listing pass", sql("INSERT INTO settings (key, value) VALUES ('" + std::string(tracks::kListingKey) +
                                 "', '{\"pass_id\":\"p-1\"}')"), false},
        {"a schema change", sql("ALTER TABLE tracks ADD COLUMN extra TEXT"), false},
        {"a trigger gone", [&] {
             // With the trigger gone, the update below leaves no trace through it. The digest must
             // still be right, so the missing trigger itself has to be noticed. The next case then
             // updates the tracks once more, after the digest has been asked for again.
             test_support::run(conn, "DROP TRIGGER temp.velmora_candidates_updated");
             test_support::run(conn, "UPDATE tracks SET lat = 50" + where_a);
         }, false},
        {"after the trigger came back", sql("UPDATE tracks SET lat = 51" + where_a), false},
    };
    for (const auto& c : cases) {
        // This first call makes sure that a kept row exists; the update to the mark would
        // otherwise touch nothing.
        ASSERT_TRUE(candidates_text(conn)) << c.name;
        test_support::run(conn, "UPDATE temp.velmora_kept_candidates SET digest = 'kept'");
        // Shows that the mark is really being used before the change. Without this, a digest that
        // is computed anew each time would pass the cases that expect a fresh one and prove
        // nothing about keeping.
        ASSERT_EQ(candidates_text(conn).value(), "kept") << c.name << ": the kept digest was not used";
        c.change();
        const auto digest = candidates_text(conn).value();
        if (c.keeps) {
            EXPECT_EQ(digest, "kept") << c.name;
        } else {
            EXPECT_EQ(digest, plain()) << c.name;
        }
        // Removes the mark that a keeping case leaves behind, so the next case starts from a
        // computed digest.
        test_support::run(conn, "DELETE FROM temp.velmora_kept_candidates");
    }
}

// 500 is already medium and 2000 already low. NaN compares false with every limit, and a distance
// that cannot be compared must end at the lowest confidence and not at the highest.
TEST(MissingTrackConfidence, ByDistance) {
    EXPECT_EQ(confidence_for(400), "high");
    EXPECT_EQ(confidence_for(500), "medium");
    EXPECT_EQ(confidence_for(1200), "medium");
    EXPECT_EQ(confidence_for(2000), "low");
    EXPECT_EQ(confidence_for(2500), "low");
    EXPECT_EQ(confidence_for(std::nan("")), "low");
}

}  // namespace
}  // namespace velmora::library::missing_tracks
