// Record tombstones of a pulled page: each kind goes where it belongs (drivers and weight
// readings to the people purge, readings of the track log to the track log), after the
// page's records and inside the page's one savepoint.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "library/edits/log_records.hpp"
#include "library/exchange/pull.hpp"
#include "library/edits/record_edit_worker.hpp"
#include "library/exchange/records.hpp"
#include "library/store/settings.hpp"
#include "library/track_log/track_log.hpp"
#include "support/case_names.hpp"
#include "support/journal_builder.hpp"
#include "support/journal_rows.hpp"
#include "support/library_builder.hpp"
#include "support/session_rows.hpp"
#include "support/track_log_values.hpp"

namespace velmora::library::exchange::records {
namespace {

using nlohmann::json;

// Base URL of the one account that all pages, waiting rows and local edits here share, so what one
// step stores under this scope the next step finds.
constexpr std::string_view kCloud = "https://cloud.example/api/v1";
const Scope kScope{std::string(kCloud), "u"};
constexpr std::string_view kDriverCloud = "0190aaaa-0000-7000-8000-00000000d001";
constexpr std::string_view kReadingCloud = "0190aaaa-0000-7000-8000-00000000a001";
constexpr std::string_view kKartCloud = "0190aaaa-0000-7000-8000-00000000c001";
constexpr std::string_view kEntryCloud = "0190aaaa-0000-7000-8000-00000000f001";
// The entry's id on this computer. Its tombstone names kEntryCloud instead, and make_entry ties
// the two together.
constexpr std::string_view kEntryLocal = "5d1c3f7a-2b4e-4c9d-8e6f-0a1b2c3d4e5f";
constexpr std::string_view kDeletedAt = "2024-06-01T00:00:00Z";
// 1,800,000,000 s after the epoch is 2027-01-15T08:00:00Z, well after kDeletedAt, so a create or
// edit stamped with it counts as later than the delete.
constexpr std::int64_t kAfterDelete = 1'800'000'000'000;
constexpr std::int64_t kEntryTime = 1'714'564'800'000;  // 2024-05-01T12:00:00Z

// Wraps a bare value the way a pulled record carries a group: the value beside the stamp of the
// edit that set it. The stamp is the same for each group.
json group(json value) {
    return json{{"value", std::move(value)},
                {"stamp", {{"edit_id", "0190aaaa-0000-7000-8000-00000000e001"}, {"edit_device", "web"}}}};
}

FeedRecord record(std::string type, std::string_view id, json groups) {
    FeedRecord r;
    r.record_type = std::move(type);
    r.record_id = std::string(id);
    r.record_revision = 1;
    r.groups = std::move(groups);
    return r;
}

FeedRecord driver_record() {
    return record("driver", kDriverCloud,
                  json{{"name", group({{"first_name", "Ana"}, {"middle_names", nullptr}, {"last_name", nullptr}})}});
}


// Only the wall time differs between edits; the monotonic reading and the boot id are fixed.
TimeEvidence at(std::int64_t wall_ms) { return TimeEvidence{wall_ms, 5'000, std::string("boot-1"), std::nullopt}; }

// Runs on a real library file in a temporary directory. Records are set up through the same pull
// that the tests check, so they carry genuine cloud links and server images. The member order
// matters: lib opens a file inside dir and conn refers into lib, and destruction in reverse closes
// the library before its directory goes.
class RecordTombstones : public ::testing::Test {
protected:
    test_support::TempDir dir;
    Library lib = test_support::open_library(dir / "library.sqlite");
    db::Connection& conn = lib.connection();

    void SetUp() override { ASSERT_TRUE(write_setting(conn, "device_id", "mac-1")); }

    // Answers -1 when the query fails or gives no value, so a broken query cannot pass for an
    // expected 0.
    std::int64_t count(std::string_view sql) { return test_support::sql_value<std::int64_t>(conn, sql).value_or(-1); }

    // Stones passed here replace any tombstones the extras already hold; facts in the extras are
    // kept.
    db::Result<PullPageOutcome> pull(std::vector<FeedRecord> records, std::vector<FeedRecordTombstone> stones = {},
                                     PageExtras extras = {}) {
        PullPage page;
        page.records = std::move(records);
        page.horizon = "h";
        page.scope = kScope;
        extras.record_tombstones = std::move(stones);
        return apply_pull_page_with(conn, page, extras);
    }
    static FeedRecordTombstone stone(std::string type, std::string_view id) {
        return {std::move(type), std::string(id), std::string(kDeletedAt), "2024-07-01T00:00:00Z"};
    }
    // A create of this computer that is later than the cloud's delete.
    void waiting_create(std::string type, std::string_view id, std::string value) {
        test_support::JournalRow row;
        row.edit_id = test_support::edit_id_n(1);
        row.record_type = std::move(type);
        row.record_id = std::string(id);
        row.group = "create";
        row.value = std::move(value);
        // With the monotonic reading and boot id null, the wall time is all that places this
        // create after the delete.
        row.evidence = R"({"wall_ms":)" + std::to_string(kAfterDelete) +
                       R"(,"monotonic_ms":null,"boot_id":null,"measurement":null})";
        row.scope = kScope;
        test_support::insert_journal_row(conn, row);
    }

    // The pull comes first so that the driver row is already linked to the cloud when the create
    // starts to wait. An ASSERT that fails in here leaves only this helper, not the calling test.
    void make_driver(bool waits) {
        ASSERT_TRUE(pull({driver_record()}));
        if (waits) waiting_create("driver", kDriverCloud, R"({"name":{"first_name":"Ana"}})");
    }
    void make_reading(bool waits) {
        // Whose weight it is and on which day travel as facts beside the record, not as groups.
        // The driver is in the same page, so the reading's driver_id has someone to point to.
        PageExtras extras;
        extras.facts.push_back({{"driver_weight", std::string(kReadingCloud)},
                                json{{"driver_id", std::string(kDriverCloud)}, {"recorded_on", "2026-05-01"}}});
        ASSERT_TRUE(pull({driver_record(), record("driver_weight", kReadingCloud, json{{"weight_kg", group(71.5)}})},
                         {}, extras));
        // Proves the reading was stored; otherwise a later count of 0 could mean it never existed.
        ASSERT_EQ(count("SELECT count(*) FROM driver_weight_readings"), 1);
        if (waits) waiting_create("driver_weight", kReadingCloud, R"({"weight_kg":71.5})");
    }
    void make_kart(bool waits) {
        ASSERT_TRUE(pull({record("kart_profile", kKartCloud, json{{"name", group("Kart")}})}));
        // What waits here is an edit of the notes, not a create, and it goes through the normal
        // edit path.
        if (waits) {
            ASSERT_TRUE(edits::records::record_record_edit(conn, kScope, "kart_profile", kKartCloud, "notes", "Mine",
                                                           at(kAfterDelete)));
        }
    }
    void make_entry(bool waits) {
        auto checked = velmora::track_log::check_create(test_support::track_log_reading(), kEntryTime);
        ASSERT_TRUE(checked);
        ASSERT_TRUE(
            edits::log_records::record_log_create(conn, kScope, kEntryLocal, *checked, "mac-1", at(kEntryTime)));
        // The entry was made locally, so it has no cloud id yet. Setting it by hand makes it look
        // synced and lets a tombstone for kEntryCloud find it.
        ASSERT_TRUE(conn.execute("UPDATE track_log_entries SET cloud_id = ?1 WHERE id = ?2", kEntryCloud, kEntryLocal));
        // Drops the waiting create, so the journal holds nothing but the values edit added below,
        // if any.
        ASSERT_TRUE(conn.execute("DELETE FROM sync_journal"));
        if (waits) {
            // One millisecond after the entry itself, and so a month before kDeletedAt.
            ASSERT_TRUE(edits::records::record_record_edit(conn, kScope, "track_log_entry", std::string(kEntryLocal),
                                                           "values", checked->values, at(kEntryTime + 1)));
        }
    }
    // The record of that kind, with or without a waiting local edit; answers its cloud id.
    std::string_view make(std::string_view kind, bool waits) {
        if (kind == "driver") {
            make_driver(waits);
            return kDriverCloud;
        }
        if (kind == "driver_weight") {
            make_reading(waits);
            return kReadingCloud;
        }
        if (kind == "kart_profile") {
            make_kart(waits);
            return kKartCloud;
        }
        // Reached by any kind not named above; the cases use it for track_log_entry.
        make_entry(waits);
        return kEntryCloud;
    }
};

// The two counts together tell three outcomes apart: 0 and 0 is removed, 1 and 0 is kept but cut
// from the cloud, 1 and 1 is untouched.
struct StoneCase {
    std::string name;
    std::string kind;
    bool waits;
    // Must end without a WHERE clause, since the test appends its own.
    std::string rows_sql;  // the rows of the record's kind that are left
    std::int64_t rows_left;
    std::int64_t cloud_rows_left;  // of them, those still linked to the cloud
};

class TombstoneKinds : public RecordTombstones, public ::testing::WithParamInterface<StoneCase> {};

TEST_P(TombstoneKinds, ApplyAsTheirKindSays) {
    const auto& c = GetParam();
    const std::string_view id = make(c.kind, c.waits);
    // A failed ASSERT inside make returns only from the helper, so the test has to stop itself
    // here.
    ASSERT_FALSE(HasFatalFailure());
    const auto before = count(c.rows_sql + " WHERE cloud_id IS NOT NULL");

    ASSERT_TRUE(pull({}, {stone(c.kind, id)}));
    EXPECT_EQ(count(c.rows_sql), c.rows_left);
    EXPECT_EQ(count(c.rows_sql + " WHERE cloud_id IS NOT NULL"), c.cloud_rows_left) << "linked before: " << before;
    // An untouched record rightly keeps its server images, so the check below would be wrong for
    // it. A kept but unlinked one (1 and 0) goes on to that check.
    if (c.rows_left == c.cloud_rows_left && c.rows_left > 0) return;  // untouched
    EXPECT_EQ(count("SELECT count(*) FROM sync_server_images WHERE record_id = '" + std::string(id) + "'"), 0)
        << "nothing of the cloud's copy is left";
}

// A later create saves the row of a driver or a weight reading, though without its cloud link. A
// kart profile ignores the tombstone with or without an edit, and a track log entry goes even when
// an edit waits.
INSTANTIATE_TEST_SUITE_P(
    Cases, TombstoneKinds,
    ::testing::Values(
        StoneCase{"driver_removed", "driver", false, "SELECT count(*) FROM drivers", 0, 0},
        StoneCase{"driver_with_a_later_create_uploaded_again", "driver", true, "SELECT count(*) FROM drivers", 1, 0},
        StoneCase{"reading_removed", "driver_weight", false, "SELECT count(*) FROM driver_weight_readings", 0, 0},
        StoneCase{"reading_with_a_later_create_uploaded_again", "driver_weight", true,
                  "SELECT count(*) FROM driver_weight_readings", 1, 0},
        StoneCase{"kart_profile_untouched", "kart_profile", false, "SELECT count(*) FROM kart_profiles", 1, 1},
        StoneCase{"kart_profile_with_an_edit_untouched", "kart_profile", true, "SELECT count(*) FROM kart_profiles", 1,
                  1},
        StoneCase{"track_log_entry_erased", "track_log_entry", false, "SELECT count(*) FROM track_log_entries", 0, 0},
        StoneCase{"track_log_entry_with_an_edit_erased", "track_log_entry", true,
                  "SELECT count(*) FROM track_log_entries", 0, 0}),
    test_support::NameOfCase{});

// The waiting values edit is work that the erasure throws away, so the entry's day, 2024-05-01,
// counts one late change. The tombstone is remembered by cloud id, and the edit leaves the journal
// with its entry.
TEST_F(RecordTombstones, AnErasedReadingOfTheTrackLogNotesALateChangeOnlyForLostWork) {
    make_entry(true);
    ASSERT_TRUE(pull({}, {stone("track_log_entry", kEntryCloud)}));
    EXPECT_EQ(track_log::late_change_readings(conn, kScope, "2024-05-01").value(), 1);
    EXPECT_TRUE(track_log::has_tombstone(conn, kScope, kEntryCloud).value());
    EXPECT_EQ(count("SELECT count(*) FROM sync_journal"), 0);
}

// The stone carries the id of a driver that does exist, which shows that the kind decides and not
// the id alone. The page still succeeds.
TEST_F(RecordTombstones, ATombstoneOfAnUnknownKindChangesNothing) {
    make_driver(false);
    const auto before = test_support::table_rows(conn, "drivers");
    auto out = pull({}, {stone("session_note", kDriverCloud)});
    ASSERT_TRUE(out);
    EXPECT_EQ(test_support::table_rows(conn, "drivers"), before);
    EXPECT_EQ(count("SELECT count(*) FROM track_log_tombstones"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM sync_server_images WHERE record_type = 'driver'"), 1);
}

// Record and tombstone share one id in one page. Applied the other way round, the tombstone would
// find nothing and the driver would stay.
TEST_F(RecordTombstones, ATombstoneAppliesAfterTheRecordsOfItsOwnPage) {
    ASSERT_TRUE(pull({driver_record()}, {stone("driver", kDriverCloud)}));
    EXPECT_EQ(count("SELECT count(*) FROM drivers"), 0) << "the record came first, then its tombstone removed it";
    EXPECT_EQ(count("SELECT count(*) FROM sync_records WHERE record_type = 'driver'"), 0);
}

TEST_F(RecordTombstones, AFailingTombstoneUndoesTheWholePage) {
    // A returned text makes the statement fail and nullopt lets it run, so only statements naming
    // the track log's tombstones break. The driver record has been applied by then, and its
    // absence afterwards shows the rollback.
    conn.set_fault_hook([](std::string_view sql) -> std::optional<std::string> {
        if (sql.find("track_log_tombstones") != std::string_view::npos) return "disk I/O error";
        return std::nullopt;
    });
    auto out = pull({driver_record()}, {stone("track_log_entry", kEntryCloud)});
    conn.set_fault_hook(nullptr);
    ASSERT_FALSE(out);
    EXPECT_EQ(count("SELECT count(*) FROM drivers"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM sync_server_images"), 0);
}

}  // namespace
}  // namespace velmora::library::exchange::records
