#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "library/journal/history.hpp"
#include "library/journal/server_images.hpp"
#include "support/journal_builder.hpp"
#include "support/library_test.hpp"
#include "base/uuid.hpp"

namespace velmora::library::journal {
namespace {

using nlohmann::json;
using test_support::sql_value;

const Scope kScope{"https://cloud.example/api/v1", "user-1"};
const char* kEditId = "0190f5a2-1111-7000-8000-000000000001";

class Images : public test_support::LibraryTest {
protected:
    bool store(std::int64_t revision, const json& value, const json& stamp = nullptr) {
        auto done = store_server_image(conn(), kScope, "session", "cloud-1", "cloud-1", "class", value, stamp, revision);
        EXPECT_TRUE(done) << done.error().text();
        return done.value_or(false);
    }
    std::int64_t known_revision() {
        return sql_value<std::int64_t>(conn(), "SELECT record_revision FROM sync_records WHERE record_id = 'cloud-1'").value_or(-1);
    }
};

TEST_F(Images, AnImageNeverGoesBackToALowerRevision) {
    EXPECT_TRUE(store(7, "kz", json{{"edit_id", kEditId}}));
    EXPECT_FALSE(store(5, "ok"));
    auto image = server_image(conn(), kScope, "session", "cloud-1", "class").value();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->value, json("kz"));
    EXPECT_EQ(image->stamp, (json{{"edit_id", kEditId}}));
    EXPECT_EQ(image->record_revision, 7);
    EXPECT_EQ(known_revision(), 7);
    EXPECT_TRUE(store(7, "ok"));
    image = server_image(conn(), kScope, "session", "cloud-1", "class").value();
    EXPECT_EQ(image->value, json("ok"));
    EXPECT_EQ(image->stamp, json(nullptr));
    EXPECT_EQ(sql_value<std::string>(conn(), "SELECT coalesce(stamp, 'NULL') FROM sync_server_images").value(), "NULL");
}

TEST_F(Images, TheKnownRevisionOnlyRises) {
    ASSERT_TRUE(conn().execute("INSERT INTO sync_records (base_url, account_user_id, record_type, record_id, "
                               "record_revision) VALUES (?1, ?2, 'session', 'cloud-1', 12)",
                               kScope.base_url, kScope.account_user_id));
    EXPECT_TRUE(store(9, "kz"));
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
    ASSERT_TRUE(image);
    EXPECT_EQ(image->value, json(nullptr));
    EXPECT_EQ(image->stamp, json(nullptr));
}

TEST(Stamps, TellWhoWroteAValue) {
    struct Case {
        const char* name;
        json stamp;
        bool known;
        const char* source;       // by stamp_source with device "mac-1"
        const char* side_source;  // by side_of_stamp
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
    EXPECT_EQ(stamp_edit_time(json{{"edit_id", kEditId}, {"edit_device", "unknown"}, {"edit_time", "t"}}), std::nullopt);
}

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
    EXPECT_TRUE(has_pending(conn(), s, "lap_role:l1").value());
    EXPECT_FALSE(has_pending(conn(), s, "lap_role:l2").value());
    EXPECT_FALSE(has_pending(conn(), s, "lap_role").value());
    ASSERT_TRUE(conn().execute("DELETE FROM sync_journal WHERE edit_id = 'e'"));
    EXPECT_FALSE(has_pending(conn(), s, "lap_role:l1").value());
}

TEST_F(Images, HistoryAndConflictRowsKeepNullsApart) {
    const auto s = test_support::insert_session(conn());
    ASSERT_TRUE(insert_history(conn(), std::nullopt, s, "class", "kz", json(nullptr), HistoryReason::Pull, std::nullopt,
                               std::nullopt));
    ASSERT_TRUE(insert_history(conn(), kScope, s, "class", nullptr, json{{"edit_id", "x"}}, HistoryReason::Lost, "e-1",
                               "gone"));
    EXPECT_EQ(test_support::table_rows(conn(), "sync_history").size(), 2u);
    EXPECT_EQ(sql_value<std::string>(conn(), "SELECT group_concat(coalesce(base_url, 'NULL') || ' ' || value || ' ' || "
                                             "coalesce(stamp, 'NULL') || ' ' || reason || ' ' || record_type || ' ' || "
                                             "coalesce(note, 'NULL'), '; ') FROM (SELECT * FROM sync_history ORDER BY id)")
                  .value(),
              "NULL \"kz\" NULL pull session NULL; " + kScope.base_url + " null {\"edit_id\":\"x\"} lost session gone");

    const Side replaced{"cloud", std::nullopt, "out_lap"};
    const Side kept{"this_mac", "2024-01-01T00:00:00.000Z", "in_lap"};
    ASSERT_TRUE(insert_conflict(conn(), kScope, s, "lap_role", ConflictKind::UnmatchedLap, std::nullopt, replaced, 3));
    ASSERT_TRUE(insert_conflict(conn(), kScope, s, "class", ConflictKind::Replaced, kept, replaced, std::nullopt));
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
    EXPECT_EQ(std::get<4>(unmatched), "\"out_lap\"");
    EXPECT_EQ(std::get<5>(unmatched), "cloud");
    EXPECT_EQ(std::get<7>(unmatched), 3);
    const auto& replaced_row = (*rows)[1];
    EXPECT_EQ(std::get<1>(replaced_row), "\"in_lap\"");
    EXPECT_EQ(std::get<3>(replaced_row), "2024-01-01T00:00:00.000Z");
    EXPECT_NE(std::get<0>(unmatched), std::get<0>(replaced_row));
    EXPECT_EQ(uuid::parse(std::get<0>(unmatched))->version(), 4);
}

}  // namespace
}  // namespace velmora::library::journal
