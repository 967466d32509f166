/*
 * Checks the JSON that describes one session for the alignment map: its track, the track's
 * start/finish line and the place where the device started. One test walks through a chain of
 * cases on the same database, each applying its SQL before the read, so changes add up and the
 * order of the cases matters. It ends with two reads that must fail, one for a deleted session and
 * one for a poisoned library lock.
 */
#include <gtest/gtest.h>

#include "commands/alignment_map.hpp"
#include "commands/library_fixture.hpp"
#include "support/library_builder.hpp"
#include "support/session_rows.hpp"

namespace velmora::commands::alignment_map {
namespace {

using test_support::numbered_id;

TEST(AlignmentMapFacts, AnswersTheTrackLineAndDeviceStartWhenComplete) {
    testing::LibraryFixture f;
    auto& conn = f.conn();
    const auto track = numbered_id(0x10);
    const auto session = numbered_id(0x20);
    test_support::insert_track(conn, track, "Lonato",
                               {{"start_finish_lat", 45.1}, {"start_finish_lon", 10.1},
                                {"start_finish_heading_deg", 90.0}, {"start_finish_width_m", 12.0}});
    // The device start has a latitude but no longitude, so the first case must answer null for it
    // and not half a position.
    test_support::insert_session(conn, session, {{"track_id", track}, {"device_start_lat", 45.2}});

    struct Case {
        const char* label;
        const char* sql;  // applied before the read
        std::string answer;
    } cases[] = {
        {"line without source, half a device start", "SELECT 1",
         R"({"track_id":")" + track +
             R"(","track_name":"Lonato","start_finish":{"lat":45.1,"lon":10.1,"heading_deg":90.0,"width_m":12.0,"source":null},"device_start":null})"},
        {"device start and source", "UPDATE sessions SET device_start_lon = 10.2; UPDATE tracks SET start_finish_source = 'admin'",
         R"({"track_id":")" + track +
             R"(","track_name":"Lonato","start_finish":{"lat":45.1,"lon":10.1,"heading_deg":90.0,"width_m":12.0,"source":"admin"},"device_start":{"lat":45.2,"lon":10.2}})"},
        {"line not complete", "UPDATE tracks SET start_finish_lat = NULL, start_finish_lon = NULL, start_finish_heading_deg = NULL, "
         "start_finish_width_m = NULL, start_finish_source = NULL",
         R"({"track_id":")" + track + R"(","track_name":"Lonato","start_finish":null,"device_start":{"lat":45.2,"lon":10.2}})"},
        {"no track", "UPDATE sessions SET track_id = NULL",
         R"({"track_id":null,"track_name":null,"start_finish":null,"device_start":{"lat":45.2,"lon":10.2}})"},
    };
    // Earlier changes stay in force: the longitude 10.2 set by the second case is still in the
    // answer of the fourth. "SELECT 1" changes nothing and reads the rows as inserted.
    for (const auto& c : cases) {
        test_support::run(conn, c.sql);
        auto r = alignment_map_facts(*f.lib, session);
        ASSERT_TRUE(r) << c.label << ": " << r.error();
        // The comparison is by text, so key order and number form count as well: 90.0 must not
        // become 90.
        EXPECT_EQ(r->dump(), c.answer) << c.label;
    }
    // The row stays in the table; a deleted_at value is enough to make the session count as gone.
    test_support::run(conn, "UPDATE sessions SET deleted_at = '2024-01-01T00:00:00.000Z'");
    EXPECT_EQ(alignment_map_facts(*f.lib, session).error(), "This session is not in the library.");
    {
        // The inner block gives the guard back before the next read, which needs the lock itself.
        // The poisoning outlasts the guard, so this step has to come last.
        auto guard = f.lib->lock();
        guard->poison();
    }
    EXPECT_EQ(alignment_map_facts(*f.lib, session).error(), "library lock");
}

}  // namespace
}  // namespace velmora::commands::alignment_map
