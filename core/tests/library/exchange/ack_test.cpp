/*
 * Applies the cloud's answer to a single journaled edit and checks what remains in the session,
 * the journal, the history, the conflicts and the stored server images. The fixture starts with
 * one session known to the cloud as c1 and one waiting edit that sets its label to "mine". A test
 * describes an answer as JSON, which is read by the same reader as a real answer item, applied,
 * and then judged through short SQL queries that turn table rows into text. Where a test needs the
 * same start more than once, each case runs in a savepoint that is rolled back. The last test
 * exercises the reader alone, without a library.
 */
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "library/exchange/ack.hpp"
#include "library/edits/edits.hpp"
#include "library/exchange/push.hpp"
#include "library/journal/server_images.hpp"
#include "support/journal_builder.hpp"
#include "support/journal_rows.hpp"
#include "support/library_test.hpp"

namespace velmora::library::exchange {
namespace {

using nlohmann::json;
using test_support::sql_value;

const Scope kScope{"https://cloud.example/api/v1", "user-1"};
constexpr std::string_view kDevice = "device-this";

// The device is what decides several tests: a stamp from "phone" stands for a change made
// elsewhere, one with kDevice for a change made on this computer.
json stamp_of(std::string_view device, std::string_view edit_id, std::string_view time = "2024-05-01T10:00:00.000Z") {
    return json{{"edit_device", device}, {"edit_id", edit_id}, {"edit_time", time}};
}

class Ack : public test_support::LibraryTest {
protected:
    // The local id of the session. Answers name the session by its cloud id c1 instead, so the two
    // must not be swapped when a query is written.
    std::string s;
    // The journal id of the label edit from SetUp. ack() falls back to it, so a test that answers
    // another edit has to put its own edit_id into the item.
    std::string edit;

    void SetUp() override {
        test_support::sign_in(conn(), kScope);
        s = test_support::insert_session(conn(), test_support::SessionRow{}.cloud("c1"));
        auto id = edits::record_edit(conn(), s, "label", "mine",
                                     TimeEvidence{1'714'557'600'000, std::nullopt, std::nullopt, std::nullopt});
        ASSERT_TRUE(id) << id.error().text();
        edit = *id;
    }

    // The cloud's answer item as the wire carries it.
    EditAck ack(json item, std::optional<GroupState> replaced = std::nullopt) {
        // Defaults fill in the keys that are absent and leave given ones alone, so a case states
        // just what differs from an answer about the label of c1.
        if (!item.contains("edit_id")) item["edit_id"] = edit;
        if (!item.contains("record_type")) item["record_type"] = "session";
        if (!item.contains("record_id")) item["record_id"] = "c1";
        if (!item.contains("group")) item["group"] = "label";
        // Going through the reader means that absent keys get the same defaults here as in a real
        // answer: no value, no stamp and no revision.
        auto result = read_edit_result(item);
        EXPECT_TRUE(result) << result.error().text();
        return EditAck{*result, kScope, std::string(kDevice), std::move(replaced), CalendarDate{2024, 5, 1}};
    }
    AckOutcome apply(const EditAck& a, std::optional<records::RecordAnswer> answer = std::nullopt) {
        auto out = apply_ack_with(conn(), a, answer);
        EXPECT_TRUE(out) << out.error().text();
        // A failed call has already been reported by the line above; the default outcome lets the
        // rest of the test go on without reading a missing value.
        return out.value_or(AckOutcome{});
    }
    // A null label reads as "NULL" and a missing session as "?", so the two cannot be mistaken for
    // each other.
    std::string label() { return sql_value<std::string>(conn(), "SELECT coalesce(label, 'NULL') FROM sessions WHERE id = ?1", s).value_or("?"); }
    std::int64_t count(std::string_view sql) { return sql_value<std::int64_t>(conn(), sql).value_or(-1); }
    // Rows with the reason local_edit are left out, because recording the edit in SetUp is not
    // what the tests judge. Each other row reads reason:value:note, with the value as JSON text,
    // hence the quotes in lost:"mine":older.
    std::string history() {
        return sql_value<std::string>(conn(),
                                      "SELECT coalesce(group_concat(reason || ':' || value || ':' || coalesce(note, ''), ' '), '') FROM "
                                      "(SELECT * FROM sync_history WHERE reason <> 'local_edit' ORDER BY id)")
            .value_or("");
    }
    // Gives one text per conflict, with a dash for a missing kept side. The rows have no set
    // order, so an exact comparison suits tests that expect one conflict at most.
    std::string conflicts() {
        return sql_value<std::string>(conn(),
                                      "SELECT coalesce(group_concat(kind || ' kept=' || coalesce(kept_source, '-') || ':' || "
                                      "coalesce(kept_value, '-') || ' replaced=' || replaced_source || ':' || "
                                      "replaced_value, ' | '), '') FROM sync_conflicts")
            .value_or("");
    }
};

TEST_F(Ack, OutcomesOfASessionEdit) {
    // The three "lost" cases with a revision show when a loss is news to the user. A different
    // value from the phone records a conflict; a different value from this computer does not, and
    // neither does the same value from the phone. The local value goes into the history in all
    // three.
    const struct {
        const char* name;
        json item;
        AckOutcome outcome;
        bool row_stays;
        std::string label;
        std::string history;
        std::string conflicts;
    } cases[] = {
        {"applied", {{"outcome", "applied"}, {"value", "mine"}, {"stamp", stamp_of(kDevice, "E")}, {"record_revision", 3}},
         {true, false}, false, "mine", "", ""},
        {"retry with a revision",
         {{"outcome", "retry_later"}, {"reason", "busy"}, {"value", "cloud"}, {"record_revision", 3}},
         {false, false}, true, "mine", "", ""},
        {"lost to another device",
         {{"outcome", "lost"}, {"reason", "older"}, {"value", "theirs"}, {"stamp", stamp_of("phone", "00000000-0000-4000-8000-000000000001")}, {"record_revision", 3}},
         {true, true}, false, "theirs", "lost:\"mine\":older",
         "replaced kept=other_device:\"theirs\" replaced=this_mac:\"mine\""},
        {"lost to this computer",
         {{"outcome", "lost"}, {"value", "theirs"}, {"stamp", stamp_of(kDevice, "00000000-0000-4000-8000-000000000001")}, {"record_revision", 3}},
         {true, false}, false, "theirs", "lost:\"mine\":", ""},
        {"lost to the same value",
         {{"outcome", "lost"}, {"value", "mine"}, {"stamp", stamp_of("phone", "00000000-0000-4000-8000-000000000001")}, {"record_revision", 3}},
         {true, false}, false, "mine", "lost:\"mine\":", ""},
        {"an unknown outcome is a refusal",
         {{"outcome", "bogus"}, {"reason", "no"}, {"value", "cloud"}, {"record_revision", 3}},
         {true, false}, false, "cloud", "refused:\"mine\":no", ""},
        {"no revision shows nothing", {{"outcome", "lost"}, {"value", "theirs"}, {"stamp", stamp_of(kDevice, "x")}},
         {true, false}, false, "mine", "lost:\"mine\":", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case answers the same waiting edit, which most outcomes remove from the journal.
        // The rollback at the end of the loop brings it back for the next case.
        auto sp = conn().savepoint("one_case");
        ASSERT_TRUE(sp);
        EXPECT_EQ(apply(ack(c.item)), c.outcome);
        // journal_column answers "<no row>" once the edit has left the journal. In this table
        // retry_later is the one outcome that keeps it there.
        EXPECT_EQ(test_support::journal_column(conn(), "state", edit) != "<no row>", c.row_stays);
        EXPECT_EQ(label(), c.label);
        EXPECT_EQ(history(), c.history);
        EXPECT_EQ(conflicts(), c.conflicts);
        // An answer with a revision stores the cloud's value as an image even when the session
        // does not show it: after retry_later the image exists while the label is still "mine".
        // The last case has no revision, so its "theirs" never reaches the label.
        if (c.item.contains("record_revision")) {
            EXPECT_EQ(count("SELECT COUNT(*) FROM sync_server_images WHERE record_id = 'c1' AND group_name = 'label'"), 1);
        }
        ASSERT_TRUE(sp->rollback());
    }
}

TEST_F(Ack, ARetryKeepsTheRowWithItsReason) {
    EXPECT_EQ(apply(ack({{"outcome", "retry_later"}, {"reason", "busy"}})), (AckOutcome{false, false}));
    EXPECT_EQ(test_support::journal_column(conn(), "state", edit), "retry_later");
    // The reason given by the cloud is kept on the waiting row itself, not in the history, since
    // the edit is not settled yet.
    EXPECT_EQ(test_support::journal_column(conn(), "last_error", edit), "busy");
}

TEST_F(Ack, AppliedEditsAreKeptAsAcknowledged) {
    apply(ack({{"outcome", "applied"}, {"value", "mine"}, {"record_revision", 4}}));
    // The edit leaves the journal but is remembered in sync_acked_edits under the session's cloud
    // id and the revision of the answer, here c1 and 4.
    EXPECT_EQ(sql_value<std::string>(conn(), "SELECT session_cloud_id || ' ' || record_revision FROM sync_acked_edits WHERE edit_id = ?1", edit),
              "c1 4");
}

TEST_F(Ack, AReplacedRemoteValueIsAConflictUnlessTheEditWasBasedOnIt) {
    const json theirs = stamp_of("phone", "00000000-0000-4000-8000-0000000000aa");
    // The row's base names no stamp: replacing the phone's value is news to the user.
    EXPECT_EQ(apply(ack({{"outcome", "applied"}, {"value", "mine"}, {"record_revision", 5}}, GroupState{"phone value", theirs})),
              (AckOutcome{true, true}));
    EXPECT_EQ(history(), "replaced_remote:\"phone value\":");
    EXPECT_EQ(conflicts(), "replaced kept=this_mac:\"mine\" replaced=other_device:\"phone value\"");
}

TEST_F(Ack, AReplacedValueTheEditWasSentAgainstIsNoConflict) {
    const json theirs = stamp_of("phone", "00000000-0000-4000-8000-0000000000aa");
    // The image must be stored before the second edit is recorded, because that is when the edit
    // takes the phone's stamp as its base. The answer then names the same stamp as replaced, so
    // the user had already seen that value and no conflict is written.
    ASSERT_TRUE(store_server_image(conn(), kScope, "session", "c1", "c1", "label", "phone value", theirs, 2));
    auto second = edits::record_edit(conn(), s, "label", "mine 2",
                                     TimeEvidence{1'714'557'700'000, std::nullopt, std::nullopt, std::nullopt});
    ASSERT_TRUE(second);
    auto a = ack({{"edit_id", *second}, {"outcome", "applied"}, {"value", "mine 2"}, {"record_revision", 5}},
                 GroupState{"phone value", theirs});
    EXPECT_EQ(apply(a), (AckOutcome{true, false}));
    EXPECT_EQ(conflicts(), "");
}

TEST_F(Ack, AResultForAnEditNoLongerWaitingChangesNothing) {
    // The complete state is compared instead of a few columns, so a stray image, history row or
    // acknowledgement would show up as well. The outcome stays at its default, with nothing
    // handled.
    const auto before = test_support::journal_state(conn());
    EXPECT_EQ(apply(ack({{"edit_id", "00000000-0000-4000-8000-000000000009"}, {"outcome", "applied"}, {"record_revision", 1}})),
              AckOutcome{});
    EXPECT_EQ(test_support::journal_state(conn()), before);
}

TEST_F(Ack, AnAdoptedCloudIdIsTakenWithAnAlias) {
    // The answer names c2 although the session was known as c1. The session moves to the new id,
    // and the old one stays behind as an alias that leads to it.
    apply(ack({{"outcome", "adopted"}, {"record_id", "c2"}, {"value", "mine"}, {"record_revision", 1}}));
    EXPECT_EQ(sql_value<std::string>(conn(), "SELECT cloud_id || ' ' || sync_state FROM sessions WHERE id = ?1", s), "c2 uploaded");
    EXPECT_EQ(sql_value<std::string>(conn(), "SELECT alias_of FROM sync_aliases WHERE session_cloud_id = 'c1'"), "c2");
}

TEST_F(Ack, AnAdoptedIdThatAnotherLiveSessionCarries) {
    // The twin already carries c2 and is live, so the session under test cannot simply take over
    // that id as it does in the test above.
    const auto twin = test_support::insert_session(conn(), test_support::SessionRow{}.cloud("c2"));
    (void)twin;
    // Any group but "deleted": no session changes.
    {
        // The first half runs in a savepoint because its answer settles the label edit and stores
        // rows that the second half should not start with.
        auto sp = conn().savepoint("label_case");
        apply(ack({{"outcome", "applied"}, {"record_id", "c2"}, {"record_revision", 1}}));
        EXPECT_EQ(sql_value<std::string>(conn(), "SELECT cloud_id || ' ' || coalesce(deleted_at, 'live') FROM sessions WHERE id = ?1", s),
                  "c1 live");
        ASSERT_TRUE(sp->rollback());
    }
    // Brought back from the trash: its un-delete lands on the twin's cloud record.
    auto del = edits::record_edit(conn(), s, "deleted", true,
                                  TimeEvidence{1'714'557'700'000, std::nullopt, std::nullopt, std::nullopt});
    ASSERT_TRUE(del) << del.error().text();
    auto back = edits::record_edit(conn(), s, "deleted", false,
                                   TimeEvidence{1'714'557'800'000, std::nullopt, std::nullopt, std::nullopt});
    ASSERT_TRUE(back) << back.error().text();
    ASSERT_EQ(count("SELECT COUNT(*) FROM sessions WHERE deleted_at IS NOT NULL"), 0);
    // Two live sessions would now stand for one cloud record, so one of them ends up deleted, and
    // a refusal in the history tells the user why. The answer counts as applied on the cloud; the
    // refusal is written by this computer.
    apply(ack({{"edit_id", *back}, {"outcome", "applied"}, {"group", "deleted"}, {"record_id", "c2"}, {"value", false}}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM sessions WHERE deleted_at IS NOT NULL"), 1);
    EXPECT_EQ(sql_value<std::string>(conn(), "SELECT note FROM sync_history WHERE reason = 'refused' AND group_name = 'deleted'"),
              "The same file is live as another session on this computer.");
}

TEST_F(Ack, ARefusedRestoreLeavesItsConflictOpenAndUnlinked) {
    // The conflict points to the waiting label edit through restore_edit_id, which marks that edit
    // as the attempt to bring the replaced value back.
    ASSERT_TRUE(conn().execute("INSERT INTO sync_conflicts (id, session_id, group_name, kind, replaced_value, replaced_source, "
                               "restore_edit_id) VALUES ('k1', ?1, 'label', 'replaced', '\"old\"', 'this_mac', ?2)",
                               s, edit));
    apply(ack({{"outcome", "refused"}}));
    // The link is cleared so that the conflict no longer waits for an edit that is gone, and
    // resolved_at stays empty, which leaves the conflict open for another attempt.
    EXPECT_EQ(sql_value<std::string>(conn(), "SELECT coalesce(restore_edit_id, 'NULL') || ' ' || coalesce(resolved_at, 'open') FROM sync_conflicts"),
              "NULL open");
}

TEST_F(Ack, AnAppliedRestoreClosesItsConflict) {
    ASSERT_TRUE(conn().execute("INSERT INTO sync_conflicts (id, session_id, group_name, kind, replaced_value, replaced_source, "
                               "restore_edit_id) VALUES ('k1', ?1, 'label', 'replaced', '\"old\"', 'this_mac', ?2)",
                               s, edit));
    // The answer has neither value nor revision, so it is the outcome alone that closes the
    // conflict.
    apply(ack({{"outcome", "applied"}}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_conflicts WHERE resolved_at IS NOT NULL"), 1);
}

TEST_F(Ack, ALapResultWhoseLapTheKeysDoNotKnow) {
    const auto lap = test_support::insert_lap(conn(), s, test_support::LapRow::number(1).times(0.0, 60.0));
    auto role = edits::record_lap_role(conn(), s, lap, "out_lap",
                                       TimeEvidence{1'714'557'700'000, std::nullopt, std::nullopt, std::nullopt});
    ASSERT_TRUE(role) << role.error().text();
    // No stored key leads from cloud-lap-9 to a lap here. The session must be found through the
    // journaled edit instead, and the image is filed under that session's cloud id c1.
    apply(ack({{"edit_id", *role}, {"outcome", "applied"}, {"record_type", "lap"}, {"record_id", "cloud-lap-9"},
               {"group", "lap_role"}, {"value", "out_lap"}, {"record_revision", 2}}));
    EXPECT_EQ(sql_value<std::string>(conn(), "SELECT session_cloud_id FROM sync_server_images WHERE record_type = 'lap' AND record_id = 'cloud-lap-9'"),
              "c1");
    EXPECT_EQ(test_support::journal_column(conn(), "state", *role), "<no row>");

    // Without a cloud id of the session either, no image is stored but the row still goes.
    ASSERT_TRUE(conn().execute("UPDATE sessions SET cloud_id = NULL WHERE id = ?1", s));
    auto again = edits::record_lap_role(conn(), s, lap, "racing",
                                        TimeEvidence{1'714'557'800'000, std::nullopt, std::nullopt, std::nullopt});
    ASSERT_TRUE(again);
    // The conflict does not depend on the image: the phone's "out_lap" beat the local "racing",
    // two different values from two devices, so both flags of the outcome are set.
    EXPECT_EQ(apply(ack({{"edit_id", *again}, {"outcome", "lost"}, {"record_type", "lap"}, {"record_id", "cloud-lap-10"},
                         {"group", "lap_role"}, {"value", "out_lap"}, {"stamp", stamp_of("phone", "00000000-0000-4000-8000-000000000001")},
                         {"record_revision", 3}})),
              (AckOutcome{true, true}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_server_images WHERE record_id = 'cloud-lap-10'"), 0);
    EXPECT_EQ(test_support::journal_column(conn(), "state", *again), "<no row>");
}

TEST_F(Ack, AFinalRefusalOfAMinorsWeightDeletesTheImageAndShowsNothing) {
    // The age group of the linked driver is what makes this case special, so the session has to be
    // tied to d1 before the answer arrives.
    ASSERT_TRUE(conn().execute("INSERT INTO drivers (id, base_url, account_user_id, name, age_group) VALUES ('d1', ?1, ?2, 'Kid', 'under_14')",
                               kScope.base_url, kScope.account_user_id));
    ASSERT_TRUE(conn().execute("UPDATE sessions SET driver_id = 'd1' WHERE id = ?1", s));
    // An image with 40 kg is already stored, so the test can tell whether the refusal deletes it
    // or merely fails to add a new one.
    ASSERT_TRUE(store_server_image(conn(), kScope, "session", "c1", "c1", "setup_driver_weight", json{{"kg", 40}}, nullptr, 2));
    // The row is put straight into the journal with a chosen id and a null value, without going
    // through record_edit, so the test controls exactly what is waiting.
    test_support::insert_journal_row(conn(), {.edit_id = test_support::edit_id_n(77), .session_id = s,
                                              .group = "setup_driver_weight", .value = "null", .scope = kScope});
    // The answer repeats the weight and has a revision, which would normally store an image. For
    // this driver the value must not remain on the computer, so the old image goes and no new one
    // takes its place.
    apply(ack({{"edit_id", test_support::edit_id_n(77)}, {"outcome", "refused_final"}, {"group", "setup_driver_weight"},
               {"value", json{{"kg", 40}}}, {"record_revision", 3}}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_server_images WHERE group_name = 'setup_driver_weight'"), 0);
    EXPECT_EQ(test_support::journal_column(conn(), "state", test_support::edit_id_n(77)), "<no row>");
}

TEST_F(Ack, AValueTheSessionRefusesToShowDoesNotFailTheAnswer) {
    // A label must be text, so the number 5 cannot be shown and the session keeps "mine". The edit
    // is still settled and the image keeps the cloud's 5 as it came, because one odd value must
    // not hold up the whole answer.
    EXPECT_EQ(apply(ack({{"outcome", "applied"}, {"value", 5}, {"record_revision", 3}})), (AckOutcome{true, false}));
    EXPECT_EQ(label(), "mine");
    EXPECT_EQ(test_support::journal_column(conn(), "state", edit), "<no row>");
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_server_images WHERE group_name = 'label' AND value = '5'"), 1);
}

TEST_F(Ack, AnAnswerForARecordEditIsSettledByTheRecordKinds) {
    // The driver has two ids: d1 here and cd1 in the cloud. The journal row names d1, the answer
    // cd1, and the image is filed under cd1.
    test_support::insert_driver(conn(), kScope, test_support::PersonRow::of("d1", "cd1"));
    test_support::insert_journal_row(conn(), {.edit_id = test_support::edit_id_n(5), .record_type = "driver",
                                              .record_id = "d1", .group = "name", .scope = kScope});
    // The journal row has the type driver and no session, which sends the answer to the record
    // kinds. The handling seen from outside is the same: the row goes and an image is stored.
    EXPECT_EQ(apply(ack({{"edit_id", test_support::edit_id_n(5)}, {"outcome", "applied"}, {"record_type", "driver"},
                         {"record_id", "cd1"}, {"group", "name"}, {"record_revision", 2}})),
              (AckOutcome{true, false}));
    EXPECT_EQ(test_support::journal_column(conn(), "state", test_support::edit_id_n(5)), "<no row>");
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_server_images WHERE record_type = 'driver' AND record_id = 'cd1' AND "
                    "group_name = 'name'"),
              1);
}

// The cloud erased the driver that a session's edit names: refused for good with "purged_driver",
// the driver leaves this computer with its readings and the session lets go of it; without
// that code only the refusal is written.
TEST_F(Ack, AFinalRefusalOfAPurgedDriverPurgesItHere) {
    for (const bool purged : {true, false}) {
        SCOPED_TRACE(purged ? "purged_driver" : "no code");
        auto sp = conn().savepoint("one_case");
        ASSERT_TRUE(sp);
        // Inserted inside the savepoint, because both passes use the same ids and the second
        // insert would collide with the rows of the first.
        test_support::insert_driver(conn(), kScope, test_support::PersonRow::of("d1", "cd1"));
        ASSERT_TRUE(conn().execute("INSERT INTO driver_weight_readings (id, base_url, account_user_id, driver_id, "
                                   "recorded_on, weight_kg) VALUES ('w1', ?1, ?2, 'd1', '2024-05-01', 70.0)",
                                   kScope.base_url, kScope.account_user_id));
        ASSERT_TRUE(conn().execute("UPDATE sessions SET driver_id = 'd1' WHERE id = ?1", s));
        test_support::insert_journal_row(conn(), {.edit_id = test_support::edit_id_n(91), .session_id = s,
                                                  .group = "driver", .value = "\"cd1\"", .scope = kScope});
        // The code travels beside the edit result in a RecordAnswer, not in the item itself. Both
        // passes therefore send the same refusal and differ in this one field.
        records::RecordAnswer answer;
        if (purged) answer.code = "purged_driver";
        EXPECT_EQ(apply(ack({{"edit_id", test_support::edit_id_n(91)}, {"outcome", "refused_final"},
                             {"reason", "The driver was erased."}, {"group", "driver"}}),
                        answer),
                  (AckOutcome{true, false}));
        EXPECT_EQ(test_support::journal_column(conn(), "state", test_support::edit_id_n(91)), "<no row>");
        // The refusal is written once in both passes, so purging the driver neither replaces that
        // history row nor adds a second one.
        EXPECT_EQ(count("SELECT COUNT(*) FROM sync_history WHERE reason = 'refused' AND group_name = 'driver'"), 1);
        EXPECT_EQ(count("SELECT COUNT(*) FROM drivers"), purged ? 0 : 1);
        EXPECT_EQ(count("SELECT COUNT(*) FROM driver_weight_readings"), purged ? 0 : 1);
        // The session row itself survives the purge with an empty driver_id. Without the code it
        // stays linked to d1, and the driver and its reading stay too.
        EXPECT_EQ(sql_value<std::string>(conn(), "SELECT coalesce(driver_id, 'NULL') FROM sessions WHERE id = ?1", s),
                  purged ? "NULL" : "d1");
        ASSERT_TRUE(sp->rollback());
    }
}

TEST(EditResultReading, RequiredKeysAndStrictIntegers) {
    // The smallest item that can be read. The cases below change one thing at a time in a copy of
    // it, so a refusal can be traced to that change.
    const json base{{"edit_id", "e"}, {"outcome", "applied"}, {"record_type", "session"}, {"record_id", "c"}, {"group", "label"}};
    EXPECT_TRUE(read_edit_result(base));
    auto missing = base;
    missing.erase("outcome");
    EXPECT_EQ(read_edit_result(missing).error().message, "missing field `outcome`");
    // Whole numbers written as 3.0 or 1e3 are floating point in JSON and are refused, as is the
    // text "3". The value 1 << 63 is 9223372036854775808, one more than a signed 64-bit integer
    // can hold, so it must be refused and not wrap to a negative revision.
    for (const json& revision : {json(3.0), json(1e3), json(std::uint64_t{1} << 63), json("3")}) {
        auto item = base;
        item["record_revision"] = revision;
        EXPECT_FALSE(read_edit_result(item)) << revision.dump();
    }
    // Absent optional keys are no error: value and stamp read as JSON null and the revision stays
    // empty, which is different from a revision of zero.
    auto defaults = read_edit_result(base);
    EXPECT_TRUE(defaults->value.is_null());
    EXPECT_TRUE(defaults->stamp.is_null());
    EXPECT_FALSE(defaults->record_revision);
}

}  // namespace
}  // namespace velmora::library::exchange
