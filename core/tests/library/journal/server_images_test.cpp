/*
 * Checks the stored copies of cloud values, called images, and the tables around them.
 * store_server_image writes the value, stamp and revision of one group to sync_server_images and
 * raises the record's known revision in sync_records; server_image reads the copy back. The stamp
 * functions work out from such a stamp who wrote a value and when. Other tests cover pending
 * edits, history rows and conflict rows. The last part feeds random stores to store_server_image
 * and to a plain SQL upsert, in two separate libraries, and requires the same answers and rows
 * from both.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "library/journal/history.hpp"
#include "library/journal/server_images.hpp"
#include "support/journal_builder.hpp"
#include "support/library_builder.hpp"
#include "support/library_test.hpp"
#include "support/session_rows.hpp"
#include "base/uuid.hpp"

namespace velmora::library::journal {
namespace {

using nlohmann::json;
using test_support::sql_value;

const Scope kScope{"https://cloud.example/api/v1", "user-1"};
// A well-formed UUID that is not nil, which a stamp needs before stamp_is_known accepts it.
const char* kEditId = "0190f5a2-1111-7000-8000-000000000001";

class Images : public test_support::LibraryTest {
protected:
    // Works on one fixed record and group, so successive calls compete for the same row. The
    // result says whether the image was written; a storage error is reported and then also reads
    // as false. The default stamp is JSON null, meaning no stamp.
    bool store(std::int64_t revision, const json& value, const json& stamp = nullptr) {
        auto done = store_server_image(conn(), kScope, "session", "cloud-1", "cloud-1", "class", value, stamp, revision);
        EXPECT_TRUE(done) << done.error().text();
        return done.value_or(false);
    }
    // Gives -1 if there is no row, which no revision used here can equal.
    std::int64_t known_revision() {
        return sql_value<std::int64_t>(conn(), "SELECT record_revision FROM sync_records WHERE record_id = 'cloud-1'").value_or(-1);
    }
};

TEST_F(Images, AnImageNeverGoesBackToALowerRevision) {
    EXPECT_TRUE(store(7, "kz", json{{"edit_id", kEditId}}));
    // 5 is lower than the stored 7, so nothing is written and the value, the stamp and the
    // revision all stay.
    EXPECT_FALSE(store(5, "ok"));
    auto image = server_image(conn(), kScope, "session", "cloud-1", "class").value();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->value, json("kz"));
    EXPECT_EQ(image->stamp, (json{{"edit_id", kEditId}}));
    EXPECT_EQ(image->record_revision, 7);
    EXPECT_EQ(known_revision(), 7);
    // An equal revision is enough to replace the image when its content differs. The stamp is
    // replaced with it: the call passes none, so the old one must not survive next to the new
    // value.
    EXPECT_TRUE(store(7, "ok"));
    image = server_image(conn(), kScope, "session", "cloud-1", "class").value();
    EXPECT_EQ(image->value, json("ok"));
    EXPECT_EQ(image->stamp, json(nullptr));
    // A missing stamp is stored as SQL NULL. Had it been dumped as JSON, the column would hold the
    // text null in small letters and this comparison would fail.
    EXPECT_EQ(sql_value<std::string>(conn(), "SELECT coalesce(stamp, 'NULL') FROM sync_server_images").value(), "NULL");
}

TEST_F(Images, TheKnownRevisionOnlyRises) {
    ASSERT_TRUE(conn().execute("INSERT INTO sync_records (base_url, account_user_id, record_type, record_id, "
                               "record_revision) VALUES (?1, ?2, 'session', 'cloud-1', 12)",
                               kScope.base_url, kScope.account_user_id));
    // The image is stored although the record is already known at 12: a new image is measured
    // against the stored image of its group, not against the record's revision.
    EXPECT_TRUE(store(9, "kz"));
    // The known revision takes the higher of 12 and 9, while the image itself keeps 9.
    EXPECT_EQ(known_revision(), 12);
    EXPECT_EQ(server_image(conn(), kScope, "session", "cloud-1", "class").value()->record_revision, 9);
    EXPECT_EQ(server_image(conn(), kScope, "session", "cloud-1", "label").value(), std::nullopt);
    EXPECT_EQ(server_image(conn(), Scope{"x", "y"}, "session", "cloud-1", "class").value(), std::nullopt);
}

TEST_F(Images, DamagedStoredTextsReadAsNull) {
    ASSERT_TRUE(conn().execute("INSERT INTO sync_server_images (base_url, account_user_id, record_type, record_id, "
                               "session_cloud_id, group_name, value, stamp, record_revision) VALUES (?1, ?2, 'session', "
                               "'c', 'c', 'class', '{oops', 'not json', 1)",
                               kScope.base_url, kScope.account_user_id));
    const auto image = server_image(conn(), kScope, "session", "c", "class").value();
    // Broken JSON does not hide the row or make the read fail; the image is there and just its
    // damaged parts become null.
    ASSERT_TRUE(image);
    EXPECT_EQ(image->value, json(nullptr));
    EXPECT_EQ(image->stamp, json(nullptr));
}

// A stamp is known if its edit id is a UUID other than nil and its device is not "unknown"; a
// missing device does no harm. stamp_source goes by the device alone, whereas side_of_stamp
// answers "cloud" for an object that is not known. The nil id from the web therefore gives "web"
// from the one and "cloud" from the other. A stamp that is null or no object gives "other_device"
// from both.
TEST(Stamps, TellWhoWroteAValue) {
    struct Case {
        const char* name;
        json stamp;
        bool known;
        const char* source;       // by stamp_source with device "mac-1"
        const char* side_source;  // by side_of_stamp
        // Set only for a known stamp whose edit_time is text: the web case has the number 5 there
        // and yields none.
        std::optional<std::string> side_time;
    };
    const Case cases[] = {
        {"the nil edit id from the web", json{{"edit_id", "00000000-0000-0000-0000-000000000000"}, {"edit_device", "web"}},
         false, "web", "cloud", std::nullopt},
        {"this computer", json{{"edit_id", kEditId}, {"edit_device", "mac-1"}, {"edit_time", "2024-01-01T00:00:00Z"}},
         true, "this_mac", "this_mac", "2024-01-01T00:00:00Z"},
        {"an unknown device", json{{"edit_id", kEditId}, {"edit_device", "unknown"}, {"edit_time", "t"}}, false,
         "other_device", "cloud", std::nullopt},
        {"no device", json{{"edit_id", kEditId}}, true, "other_device", "other_device", std::nullopt},
        {"a device that is not text", json{{"edit_id", kEditId}, {"edit_device", 5}}, true, "other_device",
         "other_device", std::nullopt},
        {"the web", json{{"edit_id", kEditId}, {"edit_device", "web"}, {"edit_time", 5}}, true, "web", "web", std::nullopt},
        {"an id that is no UUID", json{{"edit_id", "abc"}, {"edit_device", "web"}}, false, "web", "cloud", std::nullopt},
        {"no stamp", nullptr, false, "other_device", "other_device", std::nullopt},
        {"a stamp that is no object", "text", false, "other_device", "other_device", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(stamp_is_known(c.stamp), c.known) << c.name;
        EXPECT_EQ(stamp_source(c.stamp, "mac-1"), c.source) << c.name;
        const Side side = side_of_stamp("v", c.stamp, "mac-1");
        EXPECT_EQ(side.source, c.side_source) << c.name;
        EXPECT_EQ(side.time, c.side_time) << c.name;
        EXPECT_EQ(side.value, json("v")) << c.name;
    }
    EXPECT_EQ(stamp_edit_time(json{{"edit_id", kEditId}, {"edit_time", "t"}}), "t");
    // The time is present, but the unknown device makes the whole stamp unknown, so the time is
    // not given out.
    EXPECT_EQ(stamp_edit_time(json{{"edit_id", kEditId}, {"edit_device", "unknown"}, {"edit_time", "t"}}), std::nullopt);
}

// A journal group names its lap after the colon, but an image is stored under the bare name. The
// part from the colon on is dropped even if it is empty.
TEST(ImageGroupName, MapsLapRolesToOneName) {
    EXPECT_EQ(image_group_name("lap_role:abc"), "lap_role");
    EXPECT_EQ(image_group_name("lap_role:"), "lap_role");
    EXPECT_EQ(image_group_name("lap_role"), "lap_role");
    EXPECT_EQ(image_group_name("class"), "class");
}

TEST_F(Images, PendingIsPerGroupAndGoneOnceAnswered) {
    const auto s = test_support::insert_session(conn());
    ASSERT_TRUE(conn().execute("INSERT INTO sync_journal (edit_id, session_id, record_type, group_name, value, evidence, "
                               "source, created_at) VALUES ('e', ?1, 'lap', 'lap_role:l1', '\"racing\"', '{}', 'edit', 't')",
                               s));
    // The match is on the full group name: an edit for lap l1 is pending neither for l2 nor for
    // the bare "lap_role".
    EXPECT_TRUE(has_pending(conn(), s, "lap_role:l1").value());
    EXPECT_FALSE(has_pending(conn(), s, "lap_role:l2").value());
    EXPECT_FALSE(has_pending(conn(), s, "lap_role").value());
    ASSERT_TRUE(conn().execute("DELETE FROM sync_journal WHERE edit_id = 'e'"));
    EXPECT_FALSE(has_pending(conn(), s, "lap_role:l1").value());
}

TEST_F(Images, HistoryAndConflictRowsKeepNullsApart) {
    const auto s = test_support::insert_session(conn());
    // JSON null has two meanings here: as a value it is stored as the text null, as a stamp it
    // becomes SQL NULL.
    ASSERT_TRUE(insert_history(conn(), std::nullopt, s, "class", "kz", json(nullptr), HistoryReason::Pull, std::nullopt,
                               std::nullopt));
    ASSERT_TRUE(insert_history(conn(), kScope, s, "class", nullptr, json{{"edit_id", "x"}}, HistoryReason::Lost, "e-1",
                               "gone"));
    EXPECT_EQ(test_support::table_rows(conn(), "sync_history").size(), 2u);
    // The capitals in 'NULL' mark a column that is really NULL, apart from the JSON text null. The
    // inner query sorts by id so that the rows are joined in the order they were written.
    EXPECT_EQ(sql_value<std::string>(conn(), "SELECT group_concat(coalesce(base_url, 'NULL') || ' ' || value || ' ' || "
                                             "coalesce(stamp, 'NULL') || ' ' || reason || ' ' || record_type || ' ' || "
                                             "coalesce(note, 'NULL'), '; ') FROM (SELECT * FROM sync_history ORDER BY id)")
                  .value(),
              "NULL \"kz\" NULL pull session NULL; " + kScope.base_url + " null {\"edit_id\":\"x\"} lost session gone");

    const Side replaced{"cloud", std::nullopt, "out_lap"};
    const Side kept{"this_mac", "2024-01-01T00:00:00.000Z", "in_lap"};
    // An unmatched lap has no kept side, since there was no local lap to keep a role on. The lap
    // number, 3, is stored with it.
    ASSERT_TRUE(insert_conflict(conn(), kScope, s, "lap_role", ConflictKind::UnmatchedLap, std::nullopt, replaced, 3));
    ASSERT_TRUE(insert_conflict(conn(), kScope, s, "class", ConflictKind::Replaced, kept, replaced, std::nullopt));
    // The kind is sorted downwards, and "unmatched_lap" comes last in the alphabet of the two, so
    // it is row 0 whatever the order of insertion or the ids.
    const auto rows = conn().query_rows<std::string, std::optional<std::string>, std::optional<std::string>,
                                        std::optional<std::string>, std::string, std::string, std::optional<std::string>,
                                        std::optional<std::int64_t>, std::string>(
        "SELECT id, kept_value, kept_source, kept_time, replaced_value, replaced_source, replaced_time, lap_number, kind "
        "FROM sync_conflicts ORDER BY kind DESC");
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 2u);
    const auto& unmatched = (*rows)[0];
    EXPECT_EQ(std::get<8>(unmatched), "unmatched_lap");
    EXPECT_EQ(std::get<1>(unmatched), std::nullopt);
    EXPECT_EQ(std::get<2>(unmatched), std::nullopt);
    EXPECT_EQ(std::get<3>(unmatched), std::nullopt);
    // Values are stored as JSON, so a text keeps its quotes inside the column.
    EXPECT_EQ(std::get<4>(unmatched), "\"out_lap\"");
    EXPECT_EQ(std::get<5>(unmatched), "cloud");
    EXPECT_EQ(std::get<7>(unmatched), 3);
    const auto& replaced_row = (*rows)[1];
    EXPECT_EQ(std::get<1>(replaced_row), "\"in_lap\"");
    EXPECT_EQ(std::get<3>(replaced_row), "2024-01-01T00:00:00.000Z");
    // Each conflict gets an id of its own, and the next line requires a random one, UUID version
    // 4.
    EXPECT_NE(std::get<0>(unmatched), std::get<0>(replaced_row));
    EXPECT_EQ(uuid::parse(std::get<0>(unmatched))->version(), 4);
}

// The image and its record's revision as the upsert of every image writes them, the plain path
// that store_server_image must leave exactly: the same rows with the same rowids, the same
// answer, and a new stored time exactly where the upsert would have written one.
bool store_plainly(db::Connection& conn, const Scope& scope, std::string_view record_type, std::string_view record_id,
                   std::optional<std::string_view> session_cloud_id, std::string_view group, const json& value,
                   const json& stamp, std::int64_t revision) {
    // Left empty for a null stamp, so that SQL NULL is written. That is why the upsert compares
    // with IS NOT: with <>, a comparison against NULL would be NULL too, and a change from no
    // stamp to a stamp would go unnoticed.
    std::optional<std::string> stamp_text;
    if (!stamp.is_null()) stamp_text = stamp.dump();
    auto changed = conn.execute(
        "INSERT INTO sync_server_images (base_url, account_user_id, record_type, record_id, session_cloud_id, "
        "group_name, value, stamp, record_revision) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) ON CONFLICT (base_url, "
        "account_user_id, record_type, record_id, group_name) DO UPDATE SET value = excluded.value, stamp = "
        "excluded.stamp, record_revision = excluded.record_revision, session_cloud_id = excluded.session_cloud_id, "
        "stored_at = 'written' WHERE excluded.record_revision >= sync_server_images.record_revision AND "
        "(excluded.record_revision <> sync_server_images.record_revision OR excluded.value IS NOT "
        "sync_server_images.value OR excluded.stamp IS NOT sync_server_images.stamp OR excluded.session_cloud_id IS "
        "NOT sync_server_images.session_cloud_id)",
        scope.base_url, scope.account_user_id, record_type, record_id, session_cloud_id, group, value.dump(),
        stamp_text, revision);
    // Thrown because the function returns a bool and cannot use ASSERT; gtest turns the exception
    // into a failure of the test.
    if (!changed) throw std::runtime_error(changed.error().text());
    auto raised = conn.execute(
        "INSERT INTO sync_records (base_url, account_user_id, record_type, record_id, record_revision) VALUES (?1, ?2, "
        "?3, ?4, ?5) ON CONFLICT (base_url, account_user_id, record_type, record_id) DO UPDATE SET record_revision = "
        "max(sync_records.record_revision, excluded.record_revision)",
        scope.base_url, scope.account_user_id, record_type, record_id, revision);
    if (!raised) throw std::runtime_error(raised.error().text());
    // Counts the rows of the first statement alone. The upsert changes no row for a lower
    // revision, or for the same revision with the same content, and the answer is then false even
    // if the second statement ran.
    return *changed > 0;
}

// Turns both tables into lines of text for comparison. The rowid is included because replacing a
// row by delete and insert would give it a new one, which an update does not. stored_at is left
// out, since the two libraries write different times. quote() turns a NULL into the word NULL;
// otherwise the joined line would be NULL as a whole.
std::vector<std::string> image_rows(db::Connection& conn) {
    std::vector<std::string> out;
    for (const char* sql :
         {"SELECT rowid || '|' || base_url || '|' || account_user_id || '|' || record_type || '|' || record_id || '|' || "
          "quote(session_cloud_id) || '|' || group_name || '|' || value || '|' || quote(stamp) || '|' || "
          "record_revision FROM sync_server_images ORDER BY rowid",
          "SELECT rowid || '|' || base_url || '|' || account_user_id || '|' || record_type || '|' || record_id || '|' || "
          "record_revision FROM sync_records ORDER BY rowid"}) {
        auto rows = conn.query_rows<std::string>(sql);
        if (!rows) throw std::runtime_error(rows.error().text());
        for (auto& [row] : *rows) out.push_back(std::move(row));
    }
    return out;
}

class StoredImages : public ::testing::TestWithParam<unsigned> {};

TEST_P(StoredImages, EachStoreLeavesTheRowsOfThePlainUpsert) {
    // Declared before the two libraries, so it is destroyed after them and the files exist as long
    // as they are open.
    test_support::TempDir dir;
    auto fast = test_support::open_library(dir / "fast.sqlite");
    auto plain = test_support::open_library(dir / "plain.sqlite");
    // The seed is the test parameter, so a failing run can be repeated with the same sequence of
    // stores.
    std::mt19937 rng(GetParam());
    const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    // Shares the base URL with kScope and differs in the user, so images kept apart by URL alone
    // would get mixed up.
    const Scope other{"https://cloud.example/api/v1", "user-2"};
    // Puts a fixed word in place of the stored time. A row that no longer has it has been written
    // since, whatever time was put there.
    const std::string marked = "UPDATE sync_server_images SET stored_at = 'kept'";
    for (auto* lib : {&fast, &plain}) ASSERT_TRUE(lib->connection().execute(marked));
    for (int i = 0; i < 600; ++i) {
        const Scope& scope = pick(5) == 0 ? other : kScope;
        const bool lap = pick(4) == 0;
        const bool record_kind = !lap && pick(5) == 0;
        const std::string record_type = lap ? "lap" : record_kind ? "driver" : "session";
        const std::string record_id = fmt::format("record-{}", pick(4));
        std::optional<std::string> session;
        // A lap gets its session's cloud id independently of its own id, so the same lap can
        // arrive under cloud-0 and later cloud-1. That reaches the case where nothing but
        // session_cloud_id differs. A driver record has none at all.
        if (!record_kind) session = lap ? fmt::format("cloud-{}", pick(2)) : record_id;
        const std::string group = std::vector<std::string>{"class", "label", "lap_role"}[static_cast<std::size_t>(pick(3))];
        // The pools are small on purpose of the comparison: null or v0 to v2 here, revisions 1 to
        // 5 below. Over 600 rounds the same row meets lower, equal and higher revisions, with the
        // same content and with other content.
        const json value = pick(3) == 0 ? json(nullptr) : json(fmt::format("v{}", pick(3)));
        const json stamp = pick(2) == 0 ? json(nullptr) : json{{"edit_id", kEditId}, {"edit_device", fmt::format("d{}", pick(2))}};
        const std::int64_t revision = 1 + pick(5);
        // A view into `session`, which has to live until both stores of this round are done.
        std::optional<std::string_view> session_view;
        if (session) session_view = *session;
        auto answer = store_server_image(fast.connection(), scope, record_type, record_id, session_view, group, value,
                                         stamp, revision);
        ASSERT_TRUE(answer) << answer.error().text();
        const bool expected = store_plainly(plain.connection(), scope, record_type, record_id, session_view, group,
                                            value, stamp, revision);
        EXPECT_EQ(*answer, expected) << i;
        // A row that was written has lost its mark in both libraries, and only such a row.
        const std::string written = "SELECT count(*) FROM sync_server_images WHERE stored_at <> 'kept'";
        // A store touches at most one image row and the marks are renewed every round, so the
        // count is 0 or 1 and tells whether this very store wrote. It catches a needless rewrite
        // with equal content, which the final comparison of rows could not show.
        EXPECT_EQ(sql_value<std::int64_t>(fast.connection(), written), sql_value<std::int64_t>(plain.connection(), written))
            << i;
        for (auto* lib : {&fast, &plain}) ASSERT_TRUE(lib->connection().execute(marked));
    }
    EXPECT_EQ(image_rows(fast.connection()), image_rows(plain.connection()));
    // Guards against two nearly empty results that agree trivially. The pools allow up to 72 image
    // rows (2 scopes, 3 record types, 4 records, 3 groups) and 24 record rows.
    EXPECT_GT(image_rows(fast.connection()).size(), 20u);
}

// The end of the range is excluded, so the seeds are 1 to 4.
INSTANTIATE_TEST_SUITE_P(Seeds, StoredImages, ::testing::Range(1u, 5u),
                         [](const ::testing::TestParamInfo<unsigned>& info) { return fmt::format("seed_{}", info.param); });

}  // namespace
}  // namespace velmora::library::journal
