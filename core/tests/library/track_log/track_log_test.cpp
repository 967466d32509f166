/*
 * Exercises the storage side of track log readings against a test database: creating, editing,
 * deleting, restoring, pulling, refusing, purging and erasing them. The database tests share a
 * fixture whose create() records a reading through the edit journal, after which a test changes
 * columns by SQL or plays the cloud's part through server images, tombstones and push answers.
 * Results are then read back through entry_answer, entry_row and the day lists, or straight from
 * the tables. Time is passed in as a value, so the expected stamps and day counts are exact. Calls
 * with a second account on the same server check that data stays within its scope.
 */
#include "library/track_log/track_log.hpp"

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "base/json_text.hpp"
#include "base/rfc3339.hpp"
#include "library/exchange/record_ack.hpp"
#include "library/exchange/record_tombstones.hpp"
#include "library/edits/log_records.hpp"
#include "library/journal/record_edits.hpp"
#include "library/edits/record_edit_worker.hpp"
#include "library/journal/server_images.hpp"
#include "library/store/settings.hpp"
#include "support/track_log_values.hpp"
#include "support/journal_builder.hpp"
#include "support/library_test.hpp"

namespace velmora::library::track_log {
namespace {

using nlohmann::json;
using journal::JournalError;
using journal::TimeEvidence;
using edits::log_records::LogChange;
using test_support::sql_value;

constexpr std::int64_t kNow = 1'714'564'800'000;  // 2024-05-01T12:00:00Z
const Scope kScope{"https://cloud.example/api/v1", "user-1"};
// Same server as kScope but another account, so a result that leaks between the two shows that the
// account was left out of a query or a key.
const Scope kOther{"https://cloud.example/api/v1", "user-2"};
constexpr const char* kReading = "5d1c3f7a-2b4e-4c9d-8e6f-0a1b2c3d4e5f";

// Fixes all the evidence except the wall time. Tests pass kNow plus a small offset, so successive
// edits get distinct, predictable times: at(kNow + 10) is written as 12:00:00.010Z.
TimeEvidence at(std::int64_t wall_ms) { return TimeEvidence{wall_ms, 5'000, std::string("boot-1"), std::nullopt}; }

// The time group comes first and the tag group second; null stands for a group the reading doesn't
// have. A test that wants a tag alone must therefore pass nullptr for the time.
json reading_value(json time = nullptr, json tag = nullptr) {
    return test_support::track_log_reading(std::move(time), std::move(tag));
}

// Throws when the check turns the value down, so a faulty test value ends the test with a message
// instead of dereferencing an empty result. The check runs at kNow whatever time the later edit
// carries.
velmora::track_log::CheckedCreate checked(json value = reading_value()) {
    auto c = velmora::track_log::check_create(value, kNow);
    if (!c) throw std::runtime_error("the test reading does not pass its check");
    return std::move(*c);
}

class TrackLogStore : public test_support::LibraryTest {
protected:
    // Stores the same device id that create() passes explicitly. Delete, restore and group edits
    // take no device argument, so the setting has to exist before a test makes its first edit.
    void SetUp() override { ASSERT_TRUE(write_setting(conn(), "device_id", "mac-1")); }

    // Returns the id of the journal edit, which tests compare with stamps later. It throws rather
    // than using ASSERT_TRUE, because GoogleTest's fatal assertions work only in functions that
    // return void.
    std::string create(std::string_view id = kReading, json value = reading_value(), const Scope& scope = kScope) {
        auto edit =
            edits::log_records::record_log_create(conn(), scope, id, checked(std::move(value)), "mac-1", at(kNow));
        if (!edit) throw std::runtime_error(edit.error().text());
        return *edit;
    }
    // Binds kReading as ?1 in whatever query it gets, so it suits only queries about that reading
    // or about a whole table. When no value comes back the result is -1, which can't be mistaken
    // for a real count of 0.
    std::int64_t count(std::string_view sql) { return sql_value<std::int64_t>(conn(), sql, kReading).value_or(-1); }
    // Reads the answer as of kNow, even after edits stamped a few milliseconds later. The result
    // has two layers, a failed read and a reading that was not found; both throw here, so callers
    // can index the JSON directly.
    json answer(std::string_view id = kReading) {
        auto a = entry_answer(conn(), kScope, id, kNow);
        if (!a || !*a) throw std::runtime_error("no answer");
        return **a;
    }
};

// One creation has to leave four matching traces: the reading's row, a journal edit without a
// base, a local stamp and the last edit id in the settings. The last two must hold the very id
// that create() returned.
TEST_F(TrackLogStore, CreationWritesTheRowTheJournalEditAndItsStamp) {
    const std::string edit_id = create();
    EXPECT_EQ(count("SELECT count(*) FROM track_log_entries WHERE id = ?1 AND cloud_id IS NULL AND "
                    "entered_device_id = 'mac-1' AND clock_source = 'phone' AND read_values = '[]' AND deleted = 0"),
              1);
    auto journal_value = sql_value<std::string>(
        conn(), "SELECT value FROM sync_journal WHERE record_id = ?1 AND group_name = 'create' AND base IS NULL", kReading);
    ASSERT_TRUE(journal_value);
    // The journal holds the checked value as compact text, so the comparison is on exact
    // characters and also covers key order and spacing.
    EXPECT_EQ(*journal_value, json_text::compact(checked().to_value()));
    EXPECT_EQ(sql_value<std::string>(conn(), "SELECT edit_id FROM sync_local_stamps WHERE record_key = ?1", kReading),
              edit_id);
    EXPECT_EQ(sql_value<std::string>(conn(), "SELECT value FROM settings WHERE key = ?1", "sync_last_edit_id"), edit_id);
}

TEST_F(TrackLogStore, AnswerOfAWaitingCreation) {
    const std::string edit_id = create();
    const json a = answer();
    const json stamp = {{"edit_device", "mac-1"}, {"edit_id", edit_id}, {"edit_time", "2024-05-01T12:00:00.000Z"}};
    // The single creation edit stamps the groups the reading came with. Groups without a value,
    // and the delete state that nobody has changed yet, keep a null stamp.
    for (const char* group : {"facts", "values", "confirm"}) EXPECT_EQ(a["groups"][group]["stamp"], stamp) << group;
    for (const char* group : {"time", "tag", "pair", "place", "deleted"})
        EXPECT_TRUE(a["groups"][group]["stamp"].is_null()) << group;
    EXPECT_EQ(a["id"], kReading);
    // The revision is 0 while no server image is stored for the reading;
    // ServerStampsKeepOnlyTheirThreeKeys shows it following the images.
    EXPECT_EQ(a["record_revision"], 0);
    EXPECT_EQ(a["reading_time"], "2024-05-01T11:00:00.000Z");
    EXPECT_TRUE(a["refused"].is_null());
    EXPECT_TRUE(a["days_left"].is_null());
    EXPECT_EQ(a["groups"]["deleted"]["value"], false);
    EXPECT_EQ(a["groups"]["facts"]["value"]["entered_device_id"], "mac-1");

    // Removes the first reading so that the same id can be created afresh, this time with a time
    // and a tag. Those two groups then have stamps, and the person's 09:30 replaces 11:00 as the
    // reading time.
    ASSERT_TRUE(erase_entry_records(conn(), kScope, kReading));
    create(kReading, reading_value({{"person_time", "2024-05-01T09:30:00Z"}}, {{"note_for", "next_session"}}));
    const json b = answer();
    EXPECT_FALSE(b["groups"]["time"]["stamp"].is_null());
    EXPECT_FALSE(b["groups"]["tag"]["stamp"].is_null());
    EXPECT_EQ(b["reading_time"], "2024-05-01T09:30:00.000Z");
}

TEST_F(TrackLogStore, ACreationThatFailsAtTheJournalEditLeavesNothing) {
    // Text returned by the hook makes the statement fail with that message; nullopt lets it run.
    // Only the journal insert is hit, so the other writes of the creation get their chance and
    // must still leave nothing behind.
    conn().set_fault_hook([](std::string_view sql) -> std::optional<std::string> {
        if (sql.starts_with("INSERT INTO sync_journal")) return "disk full";
        return std::nullopt;
    });
    auto edit = edits::log_records::record_log_create(conn(), kScope, kReading, checked(), "mac-1", at(kNow));
    // Takes the hook off before the checks, so the queries below run on an ordinary connection.
    conn().set_fault_hook(nullptr);
    ASSERT_FALSE(edit.has_value());
    EXPECT_TRUE(edit.error().is_storage());
    // The ?1 = ?1 is true for every row. It gives the parameter that count() binds a place in a
    // query over the whole table.
    EXPECT_EQ(count("SELECT count(*) FROM track_log_entries WHERE ?1 = ?1"), 0);
    // The last edit id must be missing as well. Had it survived the failed creation, the settings
    // would name an edit that is not in the journal.
    EXPECT_EQ(sql_value<std::string>(conn(), "SELECT value FROM settings WHERE key = ?1", "sync_last_edit_id"),
              std::nullopt);
}

// Walks through the delete state in order: restoring a reading that isn't deleted changes nothing,
// the first delete is journaled, a second delete changes nothing, and the restore after it is
// journaled.
TEST_F(TrackLogStore, DeleteAndRestoreJournalOnlyChanges) {
    create();
    const char* kDeletes = "SELECT count(*) FROM sync_journal WHERE record_id = ?1 AND group_name = 'deleted'";
    auto restored = edits::log_records::record_log_restore(conn(), kScope, kReading, at(kNow + 1));
    ASSERT_TRUE(restored);
    EXPECT_EQ(*restored, LogChange::Unchanged);
    auto deleted = edits::log_records::record_log_delete(conn(), kScope, kReading, at(kNow + 2));
    ASSERT_TRUE(deleted);
    EXPECT_EQ(*deleted, LogChange::Journaled);
    auto again = edits::log_records::record_log_delete(conn(), kScope, kReading, at(kNow + 3));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, LogChange::Unchanged);
    EXPECT_EQ(count(kDeletes), 1);

    const json a = answer();
    EXPECT_EQ(a["groups"]["deleted"]["value"], true);
    // The answer is taken at kNow, 2 ms before the delete's own time, so the full 30 days remain.
    EXPECT_EQ(a["days_left"], 30);
    EXPECT_EQ(a["groups"]["deleted"]["stamp"]["edit_id"],
              sql_value<std::string>(conn(), "SELECT edit_id FROM sync_journal WHERE record_id = ?1 AND group_name = "
                                             "'deleted'", kReading).value());

    restored = edits::log_records::record_log_restore(conn(), kScope, kReading, at(kNow + 4));
    ASSERT_TRUE(restored);
    EXPECT_EQ(*restored, LogChange::Journaled);
    // The restore adds a second edit to the 'deleted' group instead of replacing or removing the
    // waiting delete, so the count goes from 1 to 2.
    EXPECT_EQ(count(kDeletes), 2);
    EXPECT_EQ(answer()["groups"]["deleted"]["value"], false);
}

// Once the cloud has refused a reading, deleting and restoring it no longer go through the
// journal. The state lives in local_deleted_at: the delete writes its time there, kNow + 10 ms,
// and the restore sets the column back to NULL.
TEST_F(TrackLogStore, AReadingTheCloudRefusedIsDeletedOnThisComputerOnly) {
    create();
    ASSERT_TRUE(conn().execute("UPDATE track_log_entries SET refused = 'no' WHERE id = ?1", kReading));
    auto deleted = edits::log_records::record_log_delete(conn(), kScope, kReading, at(kNow + 10));
    ASSERT_TRUE(deleted);
    EXPECT_EQ(*deleted, LogChange::LocalOnly);
    EXPECT_EQ(count("SELECT count(*) FROM sync_journal WHERE record_id = ?1 AND group_name = 'deleted'"), 0);
    EXPECT_EQ(sql_value<std::string>(conn(), "SELECT local_deleted_at FROM track_log_entries WHERE id = ?1", kReading),
              "2024-05-01T12:00:00.010Z");
    auto restored = edits::log_records::record_log_restore(conn(), kScope, kReading, at(kNow + 20));
    ASSERT_TRUE(restored);
    EXPECT_EQ(*restored, LogChange::LocalOnly);
    EXPECT_EQ(count("SELECT count(*) FROM track_log_entries WHERE id = ?1 AND local_deleted_at IS NULL"), 1);
}

TEST_F(TrackLogStore, AnUnknownReadingIsNotFoundAndLeavesNoTrace) {
    // The journal rows are captured first and compared as a whole, so an edit written before the
    // lookup fails would show up even though the call reports an error.
    const auto before = test_support::table_rows(conn(), "sync_journal");
    auto deleted = edits::log_records::record_log_delete(conn(), kScope, kReading, at(kNow));
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error().kind, JournalError::Kind::SessionNotFound);
    auto restored = edits::log_records::record_log_restore(conn(), kScope, kReading, at(kNow));
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error().kind, JournalError::Kind::SessionNotFound);
    EXPECT_EQ(test_support::table_rows(conn(), "sync_journal"), before);
}

// Editing one group gives that group a new stamp, while facts keeps the stamp of the creation. The
// edit also leaves one 'local_edit' row in the history.
TEST_F(TrackLogStore, AnEditOfValuesMovesOnlyItsStampAndClearsTheEditRefusal) {
    const std::string create_id = create();
    ASSERT_TRUE(conn().execute(
        "UPDATE track_log_entries SET edit_refused = 'no', edit_refused_code = 'server_refused' WHERE id = ?1",
        kReading));
    json values = checked().values;
    values[0]["value"] = 0.8;
    auto edit =
        edits::records::record_record_edit(conn(), kScope, "track_log_entry", kReading, "values", values, at(kNow + 5));
    ASSERT_TRUE(edit) << edit.error().text();
    const json a = answer();
    EXPECT_EQ(a["groups"]["values"]["stamp"]["edit_id"], *edit);
    EXPECT_EQ(a["groups"]["facts"]["stamp"]["edit_id"], create_id);
    EXPECT_EQ(a["groups"]["values"]["value"][0]["value"], 0.8);
    EXPECT_TRUE(a["refused"].is_null());
    EXPECT_EQ(count("SELECT count(*) FROM sync_history WHERE record_id = ?1 AND reason = 'local_edit'"), 1);
    EXPECT_EQ(group_stamp(conn(), kScope, kReading, "values").value()["edit_id"], *edit);
    // A reading that doesn't exist gives a null stamp, not an error, so a caller must test for
    // null before reading any of its keys.
    EXPECT_TRUE(group_stamp(conn(), kScope, "no-such-reading", "values").value().is_null());

    // A group name that isn't known is turned down with a message naming the group. The message is
    // compared word for word, so a change of wording has to be made here too.
    auto unknown =
        edits::records::record_record_edit(conn(), kScope, "track_log_entry", kReading, "colour", 1, at(kNow + 6));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().text(), "The group colour does not sync from this computer yet.");
}

TEST_F(TrackLogStore, ServerStampsKeepOnlyTheirThreeKeys) {
    create();
    // With the journal emptied and a cloud id set, nothing waits on this computer, and the stamps
    // have to come from the server images stored below.
    ASSERT_TRUE(conn().execute("DELETE FROM sync_journal"));
    ASSERT_TRUE(conn().execute("UPDATE track_log_entries SET cloud_id = 'cloud-1' WHERE id = ?1", kReading));
    // The extra key x must not reach the answer. The tag image below carries plain text as its
    // stamp, which must come out as null, just like the stamp of facts, a group that has no image.
    ASSERT_TRUE(journal::store_server_image(conn(), kScope, "track_log_entry", "cloud-1", std::nullopt, "values",
                                            json::array(),
                                            {{"edit_id", "e"}, {"edit_device", "web"}, {"edit_time", "t"}, {"x", 1}}, 4));
    ASSERT_TRUE(journal::store_server_image(conn(), kScope, "track_log_entry", "cloud-1", std::nullopt, "tag", nullptr,
                                            "a text", 4));
    // The lookup accepts the cloud id, yet the answer carries the reading's local id. Callers that
    // hold a cloud id can use either with this function.
    const json a = answer("cloud-1");
    EXPECT_EQ(a["id"], kReading);
    EXPECT_EQ(a["record_revision"], 4);
    EXPECT_EQ(a["groups"]["values"]["stamp"], json({{"edit_id", "e"}, {"edit_device", "web"}, {"edit_time", "t"}}));
    EXPECT_TRUE(a["groups"]["tag"]["stamp"].is_null());
    EXPECT_TRUE(a["groups"]["facts"]["stamp"].is_null());
}

TEST_F(TrackLogStore, RowsReadBackAsGroups) {
    create();
    // Sets up four oddities in one row: placed by a person without a session, not confirmed,
    // read_values that is not JSON, and a local delete time while the deleted column is still 0.
    ASSERT_TRUE(conn().execute(
        "UPDATE track_log_entries SET placed_by = 'person', confirmed_at = NULL, read_values = 'not json', "
        "local_deleted_at = '2024-05-01T12:00:00.000Z' WHERE id = ?1",
        kReading));
    auto groups = entry_row(conn(), kScope, kReading);
    ASSERT_TRUE(groups && *groups);
    EXPECT_EQ((**groups)["place"], json({{"person_session_id", nullptr}, {"placed_by", "person"}}));
    EXPECT_TRUE((**groups)["confirm"].is_null());
    // Unreadable text in one column becomes null for that fact; the rest of the row is still
    // returned.
    EXPECT_TRUE((**groups)["facts"]["read_values"].is_null());
    // A local delete time is enough for the reading to count as deleted, whatever the deleted
    // column says.
    EXPECT_EQ((**groups)["deleted"], true);
    // A deleted reading still counts towards its day.
    EXPECT_EQ(day_count(conn(), kScope, "2024-05-01"), 1);
    EXPECT_EQ(day_count(conn(), kScope, "2024-05-02"), 0);
    EXPECT_EQ(day_count(conn(), kOther, "2024-05-01"), 0);
}

TEST(TrackLogFacts, CompleteFacts) {
    // Sits on the edges that are allowed: the first accepted day, an offset of -720 minutes, and
    // an entered_at of "x", which passes because the field has to be text but not a readable time.
    const json good = {{"day", "2020-01-01"}, {"utc_offset_minutes", -720}, {"way_in", "photo"},
                       {"entered_at", "x"},   {"entered_device_id", "d"},  {"entered_by_name", "n"},
                       {"entered_by_role", "other"}};
    EXPECT_TRUE(facts_complete(good));
    const std::pair<const char*, json> bad[] = {{"day", "2019-12-31"}, {"day", "2024-2-01"},
                                                {"utc_offset_minutes", 60.5}, {"way_in", "device"},
                                                {"entered_by_role", "coach"}, {"entered_at", 1}};
    // Each round spoils one field of a fresh copy, so a failure points to that field alone. The
    // spoiled values cover the day before the first one, a month of one digit, a fractional
    // offset, unlisted words and a number in place of text.
    for (const auto& [key, value] : bad) {
        json f = good;
        f[key] = value;
        EXPECT_FALSE(facts_complete(f)) << key << " " << value.dump();
    }
}

TEST_F(TrackLogStore, APulledReadingIsStoredFromItsFactsImage) {
    // Without a facts image there is nothing to build a row from. The call still succeeds and
    // stores nothing, so a pull may meet the other groups first.
    ASSERT_TRUE(store_pulled_entry(conn(), kScope, "cloud-9"));
    EXPECT_EQ(count("SELECT count(*) FROM track_log_entries WHERE ?1 = ?1"), 0);
    const json facts = {{"day", "2024-05-01"}, {"utc_offset_minutes", 0}, {"way_in", "typed"},
                        {"entered_at", "2024-05-01T10:00:00.000Z"}, {"entered_device_id", "phone-1"},
                        {"entered_by_name", "Ana"}, {"entered_by_role", "driver"}};
    ASSERT_TRUE(journal::store_server_image(conn(), kScope, "track_log_entry", "cloud-9", std::nullopt, "facts", facts,
                                            nullptr, 1));
    ASSERT_TRUE(store_pulled_entry(conn(), kScope, "cloud-9"));
    // The facts carry neither a clock source nor read values, so 'phone' and '[]' are filled in.
    // The row takes the cloud id as its own id too. Joining with || gives NULL if any part is
    // NULL, so the match also proves that all three are set.
    EXPECT_EQ(sql_value<std::string>(conn(),
                                     "SELECT clock_source || '|' || read_values || '|' || cloud_id FROM "
                                     "track_log_entries WHERE id = ?1",
                                     "cloud-9"),
              "phone|[]|cloud-9");
}

TEST_F(TrackLogStore, PersonAndRouteOutcomes) {
    EXPECT_EQ(person(conn(), kScope).value(), std::nullopt);
    ASSERT_TRUE(set_person(conn(), kScope, "Ana", "driver"));
    // The second call for the same scope replaces Ana with Bea; Cai, set for the other account,
    // must not affect it.
    ASSERT_TRUE(set_person(conn(), kScope, "Bea", "mechanic"));
    ASSERT_TRUE(set_person(conn(), kOther, "Cai", "other"));
    EXPECT_EQ(person(conn(), kScope).value(), (Person{"Bea", "mechanic"}));
    // The settings key is spelled out with its server and account. Changing how it is built would
    // leave people already stored under the old key unread.
    EXPECT_EQ(sql_value<std::string>(conn(), "SELECT value FROM settings WHERE key = ?1",
                                     "track_log_person https://cloud.example/api/v1 user-1"),
              R"({"name":"Bea","role":"mechanic"})");
    // A missing role, a name that is not text and text that is not JSON all read as nobody set,
    // not as an error.
    for (const char* stored : {R"({"name":"Ana"})", R"({"name":1,"role":"driver"})", "not json"}) {
        ASSERT_TRUE(write_setting(conn(), "track_log_person https://cloud.example/api/v1 user-1", stored));
        EXPECT_EQ(person(conn(), kScope).value(), std::nullopt) << stored;
    }

    const RouteOutcome first{kScope.base_url, kScope.account_user_id, kReading, std::string(64, 'a'), 422,
                             std::string("day_full"), std::string("A day holds at most 2000 readings.")};
    RouteOutcome second = first;
    second.status = 200;
    ASSERT_TRUE(store_route_outcome(conn(), "edit-1", first));
    // The first outcome stored for an edit id stands. Storing the second, with status 200,
    // succeeds but changes nothing, and the read below still returns 422.
    ASSERT_TRUE(store_route_outcome(conn(), "edit-1", second));
    EXPECT_EQ(route_outcome(conn(), "edit-1").value(), first);
    EXPECT_EQ(route_outcome(conn(), "edit-2").value(), std::nullopt);
}

TEST_F(TrackLogStore, TombstonesEraseReadingsAndNoteLateChanges) {
    // No reading has this id, so the outcome is the default one, the first time and again on
    // repetition. The tombstone is remembered all the same, for this account alone.
    const exchange::FeedRecordTombstone unknown{"track_log_entry", "cloud-x", "2024-05-01T00:00:00Z",
                                                "2024-05-31T00:00:00Z"};
    EXPECT_EQ(exchange::records::apply_record_tombstone(conn(), kScope, unknown).value(),
              exchange::records::TombstoneOutcome{});
    EXPECT_EQ(exchange::records::apply_record_tombstone(conn(), kScope, unknown).value(),
              exchange::records::TombstoneOutcome{});
    EXPECT_TRUE(has_tombstone(conn(), kScope, "cloud-x").value());
    EXPECT_FALSE(has_tombstone(conn(), kOther, "cloud-x").value());
    // A tombstone for another kind of record gives the default outcome too, although its id has
    // the form of a reading's.
    EXPECT_EQ(exchange::records::apply_record_tombstone(conn(), kScope,
                                                        exchange::FeedRecordTombstone{"driver", kReading, "a", "b"})
                  .value(),
              exchange::records::TombstoneOutcome{});

    // Only the creation and a delete wait: nothing of this computer's work is lost.
    create();
    ASSERT_TRUE(edits::log_records::record_log_delete(conn(), kScope, kReading, at(kNow + 1)));
    auto quiet = exchange::records::apply_record_tombstone(
        conn(), kScope, exchange::FeedRecordTombstone{"track_log_entry", kReading, "a", "b"});
    ASSERT_TRUE(quiet);
    EXPECT_EQ(*quiet, (exchange::records::TombstoneOutcome{std::nullopt, true}));
    EXPECT_EQ(count("SELECT count(*) FROM track_log_entries WHERE id = ?1"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM sync_journal WHERE record_id = ?1"), 0);

    // A waiting edit of values is lost: the day gets a late change, counted once.
    const std::string second = "6d1c3f7a-2b4e-4c9d-8e6f-0a1b2c3d4e5f";
    create(second);
    // Gives the reading a cloud id so that the tombstone below has to find it by that id, while
    // the waiting edit was made under the local one.
    ASSERT_TRUE(conn().execute("UPDATE track_log_entries SET cloud_id = 'cloud-2' WHERE id = ?1", second));
    ASSERT_TRUE(edits::records::record_record_edit(conn(), kScope, "track_log_entry", second, "values",
                                                   checked().values, at(kNow + 2)));
    auto noted = exchange::records::apply_record_tombstone(
        conn(), kScope, exchange::FeedRecordTombstone{"track_log_entry", "cloud-2", "a", "b"});
    ASSERT_TRUE(noted);
    EXPECT_EQ(*noted, (exchange::records::TombstoneOutcome{std::string("2024-05-01"), true}));
    EXPECT_EQ(late_change_readings(conn(), kScope, "2024-05-01").value(), 1);
    // Dismissing must match both the day and the account: neither of these two calls may lower the
    // count, and the third, with both right, brings it to 0.
    ASSERT_TRUE(dismiss_late_changes(conn(), kScope, "2024-05-02"));
    ASSERT_TRUE(dismiss_late_changes(conn(), kOther, "2024-05-01"));
    EXPECT_EQ(late_change_readings(conn(), kScope, "2024-05-01").value(), 1);
    ASSERT_TRUE(dismiss_late_changes(conn(), kScope, "2024-05-01"));
    EXPECT_EQ(late_change_readings(conn(), kScope, "2024-05-01").value(), 0);
}

// One refusal code and whether it calls for a late change. An empty code stands for a refusal that
// came without one.
struct LateCase {
    const char* name;
    std::optional<std::string> code;
    bool due;
};

// Builds on the plain library fixture, not on TrackLogStore, since no reading is created: the
// state is filled in by hand and handed to the function.
class LateChangeByRefusal : public test_support::LibraryTest, public ::testing::WithParamInterface<LateCase> {};

// With nothing waiting for this reading, the refusal in the state decides. The codes edit_lost and
// value_removed raise no late change; another code, or none at all, does.
TEST_P(LateChangeByRefusal, DependsOnTheCode) {
    EntryState state;
    state.edit_refused = "refused";
    state.edit_refused_code = GetParam().code;
    EXPECT_EQ(late_change_due(conn(), kScope, kReading, state).value(), GetParam().due);
}

INSTANTIATE_TEST_SUITE_P(Cases, LateChangeByRefusal,
                         ::testing::Values(LateCase{"edit_lost", "edit_lost", false},
                                           LateCase{"value_removed", "value_removed", false},
                                           LateCase{"other_code", "server_refused", true},
                                           LateCase{"no_code", std::nullopt, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TrackLogStore, ErasureRemovesEveryKeyOfTheReading) {
    create();
    ASSERT_TRUE(conn().execute("UPDATE track_log_entries SET cloud_id = 'cloud-1' WHERE id = ?1", kReading));
    // After a pull, records can be kept under the cloud id as well as the local one. Storing an
    // image, a history row and a route outcome under both makes an erasure that follows just one
    // key leave rows behind.
    for (const char* key : {"cloud-1", kReading}) {
        ASSERT_TRUE(journal::store_server_image(conn(), kScope, "track_log_entry", key, std::nullopt, "values",
                                                json::array(), nullptr, 1));
        ASSERT_TRUE(journal::records::insert_record_history(conn(), kScope, "track_log_entry", key, "values", 1,
                                                            std::nullopt, "pull", std::nullopt, std::nullopt));
        ASSERT_TRUE(store_route_outcome(conn(), std::string("edit-") + key,
                                        RouteOutcome{kScope.base_url, kScope.account_user_id, key, "h", 200, {}, {}}));
    }
    ASSERT_TRUE(erase_entry_records(conn(), kScope, kReading));
    EXPECT_EQ(count("SELECT count(*) FROM track_log_entries WHERE ?1 = ?1"), 0);
    // The tables must be entirely empty, not just free of one key. The table name in the message
    // tells which one kept a row.
    for (const char* table : {"sync_journal", "sync_server_images", "sync_history",
                              "track_log_route_outcomes", "sync_local_stamps", "sync_records"})
        EXPECT_TRUE(test_support::table_rows(conn(), table).empty()) << table;
}

// One delete time and what the purge must do with it: remove the reading, leave it as it is, or
// restart its count of days.
struct PurgeCase {
    const char* name;
    std::int64_t deleted_offset_s;  // from the pass's time
    // When set, the delete time is the word "yesterday" and the offset is ignored.
    bool plain_text;
    bool purged;
    // The stored delete time was replaced by the time of the pass. It is checked only when the
    // reading is kept.
    bool restarted;
};

class PurgeRefused : public TrackLogStore, public ::testing::WithParamInterface<PurgeCase> {};

TEST_P(PurgeRefused, DecidesByTheDeleteTime) {
    const auto& c = GetParam();
    create();
    // The pass runs 40 days after the creation. That leaves room for a delete a full 30 days old
    // that still falls after the creation.
    const UtcTime now = UtcTime::from_unix_ms(kNow + 40LL * 86'400'000);
    const std::string deleted =
        c.plain_text ? std::string("yesterday")
                     : rfc3339::format(add_seconds(now, c.deleted_offset_s).value(), rfc3339::Fraction::Millis).value();
    // Writes created_at explicitly as 40 days before the pass, because the purge compares the
    // delete time with it.
    ASSERT_TRUE(conn().execute(
        "UPDATE track_log_entries SET refused = 'no', local_deleted_at = ?2, created_at = ?3 WHERE id = ?1", kReading,
        deleted, rfc3339::format(add_seconds(now, -40LL * 86'400).value(), rfc3339::Fraction::Millis).value()));
    auto purged = purge_refused(conn(), kScope, now);
    ASSERT_TRUE(purged);
    EXPECT_EQ(*purged, c.purged ? 1u : 0u);
    EXPECT_EQ(count("SELECT count(*) FROM track_log_entries WHERE id = ?1"), c.purged ? 0 : 1);
    // A kept reading either has the time of the pass as its new delete time or keeps the old one.
    // With the delete 30 seconds ahead, the stored time stays 30 seconds later than the pass, so
    // the two differ and restarted is false.
    if (!c.purged) {
        const auto stored =
            sql_value<std::string>(conn(), "SELECT local_deleted_at FROM track_log_entries WHERE id = ?1", kReading);
        EXPECT_EQ(stored == rfc3339::format(now, rfc3339::Fraction::Millis), c.restarted) << *stored;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PurgeRefused,
    ::testing::Values(PurgeCase{"thirty_days_to_the_second", -2'592'000, false, true, false},
                      PurgeCase{"twenty_nine_days_23_hours", -2'592'000 + 3600, false, false, false},
                      PurgeCase{"two_minutes_ahead", 120, false, false, true},
                      PurgeCase{"thirty_seconds_ahead", 30, false, false, false},
                      PurgeCase{"plain_text", 0, true, false, true},
                      PurgeCase{"two_minutes_before_creation", -40LL * 86'400 - 120, false, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TrackLogStore, PurgeLeavesReadingsTheCloudDidNotRefuse) {
    create();
    // The delete time is years past the 30 days, so the missing refusal is what keeps the reading.
    ASSERT_TRUE(conn().execute("UPDATE track_log_entries SET local_deleted_at = '2020-01-01T00:00:00.000Z'"));
    EXPECT_EQ(purge_refused(conn(), kScope, UtcTime::from_unix_ms(kNow)).value(), 0u);
    EXPECT_EQ(count("SELECT count(*) FROM track_log_entries WHERE id = ?1"), 1);
}

// The day's answers are shaped one by one in display order; each must be the reading's own
// answer, and the day's text exactly the compact text of those answers.
TEST_F(TrackLogStore, DayAnswersAreEachReadingsOwnAnswer) {
    // The four readings end up in different states: b has a person's time, a has a tag and a
    // waiting edit, d is deleted and e is refused. All four belong to the day's list, so its size
    // is 4.
    create("b0000000-0000-4000-8000-000000000000", reading_value({{"person_time", "2024-05-01T08:00:00Z"}}));
    create("a0000000-0000-4000-8000-000000000000", reading_value(nullptr, {{"note_for", "next_session"}}));
    create("d0000000-0000-4000-8000-000000000000");
    create("e0000000-0000-4000-8000-000000000000", reading_value({{"person_time", "2024-05-01T08:00:00Z"}}));
    ASSERT_TRUE(
        edits::log_records::record_log_delete(conn(), kScope, "d0000000-0000-4000-8000-000000000000", at(kNow + 1000)));
    ASSERT_TRUE(edits::records::record_record_edit(conn(), kScope, "track_log_entry",
                                                   "a0000000-0000-4000-8000-000000000000", "values", checked().values,
                                                   at(kNow + 2000)));
    ASSERT_TRUE(conn().execute("UPDATE track_log_entries SET refused = 'no', refused_code = 'day_full' WHERE id = ?1",
                               "e0000000-0000-4000-8000-000000000000"));
    auto day = entries_of_day(conn(), kScope, "2024-05-01", kNow + 5000);
    ASSERT_TRUE(day);
    ASSERT_EQ(day->size(), 4u);
    for (const auto& entry : *day) {
        // Uses the same time as the day's list, since days_left in the deleted reading's answer
        // depends on the time asked for.
        auto own = entry_answer(conn(), kScope, entry["id"].get<std::string>(), kNow + 5000);
        ASSERT_TRUE(own && *own);
        EXPECT_EQ(entry, **own) << entry["id"];
    }
    // b and e were both taken at 08:00 and come before the others at 11:00, although e was created
    // last.
    EXPECT_EQ((*day)[0]["id"], "b0000000-0000-4000-8000-000000000000");
    EXPECT_EQ((*day)[1]["id"], "e0000000-0000-4000-8000-000000000000");
    EXPECT_EQ(entries_of_day_text(conn(), kScope, "2024-05-01", kNow + 5000).value(), json_text::compact(*day));
    EXPECT_EQ(entries_of_day_text(conn(), kOther, "2024-05-01", kNow).value(), "[]");
}

TEST_F(TrackLogStore, DayListIsOrderedAndLeavesOtherDaysOut) {
    create("b0000000-0000-4000-8000-000000000000", reading_value({{"person_time", "2024-05-01T08:00:00Z"}}));
    // This id sorts before the one starting with b, yet comes second in the list: its time of
    // 11:00 counts before the id.
    create("a0000000-0000-4000-8000-000000000000");
    json other = reading_value();
    // Moves both the day and the person's time to 30 April, so the two agree and the reading lies
    // wholly outside the day asked for.
    other["facts"]["day"] = "2024-04-30";
    other["time"] = {{"person_time", "2024-04-30T10:00:00Z"}};
    create("c0000000-0000-4000-8000-000000000000", other);
    auto day = entries_of_day(conn(), kScope, "2024-05-01", kNow);
    ASSERT_TRUE(day);
    ASSERT_EQ(day->size(), 2u);
    EXPECT_EQ((*day)[0]["id"], "b0000000-0000-4000-8000-000000000000");
    EXPECT_EQ((*day)[1]["id"], "a0000000-0000-4000-8000-000000000000");
    EXPECT_TRUE(entries_of_day(conn(), kOther, "2024-05-01", kNow).value().empty());
}


TEST_F(TrackLogStore, TheCloudsAnswerToAnEditMarksItsRefusal) {
    create();
    // Shows the two refusal columns as one text. NULL is turned into '-' first, because joining it
    // with || would make the whole text NULL. So "-|-" means no refusal, and "?" means that the
    // row is gone.
    const auto mark = [&] {
        return sql_value<std::string>(conn(),
                                      "SELECT coalesce(edit_refused, '-') || '|' || coalesce(edit_refused_code, '-') "
                                      "FROM track_log_entries WHERE id = ?1",
                                      kReading)
            .value_or("?");
    };
    // A real waiting edit, whose id makes the difference below between an answer to the latest
    // edit and one to an older edit.
    auto edit = edits::records::record_record_edit(conn(), kScope, "track_log_entry", kReading, "values",
                                                   checked().values, at(kNow + 1));
    ASSERT_TRUE(edit);
    const auto pushed = [](std::string edit_id, std::string group, json value) {
        exchange::JournalEdit e;
        e.edit_id = std::move(edit_id);
        e.group_name = std::move(group);
        e.value = std::move(value);
        return e;
    };
    // The push result carries the outcome and reason; the record kinds read the code and facts.
    const auto note = [&](const exchange::JournalEdit& e, std::string outcome, std::optional<std::string> reason,
                          std::optional<std::string> code, std::optional<json> facts = std::nullopt) {
        exchange::EditResult result;
        result.edit_id = e.edit_id;
        result.outcome = std::move(outcome);
        result.reason = std::move(reason);
        exchange::records::RecordAnswer answer;
        answer.code = std::move(code);
        answer.facts = std::move(facts);
        // Tells whether the call succeeded, not whether it marked anything; the tests read mark()
        // for that.
        return note_edit_refused(conn(), kScope, kReading, e, result, answer).has_value();
    };
    const auto older = pushed("older-edit", "values", checked().values);
    // A later edit of the same group still waits: nothing is marked.
    ASSERT_TRUE(note(older, "lost", {}, {}));
    EXPECT_EQ(mark(), "-|-");
    const auto latest = pushed(*edit, "values", checked().values);
    // No reason came with this answer, so a standard sentence is stored, along with the code
    // edit_lost.
    ASSERT_TRUE(note(latest, "lost", {}, {}));
    EXPECT_EQ(mark(), "A later change from another device is kept.|edit_lost");
    // A second lost answer keeps the first mark; a removed value overwrites it.
    ASSERT_TRUE(note(latest, "lost", std::string("x"), {}));
    EXPECT_EQ(mark(), "A later change from another device is kept.|edit_lost");
    ASSERT_TRUE(note(latest, "lost", std::string("gone"), std::string("value_removed")));
    EXPECT_EQ(mark(), "gone|value_removed");

    // Clears both columns so that the deletion's answers start from "-|-".
    ASSERT_TRUE(conn().execute("UPDATE track_log_entries SET edit_refused = NULL, edit_refused_code = NULL"));
    const auto deletion = pushed("d", "deleted", true);
    // A refused deletion leaves the edit refusal columns alone; they belong to edits of the
    // reading's groups.
    ASSERT_TRUE(note(deletion, "refused_final", std::string("no"), std::string("server_refused"),
                     json{{"delete_applied_at", "2024-05-02T00:00:00.000Z"}}));
    EXPECT_EQ(mark(), "-|-");
    ASSERT_TRUE(note(deletion, "applied", {}, {}, json{{"delete_applied_at", "2024-05-02T00:00:00.000Z"}}));
    EXPECT_EQ(sql_value<std::string>(conn(), "SELECT delete_applied_at FROM track_log_entries WHERE id = ?1", kReading),
              "2024-05-02T00:00:00.000Z");
    // An edit can be applied and still lose a value, so the code value_removed marks the reading
    // even when the outcome is "applied".
    ASSERT_TRUE(note(latest, "applied", std::string("a value was removed"), std::string("value_removed")));
    EXPECT_EQ(mark(), "a value was removed|value_removed");
    // Four answers above said "lost", one for the older edit and three for the latest, yet the
    // history has a single row. Repeated answers to the same edit must not add more.
    EXPECT_EQ(count("SELECT count(*) FROM sync_history WHERE record_id = ?1 AND reason = 'lost'"), 1);
}

TEST_F(TrackLogStore, ARefusedEditOfADeletedReadingStartsItsLocalTrash) {
    create();
    ASSERT_TRUE(edits::log_records::record_log_delete(conn(), kScope, kReading, at(kNow + 1000)));
    // Turns the synced delete into a local one: the deleted column goes back to 0, and
    // local_deleted_at takes the time of the person's delete, kNow + 1000 ms. The reading
    // therefore stays deleted in the answer.
    ASSERT_TRUE(undo_local_delete(conn(), kScope, kReading));
    EXPECT_EQ(sql_value<std::string>(conn(),
                                     "SELECT deleted || '|' || local_deleted_at FROM track_log_entries WHERE id = ?1",
                                     kReading),
              "0|2024-05-01T12:00:01.000Z");
    EXPECT_EQ(answer()["groups"]["deleted"]["value"], true);
}

}  // namespace
}  // namespace velmora::library::track_log
