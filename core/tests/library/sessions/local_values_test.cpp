/*
 * Reads the locally held value of a journal group, such as class, track or clock offset, out of a
 * session's columns and compares two such values. local_group_value gives three outcomes that the
 * tests keep apart: an error, no value because the session or lap is missing, and a JSON value
 * that may itself be null. same_value then applies a rule per group, and same_local_value adds the
 * matching of people records by their local and cloud ids.
 */
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "library/journal/session_groups.hpp"
#include "library/sessions/local_values.hpp"
#include "support/journal_builder.hpp"
#include "support/library_test.hpp"

namespace velmora::library::sessions {
namespace {

using nlohmann::json;
using test_support::LapRow;
using test_support::PersonRow;
using test_support::SessionRow;

// The people rows are stored under this scope, and the same scope must be passed for their ids to
// be matched.
const Scope kScope{"https://cloud.example/api/v1", "user-1"};

class LocalValues : public test_support::LibraryTest {
protected:
    // The initialiser calls conn() of the base class, so the base must have its library open by
    // the end of its constructor; opening it in SetUp would be too late.
    std::string s = test_support::insert_session(conn());

    void set(std::string_view assignments) {
        // The assignments are pasted into the SQL as they stand, so pass literals with their
        // quotes; only the id is bound.
        auto done = conn().execute("UPDATE sessions SET " + std::string(assignments) + " WHERE id = ?1", s);
        ASSERT_TRUE(done) << done.error().text();
    }
    json local(std::string_view group) {
        auto v = local_group_value(conn(), s, group);
        EXPECT_TRUE(v) << v.error().text();
        return v && *v ? **v : json("<none>");
    }
};

TEST_F(LocalValues, ReadsEachGroupFromItsColumns) {
    struct Case {
        const char* name;
        const char* assignments;
        const char* group;
        json expected;
    };
    // The cases run in order on one session and columns keep what earlier cases set, so each case
    // writes the columns it depends on. Where a source or confidence is stored, only 'manual'
    // yields a value: 'race' marked 'guessed' reads as null. A missing half of the GPS shift reads
    // as 0.0, so 0.001 and NULL give lat 0.001 and lon 0.0.
    const Case cases[] = {
        {"class", "class = 'kz'", "class", "kz"},
        {"no class", "class = NULL", "class", nullptr},
        {"a guessed session type", "session_type = 'race', session_type_source = 'guessed'", "session_type", nullptr},
        {"a manual session type", "session_type = 'race', session_type_source = 'manual'", "session_type", "race"},
        {"a decided track", "track_id = NULL, track_confidence = 'high'", "track", nullptr},
        {"a chosen track", "track_id = NULL, track_name = 'Typed', track_confidence = 'manual'", "track",
         json{{"track_id", nullptr}, {"track_name", "Typed"}}},
        {"a mapped pilot", "pilot = 'Ann', pilot_source = 'mapping'", "pilot", nullptr},
        {"a manual pilot", "pilot = 'Ann', pilot_source = 'manual'", "pilot", "Ann"},
        {"no GPS shift", "gps_offset_lat = NULL, gps_offset_lon = NULL", "gps_offset", json{{"lat", 0.0}, {"lon", 0.0}}},
        {"a GPS shift", "gps_offset_lat = 0.001, gps_offset_lon = NULL", "gps_offset", json{{"lat", 0.001}, {"lon", 0.0}}},
        {"an automatic clock offset", "sync_offset_ms = 1500, sync_offset_source = 'auto'", "clock_offset", nullptr},
        {"a manual clock offset", "sync_offset_ms = 1500, sync_offset_source = 'manual'", "clock_offset", 1500},
        {"not archived", "archived_at = NULL", "archived", false},
        {"archived", "archived_at = '2024-01-01T00:00:00.000Z'", "archived", true},
        {"live", "deleted_at = NULL", "deleted", false},
        {"a driver", "driver_id = 'd-1'", "driver", "d-1"},
        {"a kart profile", "kart_profile_id = 'k-1'", "kart_profile", "k-1"},
        {"a label", "label = 'Heat 2'", "label", "Heat 2"},
        {"a weather word", "weather = 'wet'", "weather", "wet"},
        {"a group the journal does not know", "label = NULL", "colour", nullptr},
        {"no set-up sheet", "label = NULL", "setup_gearing", nullptr},
    };
    for (const auto& c : cases) {
        set(c.assignments);
        // Plain == on json takes 1500 and 1500.0 as equal, so the stricter comparison is used to
        // pin the number kind as well.
        EXPECT_TRUE(exact_json_equal(local(c.group), c.expected)) << c.name << ": " << local(c.group).dump();
    }
    ASSERT_TRUE(conn().execute("INSERT INTO tracks (id, name, lat, lon) VALUES ('t-1', 'Track', 0, 0)"));
    set("track_id = 't-1', track_name = 'Track', track_confidence = 'manual'");
    // Once the track has an id, the name is given as null even though the session row holds
    // 'Track'; a typed name counts only without an id.
    EXPECT_EQ(local("track"), (json{{"track_id", "t-1"}, {"track_name", nullptr}}));
}

TEST_F(LocalValues, NoneForAMissingSessionOrLap) {
    EXPECT_EQ(local_group_value(conn(), "no-such-session", "class").value(), std::nullopt);
    EXPECT_EQ(local_group_value(conn(), "no-such-session", "setup_tires").value(), std::nullopt);
    EXPECT_EQ(local_group_value(conn(), s, "lap_role:no-such-lap").value(), std::nullopt);
    // An empty lap id after the colon is treated like an unknown lap.
    EXPECT_EQ(local_group_value(conn(), s, "lap_role:").value(), std::nullopt);
    const auto auto_lap = test_support::insert_lap(conn(), s, LapRow::number(1).type("out_lap"));
    const auto manual_lap = test_support::insert_lap(conn(), s, LapRow::number(2).type("in_lap", "manual"));
    // The lap exists, so there is a value, but a role that was not set by hand is null. The lap
    // below was set by hand and gives its type.
    EXPECT_EQ(local("lap_role:" + auto_lap), json(nullptr));
    EXPECT_EQ(local("lap_role:" + manual_lap), json("in_lap"));
    EXPECT_EQ(local_value_or_none(conn(), "no-such-session", "class"), std::nullopt);
    // Each statement now fails. The same read then shows the difference between the two functions:
    // local_value_or_none turns the error into no value, while local_group_value returns it.
    conn().set_fault_hook([](std::string_view) -> std::optional<std::string> { return "disk I/O error"; });
    EXPECT_EQ(local_value_or_none(conn(), s, "class"), std::nullopt);
    EXPECT_FALSE(local_group_value(conn(), s, "class"));
    conn().set_fault_hook(nullptr);
}

TEST(SameValue, ComparesEachGroupByItsRule) {
    struct Case {
        const char* name;
        const char* group;
        json a;
        json b;
        bool same;
    };
    // Tracks compare by trimmed id when both have one, and the names are then ignored; without ids
    // the trimmed names decide. A null GPS offset equals zeros, and offsets may differ by
    // rounding: 0.001 and 0.001 + 1e-13 are within 1e-12. Other groups compare strictly, so 1500
    // and 1500.0 differ, letter case counts and array order matters, but the order of object keys
    // does not. Set-up groups are brought to one form first, where 11.0 equals 11 and null or
    // empty fields drop out.
    const Case cases[] = {
        {"track ids with blanks, other names", "track", json{{"track_id", " t-1 "}, {"track_name", "A"}},
         json{{"track_id", "t-1"}, {"track_name", "B"}}, true},
        {"typed names differing by a trailing blank", "track", json{{"track_id", nullptr}, {"track_name", "Ring "}},
         json{{"track_name", "Ring"}}, true},
        {"typed names that differ", "track", json{{"track_name", "Ring"}}, json{{"track_name", "Oval"}}, false},
        {"no names on both", "track", json{{"track_id", nullptr}}, json::object(), true},
        {"null against an object without id", "track", nullptr, json{{"track_id", nullptr}}, false},
        {"an id against a name", "track", json{{"track_id", "t"}}, json{{"track_name", "t"}}, false},
        {"both null tracks", "track", nullptr, nullptr, true},
        {"null offset and zeros", "gps_offset", nullptr, json{{"lat", 0}, {"lon", 0}}, true},
        {"an empty offset and zeros", "gps_offset", json::object(), json{{"lat", 0.0}, {"lon", 0.0}}, true},
        {"offsets within 1e-12", "gps_offset", json{{"lat", 0.001}, {"lon", 0.0}},
         json{{"lat", 0.001 + 1e-13}, {"lon", 0.0}}, true},
        {"offsets apart", "gps_offset", json{{"lat", 0.001}}, json{{"lat", 0.002}}, false},
        {"equal clock offsets", "clock_offset", 1500, 1500, true},
        {"an integer and a float clock offset", "clock_offset", 1500, 1500.0, false},
        {"null clock offsets", "clock_offset", nullptr, nullptr, true},
        {"an integer and null", "clock_offset", 0, nullptr, false},
        {"1 and 1.0 elsewhere", "weather", 1, 1.0, false},
        {"negative and unsigned kinds", "class", json(-1), json(-1), true},
        {"a parsed and a built integer", "class", json::parse("7"), json(7), true},
        {"texts byte for byte", "class", "kz", "KZ", false},
        {"objects key by key", "archived", json{{"a", 1}, {"b", true}}, json{{"b", true}, {"a", 1}}, true},
        {"arrays in order", "archived", json{1, 2}, json{2, 1}, false},
        {"set-up values by their canonical form", "setup_gearing", json{{"front_sprocket", 11.0}},
         json{{"front_sprocket", 11}, {"rear_sprocket", nullptr}}, true},
        {"an empty set-up group and null", "setup_notes", json{{"notes", ""}}, nullptr, true},
    };
    for (const auto& c : cases) EXPECT_EQ(same_value(c.group, c.a, c.b), c.same) << c.name;
}

TEST_F(LocalValues, PeopleLinksCompareByTheRecordTheyName) {
    // The first driver has a local and a cloud id, the second a local one only, so "d-cloud" leads
    // to "d-local" and to nothing else.
    test_support::insert_driver(conn(), kScope, PersonRow::of("d-local", "d-cloud"));
    test_support::insert_driver(conn(), kScope, PersonRow::of("d-other"));
    EXPECT_TRUE(same_local_value(conn(), kScope, "driver", "d-cloud", "d-local").value());
    EXPECT_FALSE(same_local_value(conn(), kScope, "driver", "d-cloud", "d-other").value());
    // Without a scope the ids are not looked up, and only identical texts are the same.
    EXPECT_FALSE(same_local_value(conn(), std::nullopt, "driver", "d-cloud", "d-local").value());
    EXPECT_TRUE(same_local_value(conn(), std::nullopt, "driver", "same", "same").value());
    // The ids name a driver record, so they do not match as kart profiles. A pilot is plain text
    // and is compared as such, with no lookup.
    EXPECT_FALSE(same_local_value(conn(), kScope, "kart_profile", "d-cloud", "d-local").value());
    EXPECT_FALSE(same_local_value(conn(), kScope, "pilot", "d-cloud", "d-local").value());
}

TEST(ValueOfText, ParsesOrGivesNull) {
    // The inner {1, 2} becomes an array, while the outer pair starting with a string becomes an
    // object.
    EXPECT_EQ(journal::value_of_text(R"({"a":[1,2]})"), (json{{"a", {1, 2}}}));
    EXPECT_EQ(journal::value_of_text("not json"), json(nullptr));
    // The brackets balance and are valid JSON, but 200 levels are deeper than the parser accepts,
    // so the result is null as for broken text.
    EXPECT_EQ(journal::value_of_text(std::string(200, '[') + std::string(200, ']')), json(nullptr));
}

}  // namespace
}  // namespace velmora::library::sessions
