/*
 * Checks which track a session is linked to, both from freshly parsed laps and from a session
 * already in the library. Each test opens a new library, adds tracks by SQL with or without a
 * footprint, runs the decision and inspects the first fix, the linked track, the distance and the
 * rule that applied. Without a footprint the distance decides; with one, the shape of the driven
 * laps can. The stored-session test reuses one session and rewrites its summary between decisions,
 * so its steps depend on their order.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/clock.hpp"
#include "library/import/import.hpp"
#include "library/store/library.hpp"
#include "library/tracks/track_decision.hpp"
#include "support/circuit_session.hpp"
#include "support/fresh_library.hpp"
#include "support/library_builder.hpp"
#include "support/track_layouts.hpp"

namespace velmora::library::track_decision {
namespace {

using test_support::TempDir;

// The ids differ in their first character, which `add_track` uses for the name, giving "Track 1"
// and "Track 2".
constexpr std::string_view kNear = "11111111-1111-4111-8111-111111111111";
constexpr std::string_view kFar = "22222222-2222-4222-8222-222222222222";

class TrackDecision : public ::testing::Test {
protected:
    void SetUp() override { lib_.emplace(test_support::fresh_library(dir_ / "library.sqlite")); }
    db::Connection& conn() { return lib_->connection(); }
    // Without a footprint the track has only a position to be matched by. A footprint must carry a
    // "points" array and a numeric "lap_m"; the radius and session count are fixed values that
    // complete a seeded row.
    void add_track(std::string_view id, models::LatLon at, std::optional<nlohmann::json> footprint = std::nullopt) {
        auto w = conn().execute("INSERT INTO tracks (id, name, lat, lon) VALUES (?1, ?2, ?3, ?4)", id,
                                "Track " + std::string(id.substr(0, 1)), at.lat, at.lon);
        ASSERT_TRUE(w) << w.error().text();
        if (footprint) {
            auto f = conn().execute(
                "UPDATE tracks SET footprint_state = 'seeded', footprint_points = ?2, footprint_lap_m = ?3, "
                "footprint_radius_m = 8, footprint_sessions = 3 WHERE id = ?1",
                id, (*footprint)["points"].dump(), (*footprint)["lap_m"].get<double>());
            ASSERT_TRUE(f) << f.error().text();
        }
    }
    // A session stored by the import while the library had no track.
    std::string stored_session(const test_support::CircuitSession& c) {
        TelemetryData data;
        data.laps = c.logger_laps();
        data.session_date = CalendarDate{2024, 5, 1};
        // A fixed clock keeps the stored times the same on every run.
        ManualClock clock = ManualClock::at_unix_ms(1'717'243'200'000);
        auto r = import::store_parsed_session(conn(), std::move(data), "hash", "csv", std::nullopt,
                                              {"log.csv", "/s/log.csv", std::nullopt}, 1, std::nullopt, clock);
        EXPECT_TRUE(r) << r.error().text();
        // On failure the id is empty, and the test has already been marked as failed by the check
        // above.
        return r ? r->session_id : "";
    }
    static std::optional<std::string> linked_id(const TrackDecisionResult& r) {
        if (!r.track) return std::nullopt;
        return r.track->id.to_string();
    }

    // The directory is declared before the library so that it is destroyed after it, once the
    // library in it has been closed.
    TempDir dir_;
    std::optional<Library> lib_;
};

TEST_F(TrackDecision, AFileWithoutUsableGpsGetsNoCandidateAndNoTrack) {
    add_track(kNear, {45.0, 9.0});
    TelemetryData data;
    data.laps = test_support::CircuitSession().centre(45.0, 9.0).logger_laps();
    // Only the latitude is zeroed, so one zero coordinate is enough to make a fix unusable. The
    // track sits at the centre of the circuit, so distance cannot be the reason for the missing
    // link.
    for (auto& lap : data.laps)
        for (auto& p : lap.points) p[Slot::GpsLat] = 0.0;
    auto r = import_track_decision(conn(), std::nullopt, data);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_FALSE(r->first_fix);
    EXPECT_FALSE(r->track);
    EXPECT_FALSE(r->distance_m);
    EXPECT_EQ(r->decision.rule, track_identity::DecisionRule::A);
}

TEST_F(TrackDecision, TheNearestTrackIsLinkedByDistanceWithItsLine) {
    const auto c = test_support::CircuitSession().centre(45.0, 9.0).radius_m(150);
    add_track(kNear, {45.0, 9.0});
    // One degree of latitude is taken as 111320 m, which puts this track 2500 m north and at least
    // 2350 m from every point of the circuit.
    add_track(kFar, {45.0 + 2500.0 / 111320.0, 9.0});
    TelemetryData data;
    data.laps = c.logger_laps();
    auto r = import_track_decision(conn(), std::nullopt, data);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(linked_id(*r), std::string(kNear));
    ASSERT_TRUE(r->distance_m);
    // The fix lies on the circle, 150 m from the track's point at its centre. A distance measured
    // from the mean of the fixes would be near 0.
    EXPECT_NEAR(*r->distance_m, 150.0, 1.0);
    EXPECT_EQ(r->decision.rule, track_identity::DecisionRule::D);
}

TEST_F(TrackDecision, AFootprintLetsTheShapeDecide) {
    const models::LatLon centre{45.5, 9.5};
    const auto layout = test_support::TrackLayout::oval(300.0, 60.0);
    TelemetryData data;
    data.laps = test_support::ShapeSession(layout, centre).laps(8, 60.0).parsed_laps();
    nlohmann::json points = nlohmann::json::array();
    // The footprint is taken from the same layout and centre as the laps, so the shapes agree by
    // construction.
    for (const auto& p : layout.footprint(centre, 200)) points.push_back({p.lat, p.lon});
    add_track(kNear, centre, nlohmann::json{{"points", points}, {"lap_m", layout.length_m()}});
    auto r = import_track_decision(conn(), std::nullopt, data);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(linked_id(*r), std::string(kNear));
    EXPECT_EQ(r->decision.rule, track_identity::DecisionRule::B);
    const auto* link = std::get_if<track_identity::Link>(&r->decision.decision);
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->basis, track_identity::DecisionBasis::Shape);
}

TEST_F(TrackDecision, AStoredSessionIsDecidedFromItsSummaryOrElseItsLaps) {
    const auto c = test_support::CircuitSession().centre(46.0, 10.0).radius_m(150);
    // The session has to be stored before the track is added; otherwise the import could already
    // have linked it.
    const std::string id = stored_session(c);
    add_track(kNear, {46.0, 10.0});

    test_support::run(conn(), "UPDATE sessions SET content_summary = NULL");
    auto by_laps = decide_stored_track(conn(), id);
    ASSERT_TRUE(by_laps) << by_laps.error().text();
    EXPECT_EQ(linked_id(*by_laps), std::string(kNear));
    ASSERT_TRUE(by_laps->first_fix);
    // The tolerance is about 11 m, while the northernmost point of the circle is 150 / 111320 =
    // 0.00135 degrees off, so that point alone would not pass.
    EXPECT_NEAR(by_laps->first_fix->lat, 46.0, 1e-4);  // the mean of every lap's fixes

    // A summary fix at latitude 0 is no fix: the laps decide again.
    test_support::run(conn(), "UPDATE sessions SET content_summary = '{\"first_gps_lat\":0.0,\"first_gps_lon\":10.0}'");
    auto zero = decide_stored_track(conn(), id);
    ASSERT_TRUE(zero);
    EXPECT_EQ(linked_id(*zero), std::string(kNear));

    // A usable summary fix is checked against the first laps' fixes and kept near them.
    test_support::run(conn(), "UPDATE sessions SET content_summary = '{\"first_gps_lat\":46.0001,\"first_gps_lon\":10}'");
    auto summary = decide_stored_track(conn(), id);
    ASSERT_TRUE(summary);
    ASSERT_TRUE(summary->first_fix);
    // Compared exactly: the summary's own value is kept, not replaced by the mean of the laps,
    // which lies about 11 m away.
    EXPECT_EQ(summary->first_fix->lat, 46.0001);
    EXPECT_EQ(linked_id(*summary), std::string(kNear));

    // An unknown session is a successful answer with nothing in it, not an error.
    auto missing = decide_stored_track(conn(), "no such session");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->first_fix);
    EXPECT_FALSE(missing->track);
}

}  // namespace
}  // namespace velmora::library::track_decision
