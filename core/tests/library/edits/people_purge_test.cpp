// Records the cloud erased: removed here, or uploaded again when a local create or restore
// is later than the cloud's delete.
#include <gtest/gtest.h>

#include "library/exchange/record_tombstones.hpp"
#include "library/edits/record_rows.hpp"
#include "library/people/people.hpp"
#include "library/edits/people_purge.hpp"
#include "library/people/people_records.hpp"
#include "support/case_names.hpp"
#include "support/journal_builder.hpp"
#include "support/journal_rows.hpp"
#include "support/library_builder.hpp"
#include "support/session_rows.hpp"

namespace velmora::library::people_purge {
namespace {

constexpr std::string_view kCloud = "https://cloud.example/api/v1";
const Scope kScope{std::string(kCloud), "u"};

// Only the wall clock is known and the other fields are null, so a test decides which of an edit
// and a delete came later by this one number, in milliseconds since the epoch.
std::string evidence_at(std::int64_t ms) {
    return R"({"wall_ms":)" + std::to_string(ms) + R"(,"monotonic_ms":null,"boot_id":null,"measurement":null})";
}

// Each test places records and waiting edits in a fresh library, applies a tombstone or calls a
// purge function directly, and then checks the returned counts and what is left in the tables.
class PeoplePurge : public ::testing::Test {
protected:
    test_support::TempDir dir;
    Library lib = test_support::open_library(dir / "library.sqlite");
    // Refers into lib, so it has to be declared after it. This works because lib is never replaced
    // during a test.
    db::Connection& conn = lib.connection();
    // Raised before each use, so every waiting edit gets an id of its own and later ones have
    // higher numbers.
    std::int64_t next_edit = 0;

    void driver(std::string id, test_support::Columns more = {}) {
        test_support::insert_driver(conn, kCloud, "u", id, "Driver " + id, more);
    }
    // A deleted of 1 makes a reading that is already deleted locally but whose row still exists.
    void reading(std::string id, std::string driver, std::string on, std::int64_t deleted = 0) {
        test_support::insert_row(conn, "driver_weight_readings",
                                 {{"id", id}, {"base_url", std::string(kCloud)}, {"account_user_id", std::string("u")},
                                  {"driver_id", driver}, {"recorded_on", on}, {"weight_kg", 70.0}, {"deleted", deleted}});
    }
    void waiting(std::string type, std::string id, std::string group, std::string value, std::int64_t at_ms) {
        test_support::JournalRow row;
        row.edit_id = test_support::edit_id_n(++next_edit);
        row.record_type = std::move(type);
        row.record_id = std::move(id);
        row.group = std::move(group);
        row.value = std::move(value);
        row.evidence = evidence_at(at_ms);
        row.scope = kScope;
        test_support::insert_journal_row(conn, row);
    }
    bool exists(std::string_view table, std::string_view id) {
        return people::record_exists(conn, kScope, table, id).value();
    }
    // Only the delete time differs between tests; the last field is always the same, and no
    // expected result depends on it.
    exchange::FeedRecordTombstone tombstone(std::string type, std::string id, std::string deleted_at) {
        return {std::move(type), std::move(id), std::move(deleted_at), "2024-06-02T00:00:00Z"};
    }
};

constexpr std::string_view kDeletedAt = "1970-01-01T00:00:10Z";  // 10000 ms

// The kart profile exists and its id matches, so only the record type keeps it from being removed.
TEST_F(PeoplePurge, TombstonesOfOtherKindsChangeNothing) {
    test_support::insert_kart_profile(conn, kCloud, "u", "k1", "Kart");
    EXPECT_EQ(exchange::records::apply_people_tombstone(conn, kScope,
                                                        tombstone("kart_profile", "k1", std::string(kDeletedAt)))
                  .value(),
              PurgeCounts{});
    EXPECT_TRUE(exists("kart_profiles", "k1"));
}

// The removed count of 3 is the driver and both readings, the already deleted w2 included. The
// session stays and only loses its driver, and the driver's waiting edit leaves the journal with
// it.
TEST_F(PeoplePurge, RemovingADriverTakesItsReadingsAndLetsGoOfItsSessions) {
    driver("d1");
    reading("w1", "d1", "2024-01-01");
    reading("w2", "d1", "2024-01-02", 1);
    test_support::insert_session(conn, "s1", {{"driver_id", std::string("d1")}});
    waiting("driver", "d1", "name", R"({"first_name":"X"})", 20000);  // a field edit never keeps it
    const auto counts =
        exchange::records::apply_people_tombstone(conn, kScope, tombstone("driver", "d1", std::string(kDeletedAt)))
            .value();
    EXPECT_EQ(counts, (PurgeCounts{3, 0}));
    EXPECT_FALSE(exists("drivers", "d1"));
    EXPECT_FALSE(exists("driver_weight_readings", "w2"));
    // coalesce turns the NULL left in the session into a text that can be compared, which also
    // proves that the session row is still there.
    EXPECT_EQ(test_support::sql_value<std::string>(conn, "SELECT coalesce(driver_id, 'none') FROM sessions"), "none");
    EXPECT_EQ(test_support::sql_value<std::int64_t>(conn, "SELECT count(*) FROM sync_journal"), 0);
}

// One create time set against the delete at 10000 ms, with the expected outcome; name labels the
// case in the test output.
struct TimeCase {
    std::string name;
    std::int64_t create_ms;
    bool kept;
};

class CreateAgainstDelete : public PeoplePurge, public ::testing::WithParamInterface<TimeCase> {};

// Equal times go to the delete: a create at 10000 ms loses and one at 10001 ms wins. A record that
// wins is not left in place but created again under a new id, so the old id disappears either way
// and only the row count differs.
TEST_P(CreateAgainstDelete, OnlyACreateStrictlyLaterThanTheDeleteKeepsTheRecord) {
    driver("d1");
    waiting("driver", "d1", "create", R"({"name":{"first_name":"A"}})", GetParam().create_ms);
    const auto counts =
        exchange::records::apply_people_tombstone(conn, kScope, tombstone("driver", "d1", std::string(kDeletedAt)))
            .value();
    EXPECT_EQ(counts.reuploaded, GetParam().kept ? 1u : 0u);
    EXPECT_FALSE(exists("drivers", "d1")) << "kept or not, the old id is gone";
    EXPECT_EQ(test_support::sql_value<std::int64_t>(conn, "SELECT count(*) FROM drivers"), GetParam().kept ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, CreateAgainstDelete,
                         ::testing::Values(TimeCase{"at the delete", 10000, false},
                                           TimeCase{"a millisecond later", 10001, true},
                                           TimeCase{"earlier", 5000, false}),
                         test_support::NameOfCase{});

// Without a readable delete time there is nothing to compare the create with, so the delete wins
// even though the create, at 99000000 ms, is far later than the deletes in the other tests.
TEST_F(PeoplePurge, AnUnreadableDeleteTimeRemovesEvenARecordEditedHere) {
    driver("d1");
    waiting("driver", "d1", "create", R"({"name":{"first_name":"A"}})", 99'000'000);
    EXPECT_EQ(exchange::records::apply_people_tombstone(conn, kScope, tombstone("driver", "d1", "yesterday")).value(),
              (PurgeCounts{1, 0}));
}

// The fifth argument, true here, makes creates count for nothing, so d1 goes in spite of its very
// late create. An edit setting deleted to false keeps d2 although its time of 1 ms is long before
// the delete at 10000 ms.
TEST_F(PeoplePurge, WithSkipCreateOnlyARestoreKeepsTheRecordWhateverItsTime) {
    driver("d1");
    waiting("driver", "d1", "create", R"({"name":{"first_name":"A"}})", 99'000'000);
    EXPECT_EQ(settle_erased(conn, kScope, "driver", "d1", true, 10000, {}).value(), (PurgeCounts{1, 0}));
    driver("d2");
    waiting("driver", "d2", "deleted", "false", 1);
    EXPECT_EQ(settle_erased(conn, kScope, "driver", "d2", true, 10000, {}).value().reuploaded, 1u);
}

// The reading's create is much later than the delete and would otherwise keep it. Its driver is
// archived, however, so still_live() says no and the reading is removed. Only the reading is
// settled here, hence a count of 1.
TEST_F(PeoplePurge, AnArchivedDriverAndAReadingOfOneAreRemovedWhateverTheirEdits) {
    driver("d1", {{"archived", std::int64_t{1}}});
    reading("w1", "d1", "2024-01-01");
    waiting("driver_weight", "w1", "create", R"({"weight_kg":70})", 99'000'000);
    EXPECT_FALSE(still_live(conn, kScope, "driver_weight", "w1").value());
    EXPECT_EQ(settle_erased(conn, kScope, "driver_weight", "w1", false, 10000, {}).value(), (PurgeCounts{1, 0}));
}

TEST_F(PeoplePurge, UploadingADriverAgainMovesItsLinksAndReadingsToTheNewId) {
    test_support::sign_in(conn, kScope);
    driver("d1", {{"cloud_id", std::string("c1")}});
    reading("w1", "d1", "2024-01-01");
    test_support::insert_session(conn, "s1", {{"driver_id", std::string("d1")}});
    test_support::insert_row(conn, "track_log_entries",
                             {{"id", std::string("e1")}, {"base_url", std::string(kCloud)},
                              {"account_user_id", std::string("u")}, {"day", std::string("2024-01-01")},
                              {"utc_offset_minutes", std::int64_t{0}}, {"way_in", std::string("typed")},
                              {"entered_at", std::string("2024-01-01T10:00:00.000Z")},
                              {"entered_device_id", std::string("dev")}, {"entered_by_name", std::string("Me")},
                              {"entered_by_role", std::string("driver")}, {"person_driver_id", std::string("d1")}});
    journal::TimeEvidence evidence{50000, {}, {}, {}};
    // The last argument names the sessions whose driver is set anew through the journal. The
    // result gives the counts and the new id, which the checks below follow through every table
    // that referred to d1.
    const auto again = reupload_as_new(conn, kScope, "driver", "d1", evidence, {"s1"}).value();
    EXPECT_EQ(again.counts, (PurgeCounts{0, 2})) << "the driver and its live reading";
    const auto d = people::driver(conn, kScope, again.new_id).value().value();
    // The new driver must not carry c1 over, because that cloud record is erased and this one has
    // yet to be created there.
    EXPECT_EQ(d.cloud_id, std::nullopt);
    EXPECT_EQ(test_support::sql_value<std::string>(conn, "SELECT driver_id FROM sessions"), again.new_id);
    EXPECT_EQ(test_support::sql_value<std::string>(conn, "SELECT person_driver_id FROM track_log_entries"),
              again.new_id);
    EXPECT_EQ(test_support::sql_value<std::string>(conn, "SELECT driver_id FROM driver_weight_readings"), again.new_id);
    // The reading is uploaded as a new record too, so it changes its own id as well as its driver.
    EXPECT_NE(test_support::sql_value<std::string>(conn, "SELECT id FROM driver_weight_readings"), "w1");
    EXPECT_EQ(test_support::sql_value<std::int64_t>(
                  conn, "SELECT count(*) FROM sync_journal WHERE group_name = 'create' AND record_id = ?1", again.new_id),
              1);
    // The link has to reach the cloud as well, so the session gets a waiting edit whose value is
    // the new id as a JSON string, with its quotes.
    EXPECT_EQ(test_support::sql_value<std::string>(
                  conn, "SELECT value FROM sync_journal WHERE session_id = 's1' AND group_name = 'driver'"),
              "\"" + again.new_id + "\"");
}

// There is no driver c9 here, so both counts stay zero, yet what is stored about the cloud's copy
// in sync_records must still go.
TEST_F(PeoplePurge, ATombstoneOfAnUnknownRecordClearsOnlyTheCloudsImageAndRecord) {
    test_support::insert_row(conn, "sync_records",
                             {{"base_url", std::string(kCloud)}, {"account_user_id", std::string("u")},
                              {"record_type", std::string("driver")}, {"record_id", std::string("c9")},
                              {"record_revision", std::int64_t{3}}});
    EXPECT_EQ(
        exchange::records::apply_people_tombstone(conn, kScope, tombstone("driver", "c9", std::string(kDeletedAt)))
            .value(),
        PurgeCounts{});
    EXPECT_EQ(test_support::sql_value<std::int64_t>(conn, "SELECT count(*) FROM sync_records"), 0);
}

// The create at 20000 ms is later than the delete at 10000 ms, so this takes the longer path: the
// old records go and new ones are written. A failure between the two would lose the driver if it
// were not undone as a whole.
TEST_F(PeoplePurge, ATombstoneFailingAtAnyStatementLeavesEverythingAsItWas) {
    driver("d1");
    reading("w1", "d1", "2024-01-01");
    test_support::insert_session(conn, "s1", {{"driver_id", std::string("d1")}});
    waiting("driver", "d1", "create", R"({"name":{"first_name":"A"}})", 20000);
    const auto state = [&] {
        auto out = test_support::journal_state(conn);
        for (std::string_view t : {"drivers", "driver_weight_readings", "people_aliases"})
            for (auto& row : test_support::table_rows(conn, t)) out.push_back(row);
        return out;
    };
    const auto before = state();
    // Fails one statement later in each round until a round meets no fault. Each attempt has to
    // start from the same rows, which the comparison with before confirms after every failure.
    for (int fail_at = 0;; ++fail_at) {
        int seen = 0;
        conn.set_fault_hook([&](std::string_view) -> std::optional<std::string> {
            return seen++ == fail_at ? std::optional<std::string>("disk I/O error") : std::nullopt;
        });
        auto done =
            exchange::records::apply_people_tombstone(conn, kScope, tombstone("driver", "d1", std::string(kDeletedAt)));
        // Removed before state() reads the tables through the same connection, where the hook
        // would still be counting statements.
        conn.set_fault_hook(nullptr);
        if (done) {
            // The driver and its reading are both created again.
            EXPECT_EQ(done->reuploaded, 2u);
            break;
        }
        ASSERT_EQ(state(), before) << "failing at statement " << fail_at;
    }
}

TEST(DeleteTime, RoundsTowardZeroAlsoBeforeTheEpoch) {
    EXPECT_EQ(delete_time_ms("1970-01-01T00:00:01.0019Z"), 1001);
    EXPECT_EQ(delete_time_ms("1969-12-31T23:59:59.9991Z"), 0);
    EXPECT_EQ(delete_time_ms("1969-12-31T23:59:58.5Z"), -1500);
    EXPECT_EQ(delete_time_ms("soon"), std::nullopt);
}

}  // namespace
}  // namespace velmora::library::people_purge
