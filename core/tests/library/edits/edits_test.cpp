/*
 * Drives record_edit and record_lap_role against a SQLite library database and reads the outcome
 * back with SQL, so the expectations describe stored rows as well as return values. An accepted
 * edit touches several places at once: the journal row, the local stamp, the history, the settings
 * with the last id and evidence, and the column of the session or lap itself. Sign-in state and
 * server images are put in place before the edit, because its scope and base come from what is
 * stored at that moment. Times are passed in by hand, which makes evidence and the time part of
 * ids predictable. The last test needs no database and checks next_edit_id alone.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "library/edits/edits.hpp"
#include "library/journal/edit_ids.hpp"
#include "library/journal/measurements.hpp"
#include "library/journal/scope.hpp"
#include "library/journal/server_images.hpp"
#include "library/journal/laps.hpp"
#include "support/journal_builder.hpp"
#include "support/library_test.hpp"

namespace velmora::library::edits {
namespace {

using nlohmann::json;
using test_support::LapRow;
using test_support::SessionRow;
using test_support::sql_value;

const journal::Scope kScope{"https://cloud.example/api/v1", "user-1"};
// A second account on another server, for the case where a session's record is held by a scope
// that is not the last one signed in.
const journal::Scope kOther{"https://other.example/api/v1", "user-2"};

// Builds evidence without a measurement. A test that passes only a wall time gives each of its
// edits the same monotonic reading of 5,000 ms on boot-1, so pass both clocks when the outcome
// depends on elapsed time.
journal::TimeEvidence at(std::int64_t wall_ms, std::optional<std::int64_t> monotonic_ms = 5'000,
                         std::string boot = "boot-1") {
    return journal::TimeEvidence{wall_ms, monotonic_ms, std::move(boot), std::nullopt};
}

class RecordEdit : public test_support::LibraryTest {
protected:
    std::string session(SessionRow row = {}) { return test_support::insert_session(conn(), std::move(row)); }

    template <class T = std::string>
    std::optional<T> value(std::string_view sql, std::string_view arg) {
        return sql_value<T>(conn(), sql, arg);
    }
    // The fallback of -1 keeps a query that yields nothing from passing as an expected count of
    // zero.
    std::int64_t count(std::string_view sql, std::string_view arg) { return value<std::int64_t>(sql, arg).value_or(-1); }
    // The column name is joined into the SQL because a bound parameter can only stand for a value.
    // A NULL column comes back as the text NULL and an absent edit as <no row>, so an expectation
    // of NULL also proves that the row exists.
    std::string journal_column(std::string_view column, std::string_view edit_id) {
        auto v = sql_value<std::string>(conn(), "SELECT coalesce(" + std::string(column) + ", 'NULL') FROM sync_journal WHERE edit_id = ?1",
                                        edit_id);
        return v.value_or("<no row>");
    }
};

TEST_F(RecordEdit, OneEditWritesTheRowTheStampTheHistoryAndTheSettings) {
    test_support::sign_in(conn(), kScope);
    const auto s = session();
    auto id = record_edit(conn(), s, "label", "  Race 2 ", at(1'714'557'600'123));
    ASSERT_TRUE(id) << id.error().text();

    // Comparing the id with its own parsed and printed form demands the canonical spelling. With
    // fixed width and one letter case, comparing ids as text gives the same order as comparing
    // their bytes, which the ordering tests below lean on.
    const auto parsed = uuid::parse(*id);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->version(), 7);
    EXPECT_EQ(*id, parsed->to_string());
    EXPECT_EQ(journal_column("session_id", *id), s);
    EXPECT_EQ(journal_column("record_type", *id), "session");
    EXPECT_EQ(journal_column("group_name", *id), "label");
    // The journal holds JSON text, so the trimmed label appears with its quotes, while the
    // sessions column checked further down holds the bare text.
    EXPECT_EQ(journal_column("value", *id), "\"Race 2\"");
    EXPECT_EQ(journal_column("evidence", *id),
              R"({"wall_ms":1714557600123,"monotonic_ms":5000,"boot_id":"boot-1","measurement":null})");
    EXPECT_EQ(journal_column("base", *id), "NULL");  // the session is not in the cloud
    EXPECT_EQ(journal_column("delete_base", *id), "NULL");
    EXPECT_EQ(journal_column("source", *id), "edit");
    EXPECT_EQ(journal_column("created_at", *id), "2024-05-01T10:00:00.123Z");
    EXPECT_EQ(journal_column("base_url", *id), kScope.base_url);
    EXPECT_EQ(journal_column("account_user_id", *id), kScope.account_user_id);
    EXPECT_EQ(journal_column("state", *id), "pending");
    EXPECT_EQ(journal_column("lap", *id), "NULL");
    EXPECT_EQ(journal_column("sent_evidence", *id), "NULL");

    EXPECT_EQ(value("SELECT label FROM sessions WHERE id = ?1", s), "Race 2");
    // The local stamp is filed under an empty base_url and account even though an account is
    // signed in. Its edit_time is the wall time of the evidence, the same text as created_at.
    EXPECT_EQ(value("SELECT edit_id || ' ' || edit_time FROM sync_local_stamps WHERE base_url = '' AND "
                    "account_user_id = '' AND record_type = 'session' AND record_key = ?1 AND group_name = 'label'",
                    s),
              *id + " 2024-05-01T10:00:00.123Z");
    // The history keeps the value that was replaced, not the new one: JSON null for a session that
    // had no label, next to the id of the edit that replaced it.
    EXPECT_EQ(value("SELECT value || ' ' || reason || ' ' || edit_id || ' ' || base_url || ' ' || "
                    "coalesce(stamp, 'no stamp') FROM sync_history WHERE session_id = ?1",
                    s),
              "null local_edit " + *id + " " + kScope.base_url + " no stamp");
    EXPECT_EQ(value("SELECT value FROM settings WHERE key = ?1", journal::kLastEditIdKey), *id);
    EXPECT_EQ(value("SELECT value FROM settings WHERE key = ?1", journal::kLastEditEvidenceKey),
              journal_column("evidence", *id));
    EXPECT_FALSE(conn().in_transaction());
}

TEST_F(RecordEdit, LabelsAreTrimmedEmptiedOrRefused) {
    const auto s = session();
    struct Case {
        const char* name;
        json value;
        const char* journaled;  // null: refused
        const char* refusal;
    };
    const std::string forty(40, 'x');
    const std::string forty_one(41, 'x');
    // Trimming decides first, so three blanks end as JSON null just like an explicit null. The tab
    // at the end of "  Heat 1\t" is trimmed away, while the tab within "Heat\t1" remains and is
    // refused. The length limit is inclusive: 40 characters pass and 41 do not.
    const Case cases[] = {
        {"blanks around the text", "  Heat 1\t", "\"Heat 1\"", nullptr},
        {"only blanks", "   ", "null", nullptr},
        {"null", nullptr, "null", nullptr},
        {"forty characters", forty, nullptr, nullptr},
        {"forty-one characters", forty_one, nullptr, "A label has at most 40 characters."},
        {"a tab inside", "Heat\t1", nullptr, "A label cannot hold line breaks or tabs."},
        {"a number", 5, nullptr, "This value is not valid for the group label."},
    };
    std::int64_t wall = 1'000'000;
    for (const auto& c : cases) {
        auto id = record_edit(conn(), s, "label", c.value, at(wall += 10));
        if (c.refusal) {
            ASSERT_FALSE(id) << c.name;
            EXPECT_EQ(id.error().kind, journal::JournalError::Kind::Invalid) << c.name;
            EXPECT_EQ(id.error().text(), c.refusal) << c.name;
            continue;
        }
        ASSERT_TRUE(id) << c.name << ": " << id.error().text();
        // The refusal field alone decides whether a case is refused. An accepted case with a null
        // journaled field expects the forty-character text in JSON quotes, which is built here
        // because that string exists only at run time.
        const std::string expected = c.journaled ? c.journaled : "\"" + forty + "\"";
        EXPECT_EQ(journal_column("value", *id), expected) << c.name;
    }
}

TEST_F(RecordEdit, RefusesGroupsSessionsAndLapsItDoesNotKnow) {
    const auto s = session();
    struct Case {
        const char* session;
        const char* group;
        json value;
        const char* text;
    };
    // A null session stands for the one inserted above. A lap role group needs a colon and a lap
    // id: without the colon the name counts as an unknown group, while an empty or unknown lap id
    // is answered like a missing session.
    const Case cases[] = {
        {nullptr, "colour", "red", "The group colour does not sync from this computer yet."},
        {nullptr, "lap_role", "racing", "The group lap_role does not sync from this computer yet."},
        {nullptr, "lap_role:", "racing", "session not found"},
        {nullptr, "lap_role:no-such-lap", "racing", "session not found"},
        {"no-such-session", "label", "x", "session not found"},
        {nullptr, "class", "xx", "Invalid class: xx"},
        {nullptr, "setup_gearing", json{{"wheel", 3}}, "The setup group setup_gearing has no field wheel."},
    };
    for (const auto& c : cases) {
        auto id = record_edit(conn(), c.session ? c.session : s, c.group, c.value, at(1000));
        ASSERT_FALSE(id) << c.group;
        EXPECT_EQ(id.error().text(), c.text) << c.group;
    }
    // A refusal must come before anything is journaled, so the whole table leaves the session
    // without a single row.
    EXPECT_EQ(count("SELECT count(*) FROM sync_journal WHERE session_id = ?1", s), 0);
}

TEST_F(RecordEdit, DeletingCarriesTheWaitingEditsAndTheTrashRules) {
    test_support::sign_in(conn(), kScope);
    const auto s = session(SessionRow().cloud("cloud-s"));
    ASSERT_TRUE(conn().execute("INSERT INTO sync_records (base_url, account_user_id, record_type, record_id, "
                               "record_revision) VALUES (?1, ?2, 'session', 'cloud-s', 4)",
                               kScope.base_url, kScope.account_user_id));
    // acked-2 is inserted before acked-1, yet the deletion is expected to list acked-1 first, so
    // the list does not simply follow insertion order. The row named passed receives a passed_at
    // below, and that keeps it out of the list.
    ASSERT_TRUE(conn().execute("INSERT INTO sync_acked_edits (edit_id, base_url, account_user_id, session_cloud_id, "
                               "record_revision, acked_at) VALUES ('acked-2', ?1, ?2, 'cloud-s', 3, "
                               "'2024-01-02T00:00:00.000Z'), ('acked-1', ?1, ?2, 'cloud-s', 2, "
                               "'2024-01-01T00:00:00.000Z'), ('passed', ?1, ?2, 'cloud-s', 1, "
                               "'2024-01-01T00:00:00.000Z')",
                               kScope.base_url, kScope.account_user_id));
    ASSERT_TRUE(conn().execute("UPDATE sync_acked_edits SET passed_at = '2024-01-03T00:00:00.000Z' WHERE edit_id = 'passed'"));
    auto first = record_edit(conn(), s, "class", "kz", at(1000));
    auto second = record_edit(conn(), s, "weather", "wet", at(2000));
    ASSERT_TRUE(first && second);

    // Restoring needs a session that is in the trash. For a live one the answer is the same as for
    // a session that does not exist.
    EXPECT_EQ(record_edit(conn(), s, "deleted", false, at(2500)).error().text(), "session not found");
    auto deleted = record_edit(conn(), s, "deleted", true, at(3000));
    ASSERT_TRUE(deleted) << deleted.error().text();
    // The deletion names the session's own edits known so far: first the two still waiting in the
    // journal, in the order they were made, then the acknowledged ones. The revision 4 comes from
    // sync_records, not from the revisions 1 to 3 of the acknowledged rows.
    EXPECT_EQ(journal_column("delete_base", *deleted),
              R"({"own_edit_ids":[")" + *first + R"(",")" + *second + R"(","acked-1","acked-2"],"record_revision":4})");
    EXPECT_EQ(journal_column("value", *deleted), "true");
    // No measurement is stored, so the deletion time is the edit's own wall time.
    EXPECT_EQ(value("SELECT deleted_at FROM sessions WHERE id = ?1", s), "1970-01-01T00:00:03.000Z");

    // Once trashed, the session answers to nothing but a restore: a second deletion and a label
    // edit both fail, and the restore after them still succeeds.
    EXPECT_EQ(record_edit(conn(), s, "deleted", true, at(4000)).error().text(), "session not found");
    EXPECT_EQ(record_edit(conn(), s, "label", "x", at(4000)).error().text(), "session not found");
    auto restored = record_edit(conn(), s, "deleted", false, at(5000));
    ASSERT_TRUE(restored) << restored.error().text();
    EXPECT_EQ(journal_column("value", *restored), "false");
    EXPECT_EQ(value("SELECT coalesce(deleted_at, 'live') FROM sessions WHERE id = ?1", s), "live");
}

TEST_F(RecordEdit, TheDeletionTimeIsOnTheCloudsClockOfTheSameBoot) {
    const auto s = session();
    // The measurement ties cloud time 1,000,000 ms to monotonic 5,000 ms. The edit at monotonic
    // 7,000 is 2,000 ms later, which gives 1,002,000 ms, or 00:16:42. The edit's own wall time of
    // 50 ms plays no part, since both readings belong to boot-1.
    ASSERT_TRUE(store_measurement(conn(), journal::Measurement{1'000'000, 990'000, 5'000, "boot-1"}));
    ASSERT_TRUE(record_edit(conn(), s, "deleted", true, at(50, 7'000)));
    EXPECT_EQ(value("SELECT deleted_at FROM sessions WHERE id = ?1", s), "1970-01-01T00:16:42.000Z");
}

TEST_F(RecordEdit, RestoringASessionThatNeverReachedTheCloudLeavesNoTrace) {
    const auto s = session();
    auto deleted = record_edit(conn(), s, "deleted", true, at(1000));
    ASSERT_TRUE(deleted);
    // The deletion has to leave a stamp first, otherwise the zero after the restore would prove
    // nothing.
    EXPECT_EQ(count("SELECT count(*) FROM sync_local_stamps WHERE record_key = ?1", s), 1);
    auto restored = record_edit(conn(), s, "deleted", false, at(2000));
    ASSERT_TRUE(restored) << restored.error().text();
    EXPECT_EQ(count("SELECT count(*) FROM sync_journal WHERE session_id = ?1", s), 0);
    EXPECT_EQ(count("SELECT count(*) FROM sync_local_stamps WHERE record_key = ?1", s), 0);
    EXPECT_EQ(count("SELECT count(*) FROM sync_history WHERE session_id = ?1 AND edit_id = ?1", *restored), 0);
    // The last edit id still moves on to the restore although its journal row is gone. Later ids
    // are built from this setting, so they keep growing past an edit that left no row.
    EXPECT_EQ(value("SELECT value FROM settings WHERE key = ?1", journal::kLastEditIdKey), *restored);
    EXPECT_EQ(value("SELECT coalesce(deleted_at, 'live') FROM sessions WHERE id = ?1", s), "live");
}

TEST_F(RecordEdit, RestoringOverALiveTwinIsRefused) {
    // Two sessions may share a file hash while one of them is in the trash. Restoring the trashed
    // one would make both live, so the edit fails and its error names the live session.
    const auto trashed = session(SessionRow().hash("same-file").trashed("2024-01-01T00:00:00.000Z"));
    const auto live = session(SessionRow().hash("same-file"));
    auto restored = record_edit(conn(), trashed, "deleted", false, at(1000));
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error().kind, journal::JournalError::Kind::LiveTwin);
    EXPECT_EQ(restored.error().text(), "the same file is live as session " + live);
    // This is the only edit in the test, so a stored last id could only come from the refused
    // restore.
    EXPECT_EQ(count("SELECT count(*) FROM settings WHERE key = ?1", journal::kLastEditIdKey), 0);
}

TEST_F(RecordEdit, IdsAndEvidenceOnlyGrow) {
    const auto s = session();
    // When the new reading is not later than the last one, both clocks continue from the last
    // evidence plus one. The second edit turns 10,000 and 100 into 10,001 and 101; the third,
    // given 9,500 and 50, becomes 10,002 and 102.
    auto a = record_edit(conn(), s, "label", "a", at(10'000, 100));
    auto b = record_edit(conn(), s, "label", "b", at(10'000, 100));  // the same millisecond
    auto c = record_edit(conn(), s, "label", "c", at(9'500, 50));    // 500 ms back
    ASSERT_TRUE(a && b && c);
    EXPECT_LT(*a, *b);
    EXPECT_LT(*b, *c);
    EXPECT_EQ(journal_column("evidence", *b), R"({"wall_ms":10001,"monotonic_ms":101,"boot_id":"boot-1","measurement":null})");
    EXPECT_EQ(journal_column("evidence", *c), R"({"wall_ms":10002,"monotonic_ms":102,"boot_id":"boot-1","measurement":null})");
    EXPECT_EQ(journal_column("created_at", *c), "1970-01-01T00:00:10.002Z");
    // The id carries the evidence's wall time.
    EXPECT_EQ(c->substr(0, 13), "00000000-2712");
}

TEST_F(RecordEdit, AClockSetBackFarStillGivesLaterEvidenceAndIds) {
    const auto s = session();
    auto before = record_edit(conn(), s, "label", "a", at(1'714'557'600'000, 8'000'000));
    // The wall clock jumps back an hour while the monotonic clock of the same boot goes on.
    auto after = record_edit(conn(), s, "label", "b", at(1'714'554'000'000, 8'000'010));
    ASSERT_TRUE(before && after);
    // The second wall time is 3,600,000 ms lower, so an id made from it alone would sort first. It
    // has to count on from the previous id instead, and here the id and the evidence no longer
    // carry the same wall time.
    EXPECT_LT(*before, *after);
    const auto evidence = journal::parse_evidence(journal_column("evidence", *after));
    ASSERT_TRUE(evidence);
    EXPECT_EQ(evidence->wall_ms, 1'714'554'000'000);  // more than a second back: kept as it is
    EXPECT_EQ(evidence->monotonic_ms, 8'000'010);
    // Against a measurement of this boot, the later edit is later on the cloud's clock.
    const journal::Measurement m{1'714'557'000'000, 1'714'557'000'000, 7'400'000, "boot-1"};
    auto first_evidence = journal::parse_evidence(journal_column("evidence", *before));
    ASSERT_TRUE(first_evidence);
    first_evidence->measurement = m;
    auto second_evidence = *evidence;
    second_evidence.measurement = m;
    // The measurement stands at monotonic 7,400,000. The first edit is 600,000 ms after it and the
    // second 600,010 ms, so on the cloud's clock they lie 10 ms apart in the right order, whatever
    // the wall clock did in between.
    EXPECT_LT(cloud_time_ms(*first_evidence), cloud_time_ms(second_evidence));
}

TEST_F(RecordEdit, AnUnreadableLastEvidenceCountsAsNone) {
    const auto s = session();
    // Damaged settings must not block editing. The new edit goes through with its evidence as
    // given: the wall time stays 5,000, and an absent monotonic reading is journaled as null
    // rather than filled in.
    ASSERT_TRUE(write_setting(conn(), journal::kLastEditEvidenceKey, "{broken"));
    ASSERT_TRUE(write_setting(conn(), journal::kLastEditIdKey, "not an id"));
    auto id = record_edit(conn(), s, "label", "a", at(5'000, std::nullopt));
    ASSERT_TRUE(id);
    EXPECT_EQ(journal_column("evidence", *id), R"({"wall_ms":5000,"monotonic_ms":null,"boot_id":"boot-1","measurement":null})");
}

TEST_F(RecordEdit, ATrackEditTravelsWithTheCloudsTrackName) {
    test_support::sign_in(conn(), kScope);
    test_support::insert_track(conn(), "track-1", "Local Name");
    const auto with_image = session(SessionRow().cloud("cloud-a"));
    const auto without_image = session(SessionRow().cloud("cloud-b"));
    // The image names a different track on purpose. Only its track_name is taken into the
    // journaled value; the track_id remains the one the edit chose.
    ASSERT_TRUE(store_server_image(conn(), kScope, "session", "cloud-a", "cloud-a", "track",
                                   json{{"track_id", "track-0"}, {"track_name", "Cloud Name"}}, nullptr, 3));
    const json edit{{"track_id", "track-1"}, {"track_name", "Local Name"}};
    auto a = record_edit(conn(), with_image, "track", edit, at(1000));
    auto b = record_edit(conn(), without_image, "track", edit, at(2000));
    ASSERT_TRUE(a && b) << (a ? b.error().text() : a.error().text());
    // Without an image the cloud's name is unknown, so the journal says null instead of passing on
    // the local name. The sessions row keeps Local Name either way.
    EXPECT_EQ(journal_column("value", *a), R"({"track_id":"track-1","track_name":"Cloud Name"})");
    EXPECT_EQ(journal_column("value", *b), R"({"track_id":"track-1","track_name":null})");
    EXPECT_EQ(journal_column("base", *a),
              R"({"record_revision":3,"scope":{"account_user_id":"user-1","base_url":"https://cloud.example/api/v1"},"stamp":null})");
    EXPECT_EQ(journal_column("base", *b), "NULL");
    EXPECT_EQ(value("SELECT track_id || ' ' || track_name || ' ' || track_confidence FROM sessions WHERE id = ?1", with_image),
              "track-1 Local Name manual");
}

TEST_F(RecordEdit, SignedOutEditsStayUnboundAndTakeTheirBaseFromTheHoldingScope) {
    test_support::sign_in(conn(), kScope);
    test_support::sign_in(conn(), std::nullopt);  // kScope stays the last scope
    const auto held = session(SessionRow().cloud("cloud-held"));
    const auto other = session(SessionRow().cloud("cloud-other"));
    // This image carries a stamp object and belongs to kOther, so the base of the first edit shows
    // both that the stamp is copied and that the holding scope wins over the last one.
    ASSERT_TRUE(store_server_image(conn(), kOther, "session", "cloud-held", "cloud-held", "class", "ok",
                                   json{{"edit_id", "x"}}, 7));
    ASSERT_TRUE(store_server_image(conn(), kScope, "session", "cloud-other", "cloud-other", "class", "ok", nullptr, 2));

    auto a = record_edit(conn(), held, "class", "kz", at(1000));
    auto b = record_edit(conn(), other, "class", "kz", at(2000));
    ASSERT_TRUE(a && b);
    // With nobody signed in, the row itself names no account, although its base does record a
    // scope. The two are separate: the base says which cloud state the edit was made against.
    EXPECT_EQ(journal_column("base_url", *a), "NULL");
    EXPECT_EQ(journal_column("account_user_id", *a), "NULL");
    EXPECT_EQ(journal_column("base", *a),
              R"({"record_revision":7,"scope":{"account_user_id":"user-2","base_url":"https://other.example/api/v1"},"stamp":{"edit_id":"x"}})");
    // No scope holds cloud-other's record but the last scope has its image: the last scope.
    EXPECT_EQ(journal_column("base", *b),
              R"({"record_revision":2,"scope":{"account_user_id":"user-1","base_url":"https://cloud.example/api/v1"},"stamp":null})");
    EXPECT_EQ(value("SELECT coalesce(base_url, 'NULL') FROM sync_history WHERE edit_id = ?1", *a), "NULL");

    // Binding later fills in the account of an edit made while signed out.
    ASSERT_TRUE(bind_scope(conn(), std::vector<std::string>{*a}, kScope));
    EXPECT_EQ(journal_column("base_url", *a), kScope.base_url);
}

TEST_F(RecordEdit, TheSameValueAgainWritesNoHistory) {
    const auto s = session();
    ASSERT_TRUE(record_edit(conn(), s, "weather", "dry", at(1000)));
    auto again = record_edit(conn(), s, "weather", "dry", at(2000));
    ASSERT_TRUE(again);
    // The repeat is still an edit with its own journal row, and the stamp moves to it. The history
    // stays at one row because no value was replaced the second time.
    EXPECT_EQ(count("SELECT count(*) FROM sync_journal WHERE session_id = ?1", s), 2);
    EXPECT_EQ(value("SELECT edit_id FROM sync_local_stamps WHERE record_key = ?1", s), *again);
    EXPECT_EQ(count("SELECT count(*) FROM sync_history WHERE session_id = ?1", s), 1);
}

TEST_F(RecordEdit, ASetUpEditJournalsTheCanonicalGroupValue) {
    const auto s = session();
    // The journaled value holds the whole group: 11.0 becomes the integer 11, the empty chain_type
    // becomes null, and rear_sprocket, which the edit left out, is added as null.
    auto id = record_edit(conn(), s, "setup_gearing", json{{"front_sprocket", 11.0}, {"chain_type", ""}}, at(1000));
    ASSERT_TRUE(id) << id.error().text();
    EXPECT_EQ(journal_column("value", *id), R"({"chain_type":null,"front_sprocket":11,"rear_sprocket":null})");
    EXPECT_EQ(value<std::int64_t>("SELECT front_sprocket FROM session_setups WHERE session_id = ?1", s), 11);
    auto heavy = record_edit(conn(), s, "setup_driver_weight", json{{"driver_weight_kg", 300}}, at(2000));
    ASSERT_FALSE(heavy);
    EXPECT_EQ(heavy.error().text(), "The weight must be between 10 and 250 kg.");
}

TEST_F(RecordEdit, ALapRoleEditCarriesTheLapsKeyAndItsCloudLap) {
    test_support::sign_in(conn(), kScope);
    const auto s = session(SessionRow().cloud("cloud-s"));
    // The laps start at 100.0 s and 161.0 s. The file_start_ms of 61,000 expected for lap 2 fits
    // the gap between those starts, not the raw 161.0 s.
    const auto lap1 = test_support::insert_lap(conn(), s, LapRow::number(1, 61'000).times(100.0, 161.0));
    const auto lap2 = test_support::insert_lap(conn(), s, LapRow::number(2, 60'500).times(161.0, 221.5));
    // The stored key equals the key of local lap 2 in all four numbers. That match lets the edit
    // find cloud-lap-2, and through it the image with revision 5 that becomes its base.
    ASSERT_TRUE(journal::laps::store_lap_key(conn(), kScope, "cloud-lap-2", "cloud-s", {2, 60'500, 61'000, 2}));
    ASSERT_TRUE(store_server_image(conn(), kScope, "lap", "cloud-lap-2", "cloud-s", "lap_role", "racing", nullptr, 5));

    auto id = record_lap_role(conn(), s, lap2, "in_lap", at(1000));
    ASSERT_TRUE(id) << id.error().text();
    EXPECT_EQ(journal_column("record_type", *id), "lap");
    EXPECT_EQ(journal_column("group_name", *id), "lap_role:" + lap2);
    EXPECT_EQ(journal_column("lap", *id), R"({"lap_number":2,"lap_time_ms":60500,"file_start_ms":61000,"lap_count":2})");
    EXPECT_EQ(journal_column("base", *id),
              R"({"record_revision":5,"scope":{"account_user_id":"user-1","base_url":"https://cloud.example/api/v1"},"stamp":null})");
    EXPECT_EQ(value("SELECT lap_type || ' ' || lap_type_source FROM laps WHERE id = ?1", lap2), "in_lap manual");
    // The journal row has record type lap, but its stamp is filed under the session and keyed by
    // the session id.
    EXPECT_EQ(count("SELECT count(*) FROM sync_local_stamps WHERE record_type = 'session' AND record_key = ?1", s), 1);

    auto unmatched = record_lap_role(conn(), s, lap1, "out_lap", at(2000));
    ASSERT_TRUE(unmatched);
    EXPECT_EQ(journal_column("base", *unmatched), "NULL");  // no cloud lap matches lap 1
    EXPECT_EQ(record_lap_role(conn(), s, lap1, "pit", at(3000)).error().text(), "Invalid lap_type: pit");
}

TEST_F(RecordEdit, AFailureAtAnyStatementLeavesNoTrace) {
    test_support::sign_in(conn(), kScope);
    test_support::insert_track(conn(), "track-1", "Track");
    const auto s = session(SessionRow().cloud("cloud-s"));
    const auto lap = test_support::insert_lap(conn(), s, LapRow::number(1).times(0.0, 60.0));
    ASSERT_TRUE(store_server_image(conn(), kScope, "session", "cloud-s", "cloud-s", "label", "old", nullptr, 2));
    // An earlier edit fills the last id and evidence, so the failing edits below run against
    // settings that already have values which must survive.
    ASSERT_TRUE(record_edit(conn(), s, "weather", "dry", at(500)));

    // The deletion has to come last, because a trashed session refuses the other groups.
    const std::vector<std::pair<std::string, json>> edits = {
        {"label", "Heat"},
        {"setup_tires", json{{"tire_make", "Vega"}}},
        {"track", json{{"track_id", "track-1"}}},
        {"lap_role:" + lap, "in_lap"},
        {"deleted", true},
    };
    std::int64_t wall = 1000;
    for (const auto& [group, value] : edits) {
        const auto before = test_support::journal_state(conn());
        // Each round lets one more statement through before the fault. With fail_at 0 the first
        // statement fails, with 1 the second, and so on until the edit runs fewer statements than
        // fail_at needs and succeeds.
        for (int fail_at = 0;; ++fail_at) {
            int seen = 0;
            conn().set_fault_hook([&](std::string_view) -> std::optional<std::string> {
                return seen++ == fail_at ? std::optional<std::string>("disk I/O error") : std::nullopt;
            });
            auto id = record_edit(conn(), s, group, value, at(wall += 10));
            // The hook is removed before anything else uses the connection. Otherwise the state
            // queries below would be counted or fail too, and the hook would outlive the local
            // counter it refers to.
            conn().set_fault_hook(nullptr);
            if (id) {
                EXPECT_GT(fail_at, 5) << group;  // every statement before success was tried
                break;
            }
            EXPECT_EQ(id.error().kind, journal::JournalError::Kind::Storage) << group << " at " << fail_at;
            EXPECT_EQ(id.error().text(), "sqlite: disk I/O error") << group << " at " << fail_at;
            EXPECT_FALSE(conn().in_transaction()) << group << " at " << fail_at;
            // A fatal assertion stops here at the first leftover, since later rounds compare with
            // the same snapshot and would only repeat the failure.
            ASSERT_EQ(test_support::journal_state(conn()), before) << group << " failing at statement " << fail_at;
        }
    }
}

TEST_F(RecordEdit, AnEditSurvivesAReopen) {
    const auto s = session();
    auto id = record_edit(conn(), s, "label", "Kept", at(1000));
    ASSERT_TRUE(id);
    temp.reopen();
    EXPECT_EQ(journal_column("value", *id), "\"Kept\"");
    EXPECT_EQ(value("SELECT label FROM sessions WHERE id = ?1", s), "Kept");
    // The same wall time as before the reopen forces the new id to count on from the stored one,
    // which shows that the last id is read from the database and not from memory.
    auto next = record_edit(conn(), s, "label", "Later", at(1000));
    ASSERT_TRUE(next);
    EXPECT_LT(*id, *next);
}

TEST_F(RecordEdit, RowsAreImmutableAndSequenceNumbersNeverReturn) {
    const auto s = session();
    auto a = record_edit(conn(), s, "label", "a", at(1000));
    auto b = record_edit(conn(), s, "label", "b", at(2000));
    ASSERT_TRUE(a && b);
    // The database itself rejects the change, so even direct SQL cannot rewrite a journaled value.
    // sent_evidence is the exception: it can be filled in once, and a second write fails even with
    // the same text.
    auto changed = conn().execute("UPDATE sync_journal SET value = '\"x\"' WHERE edit_id = ?1", *a);
    ASSERT_FALSE(changed);
    EXPECT_NE(changed.error().text().find("a journal edit is immutable"), std::string::npos);
    ASSERT_TRUE(conn().execute("UPDATE sync_journal SET sent_evidence = '{}' WHERE edit_id = ?1", *a));
    auto twice = conn().execute("UPDATE sync_journal SET sent_evidence = '{}' WHERE edit_id = ?1", *a);
    ASSERT_FALSE(twice);
    EXPECT_NE(twice.error().text().find("the sent evidence of a journal edit is written once"), std::string::npos);

    // The row deleted next has the highest number. A plain SQLite rowid would take the largest
    // remaining number plus one and hand it out again, so the comparison below fails if the table
    // ever loses its guarantee.
    const auto last_seq = value<std::int64_t>("SELECT seq FROM sync_journal WHERE edit_id = ?1", *b).value();
    ASSERT_TRUE(conn().execute("DELETE FROM sync_journal WHERE edit_id = ?1", *b));  // the cloud answered it
    auto c = record_edit(conn(), s, "label", "c", at(3000));
    ASSERT_TRUE(c);
    EXPECT_GT(value<std::int64_t>("SELECT seq FROM sync_journal WHERE edit_id = ?1", *c).value(), last_seq);
}

TEST(NextEditId, GrowsPastThePreviousId) {
    // The random source is a version 4 id. Its first 48 bits are replaced by the time and its
    // version digit by 7, while abc and everything from bdef on are kept.
    const Uuid random = *uuid::parse("ffffffff-ffff-4abc-bdef-0123456789ab");
    const auto fresh = journal::next_edit_id(std::nullopt, 0x0123456789AB, random);
    EXPECT_EQ(fresh.to_string(), "01234567-89ab-7abc-bdef-0123456789ab");
    // A negative time counts as zero instead of wrapping into a huge timestamp.
    EXPECT_EQ(journal::next_edit_id(std::nullopt, -5, random).to_string(), "00000000-0000-7abc-bdef-0123456789ab");

    struct Case {
        const char* name;
        const char* previous;
        std::int64_t wall_ms;
        const char* expected;
    };
    // The fresh id is used only if it is greater than the previous one; otherwise the previous id
    // plus one is. The carry steps over the fixed version and variant bits: rand_b full moves into
    // rand_a, 000 to 001, and with both full the time goes from 89ac to 89ad. An equal id also
    // counts on, ending in ac instead of ab. The version 4 id would sort last, yet it is passed
    // over.
    const Case cases[] = {
        {"an earlier previous id", "01234567-89aa-7fff-bfff-ffffffffffff", 0x0123456789AB,
         "01234567-89ab-7abc-bdef-0123456789ab"},
        {"a later previous id counts on", "01234567-89ac-7000-8000-000000000000", 0x0123456789AB,
         "01234567-89ac-7000-8000-000000000001"},
        {"rand_b overflows into rand_a", "01234567-89ac-7000-bfff-ffffffffffff", 0x0123456789AB,
         "01234567-89ac-7001-8000-000000000000"},
        {"all random bits overflow into the next millisecond", "01234567-89ac-7fff-bfff-ffffffffffff", 0,
         "01234567-89ad-7000-8000-000000000000"},
        {"the same id counts on", "01234567-89ab-7abc-bdef-0123456789ab", 0x0123456789AB,
         "01234567-89ab-7abc-bdef-0123456789ac"},
        {"a previous id of another version is ignored", "ffffffff-ffff-4fff-bfff-ffffffffffff", 0x0123456789AB,
         "01234567-89ab-7abc-bdef-0123456789ab"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(journal::next_edit_id(uuid::parse(c.previous), c.wall_ms, random).to_string(), c.expected) << c.name;
}

}  // namespace
}  // namespace velmora::library::edits
