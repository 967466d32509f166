/*
 * Checks how a track's GPS shift is written, cleared and read back, for one track by its local id
 * or for the tracks linked to a cloud track within one scope. A shift lives in two columns, which
 * are set or cleared together. Two tests compare the columns of all four tracks as one text, so a
 * write that reaches a wrong row shows up too.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "library/tracks/track_shift.hpp"
#include "support/library_test.hpp"

namespace velmora::library::track_shift {
namespace {

using gps_shift::GpsShift;
using test_support::sql_value;

const journal::Scope kScope{"https://cloud.example/api/v1", "user-1"};

class TrackShift : public test_support::LibraryTest {
protected:
    void SetUp() override {
        for (const char* id : {"t-a", "t-b", "t-c", "t-d"}) test_support::insert_track(conn(), id, id);
    }
    // The same cloud id may be linked under several scopes, so the scope is part of the row. A
    // failed ASSERT here leaves just this helper; the test goes on, already marked as failed.
    void link(std::string_view local, std::string_view cloud, const journal::Scope& scope = kScope) {
        ASSERT_TRUE(conn().execute("INSERT INTO track_cloud_links (base_url, account_user_id, local_track_id, "
                                   "cloud_track_id, verified_at) VALUES (?1, ?2, ?3, ?4, 't')",
                                   scope.base_url, scope.account_user_id, local, cloud));
    }
    // Every track's columns as stored, "id lat lon" with NULL spelled out.
    std::string columns() {
        // Joining NULL with || gives NULL and group_concat skips NULL values, so without coalesce
        // a track without a shift would vanish from the text. The ordered subquery is there to
        // give the ids in a fixed order.
        return sql_value<std::string>(conn(), "SELECT group_concat(id || ' ' || coalesce(gps_shift_lat, 'NULL') || ' ' "
                                              "|| coalesce(gps_shift_lon, 'NULL'), '; ') FROM (SELECT * FROM tracks "
                                              "ORDER BY id)")
            .value_or("");
    }
};

TEST_F(TrackShift, WritesBothColumnsOrClearsBothAndAMissingTrackWritesNothing) {
    auto set = write(conn(), "t-a", GpsShift{0.001, -0.0025});
    ASSERT_TRUE(set) << set.error().text();
    EXPECT_TRUE(*set);
    EXPECT_EQ(stored(conn(), "t-a").value(), (GpsShift{0.001, -0.0025}));
    EXPECT_EQ(columns(), "t-a 0.001 -0.0025; t-b NULL NULL; t-c NULL NULL; t-d NULL NULL");

    ASSERT_TRUE(write(conn(), "t-b", GpsShift{0.0, 0.0}));
    EXPECT_EQ(stored(conn(), "t-b").value(), (GpsShift{0.0, 0.0})) << "a zero shift is a shift, not none";

    auto cleared = write(conn(), "t-a", std::nullopt);
    ASSERT_TRUE(cleared) << cleared.error().text();
    EXPECT_TRUE(*cleared);
    EXPECT_EQ(stored(conn(), "t-a").value(), std::nullopt);
    EXPECT_EQ(columns(), "t-a NULL NULL; t-b 0.0 0.0; t-c NULL NULL; t-d NULL NULL");

    // An id without a row is a successful call that answers false. The row count shows that write
    // does not insert one.
    auto missing = write(conn(), "t-missing", GpsShift{0.001, 0.001});
    ASSERT_TRUE(missing) << missing.error().text();
    EXPECT_FALSE(*missing);
    EXPECT_EQ(sql_value<std::int64_t>(conn(), "SELECT count(*) FROM tracks"), 4);
    EXPECT_EQ(columns(), "t-a NULL NULL; t-b 0.0 0.0; t-c NULL NULL; t-d NULL NULL");
}

TEST_F(TrackShift, AStoredShiftNeedsBothColumnsFinite) {
    struct Case {
        const char* name;
        // lat and lon are SQL literals pasted into the UPDATE, so a case can store an integer or
        // NULL. 9e999 is beyond the range of a double and SQLite reads it as infinity.
        const char* lat;
        const char* lon;
        std::optional<GpsShift> expected;
    };
    const Case cases[] = {
        {"both set", "0.005", "-0.001", GpsShift{0.005, -0.001}},
        {"integers", "0", "1", GpsShift{0.0, 1.0}},
        {"no latitude", "NULL", "0.001", std::nullopt},
        {"no longitude", "0.001", "NULL", std::nullopt},
        {"neither", "NULL", "NULL", std::nullopt},
        {"an infinite latitude", "9e999", "0.001", std::nullopt},
        {"an infinite longitude", "0.001", "-9e999", std::nullopt},
    };
    for (const auto& c : cases) {
        test_support::run(conn(), std::string("UPDATE tracks SET gps_shift_lat = ") + c.lat + ", gps_shift_lon = " +
                                      c.lon + " WHERE id = 't-a'");
        auto got = stored(conn(), "t-a");
        ASSERT_TRUE(got) << c.name << ": " << got.error().text();
        EXPECT_EQ(*got, c.expected) << c.name;
    }
    // A track without a row reads like one without a shift: no error, no value.
    EXPECT_EQ(stored(conn(), "t-missing").value(), std::nullopt);
}

TEST_F(TrackShift, LinkedWritesReachTheScopesLinksToThatCloudTrackOnly) {
    link("t-a", "cloud-1");
    link("t-b", "cloud-1");
    link("t-c", "cloud-1", {"https://other.example/api/v1", "user-1"});
    link("t-d", "cloud-2");
    auto set = write_linked(conn(), kScope, "cloud-1", GpsShift{0.002, 0.003});
    ASSERT_TRUE(set) << set.error().text();
    EXPECT_EQ(columns(), "t-a 0.002 0.003; t-b 0.002 0.003; t-c NULL NULL; t-d NULL NULL");

    // t-c gets a shift of its own first, or a clear that reached the other scope's link would
    // leave no trace.
    ASSERT_TRUE(write(conn(), "t-c", GpsShift{0.004, 0.004}));
    ASSERT_TRUE(write_linked(conn(), kScope, "cloud-1", std::nullopt));
    EXPECT_EQ(columns(), "t-a NULL NULL; t-b NULL NULL; t-c 0.004 0.004; t-d NULL NULL");

    // Having no link to the cloud track is still a success, with nothing written.
    ASSERT_TRUE(write_linked(conn(), kScope, "cloud-missing", GpsShift{0.001, 0.001}));
    EXPECT_EQ(columns(), "t-a NULL NULL; t-b NULL NULL; t-c 0.004 0.004; t-d NULL NULL");
}

TEST_F(TrackShift, AFailedStatementIsTheError) {
    // Fails the statements that mention gps_shift_lat, which covers the read and both kinds of
    // write.
    conn().set_fault_hook([](std::string_view sql) -> std::optional<std::string> {
        if (sql.find("gps_shift_lat") != std::string_view::npos) return "disk I/O error";
        return std::nullopt;
    });
    auto read = stored(conn(), "t-a");
    auto written = write(conn(), "t-a", GpsShift{0.001, 0.001});
    auto linked = write_linked(conn(), kScope, "cloud-1", std::nullopt);
    // Removed before the first ASSERT, which could leave the test with the hook still set.
    conn().set_fault_hook(nullptr);
    ASSERT_FALSE(read);
    ASSERT_FALSE(written);
    ASSERT_FALSE(linked);
    EXPECT_EQ(read.error().text(), "sqlite: disk I/O error");
    EXPECT_EQ(written.error().text(), "sqlite: disk I/O error");
    EXPECT_EQ(linked.error().text(), "sqlite: disk I/O error");
}

}  // namespace
}  // namespace velmora::library::track_shift
