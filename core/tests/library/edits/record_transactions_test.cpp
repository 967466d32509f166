// Creates, deletes, revivals and weight readings of people records, with the checks that
// compare a record with the others of its account.
#include <gtest/gtest.h>

#include "library/edits/record_edit_worker.hpp"
#include "library/edits/record_transactions.hpp"
#include "library/people/people_records.hpp"
#include "support/journal_builder.hpp"
#include "support/library_builder.hpp"
#include "support/session_rows.hpp"

namespace velmora::library::edits::records {
namespace {

using nlohmann::json;

// The insert helpers take this address and "u" as separate arguments, while the calls under test
// take kScope. Both must name the same account, or the inserted rows would belong to a different
// account from the one being edited.
constexpr std::string_view kCloud = "https://cloud.example/api/v1";
const Scope kScope{std::string(kCloud), "u"};

// The members are built in the order they are declared: the directory must exist before the
// library file is opened in it, and conn refers to the connection that lib hands out. Destruction
// runs the other way, so lib goes before dir.
class RecordTransactions : public ::testing::Test {
protected:
    test_support::TempDir dir;
    Library lib = test_support::open_library(dir / "library.sqlite");
    db::Connection& conn = lib.connection();
    journal::TimeEvidence evidence{1'700'000'000'000, {}, {}, {}};

    // A query that fails or yields no value becomes -1, a number no row count can equal, so a
    // broken statement fails the comparison instead of passing as zero.
    std::int64_t count(std::string_view sql) { return test_support::sql_value<std::int64_t>(conn, sql).value_or(-1); }
    // Without a last name the key is left out altogether rather than sent as null, which gives the
    // tests a value that holds nothing but a first name.
    static json driver_value(std::string first, std::optional<std::string> last = {}) {
        json name = {{"first_name", first}};
        if (last) name["last_name"] = *last;
        return json{{"name", name}};
    }
};

TEST_F(RecordTransactions, ACreateWritesTheRowAndOneCreateEdit) {
    // The spaces around the first name are part of the test: " Ana " and "Costa" must be trimmed
    // and joined with one space into "Ana Costa".
    const auto created = record_create(conn, kScope, "driver", driver_value(" Ana ", "Costa"), evidence).value();
    const auto d = people::driver(conn, kScope, created.id).value().value();
    EXPECT_EQ(d.name, "Ana Costa");
    EXPECT_TRUE(d.listed);
    EXPECT_EQ(count("SELECT count(*) FROM sync_journal WHERE group_name = 'create'"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM sync_history"), 0) << "a create writes no history";
}

TEST_F(RecordTransactions, ANameTakenInAnyLetterCaseOrByAnArchivedDriverIsAConflict) {
    // An archived driver still holds its name, so the create below must collide with this row. The
    // refused row d2 is the opposite case: its name stays free for a new driver.
    test_support::insert_driver(conn, kCloud, "u", "d1", "Ana Costa", {{"archived", std::int64_t{1}}});
    test_support::insert_driver(conn, kCloud, "u", "d2", "Refused Name", {{"refused", std::string("x")}});
    // The parts are trimmed, joined and compared without regard to case: "ana" and " COSTA " meet
    // the stored "Ana Costa". The whole error is compared, so its kind is checked along with its
    // text.
    const auto taken = record_create(conn, kScope, "driver", driver_value("ana", " COSTA "), evidence);
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error(), journal::JournalError::conflict(std::string(kDriverNameTaken)));
    EXPECT_TRUE(record_create(conn, kScope, "driver", driver_value("Refused", "Name"), evidence));
    EXPECT_EQ(record_create(conn, kScope, "driver", json{{"name", {{"last_name", "X"}}}}, evidence).error().message,
              "First name is required");
    // A type that cannot be created here is reported by name, and an empty value is enough to
    // reach that answer.
    EXPECT_EQ(record_create(conn, kScope, "track_log_entry", json::object(), evidence).error().message,
              "The record type track_log_entry does not sync from this computer yet.");
}

// Short names follow a different rule from full names: an archived driver gives its short name up,
// whereas in the test above it keeps its full name.
TEST_F(RecordTransactions, AShortNameHeldByAnActiveDriverIsRefusedButNotByAnArchivedOne) {
    test_support::insert_driver(conn, kCloud, "u", "d1", "Ana", {{"short_name", std::string("abc")}});
    test_support::insert_driver(conn, kCloud, "u", "d2", "Bo", {{"short_name", std::string("ARC")},
                                                                {"archived", std::int64_t{1}}});
    test_support::insert_driver(conn, kCloud, "u", "d3", "Cy");
    // The stored short name is "abc" and the new one "ABC", so the clash is found across letter
    // case. The message carries the holder's name, so d1 must be called Ana for the text to match.
    EXPECT_EQ(record_record_edit(conn, kScope, "driver", "d3", "short_name", "ABC", evidence).error().message,
              "ABC is already used by Ana");
    EXPECT_TRUE(record_record_edit(conn, kScope, "driver", "d3", "short_name", "arc", evidence));
    // d3 is already named Cy, so a search for holders of that name finds d3 itself; the check has
    // to leave the edited record out.
    EXPECT_TRUE(record_record_edit(conn, kScope, "driver", "d3", "name", json{{"first_name", "Cy"}}, evidence))
        << "keeping one's own name is no clash";
}

TEST_F(RecordTransactions, DeletingTwiceJournalsOnceAndARefusedRecordIsRemoved) {
    test_support::insert_kart_profile(conn, kCloud, "u", "k1", "Kart");
    EXPECT_EQ(record_delete(conn, kScope, "kart_profile", "k1", evidence).value().outcome, DeleteOutcome::Journaled);
    // The second delete succeeds and reports AlreadyDeleted, and the count below proves that it
    // added no further edit to the journal.
    EXPECT_EQ(record_delete(conn, kScope, "kart_profile", "k1", evidence).value().outcome,
              DeleteOutcome::AlreadyDeleted);
    EXPECT_EQ(count("SELECT count(*) FROM sync_journal WHERE group_name = 'deleted'"), 1);
    // A record marked as refused takes another path: its row is taken out at once, the outcome is
    // Removed, and a later lookup finds nothing.
    test_support::insert_kart_profile(conn, kCloud, "u", "k2", "Refused", {{"refused", std::string("no")}});
    EXPECT_EQ(record_delete(conn, kScope, "kart_profile", "k2", evidence).value().outcome, DeleteOutcome::Removed);
    EXPECT_FALSE(people::kart_profile(conn, kScope, "k2").value());
    // An unknown id is an error, not AlreadyDeleted. The error kind is SessionNotFound for people
    // records as well.
    EXPECT_EQ(record_delete(conn, kScope, "kart_profile", "nobody", evidence).error().kind,
              journal::JournalError::Kind::SessionNotFound);
}

TEST_F(RecordTransactions, AReadingOnADateWithADeletedOneUndeletesIt) {
    test_support::insert_driver(conn, kCloud, "u", "d1", "Ana");
    const auto first = record_weight_reading(conn, kScope, "d1", "2024-05-01", 70, evidence).value();
    ASSERT_TRUE(record_delete(conn, kScope, "driver_weight", first, evidence));
    // The date is the same one with spaces around it, so it must be trimmed before the search for
    // an existing reading. The deleted row is then used again under its old id, with the weight
    // going from 70 to 71.5, instead of a second row for that day.
    const auto again = record_weight_reading(conn, kScope, "d1", " 2024-05-01 ", 71.5, evidence).value();
    EXPECT_EQ(again, first);
    const auto r = people::reading(conn, kScope, first).value().value();
    EXPECT_FALSE(r.deleted);
    EXPECT_EQ(r.weight_kg, 71.5);
    // A missing date is refused with the group recorded_on in the message, while an unknown driver
    // is reported as not found.
    EXPECT_EQ(record_weight_reading(conn, kScope, "d1", nullptr, 70, evidence).error().message,
              "This value is not valid for the group recorded_on.");
    EXPECT_EQ(record_weight_reading(conn, kScope, "ghost", "2024-05-01", 70, evidence).error().kind,
              journal::JournalError::Kind::SessionNotFound);
}

TEST_F(RecordTransactions, ReviveBringsBackTheOnlyArchivedHolderOfAName) {
    // The row fills first_name and last_name as well as the joined name, and starts both archived
    // and unlisted, so that the test can see both flags turn when the driver returns.
    test_support::insert_driver(conn, kCloud, "u", "d1", "Ana Costa",
                                {{"first_name", std::string("Ana")}, {"last_name", std::string("Costa")},
                                 {"archived", std::int64_t{1}}, {"listed", std::int64_t{0}}});
    // Finding no holder of the name is a success with an empty value. The caller can tell it apart
    // from the conflict reported when an active driver has the name.
    EXPECT_EQ(revive_driver(conn, kScope, driver_value("Nobody"), evidence).value(), std::nullopt);
    EXPECT_EQ(revive_driver(conn, kScope, driver_value("ANA", "costa"), evidence).value(), "d1");
    const auto d = people::driver(conn, kScope, "d1").value().value();
    EXPECT_FALSE(d.archived);
    EXPECT_TRUE(d.listed);
    // The call before this one made d1 active, so the same name now meets a live holder and the
    // answer is a conflict instead of an id. The order of the calls matters here.
    EXPECT_EQ(revive_driver(conn, kScope, driver_value("Ana", "Costa"), evidence).error(),
              journal::JournalError::conflict(std::string(kDriverNameTaken)));
}

TEST_F(RecordTransactions, AReturningDriverGivesWayToTheShortNameTakenMeanwhile) {
    // d1 is active and holds "ANA" while the archived d2 and d3 carry the same short name, so each
    // of them meets the clash when it comes back.
    test_support::insert_driver(conn, kCloud, "u", "d1", "Ana", {{"short_name", std::string("ANA")}});
    test_support::insert_driver(conn, kCloud, "u", "d2", "Ana Back",
                                {{"first_name", std::string("Ana")}, {"last_name", std::string("Back")},
                                 {"short_name", std::string("ANA")}, {"archived", std::int64_t{1}}});
    test_support::insert_driver(conn, kCloud, "u", "d3", "Mia",
                                {{"short_name", std::string("ANA")}, {"short_name_source", std::string("manual")},
                                 {"archived", std::int64_t{1}}});
    // Writing false to the group "deleted" is what brings the archived driver back. d2 was given
    // no source for its short name, and it ends with one other than "ANA", marked "auto".
    ASSERT_TRUE(record_record_edit(conn, kScope, "driver", "d2", "deleted", false, evidence));
    const auto automatic = people::driver(conn, kScope, "d2").value().value();
    EXPECT_NE(automatic.short_name, "ANA");
    EXPECT_EQ(automatic.short_name_source, "auto");
    // A short name typed by hand is not swapped for a generated one: d3 comes back with none at
    // all, and that loss is journaled as one short_name edit of its own.
    ASSERT_TRUE(record_record_edit(conn, kScope, "driver", "d3", "deleted", false, evidence));
    const auto manual = people::driver(conn, kScope, "d3").value().value();
    EXPECT_EQ(manual.short_name, std::nullopt);
    EXPECT_EQ(count("SELECT count(*) FROM sync_journal WHERE record_id = 'd3' AND group_name = 'short_name'"), 1);
}

TEST_F(RecordTransactions, BackfillMakesOneDriverPerNameAndSkipsLinkedSessions) {
    // "Lia  Rossi" has two inner spaces and the next row differs in case and outer spaces, yet
    // both must count as one name and lead to one driver.
    test_support::insert_session(conn, "s1", {{"pilot", std::string("Lia  Rossi")}});
    test_support::insert_session(conn, "s2", {{"pilot", std::string(" lia rossi ")}});
    test_support::insert_session(conn, "s3", {{"pilot", std::string("Max")}, {"driver_id", std::string("other")}});
    test_support::insert_session(conn, "s4", {{"pilot", std::string("   ")}});
    test_support::sign_in(conn, kScope);
    EXPECT_EQ(backfill_from_pilots(conn, kScope, evidence).value(), (Backfill{2, 2}));
    EXPECT_EQ(count("SELECT count(*) FROM drivers"), 2);
    // The three sessions are s1 and s2, linked by the backfill, and s3, which had its driver from
    // the start. The blank pilot of s4 leads to no driver.
    EXPECT_EQ(count("SELECT count(*) FROM sessions WHERE driver_id IS NOT NULL"), 3);
}

}  // namespace
}  // namespace velmora::library::edits::records
