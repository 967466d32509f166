#include <gtest/gtest.h>

#include <cmath>

#include <fmt/format.h>

#include "library/store/library.hpp"
#include "library/tracks/missing_tracks.hpp"
#include "support/library_builder.hpp"
#include "support/session_rows.hpp"

namespace velmora::library::missing_tracks {
namespace {

using test_support::numbered_id;
using test_support::sql_value;

class MissingTrackPass : public ::testing::Test {
protected:
    test_support::TempDir dir;
    Library lib = test_support::open_library(dir / "library.sqlite");
    db::Connection& conn = lib.connection();

    // A session whose first fix lies `north_m` north of (45, 10).
    std::string session(int n, double north_m = 50000, test_support::Columns more = {}) {
        const auto id = numbered_id(0x100 + n);
        more.push_back({"content_summary", test_support::SqlValue(fmt::format(R"({{"first_gps_lat":{},"first_gps_lon":10.0}})",
                                                       45.0 + north_m / 111320.0))});
        test_support::insert_session(conn, id, std::move(more));
        return id;
    }
    MissingTrackPlan planned() {
        auto p = plan(conn);
        EXPECT_TRUE(p) << p.error().text();
        EXPECT_TRUE(p && *p) << "a plan";
        return p && *p ? **p : MissingTrackPlan{};
    }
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
    test_support::insert_track(conn, numbered_id(0x10), "Far away", {{"lat", 10.0}, {"lon", 10.0}});
    const auto a = session(1), b = session(2);
    session(3, 0, {{"track_confidence", std::string("manual")}});
    test_support::insert_session(conn, numbered_id(0x104));  // no GPS
    auto first = planned();
    EXPECT_EQ(first.pending, (std::vector<std::string>{a, b}));
    run_pass(first);
    EXPECT_EQ(plan(conn).value(), std::nullopt) << "nothing changed";

    const auto c = session(5);
    auto second = planned();
    EXPECT_EQ(second.pending, std::vector<std::string>{c});
    EXPECT_EQ(second.decided, (std::set<std::string>{a, b}));
    run_pass(second);

    test_support::run(conn, "UPDATE sessions SET track_id = '" + numbered_id(0x10) + "' WHERE id = '" + a + "'");
    auto shrunk = planned();
    EXPECT_TRUE(shrunk.pending.empty());
    run_pass(shrunk);
    EXPECT_EQ(sql_value<std::string>(conn, "SELECT value FROM settings WHERE key = 'missing_tracks_state'"),
              R"({"candidates":")" + shrunk.candidates + R"(","decided":[")" + b + R"(",")" + c + R"("]})");

    test_support::run(conn, "UPDATE tracks SET footprint_radius_m = 120");
    EXPECT_EQ(planned().pending, (std::vector<std::string>{b, c})) << "a changed track empties the decided set";
}

TEST_F(MissingTrackPass, JournalledAndCloudHeldTrackChoicesHoldASessionBack) {
    const auto a = session(1), b = session(2), c = session(3, 50000, {{"cloud_id", numbered_id(0x50)}});
    test_support::run(conn, "INSERT INTO sync_journal (edit_id, session_id, group_name, value, evidence, source, created_at) "
                            "VALUES ('e1', '" + a + "', 'track', 'null', '{}', 'edit', '2024-01-01T00:00:00.000Z')");
    test_support::run(conn, "INSERT INTO settings (key, value) VALUES ('sync_scope', "
                            "'{\"base_url\":\"https://c/api/v1\",\"account_user_id\":\"u\"}')");
    test_support::run(conn, "INSERT INTO sync_server_images (base_url, account_user_id, record_type, record_id, "
                            "session_cloud_id, group_name, value, record_revision) VALUES ('https://c/api/v1', 'u', "
                            "'session', '" + numbered_id(0x50) + "', '" + numbered_id(0x50) + "', 'track', '\"x\"', 1)");
    EXPECT_EQ(planned().pending, std::vector<std::string>{b});
    test_support::run(conn, "UPDATE sync_server_images SET value = 'null'");
    EXPECT_EQ(planned().pending, (std::vector<std::string>{b, c})) << "an image of null holds nothing back";
}

TEST_F(MissingTrackPass, LinkOneWritesTheTrackWithItsConfidence) {
    test_support::insert_track(conn, numbered_id(0x10), "Lonato", {{"lat", 45.0}, {"lon", 10.0}});
    const auto near = session(1, 400);
    auto outcome = link_one(conn, near);
    ASSERT_TRUE(outcome) << outcome.error().text();
    EXPECT_EQ(*outcome, LinkOutcome::Linked);
    EXPECT_EQ(sql_value<std::string>(conn, "SELECT track_id || '/' || track_name || '/' || track_confidence FROM sessions WHERE id = ?1", near),
              numbered_id(0x10) + "/Lonato/high");
    EXPECT_EQ(link_one(conn, near).value(), LinkOutcome::Unchanged) << "it has a track now";
    EXPECT_EQ(link_one(conn, numbered_id(0x999)).value(), LinkOutcome::Unchanged);
}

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
