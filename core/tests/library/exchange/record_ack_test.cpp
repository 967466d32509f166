// The cloud's answers to pushed edits of people records: creates adopted or refused, group
// edits applied, lost or refused, retries, purges, and the record part of a push result.
#include <gtest/gtest.h>

#include "library/exchange/ack.hpp"
#include "library/exchange/record_ack.hpp"
#include "library/edits/record_edit_worker.hpp"
#include "library/exchange/record_facts.hpp"
#include "library/edits/record_rows.hpp"
#include "library/edits/record_transactions.hpp"
#include "library/exchange/records.hpp"
#include "library/journal/server_images.hpp"
#include "library/people/people_records.hpp"
#include "support/case_names.hpp"
#include "support/journal_builder.hpp"
#include "support/library_builder.hpp"
#include "support/session_rows.hpp"

namespace velmora::library::exchange::records {
namespace {

using nlohmann::json;

constexpr std::string_view kCloud = "https://cloud.example/api/v1";
// Tests that write rows by SQL use the same URL and the user `u`, so those rows fall within this
// scope.
const Scope kScope{std::string(kCloud), "u"};
// No edit recorded by these tests is given this id, so a stamp that carries it stands for a write
// that did not come from the journal here.
constexpr std::string_view kOtherEdit = "0190aaaa-0000-7000-8000-000000000001";

// Each test gets a fresh library file. The member order matters: the file lies in `dir` and `conn`
// refers into `lib`, so they must be built in this order, and destruction runs the other way
// round.
class RecordAcks : public ::testing::Test {
protected:
    test_support::TempDir dir;
    Library lib = test_support::open_library(dir / "library.sqlite");
    db::Connection& conn = lib.connection();
    TimeEvidence evidence{1'700'000'000'000, {}, {}, {}};

    // A query without a value gives -1, which cannot be mistaken for an expected count of 0.
    std::int64_t count(std::string_view sql) { return test_support::sql_value<std::int64_t>(conn, sql).value_or(-1); }
    std::optional<std::string> text(std::string_view sql) { return test_support::sql_value<std::string>(conn, sql); }

    // Returns both ids of the new record: `id` names the local row in later edits, and `edit_id`
    // names the journaled create that an answer refers to.
    edits::records::Created driver(std::string first) {
        return edits::records::record_create(conn, kScope, "driver", json{{"name", {{"first_name", first}}}}, evidence)
            .value();
    }
    // Fills in just what each answer needs. Value, stamp, revision and reason stay unset, so a
    // test that leaves them so is checking an answer without them. The `device_id` is what a
    // winning stamp is compared with to tell this computer from others.
    EditAck ack(std::string edit_id, std::string outcome, std::string record_id, std::string group) {
        EditAck a;
        a.result.edit_id = std::move(edit_id);
        a.result.outcome = std::move(outcome);
        a.result.record_type = "driver";
        a.result.record_id = std::move(record_id);
        a.result.group = std::move(group);
        a.scope = kScope;
        a.device_id = "this-device";
        a.today = CalendarDate{2026, 6, 1};
        return a;
    }
    // The driver created and acknowledged as the cloud's record "c-<first>".
    std::string acknowledged_driver(std::string first) {
        // Going through a real create and its answer leaves the journal empty and the row linked.
        // Afterwards local edits use the returned id, while answers name the record by its cloud
        // id, such as `c-Ana`.
        const auto created = driver(first);
        RecordAnswer answer;
        answer.cloud_id = "c-" + first;
        EXPECT_TRUE(apply_ack_with(conn, ack(created.edit_id, "applied", "c-" + first, "create"), answer).value().handled);
        return created.id;
    }
};

TEST_F(RecordAcks, AnAppliedCreateAdoptsTheCloudIdStoresGroupImagesAndFacts) {
    const auto created = driver("Ana");
    auto a = ack(created.edit_id, "applied", "c1", "create");
    a.result.record_revision = 3;
    RecordAnswer answer;
    answer.cloud_id = "c1";
    // One group is a proper pair and the other is plain text, so both readings of a group entry
    // are covered by one answer.
    answer.groups = json{{"name", {{"value", {{"first_name", "Ana"}, {"middle_names", nullptr}, {"last_name", nullptr}}},
                                   {"stamp", {{"edit_id", created.edit_id}}}}},
                         {"bio", "not a pair"}};
    answer.facts = json{{"code", "ANA"}, {"created_at", "2026-01-02T03:04:05Z"}};
    const auto out = apply_ack_with(conn, a, answer).value();
    EXPECT_TRUE(out.handled);
    EXPECT_FALSE(out.conflict_recorded);
    // The answered create has left the journal, so it will not be sent again.
    EXPECT_EQ(count("SELECT count(*) FROM sync_journal"), 0);
    EXPECT_EQ(text("SELECT cloud_id FROM drivers"), "c1");
    // The cloud's `code` fact lands in `short_name`, and its source is marked `auto`.
    EXPECT_EQ(text("SELECT short_name || '/' || short_name_source FROM drivers"), "ANA/auto");
    EXPECT_EQ(text("SELECT created_at FROM drivers"), "2026-01-02T03:04:05Z");
    EXPECT_EQ(count("SELECT count(*) FROM sync_server_images WHERE record_id = 'c1' AND group_name = 'bio' AND "
                    "value = 'null' AND stamp IS NULL"),
              1)
        << "a group entry that is no {value, stamp} pair is stored as null";
}

TEST_F(RecordAcks, ACreateWhoseGroupTheCloudKeptOtherwiseIsLostWithAConflict) {
    // A create carries several groups in one edit, so the cloud can accept the record and still
    // hold another value for one of them.
    const auto created = edits::records::record_create(
                             conn, kScope, "driver", json{{"name", {{"first_name", "Ana"}}}, {"bio", "Mine"}}, evidence)
                             .value();
    // The image is stamped with an edit other than the create. The answer below brings no groups,
    // so this stored image is what shows that `bio` was not taken.
    ASSERT_TRUE(store_server_image(conn, kScope, "driver", "c1", std::nullopt, "bio", "Theirs",
                                   json{{"edit_id", std::string(kOtherEdit)}, {"edit_device", "web"}}, 4));
    RecordAnswer answer;
    answer.cloud_id = "c1";
    // The outcome is `applied` for the record as a whole; the loss is found per group, and just
    // `bio` gets a history row.
    const auto out = apply_ack_with(conn, ack(created.edit_id, "applied", "c1", "create"), answer).value();
    EXPECT_TRUE(out.conflict_recorded);
    EXPECT_EQ(count("SELECT count(*) FROM sync_history WHERE reason = 'lost' AND group_name = 'bio'"), 1);
    // The values are stored as JSON text, hence the quotes around them. The kept side's source is
    // the device in the winning stamp.
    EXPECT_EQ(text("SELECT kept_source || '/' || kept_value || '/' || replaced_value FROM sync_conflicts WHERE kind = "
                   "'replaced'"),
              "web/\"Theirs\"/\"Mine\"");
    EXPECT_EQ(text("SELECT bio FROM drivers"), "Theirs") << "the cloud's value is shown once nothing waits";
}

TEST_F(RecordAcks, ARetryKeepsTheRowButStillStoresTheImage) {
    const auto id = acknowledged_driver("Ana");
    const auto edit = edits::records::record_record_edit(conn, kScope, "driver", id, "bio", "Hello", evidence).value();
    // The second round comes without a reason and has to clear the `busy` of the first; `coalesce`
    // makes the resulting SQL NULL visible as text.
    for (const std::optional<std::string>& reason : {std::optional<std::string>("busy"), std::optional<std::string>()}) {
        auto a = ack(edit, "retry_later", "c-Ana", "bio");
        a.result.reason = reason;
        a.result.value = "Older";
        a.result.record_revision = 5;
        // Not handled means that the edit stays in the journal and waits for another push.
        EXPECT_FALSE(apply_ack_with(conn, a, RecordAnswer{}).value().handled);
        EXPECT_EQ(text("SELECT state FROM sync_journal WHERE edit_id = '" + edit + "'"), "retry_later");
        EXPECT_EQ(text("SELECT coalesce(last_error, 'NULL') FROM sync_journal WHERE edit_id = '" + edit + "'"),
                  reason.value_or("NULL"));
    }
    // The cloud's value is recorded even though the edit is still open.
    EXPECT_EQ(text("SELECT value FROM sync_server_images WHERE record_id = 'c-Ana' AND group_name = 'bio'"),
              "\"Older\"");
    // The driver's row goes on showing the user's value while that edit waits, and not the older
    // one just stored as the image.
    EXPECT_EQ(text("SELECT bio FROM drivers"), "Hello");
}

TEST_F(RecordAcks, ARefusedCreateRefusesTheRecordItsWaitingEditsAndItsUnsentReadings) {
    const auto created = driver("Ana");
    const auto bio =
        edits::records::record_record_edit(conn, kScope, "driver", created.id, "bio", "Hi", evidence).value();
    // The reading is a record of its own with its own create in the journal, and it depends on a
    // driver the cloud is about to refuse.
    ASSERT_TRUE(edits::records::record_weight_reading(conn, kScope, created.id, "2026-05-01", 70.5, evidence));
    auto a = ack(created.edit_id, "refused_final", "c1", "create");
    a.result.reason = "Not allowed";
    const auto out = apply_ack_with(conn, a, RecordAnswer{}).value();
    EXPECT_TRUE(out.handled);
    EXPECT_TRUE(out.conflict_recorded);
    // The row is kept with the reason on it but is no longer listed, so what the user entered is
    // not erased.
    EXPECT_EQ(text("SELECT refused || '/' || listed FROM drivers"), "Not allowed/0");
    // Both the create and the waiting `bio` edit are gone, since neither has a record in the cloud
    // to go to.
    EXPECT_EQ(count("SELECT count(*) FROM sync_journal WHERE record_type = 'driver'"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM sync_history WHERE reason = 'refused' AND group_name = 'create' AND "
                    "note = 'Not allowed'"),
              1);
    // The create's history keeps the cloud's reason word for word. What depended on it gets this
    // longer sentence, because those edits were not refused for themselves.
    const std::string sentence = edits::records::refused_record_sentence("driver", "Not allowed");
    EXPECT_EQ(text("SELECT note FROM sync_history WHERE reason = 'refused' AND edit_id = '" + bio + "'"), sentence);
    EXPECT_EQ(text("SELECT refused FROM driver_weight_readings"), sentence);
    EXPECT_EQ(count("SELECT count(*) FROM sync_journal"), 0) << "the reading's create went with it";
    // There is no kept side at all: the cloud refused the whole record, so it has no value, source
    // or time to set against the user's.
    EXPECT_EQ(count("SELECT count(*) FROM sync_conflicts WHERE kind = 'refused' AND kept_value IS NULL AND "
                    "kept_source IS NULL AND kept_time IS NULL AND group_name = 'create'"),
              1);
}

TEST_F(RecordAcks, ARefusedCreateWithoutReasonUsesTheCloudsPlainRefusal) {
    const auto created = driver("Ana");
    // Covers two things at once: `bad_value` ends the edit as a refusal too, and an answer without
    // any record part is accepted.
    ASSERT_TRUE(apply_ack_with(conn, ack(created.edit_id, "bad_value", "c1", "create"), std::nullopt));
    EXPECT_EQ(text("SELECT refused FROM drivers"), "The cloud refused this record.");
}

TEST_F(RecordAcks, ARefusedEditWithoutImageReturnsToTheValueBeforeIt) {
    const auto id = acknowledged_driver("Ana");
    ASSERT_TRUE(edits::records::record_record_edit(conn, kScope, "driver", id, "bio", "First", evidence));
    const auto first = text("SELECT edit_id FROM sync_journal WHERE group_name = 'bio'").value();
    // Once this is applied, `First` is settled and no longer waits, so it is the value to return
    // to when the next edit fails.
    ASSERT_TRUE(apply_ack_with(conn, ack(first, "applied", "c-Ana", "bio"), RecordAnswer{}));
    const auto second =
        edits::records::record_record_edit(conn, kScope, "driver", id, "bio", "Second", evidence).value();
    // The answer has no value of its own, so the text to show must come from what the library
    // already knows.
    auto a = ack(second, "refused_final", "c-Ana", "bio");
    a.result.reason = "No";
    const auto out = apply_ack_with(conn, a, RecordAnswer{}).value();
    EXPECT_TRUE(out.conflict_recorded);
    EXPECT_EQ(text("SELECT bio FROM drivers"), "First");
    // The conflict says what was refused and why, but names no kept value, since the cloud sent
    // none.
    EXPECT_EQ(count("SELECT count(*) FROM sync_conflicts WHERE kind = 'refused' AND kept_value IS NULL AND reason "
                    "= 'No'"),
              1);
}

// `device` is the one named in the winning stamp, and `conflict` tells whether the user should
// hear of the loss.
struct LostCase {
    std::string name;
    std::string device;
    bool conflict;
};

class LostEdits : public RecordAcks, public ::testing::WithParamInterface<LostCase> {};

TEST_P(LostEdits, ALostEditIsAConflictOnlyWhenAnotherPartyWon) {
    const auto id = acknowledged_driver("Ana");
    const auto edit = edits::records::record_record_edit(conn, kScope, "driver", id, "bio", "Mine", evidence).value();
    auto a = ack(edit, "lost", "c-Ana", "bio");
    a.result.value = "Winner";
    // The winning edit's id is foreign in both cases, so the device alone decides. `this-device`
    // matches the id in the answer, and losing to one's own computer is no conflict.
    a.result.stamp = json{{"edit_id", std::string(kOtherEdit)}, {"edit_device", GetParam().device}};
    a.result.record_revision = 7;
    const auto out = apply_ack_with(conn, a, RecordAnswer{}).value();
    EXPECT_EQ(out.conflict_recorded, GetParam().conflict);
    // History is written whoever won, so a loss without a conflict still leaves a trace.
    EXPECT_EQ(count("SELECT count(*) FROM sync_history WHERE reason = 'lost' AND edit_id = '" + edit + "'"), 1);
    // The winning value replaces the local one in both cases, as no other edit to the group is
    // waiting.
    EXPECT_EQ(text("SELECT bio FROM drivers"), "Winner");
}

INSTANTIATE_TEST_SUITE_P(Devices, LostEdits,
                         ::testing::Values(LostCase{"another_device", "phone", true},
                                           LostCase{"this_computer", "this-device", false}),
                         test_support::NameOfCase{});

TEST_F(RecordAcks, AnAppliedEditOverAnotherPartysValueIsRecordedUnlessItsBaseNamedIt) {
    const auto id = acknowledged_driver("Ana");
    const auto edit = edits::records::record_record_edit(conn, kScope, "driver", id, "bio", "Mine", evidence).value();
    auto a = ack(edit, "applied", "c-Ana", "bio");
    // The state the cloud held just before it applied this edit. Its stamp names another device,
    // and the edit was made without knowledge of it, so someone's value was overwritten unseen.
    a.replaced = GroupState{"Theirs", json{{"edit_id", std::string(kOtherEdit)}, {"edit_device", "web"}}};
    EXPECT_TRUE(apply_ack_with(conn, a, RecordAnswer{}).value().conflict_recorded);
    EXPECT_EQ(count("SELECT count(*) FROM sync_history WHERE reason = 'replaced_remote'"), 1);

    // The next edit is based on the cloud's value it replaces.
    ASSERT_TRUE(store_server_image(conn, kScope, "driver", "c-Ana", std::nullopt, "bio", "Theirs",
                                   a.replaced->stamp, 9));
    const auto again =
        edits::records::record_record_edit(conn, kScope, "driver", id, "bio", "Mine again", evidence).value();
    auto b = ack(again, "applied", "c-Ana", "bio");
    // Both answers report the same replaced state; what differs is that the second edit was made
    // with that state as its base, so nothing was overwritten unseen.
    b.replaced = a.replaced;
    EXPECT_FALSE(apply_ack_with(conn, b, RecordAnswer{}).value().conflict_recorded)
        << "the edit was sent against that very value";
}

TEST_F(RecordAcks, APurgedWeightErasesTheReadingOnly) {
    const auto id = acknowledged_driver("Ana");
    // Recording a reading journals a create under its own record type, which is how the edit is
    // found in the next step.
    ASSERT_TRUE(edits::records::record_weight_reading(conn, kScope, id, "2026-05-01", 70.5, evidence));
    const auto edit = text("SELECT edit_id FROM sync_journal WHERE record_type = 'driver_weight'").value();
    auto a = ack(edit, "refused_final", "w1", "create");
    a.result.record_type = "driver_weight";
    RecordAnswer answer;
    // The code, not the outcome, turns this into an erasure. With a plain `refused_final` a
    // reading would stay in its table with the refusal noted on it.
    answer.code = "purged_weight";
    EXPECT_TRUE(apply_ack_with(conn, a, answer).value().handled);
    EXPECT_EQ(count("SELECT count(*) FROM driver_weight_readings"), 0);
    // The driver the reading belonged to is left in place.
    EXPECT_EQ(count("SELECT count(*) FROM drivers"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM sync_journal"), 0);
}

TEST_F(RecordAcks, AFailingStatementLeavesTheLibraryAsBefore) {
    const auto created = driver("Ana");
    ASSERT_TRUE(edits::records::record_record_edit(conn, kScope, "driver", created.id, "bio", "Hi", evidence));
    // Makes the conflict insert fail. SQLite's `ABORT` undoes the failing statement alone and
    // leaves earlier changes of the transaction standing, so the checks below show that the
    // function takes back the rest itself.
    ASSERT_TRUE(conn.execute_batch("CREATE TRIGGER fail_conflicts BEFORE INSERT ON sync_conflicts BEGIN SELECT "
                                   "RAISE(ABORT, 'injected'); END;"));
    auto a = ack(created.edit_id, "refused_final", "c1", "create");
    a.result.reason = "No";
    EXPECT_FALSE(apply_ack_with(conn, a, RecordAnswer{}));
    // The create and the `bio` edit are both still waiting, so the same answer can be applied
    // again later.
    EXPECT_EQ(count("SELECT count(*) FROM sync_journal"), 2);
    EXPECT_EQ(count("SELECT count(*) FROM drivers WHERE refused IS NULL AND listed = 1"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM sync_history WHERE reason = 'refused'"), 0);
}

TEST_F(RecordAcks, ARestoreIsJournaledWithItsOwnSource) {
    const auto id = acknowledged_driver("Ana");
    ASSERT_TRUE(edits::records::record_delete(conn, kScope, "driver", id, evidence));
    // The deletion archived the driver. The restore is a new edit on top of it, and its `source`
    // keeps it apart from edits the user typed.
    const auto edit =
        edits::records::restore_record_conflict(conn, kScope, "driver", id, "deleted", false, evidence).value();
    EXPECT_EQ(text("SELECT source FROM sync_journal WHERE edit_id = '" + edit + "'"), "restore");
    EXPECT_EQ(count("SELECT count(*) FROM drivers WHERE archived = 0"), 1);
}

TEST_F(RecordAcks, AFinalRefusalOfAMinorsClearedBioDropsTheImageOnlyForAMinor) {
    for (const std::string group : {"under_14", "adult"}) {
        // Each round has a driver of its own with its own cloud id, so the image counted at the
        // end cannot be left over from the other age group.
        const auto id = acknowledged_driver(group == "adult" ? "Ada" : "Kid");
        const std::string cloud = group == "adult" ? "c-Ada" : "c-Kid";
        ASSERT_TRUE(conn.execute("UPDATE drivers SET age_group = ?1 WHERE id = ?2", group, id));
        ASSERT_TRUE(edits::records::record_record_edit(conn, kScope, "driver", id, "bio", "Hi", evidence));
        // Null clears the text. This is the edit that gets refused, while the cloud still holds
        // `Hi`.
        const auto edit =
            edits::records::record_record_edit(conn, kScope, "driver", id, "bio", nullptr, evidence).value();
        // Drops the earlier `Hi` edit, so the clearing is the only one waiting and no other edit
        // affects the result.
        ASSERT_TRUE(conn.execute("DELETE FROM sync_journal WHERE edit_id <> ?1", edit));
        auto a = ack(edit, "refused_final", cloud, "bio");
        // The refusal brings back the cloud's value, which for an adult is kept as the image. For
        // the `under_14` driver no image may remain, so the cleared text is not held here through
        // the cloud's copy.
        a.result.value = "Hi";
        a.result.record_revision = 4;
        ASSERT_TRUE(apply_ack_with(conn, a, RecordAnswer{}));
        EXPECT_EQ(count("SELECT count(*) FROM sync_server_images WHERE group_name = 'bio' AND record_id = '" + cloud +
                        "'"),
                  group == "adult" ? 1 : 0)
            << group;
    }
}

TEST_F(RecordAcks, ARefusedEditOfATrackLogEntryWritesHistoryButNoConflict) {
    const std::string entry = "0190aaaa-0000-7000-8000-0000000000f1";
    // The entry is written straight into its table, with one id serving as both local and cloud
    // id, so the edit and its answer can name it alike.
    const auto inserted = conn.execute(
        "INSERT INTO track_log_entries (base_url, account_user_id, id, cloud_id, day, utc_offset_minutes, way_in, "
        "entered_at, entered_device_id, entered_by_name, entered_by_role) VALUES (?1, 'u', ?2, ?2, '2026-05-01', 0, "
        "'typed', '2026-05-01T10:00:00Z', 'this-device', 'Ana', 'driver')",
        std::string(kCloud), entry);
    ASSERT_TRUE(inserted) << inserted.error().text();
    const auto edit = edits::records::record_record_edit(conn, kScope, "track_log_entry", entry, "tag",
                                                         json{{"tag", "wet"}, {"note_for", nullptr}}, evidence);
    ASSERT_TRUE(edit) << edit.error().text();
    auto a = ack(*edit, "refused_final", entry, "tag");
    a.result.record_type = "track_log_entry";
    a.result.reason = "No";
    const auto out = apply_ack_with(conn, a, RecordAnswer{}).value();
    EXPECT_TRUE(out.handled);
    // For a driver the same refusal would record a conflict. Entries of this type are left out of
    // conflicts, and the history row is the only record of the refusal.
    EXPECT_FALSE(out.conflict_recorded);
    EXPECT_EQ(count("SELECT count(*) FROM sync_history WHERE reason = 'refused' AND record_type = 'track_log_entry'"),
              1);
    EXPECT_EQ(count("SELECT count(*) FROM sync_conflicts"), 0);
}

TEST_F(RecordAcks, TitlesAndConflictRows) {
    test_support::insert_driver(conn, kCloud, "u", "d1", "  ");
    ASSERT_TRUE(conn.execute("INSERT INTO driver_weight_readings (id, base_url, account_user_id, driver_id, "
                             "recorded_on) VALUES ('r1', ?1, 'u', 'd1', '2026-05-01')",
                             std::string(kCloud)));
    // A reading has no name, so its date stands in as the title.
    EXPECT_EQ(record_title(conn, kScope, "driver_weight", "r1").value(), "2026-05-01");
    // A missing record is no error: the call succeeds and holds no title.
    EXPECT_EQ(record_title(conn, kScope, "driver_weight", "missing").value(), std::nullopt);
    const journal::Side replaced{"this_mac", std::nullopt, "x"};
    // The rule that track log entries get no conflicts is kept by this function itself, so callers
    // need not check the type first. The call succeeds and writes no row.
    EXPECT_EQ(insert_record_conflict(conn, kScope, "track_log_entry", "t1", "tag", "refused", std::nullopt, replaced,
                                     std::nullopt)
                  .value(),
              "");
    EXPECT_EQ(count("SELECT count(*) FROM sync_conflicts"), 0);
}

TEST_F(RecordAcks, FactsThatDoNotReadAreSkippedAndTheOthersStored) {
    test_support::insert_driver(conn, kCloud, "u", "d1", "Ana");
    // One fact is no time and the other is valid. The bad one must neither fail the call nor stop
    // the good one from being stored.
    ASSERT_TRUE(store_record_facts(conn, kScope, "driver", "d1",
                                   json{{"age_group_answered_at", "yesterday"},
                                        {"guardian_confirmed_at", "2026-01-01T00:00:00Z"}}));
    EXPECT_EQ(count("SELECT count(*) FROM drivers WHERE age_group_answered_at IS NULL"), 1);
    // The facts say when the confirmation took place but not by whom; the stored name equals the
    // account user of the scope.
    EXPECT_EQ(text("SELECT guardian_confirmed_at || '/' || guardian_confirmed_by FROM drivers"),
              "2026-01-01T00:00:00Z/u");
}

// A raw result from the cloud and the answer expected from it. The fields of the expected value
// stand in the order cloud id, groups, facts, code.
struct AnswerCase {
    std::string name;
    json result;
    RecordAnswer expected;
};

class RecordAnswers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(RecordAnswers, ReadFromTheResult) { EXPECT_EQ(record_answer_of(GetParam().result), GetParam().expected); }

// A null key counts as absent, and facts may be any JSON, even an array. A `cloud_id` of the wrong
// type empties the whole answer, not just that field. A top-level array is read by position, so
// its fourth element becomes the code, while plain text gives an empty answer.
INSTANTIATE_TEST_SUITE_P(
    Results, RecordAnswers,
    ::testing::Values(
        AnswerCase{"acknowledgement_only", json{{"edit_id", "e"}, {"outcome", "applied"}}, RecordAnswer{}},
        AnswerCase{"cloud_id_as_number", json{{"cloud_id", 3}, {"groups", json::object()}}, RecordAnswer{}},
        AnswerCase{"facts_as_array", json{{"facts", {1, 2}}}, RecordAnswer{{}, {}, json{1, 2}, {}}},
        AnswerCase{"facts_null", json{{"facts", nullptr}, {"code", "x"}}, RecordAnswer{{}, {}, {}, "x"}},
        AnswerCase{"groups_null", json{{"groups", nullptr}, {"cloud_id", "c"}}, RecordAnswer{"c", {}, {}, {}}},
        AnswerCase{"array_read_by_position", json{"c", nullptr, nullptr, "purged_driver"},
                   RecordAnswer{"c", {}, {}, "purged_driver"}},
        AnswerCase{"text", json("c"), RecordAnswer{}}),
    test_support::NameOfCase{});

}  // namespace
}  // namespace velmora::library::exchange::records
