/*
 * Checks the two steps a group value goes through: check_group_value, which accepts a value or
 * refuses it with a sentence for the user, and apply_local_value, which writes it to the session,
 * lap or set-up row. The steps refuse in different words, so the expected texts depend on which
 * one is called. Applying also depends on origin: some values that are refused as a local edit are
 * accepted from the cloud, even if the row cannot follow them yet. Clearing a manual choice often
 * means working the value out again rather than storing nothing.
 */
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "library/edits/group_values.hpp"
#include "support/journal_builder.hpp"
#include "support/library_test.hpp"

namespace velmora::library::edits {
namespace {

using nlohmann::json;
using test_support::LapRow;
using test_support::PersonRow;
using test_support::SessionRow;
using test_support::sql_value;

const Scope kScope{"https://cloud.example/api/v1", "user-1"};

class GroupValues : public test_support::LibraryTest {
protected:
    // The session is inserted while the fixture is constructed, after its base class, so conn()
    // must already work at that point and not only from SetUp on.
    std::string s = test_support::insert_session(conn());

    // Takes any SQL expression over one sessions row, by default that of s. In SQLite a single
    // NULL operand makes a whole || chain NULL, so tests that join nullable columns wrap each of
    // them in its own coalesce.
    std::string column(std::string_view expression, std::string_view session = {}) {
        return sql_value<std::string>(conn(), "SELECT coalesce(" + std::string(expression) + ", 'NULL') FROM sessions WHERE id = ?1",
                                      session.empty() ? std::string_view(s) : session)
            .value_or("<no row>");
    }
    // Returns void because a fatal gtest assertion may only be used in such a function. A failure
    // ends this helper, not the test that called it.
    void set(std::string_view assignments) {
        auto done = conn().execute("UPDATE sessions SET " + std::string(assignments) + " WHERE id = ?1", s);
        ASSERT_TRUE(done) << done.error().text();
    }
    // By default the value counts as a local edit. Passing true for from_cloud selects the cloud's
    // rules, and time is needed only where a test fixes the deletion time.
    journal::JournalResult<void> apply(std::string_view group, const json& value, bool from_cloud = false,
                                       std::optional<std::string_view> time = std::nullopt) {
        return apply_local_value(conn(), s, group, value, from_cloud, time, kScope);
    }
};

TEST_F(GroupValues, TheCheckAcceptsOrRefusesWithTheGroupsSentence) {
    test_support::insert_track(conn(), "track-1", "Track");
    test_support::insert_driver(conn(), kScope, PersonRow::of("d-1", "d-cloud"));
    test_support::insert_driver(conn(), kScope, PersonRow::of("d-refused").refused_with("  blocked  "));
    test_support::insert_kart_profile(conn(), kScope, PersonRow::of("k-1"));
    test_support::insert_kart_profile(conn(), kScope, PersonRow::of("k-gone").marked_deleted());
    test_support::insert_kart_profile(conn(), kScope, PersonRow::of("k-refused").refused_with("Kart profile not found"));
    struct Case {
        const char* group;
        json value;
        const char* refusal;  // null: accepted
    };
    // Limits are inclusive: 0.01 degrees passes and 0.0100001 does not, and 86,400,000 ms, which
    // is 24 hours, passes in both directions while one more is refused. Words are case-sensitive,
    // so KZ and Dry fail. Null clears most of these groups but is refused for archived. A driver
    // may be named by its cloud id, and the text of a refused driver is trimmed before it is
    // shown.
    const Case cases[] = {
        {"lap_role:l1", "out_lap", nullptr},
        {"lap_role:l1", nullptr, nullptr},
        {"lap_role:l1", "pit", "Invalid lap_type: pit"},
        {"lap_role:l1", 3, "Invalid lap_type: 3"},
        {"class", "t4_senior_168", nullptr},
        {"class", "KZ", "Invalid class: KZ"},
        {"class", 5, "This value is not valid for the group class."},
        {"session_type", "heat", nullptr},
        {"session_type", "sprint", "Invalid session_type: sprint"},
        {"weather", "wet", nullptr},
        {"weather", "Dry", "Invalid weather: Dry"},
        {"weather", true, "This value is not valid for the group weather."},
        {"track", json{{"track_id", "track-1"}}, nullptr},
        {"track", json{{"track_id", "track-9"}}, "Track not found"},
        {"track", json{{"track_id", nullptr}, {"track_name", " Ring "}}, nullptr},
        {"track", json{{"track_id", nullptr}, {"track_name", "   "}}, "This value is not valid for the group track."},
        {"track", json{{"track_id", 5}}, "This value is not valid for the group track."},
        {"track", "track-1", "This value is not valid for the group track."},
        {"pilot", "Ann", nullptr},
        {"pilot", 1, "This value is not valid for the group pilot."},
        {"label", std::string(41, 'x'), "A label has at most 40 characters."},
        {"label", "a\nb", "A label cannot hold line breaks or tabs."},
        {"driver", "d-cloud", nullptr},
        {"driver", "d-unknown", "driver not found"},
        {"driver", "d-refused", "The cloud refused this driver: blocked"},
        {"kart_profile", "k-1", nullptr},
        {"kart_profile", "k-none", "kart_profile_id does not belong to the authenticated user"},
        {"kart_profile", "k-refused", "Kart profile not found"},
        {"kart_profile", "k-gone", "This kart profile was deleted."},
        {"gps_offset", json{{"lat", 0.01}, {"lon", -0.01}}, nullptr},
        {"gps_offset", json{{"lat", 0.0100001}, {"lon", 0}}, "a GPS shift must be at most 0.01 degrees in each direction"},
        {"gps_offset", json{{"lat", 0.001}}, "This value is not valid for the group gps_offset."},
        {"gps_offset", json{{"lat", std::nan("")}, {"lon", 0}}, "a GPS shift must be a finite number of degrees"},
        {"clock_offset", 86'400'000, nullptr},
        {"clock_offset", -86'400'000, nullptr},
        {"clock_offset", 86'400'001, "This value is not valid for the group clock_offset."},
        {"clock_offset", 1.5, "This value is not valid for the group clock_offset."},
        {"clock_offset", nullptr, nullptr},
        {"archived", nullptr, "This value is not valid for the group archived."},
        {"deleted", true, nullptr},
        {"setup_driver_weight", json{{"driver_weight_kg", 9.5}}, "The weight must be between 10 and 250 kg."},
        {"setup_tires", json{{"tire_sessions", "two"}}, "The value of tire_sessions must be a whole number."},
        {"setup_tires", nullptr, nullptr},
        {"colour", "red", "The group colour does not sync from this computer yet."},
    };
    for (const auto& c : cases) {
        auto checked = check_group_value(conn(), kScope, c.group, c.value);
        if (!c.refusal) {
            // The streamed error is evaluated only when the expectation fails, so a successful
            // result is never asked for its error.
            EXPECT_TRUE(checked) << c.group << " " << c.value.dump() << ": " << checked.error().text();
        } else {
            ASSERT_FALSE(checked) << c.group << " " << c.value.dump();
            EXPECT_EQ(checked.error().kind, journal::JournalError::Kind::Invalid) << c.group;
            EXPECT_EQ(checked.error().text(), c.refusal) << c.group << " " << c.value.dump();
        }
    }
    // The driver exists, but only under kScope. Without a scope it is not found.
    EXPECT_EQ(check_group_value(conn(), std::nullopt, "driver", "d-1").error().text(), "driver not found");
}

TEST_F(GroupValues, ClassAndWeatherKeepTheirTimesAndWordsByOrigin) {
    // A local class edit stamps class_updated_at, and a value from the cloud sets that column back
    // to NULL.
    ASSERT_TRUE(apply("class", "kz"));
    EXPECT_NE(column("class_updated_at"), "NULL");
    ASSERT_TRUE(apply("class", "ok", true));
    EXPECT_EQ(column("class || ' ' || coalesce(class_updated_at, 'NULL')"), "ok NULL");
    EXPECT_EQ(apply("class", "pro", true).error().text(), "This value is not valid for the group class.");
    // The cloud's weather is stored as it comes, even in a spelling the check refuses for a local
    // edit. The class is stricter: an unknown word is refused from the cloud as well.
    ASSERT_TRUE(apply("weather", "Dry", true));
    EXPECT_EQ(column("weather"), "Dry");
    ASSERT_TRUE(apply("weather", nullptr));
    EXPECT_EQ(column("weather"), "NULL");
}

TEST_F(GroupValues, ClockOffsetsClearOnlyAManualOffset) {
    // The offset is marked auto, so clearing it is a successful edit that changes nothing. Only an
    // offset marked manual is the user's own choice to take back.
    ASSERT_TRUE(conn().execute("UPDATE sessions SET sync_offset_ms = 42, sync_offset_source = 'auto', "
                               "time_sync_fidelity = 'old' WHERE id = ?1",
                               s));
    ASSERT_TRUE(apply("clock_offset", nullptr));
    EXPECT_EQ(column("sync_offset_ms || ' ' || sync_offset_source || ' ' || time_sync_fidelity"), "42 auto old");
    ASSERT_TRUE(apply("clock_offset", 1500));
    EXPECT_EQ(column("sync_offset_ms || ' ' || sync_offset_source"), "1500 manual");
    EXPECT_NE(column("sync_offset_updated_at"), "NULL");
    ASSERT_TRUE(apply("clock_offset", nullptr));
    // The manual offset is gone and the clock rule ran again for the session (it has no GPS time).
    EXPECT_EQ(column("coalesce(sync_offset_ms, 'none') || ' ' || coalesce(sync_offset_source, 'none') || ' ' || "
                     "time_sync_fidelity"),
              "none none none");
    EXPECT_NE(column("sync_offset_evidence"), "NULL");
    // The offset must be a JSON integer. 1.0 is refused although it is a whole number, unlike the
    // set-up fields, which turn 11.0 into 11.
    EXPECT_EQ(apply("clock_offset", 1.0).error().text(), "This value is not valid for the group clock_offset.");
}

TEST_F(GroupValues, GpsOffsetsOfZeroClearTheColumns) {
    ASSERT_TRUE(apply("gps_offset", json{{"lat", 0.002}, {"lon", -0.001}}));
    EXPECT_EQ(column("gps_offset_lat || ' ' || gps_offset_lon"), "0.002 -0.001");
    // A shift of zero in both directions means no shift, so NULL is stored rather than two zeros.
    ASSERT_TRUE(apply("gps_offset", json{{"lat", 0}, {"lon", 0}}, true));
    EXPECT_EQ(column("coalesce(gps_offset_lat, 'NULL') || ' ' || coalesce(gps_offset_lon, 'NULL') || ' ' || "
                     "coalesce(gps_offset_updated_at, 'NULL')"),
              "NULL NULL NULL");
    EXPECT_EQ(apply("gps_offset", "north").error().text(), "This value is not valid for the group gps_offset.");
}

TEST_F(GroupValues, TracksFollowAliasesAndNamesAreTrimmed) {
    test_support::insert_track(conn(), "live", "Live Track");
    test_support::insert_track(conn(), "merged", "Old Name", 45.0, 9.0, "live");
    // The merged track points to live, so the session gets the id and name of live, and the name
    // sent along with the edit is not used.
    ASSERT_TRUE(apply("track", json{{"track_id", "merged"}, {"track_name", "ignored"}}));
    EXPECT_EQ(column("track_id || ' ' || track_name || ' ' || track_confidence"), "live Live Track manual");
    ASSERT_TRUE(apply("track", json{{"track_id", nullptr}, {"track_name", "  Home Ring "}}));
    EXPECT_EQ(column("coalesce(track_id, 'NULL') || ' ' || track_name || ' ' || track_confidence"), "NULL Home Ring manual");
    EXPECT_EQ(apply("track", json{{"track_id", "missing"}}).error().text(), "This value is not valid for the group track.");
    // A local edit must name a track that exists here. From the cloud the same id is accepted, and
    // the session keeps Home Ring in the meantime.
    ASSERT_TRUE(apply("track", json{{"track_id", "missing"}}, true));  // from the cloud: waits for the track
    EXPECT_EQ(column("track_name"), "Home Ring");
    EXPECT_EQ(apply("track", json{{"track_name", " "}}).error().text(), "This value is not valid for the group track.");
}

TEST_F(GroupValues, AClearedTrackChoiceDropsTheManualMark) {
    test_support::insert_track(conn(), "near", "Near", 45.0, 9.0);
    // The track lies at 45.0, 9.0. A first fix at 45.001 is about 110 metres away and confirms the
    // track with high confidence; one at 45.1 is about 11 km away and leaves it low, as does
    // having no fix. Clearing thus removes the manual mark but not the near session's track.
    const auto near = test_support::insert_session(
        conn(), SessionRow().track("near", "Near", "manual").summary(R"({"first_gps_lat":45.001,"first_gps_lon":9.0})"));
    const auto far = test_support::insert_session(
        conn(), SessionRow().track("near", "Near", "manual").summary(R"({"first_gps_lat":45.1,"first_gps_lon":9.0})"));
    const auto no_fix = test_support::insert_session(conn(), SessionRow().track("near", "Near", "manual"));
    for (const auto& session : {near, far, no_fix})
        ASSERT_TRUE(apply_local_value(conn(), session, "track", nullptr, false, std::nullopt, kScope));
    EXPECT_EQ(column("track_id || ' ' || track_confidence", near), "near high");
    EXPECT_EQ(column("track_confidence", far), "low");
    EXPECT_EQ(column("track_confidence", no_fix), "low");
    ASSERT_TRUE(apply("track", nullptr));  // no track at all: nothing changes
    EXPECT_EQ(column("coalesce(track_confidence, 'NULL')"), "NULL");
}

TEST_F(GroupValues, PeopleLinksResolveToTheLocalRecord) {
    test_support::insert_driver(conn(), kScope, PersonRow::of("d-local", "d-cloud"));
    // The session stores the local id d-local, although the edit named the driver by its cloud id.
    ASSERT_TRUE(apply("driver", "d-cloud"));
    EXPECT_EQ(column("driver_id"), "d-local");
    // An unknown driver from the cloud is no error, but the existing link is left as it was. The
    // same id as a local edit is refused.
    ASSERT_TRUE(apply("driver", "d-unknown", true));
    EXPECT_EQ(column("driver_id"), "d-local");
    EXPECT_EQ(apply("driver", "d-unknown").error().text(), "This value is not valid for the group driver.");
    ASSERT_TRUE(apply("kart_profile", nullptr));
    EXPECT_EQ(column("kart_profile_id"), "NULL");
    EXPECT_EQ(apply("driver", 7).error().text(), "This value is not valid for the group driver.");
}

TEST_F(GroupValues, TheTrashAndALiveTwin) {
    ASSERT_TRUE(apply("deleted", true, false, "2024-02-01T00:00:00.000Z"));
    EXPECT_EQ(column("deleted_at"), "2024-02-01T00:00:00.000Z");
    // The first deletion time stands. Deleting again succeeds without moving the session to a
    // later date.
    ASSERT_TRUE(apply("deleted", true, false, "2025-01-01T00:00:00.000Z"));  // already in the trash
    EXPECT_EQ(column("deleted_at"), "2024-02-01T00:00:00.000Z");
    const std::string hash = column("file_hash");
    const auto twin = test_support::insert_session(conn(), SessionRow().hash(hash));
    auto refused = apply("deleted", false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), journal::JournalError::live_twin(twin));
    // From the cloud the restore reports success, yet the session stays in the trash while its
    // twin is live. Once the twin is gone, applying the same value brings the session back.
    ASSERT_TRUE(apply("deleted", false, true));
    EXPECT_EQ(column("deleted_at"), "2024-02-01T00:00:00.000Z");
    ASSERT_TRUE(conn().execute("DELETE FROM sessions WHERE id = ?1", twin));
    ASSERT_TRUE(apply("deleted", false, true));
    EXPECT_EQ(column("deleted_at"), "NULL");
    EXPECT_EQ(apply("deleted", "yes").error().text(), "This value is not valid for the group deleted.");
    ASSERT_TRUE(apply("archived", true));
    const std::string archived_at = column("archived_at");
    // Archiving twice keeps the first time, and only false clears it.
    ASSERT_TRUE(apply("archived", true));
    EXPECT_EQ(column("archived_at"), archived_at);
    EXPECT_EQ(apply("archived", nullptr).error().text(), "This value is not valid for the group archived.");
    ASSERT_TRUE(apply("archived", false));
    EXPECT_EQ(column("archived_at"), "NULL");
}

TEST_F(GroupValues, AClearedSessionTypeIsGuessedAgainOnlyWhenItWasManual) {
    // Twelve laps with times from 60,010 to 60,120 ms give the session data for the guess at the
    // end. The test fixes only that some type comes out and that its source is guessed, not which
    // type it is.
    for (int i = 1; i <= 12; ++i) test_support::insert_lap(conn(), s, LapRow::number(i, 60'000 + i * 10));
    set("session_type = 'heat', session_type_source = 'guessed', session_type_confidence = 0.5");
    ASSERT_TRUE(apply("session_type", nullptr));
    EXPECT_EQ(column("session_type || ' ' || session_type_source"), "heat guessed");
    // A type chosen by hand is stored with confidence 1.0 and source manual. That mark is what
    // makes the next null start a new guess, whereas the guessed heat above survived one.
    ASSERT_TRUE(apply("session_type", "race"));
    EXPECT_EQ(column("session_type || ' ' || session_type_source || ' ' || session_type_confidence"), "race manual 1.0");
    ASSERT_TRUE(apply("session_type", nullptr));
    EXPECT_EQ(column("session_type_source"), "guessed");
    EXPECT_NE(column("session_type"), "NULL");
    EXPECT_EQ(apply("session_type", "sprint").error().text(), "This value is not valid for the group session_type.");
}

TEST_F(GroupValues, ABlankPilotIsDerivedAgain) {
    const auto logged = test_support::insert_session(conn(), SessionRow().device("mc-7").racer("Racer Name").date("2024-06-03"));
    ASSERT_TRUE(apply_local_value(conn(), logged, "pilot", "  Ann  ", false, std::nullopt, kScope));
    EXPECT_EQ(column("pilot || ' ' || pilot_source", logged), "Ann manual");
    // A blank name clears the manual pilot just like null, and the name is derived again. With no
    // assignment for the device yet, the racer name recorded with the session is used.
    ASSERT_TRUE(apply_local_value(conn(), logged, "pilot", "   ", false, std::nullopt, kScope));
    EXPECT_EQ(column("pilot || ' ' || pilot_source", logged), "Racer Name device");
    // The assignment is valid from 2024-06-01, before the session's date of 2024-06-03, and for
    // the same device. It therefore comes before the racer name, and the source changes from
    // device to mapping.
    ASSERT_TRUE(conn().execute("INSERT INTO device_assignments (id, device_kind, device_serial, driver_name, valid_from) "
                               "VALUES ('a-1', 'mychron', 'mc-7', 'Mapped Driver', '2024-06-01')"));
    ASSERT_TRUE(apply_local_value(conn(), logged, "pilot", nullptr, false, std::nullopt, kScope));
    EXPECT_EQ(column("pilot || ' ' || pilot_source", logged), "Mapped Driver mapping");
    ASSERT_TRUE(apply("pilot", nullptr));  // no device, no racer
    EXPECT_EQ(column("coalesce(pilot, 'NULL') || ' ' || pilot_source"), "NULL none");
    EXPECT_EQ(apply("pilot", 3).error().text(), "This value is not valid for the group pilot.");
}

TEST_F(GroupValues, LabelsLapRolesAndSetUps) {
    ASSERT_TRUE(apply("label", "  Heat "));
    EXPECT_EQ(column("label"), "Heat");
    ASSERT_TRUE(apply("label", " "));
    EXPECT_EQ(column("label"), "NULL");
    EXPECT_EQ(apply("label", std::string(41, 'y')).error().text(), "A label has at most 40 characters.");

    const auto lap = test_support::insert_lap(conn(), s, LapRow::number(1).type("racing"));
    // The lap starts out marked uncertain with a reason, so the expected text in_lap, manual, 0
    // and - shows that choosing a role by hand also settles the doubt and removes the reason.
    ASSERT_TRUE(conn().execute("UPDATE laps SET role_uncertain = 1, role_uncertain_reason = 'x' WHERE id = ?1", lap));
    ASSERT_TRUE(apply("lap_role:" + lap, "in_lap"));
    EXPECT_EQ(sql_value<std::string>(conn(), "SELECT lap_type || lap_type_source || role_uncertain || "
                                             "coalesce(role_uncertain_reason, '-') FROM laps WHERE id = ?1",
                                     lap),
              "in_lapmanual0-");
    // Clearing the role keeps in_lap and only turns its source back to auto; the role is not
    // worked out again here.
    ASSERT_TRUE(apply("lap_role:" + lap, nullptr));
    EXPECT_EQ(sql_value<std::string>(conn(), "SELECT lap_type || lap_type_source FROM laps WHERE id = ?1", lap), "in_lapauto");
    // The message names the group without the lap id that followed the colon.
    EXPECT_EQ(apply("lap_role:" + lap, "pit").error().text(), "This value is not valid for the group lap_role.");

    ASSERT_TRUE(apply("setup_gearing", json{{"front_sprocket", 10}, {"rear_sprocket", 80}}));
    EXPECT_EQ(sql_value<std::int64_t>(conn(), "SELECT rear_sprocket FROM session_setups WHERE session_id = ?1", s), 80);
    EXPECT_EQ(apply("setup_gearing", json::array()).error().text(),
              "The value of the setup group setup_gearing must be a JSON object or null.");
    EXPECT_EQ(apply("colour", "red").error().text(), "This value is not valid for the group colour.");
}

TEST(ValueTextOrNull, TakesTextsAndNullOnly) {
    EXPECT_EQ(value_text_or_null("g", "x").value(), "x");
    // Null is a valid answer here: the call succeeds and holds an empty optional. A caller must
    // tell that apart from the error given for a number.
    EXPECT_EQ(value_text_or_null("g", nullptr).value(), std::nullopt);
    EXPECT_EQ(value_text_or_null("g", 1).error().text(), "This value is not valid for the group g.");
}

}  // namespace
}  // namespace velmora::library::edits
