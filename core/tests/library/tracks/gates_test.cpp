/*
 * Checks the gates drawn on a track, the track's stored corners and the options that combine both
 * for one session, against a library on disk. Gates go through validation, save, read, list and
 * delete, while corners are written and read as a JSON text in the track's row. The option tests
 * store sectors, corners and a gate first and then read them back together, with the session's GPS
 * offset applied to the sector ends. Several tests change rows directly with SQL to reach states
 * such as a deleted session or an unreadable text.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "library/store/library.hpp"
#include "library/tracks/gate_options.hpp"
#include "library/tracks/gates.hpp"
#include "support/library_builder.hpp"
#include "support/session_rows.hpp"

namespace velmora::library {
namespace {

using gates::Gate;
using test_support::numbered_id;

const std::string kTrack = numbered_id(0x10);
const std::string kOtherTrack = numbered_id(0x11);
const std::string kSession = numbered_id(0x20);

// Builds a gate that passes validation as long as its name isn't blank, so a test changes only the
// field it is about. The same n gives the same id, which is how a second save hits an existing
// row.
Gate gate(int n, std::string name, std::string_view track = kTrack) {
    return Gate{*uuid::parse(numbered_id(0x100 + n)), *uuid::parse(track), std::move(name), 45.0, 10.0, 90.0, 12.0};
}

// Each test starts with two tracks and no gates, corners or sessions. The members depend on each
// other in this order: the library lives in dir, and conn refers into lib.
class Gates : public ::testing::Test {
protected:
    test_support::TempDir dir;
    Library lib = test_support::open_library(dir / "library.sqlite");
    db::Connection& conn = lib.connection();

    void SetUp() override {
        test_support::insert_track(conn, kTrack, "Lonato");
        test_support::insert_track(conn, kOtherTrack, "Adria");
    }
};

// Pins both the limits and the order of the checks: name, position, heading, width. A blank name
// with latitude 91, heading 400 and width 0 reports only the name. Values that aren't finite are
// reported as not on the map, even in heading or width. Latitude and longitude include their
// limits of 90 and 180, heading runs from 0 up to but not including 360, and width from 1 to 200
// inclusive.
TEST_F(Gates, ValidationReportsTheFirstFaultInItsOrder) {
    struct Case {
        const char* label;
        std::string name;
        double lat, lon, heading, width;
        // Empty means that the gate is accepted.
        std::optional<std::string_view> refusal;
    } cases[] = {
        {"blank name", "   ", 45, 10, 90, 10, gates::kNeedsName},
        {"blank name wins over position", "", 91, 10, 400, 0, gates::kNeedsName},
        {"latitude 91 before heading", "A", 91, 10, 400, 10, gates::kNotOnMap},
        {"longitude past 180", "A", 45, -180.5, 90, 10, gates::kNotOnMap},
        {"NaN heading", "A", 45, 10, std::nan(""), 10, gates::kNotOnMap},
        {"infinite width", "A", 45, 10, 90, INFINITY, gates::kNotOnMap},
        {"heading 360", "A", 45, 10, 360, 10, gates::kBadHeading},
        {"heading below 0", "A", 45, 10, -0.1, 10, gates::kBadHeading},
        {"heading 0", "A", 45, 10, 0, 10, std::nullopt},
        {"heading 359.9", "A", 45, 10, 359.9, 10, std::nullopt},
        {"width 0.5", "A", 45, 10, 90, 0.5, gates::kBadWidth},
        {"width 200.5", "A", 45, 10, 90, 200.5, gates::kBadWidth},
        {"width 1", "A", 90, 180, 90, 1, std::nullopt},
        {"width 200", "A", -90, -180, 90, 200, std::nullopt},
    };
    for (const auto& c : cases) {
        Gate g = gate(1, c.name);
        g.lat = c.lat;
        g.lon = c.lon;
        g.heading_deg = c.heading;
        g.width_m = c.width;
        // EXPECT with the label lets the remaining cases run after a mismatch and says which one
        // failed.
        EXPECT_EQ(gates::validate_gate(g), c.refusal) << c.label;
    }
}

TEST_F(Gates, SavingAgainUpdatesTheRowButKeepsItsTrack) {
    ASSERT_TRUE(gates::save_gate(lib, gate(1, "  Hairpin ")));
    // Setting an old time by hand makes the later change visible without waiting for the clock to
    // move between two saves.
    ASSERT_TRUE(conn.execute("UPDATE gates SET updated_at = '2000-01-01T00:00:00.000Z'"));
    // Same id as the first save but a different track, so the save has to update the row and
    // ignore the new track.
    Gate moved = gate(1, "Chicane", kOtherTrack);
    moved.width_m = 30.0;
    ASSERT_TRUE(gates::save_gate(lib, moved));

    auto stored = gates::read_gate(lib, moved.id);
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->name, "Chicane");
    EXPECT_EQ((*stored)->width_m, 30.0);
    EXPECT_EQ((*stored)->track_id.to_string(), kTrack) << "an existing gate keeps its first track";
    EXPECT_NE(test_support::sql_value<std::string>(conn, "SELECT updated_at FROM gates"), "2000-01-01T00:00:00.000Z");
}

// Saved out of order on purpose: the two gates named B arrive as 3 and then 2, and the list must
// put id 2 first. The gate on the other track must not show up.
TEST_F(Gates, ListByNameThenIdAndDelete) {
    ASSERT_TRUE(gates::save_gate(lib, gate(3, "B")));
    ASSERT_TRUE(gates::save_gate(lib, gate(2, "B")));
    ASSERT_TRUE(gates::save_gate(lib, gate(1, "C")));
    ASSERT_TRUE(gates::save_gate(lib, gate(4, "A")));
    ASSERT_TRUE(gates::save_gate(lib, gate(5, "Z", kOtherTrack)));
    auto listed = gates::list_gates(lib, *uuid::parse(kTrack));
    ASSERT_TRUE(listed);
    std::vector<std::string> order;
    // A UUID is 36 characters long, so substr(34) keeps the last two, "04" for gate 4.
    for (const auto& g : *listed) order.push_back(g.name + "/" + g.id.to_string().substr(34));
    EXPECT_EQ(order, (std::vector<std::string>{"A/04", "B/02", "B/03", "C/01"}));
    EXPECT_EQ(listed->front().to_value().dump(),
              R"({"id":")" + numbered_id(0x104) + R"(","track_id":")" + kTrack +
                  R"(","name":"A","lat":45.0,"lon":10.0,"heading_deg":90.0,"width_m":12.0})");

    // Only the id matters for deleting. The result tells whether a row was removed, so a second
    // delete succeeds with false instead of failing.
    EXPECT_EQ(gates::delete_gate(lib, gate(2, "").id), true);
    EXPECT_EQ(gates::delete_gate(lib, gate(2, "").id), false);
}

// Of the seven elements three survive. Dropped are the fractional number 1.5, 4294967296 (2 to the
// power of 32, too large for 32 bits), the latitude given as a string, and the bare 7. A name that
// isn't a string only loses the name, so corner 1 stays without one. The two corners numbered 3
// keep their stored order, the unnamed one first.
TEST_F(Gates, CornersKeepOnlyReadableElementsSortedStably) {
    ASSERT_TRUE(conn.execute("UPDATE tracks SET corners = ?2 WHERE id = ?1", kTrack,
                             std::string(R"([{"corner_number": 3, "gps_lat": 1, "gps_lon": 2},
                                {"corner_number": 1.5, "gps_lat": 1, "gps_lon": 2},
                                {"corner_number": 1, "name": 7, "gps_lat": 1, "gps_lon": 2},
                                {"corner_number": 3, "name": "Second three", "gps_lat": 5, "gps_lon": 6},
                                {"corner_number": 4294967296, "gps_lat": 1, "gps_lon": 2},
                                {"corner_number": 2, "gps_lat": "1", "gps_lon": 2},
                                7])")));
    auto corners = comparison::track_corners(lib, kTrack);
    ASSERT_TRUE(corners);
    ASSERT_EQ(corners->size(), 3u);
    EXPECT_EQ((*corners)[0], (comparison::CornerPoint{1, std::nullopt, 1.0, 2.0}));
    EXPECT_EQ((*corners)[1], (comparison::CornerPoint{3, std::nullopt, 1.0, 2.0}));
    EXPECT_EQ((*corners)[2], (comparison::CornerPoint{3, "Second three", 5.0, 6.0}));
    EXPECT_EQ((*corners)[0].to_value().dump(), R"({"number":1,"name":null,"lat":1.0,"lon":2.0})");

    // A text that isn't an array, or isn't JSON at all, reads as no corners and not as an error.
    for (const char* unreadable : {"{\"a\":1}", "not json"}) {
        ASSERT_TRUE(conn.execute("UPDATE tracks SET corners = ?2 WHERE id = ?1", kTrack, std::string(unreadable)));
        auto none = comparison::track_corners(lib, kTrack);
        ASSERT_TRUE(none);
        EXPECT_TRUE(none->empty()) << unreadable;
    }
    // A track that doesn't exist also gives an empty list, so a caller can't tell it from a track
    // without corners.
    auto unknown = comparison::track_corners(lib, numbered_id(0x99));
    ASSERT_TRUE(unknown);
    EXPECT_TRUE(unknown->empty());
}

// Writing is stricter about the outer shape than reading: an object is refused here, while the
// read takes it as empty. Inside the array unknown keys such as "extra" are kept, with spaces
// removed and keys sorted at both levels.
TEST_F(Gates, SetTrackCornersStoresCompactSortedKeysAndRefusesNonArrays) {
    auto changed = comparison::set_track_corners(
        lib, kTrack, R"([ {"gps_lon": 2, "corner_number": 1, "gps_lat": 1, "extra": {"z": 1, "a": 2}} ])");
    ASSERT_TRUE(changed) << changed.error().text();
    EXPECT_TRUE(*changed);
    EXPECT_EQ(test_support::sql_value<std::string>(conn, "SELECT corners FROM tracks WHERE id = ?1", kTrack),
              R"([{"corner_number":1,"extra":{"a":2,"z":1},"gps_lat":1,"gps_lon":2}])");

    auto refused = comparison::set_track_corners(lib, kTrack, R"({"corner_number": 1})");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, LibraryError::Kind::Schema);
    EXPECT_TRUE(refused.error().message.starts_with("tracks.corners: invalid type: map, expected a sequence"))
        << refused.error().message;
    EXPECT_EQ(test_support::sql_value<std::string>(conn, "SELECT corners FROM tracks WHERE id = ?1", kTrack),
              R"([{"corner_number":1,"extra":{"a":2,"z":1},"gps_lat":1,"gps_lon":2}])")
        << "a refused text leaves the row as it was";

    // No row matches this id, which is a success holding false; true means that the track was
    // updated.
    auto absent = comparison::set_track_corners(lib, numbered_id(0x99), "[]");
    ASSERT_TRUE(absent);
    EXPECT_FALSE(*absent);
}

// Both offsets are added to a sector end: 45.001 + 0.5 gives 45.501 and 10.0 - 0.25 gives 9.75,
// with the heading unchanged.
TEST_F(Gates, OptionsOfASessionMoveSectorEndsByItsGpsOffset) {
    ASSERT_TRUE(conn.execute("UPDATE tracks SET sectors = ?2 WHERE id = ?1", kTrack,
                             std::string(R"({"id":"x","boundaries":[{"lat":45.001,"lon":10.0,"heading":0.0}]})")));
    ASSERT_TRUE(comparison::set_track_corners(lib, kTrack, R"([{"corner_number": 2, "gps_lat": 1, "gps_lon": 2}])"));
    ASSERT_TRUE(gates::save_gate(lib, gate(1, "Pit")));
    test_support::insert_session(conn, kSession,
                                 {{"track_id", kTrack}, {"gps_offset_lat", 0.5}, {"gps_offset_lon", -0.25}});

    auto options = comparison::gate_options(lib, kTrack, kSession);
    ASSERT_TRUE(options) << options.error().text();
    // The outer result reports errors and the inner optional whether the session was found, so
    // both are checked before the value is used.
    ASSERT_TRUE(*options);
    const auto value = (*options)->to_value();
    EXPECT_EQ(value["sector_ends"].dump(), R"([{"lat":45.501,"lon":9.75,"heading":0.0}])");
    EXPECT_EQ(value["drawn"].size(), 1u);
    EXPECT_EQ(value["corners"][0]["number"], 2);
    EXPECT_TRUE(value["sector_notice"].is_null());
    std::vector<std::string> keys;
    for (const auto& [k, v] : value.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"drawn", "sector_ends", "sector_notice", "corners"}));

    // With the longitude offset null, the latitude offset of 0.5 must be ignored as well,
    // otherwise the sector end would be shifted along one axis only.
    ASSERT_TRUE(conn.execute("UPDATE sessions SET gps_offset_lon = NULL"));
    auto unmoved = comparison::gate_options(lib, kTrack, kSession);
    ASSERT_TRUE(unmoved && *unmoved);
    EXPECT_EQ((*unmoved)->sector_ends.front().lat, 45.001) << "one offset alone moves nothing";
}

// Separates two outcomes: a live session that isn't on the requested track is an error, while a
// session that is missing or deleted is a success with an empty optional.
TEST_F(Gates, OptionsRefuseAnotherTrackAndMissSessionsNotLive) {
    test_support::insert_session(conn, kSession, {{"track_id", kTrack}});
    auto other = comparison::gate_options(lib, kOtherTrack, kSession);
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().text(), "schema: the session does not belong to the requested track");
    auto upper = comparison::gate_options(lib, test_support::numbered_id(0x10), kSession);
    ASSERT_TRUE(upper) << "the same text matches";

    auto missing = comparison::gate_options(lib, kTrack, numbered_id(0x77));
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);
    ASSERT_TRUE(conn.execute("UPDATE sessions SET deleted_at = '2024-01-01T00:00:00.000Z'"));
    auto trashed = comparison::gate_options(lib, kTrack, kSession);
    ASSERT_TRUE(trashed);
    EXPECT_FALSE(*trashed);

    // deleted_at is cleared in the same statement because a deleted session would give the empty
    // answer before its track mattered. A session without a track belongs to no requested track,
    // so it gets the same error as one on another track.
    ASSERT_TRUE(conn.execute("UPDATE sessions SET deleted_at = NULL, track_id = NULL"));
    auto trackless = comparison::gate_options(lib, kTrack, kSession);
    ASSERT_FALSE(trackless);
    EXPECT_EQ(trackless.error().text(), "schema: the session does not belong to the requested track");
}

}  // namespace
}  // namespace velmora::library
