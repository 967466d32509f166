/*
 * Checks setup sheets and field definitions against a real library database. Tests turn a JSON
 * value into columns, store one group of a session's sheet, and read it back through the typed
 * readers or plain SQL. The SQL route is used where the readers alone could not tell a value
 * refused on writing from one dropped on reading. The carry-forward test also depends on the
 * signed-in scope, to which sync_records rows tie sessions by their cloud id. One test makes an
 * insert fail on purpose to show that a replacement is all or nothing.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "library/sessions/setup.hpp"
#include "support/journal_builder.hpp"
#include "support/library_test.hpp"
#include "base/uuid.hpp"

namespace velmora::library::setup {
namespace {

using nlohmann::json;
using test_support::SessionRow;
using test_support::sql_value;

const Scope kA{"https://a.example/api/v1", "user-a"};
const Scope kB{"https://b.example/api/v1", "user-b"};

// The list is copied once into a static vector, so the returned reference stays valid for the rest
// of the run. An unknown key throws, so a mistyped name fails the calling test.
const session_setup::SetupGroup& group(std::string_view name) {
    static std::vector<session_setup::SetupGroup> groups(session_setup::groups().begin(), session_setup::groups().end());
    for (const auto& g : groups)
        if (g.key == name) return g;
    throw std::runtime_error("no such group");
}

class Setups : public test_support::LibraryTest {
protected:
    // Goes through group_columns first, as opposed to tests that hand columns straight to
    // write_group. A null value empties the group. A failed ASSERT leaves only this helper; the
    // calling test carries on after it.
    void write(std::string_view session, std::string_view group_name, const json& value) {
        auto columns = session_setup::group_columns(group(group_name), value);
        ASSERT_TRUE(columns) << columns.error().message;
        auto done = write_group(conn(), session, group(group_name), *columns);
        ASSERT_TRUE(done) << done.error().text();
    }
    // Counts over the whole table, not one session, so 0 means that no sheet is left anywhere.
    std::int64_t rows() { return sql_value<std::int64_t>(conn(), "SELECT count(*) FROM session_setups").value(); }
};

TEST_F(Setups, AGroupIsWrittenIntoANewSheetAndReadBack) {
    const auto s = test_support::insert_session(conn());
    // Two different kinds of nothing: a session without a sheet gives JSON null, while an unknown
    // session gives nullopt.
    EXPECT_EQ(group_value(conn(), s, group("setup_gearing")).value(), json(nullptr));
    EXPECT_EQ(group_value(conn(), "no-such-session", group("setup_gearing")).value(), std::nullopt);
    write(s, "setup_gearing", json{{"front_sprocket", 11}, {"chain_type", "428"}});
    const auto stored = stored_row(conn(), s).value();
    ASSERT_TRUE(stored);
    EXPECT_EQ(uuid::parse(stored->id)->version(), 4);
    // The write named two columns, yet the row exposes all 20, with the unfilled ones as null.
    EXPECT_EQ(stored->columns.size(), 20u);
    EXPECT_EQ(stored->columns["front_sprocket"], json(11));
    EXPECT_EQ(stored->columns["pressures_cold"], json(nullptr));
    // Reading a partly filled group lists rear_sprocket as null instead of leaving it out. A group
    // with no filled column, such as the tires below, collapses to a single null.
    EXPECT_EQ(group_value(conn(), s, group("setup_gearing")).value(),
              (json{{"front_sprocket", 11}, {"rear_sprocket", nullptr}, {"chain_type", "428"}}));
    EXPECT_EQ(group_value(conn(), s, group("setup_tires")).value(), json(nullptr));

    write(s, "setup_pressures_cold", json{{"pressures_cold", {{"fl", 0.7}}}});
    // A second group joins the existing row, so the sheet keeps its id.
    EXPECT_EQ(stored_row(conn(), s).value()->id, stored->id);
    EXPECT_EQ(sql_value<std::string>(conn(), "SELECT pressures_cold FROM session_setups WHERE session_id = ?1", s),
              R"({"fl":0.7})");
    const auto cloud = stored_row(conn(), s).value()->to_cloud_json();
    EXPECT_EQ(cloud.size(), 24u);
    EXPECT_EQ(cloud["session_id"], json(s));

    // Emptying the only filled groups removes the sheet; the next write starts a new one.
    write(s, "setup_gearing", nullptr);
    // Clearing the gearing leaves the row in place because the cold pressures still fill a column.
    // Clearing those too takes the count from 1 to 0.
    EXPECT_EQ(rows(), 1);
    write(s, "setup_pressures_cold", nullptr);
    EXPECT_EQ(rows(), 0);
    EXPECT_EQ(stored_row(conn(), s).value(), std::nullopt);
    write(s, "setup_notes", json{{"notes", "dry"}});
    EXPECT_NE(stored_row(conn(), s).value()->id, stored->id);
}

TEST_F(Setups, ValuesOfTheWrongKindAreStoredAsNull) {
    const auto s = test_support::insert_session(conn());
    // These go to write_group directly, so the check seen here is the one made on writing: text
    // for a whole number, a fraction for a whole number, and a number for text.
    const std::vector<std::pair<std::string, json>> columns{
        {"front_sprocket", "11"}, {"rear_sprocket", 80.5}, {"chain_type", 428}};
    ASSERT_TRUE(write_group(conn(), s, group("setup_gearing"), columns));  // a non-null column keeps the row
    ASSERT_TRUE(write_group(conn(), s, group("setup_driver_weight"),
                            std::vector<std::pair<std::string, json>>{{"driver_weight_kg", 70}}));
    // quote() spells a null out as NULL; joining a bare null with || would make the entire result
    // null. The weight was given as 70 and comes back as 70.0, a real number.
    EXPECT_EQ(sql_value<std::string>(conn(), "SELECT quote(front_sprocket) || quote(rear_sprocket) || quote(chain_type) || "
                                             "quote(driver_weight_kg) FROM session_setups WHERE session_id = ?1",
                                     s),
              "NULLNULLNULL70.0");
}

TEST_F(Setups, DamagedStoredValuesReadAsNull) {
    const auto s = test_support::insert_session(conn());
    // Plain SQL gets past the checks on writing. The row holds broken JSON, a literal too large
    // for a double, which SQLite stores as infinity, and text in a number column. Each reads as
    // null without making the row unreadable.
    ASSERT_TRUE(conn().execute("INSERT INTO session_setups (session_id, id, pressures_cold, driver_weight_kg, "
                               "front_sprocket) VALUES (?1, 'x', '{broken', 9e999, 'eleven')",
                               s));
    const auto stored = stored_row(conn(), s).value();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->columns["pressures_cold"], json(nullptr));
    EXPECT_EQ(stored->columns["driver_weight_kg"], json(nullptr));
    EXPECT_EQ(stored->columns["front_sprocket"], json(nullptr));
}

TEST_F(Setups, TheLatestOtherLiveSheetOfTheScopeIsCarriedForward) {
    test_support::sign_in(conn(), kA);
    const auto target = test_support::insert_session(conn(), SessionRow().date("2024-01-01"));
    // carried is true even when there is nothing to carry: it says that the session has no answer
    // of its own, not that a sheet was found. Callers must look at setup as well.
    EXPECT_EQ(setup_answer(conn(), target).value().carried, true);
    EXPECT_EQ(setup_answer(conn(), target).value().setup.has_value(), false);

    const auto older = test_support::insert_session(conn(), SessionRow().date("2024-03-01"));
    const auto later = test_support::insert_session(conn(), SessionRow().date("2024-06-01").cloud("cloud-later"));
    const auto other_scope = test_support::insert_session(conn(), SessionRow().date("2024-09-01").cloud("cloud-b"));
    const auto trashed = test_support::insert_session(conn(), SessionRow().date("2024-12-01").trashed("2024-12-02T00:00:00.000Z"));
    // These rows tie cloud-later to kA and cloud-b to kB. With kA signed in, the June sheet
    // therefore wins over the newer September one.
    ASSERT_TRUE(conn().execute("INSERT INTO sync_records (base_url, account_user_id, record_type, record_id, "
                               "record_revision) VALUES (?1, ?2, 'session', 'cloud-later', 1), (?3, ?4, 'session', "
                               "'cloud-b', 1)",
                               kA.base_url, kA.account_user_id, kB.base_url, kB.account_user_id));
    for (const auto& s : {older, later, other_scope, trashed}) write(s, "setup_notes", json{{"notes", s}});

    const auto answer = setup_answer(conn(), target).value();
    ASSERT_TRUE(answer.setup);
    EXPECT_TRUE(answer.carried);
    EXPECT_EQ(answer.setup->session_id, later);  // even a later session; not another scope's, not the trash's

    test_support::sign_in(conn(), std::nullopt);
    ASSERT_TRUE(conn().execute("DELETE FROM settings"));
    // September now beats June, but the December sheet is still passed over because its session is
    // in the trash.
    EXPECT_EQ(carried_forward(conn(), target).value()->session_id, other_scope);  // no scope: every sheet counts

    // A session's own sheet comes first, even though newer sheets exist.
    const auto own = setup_answer(conn(), older).value();
    EXPECT_FALSE(own.carried);
    EXPECT_EQ(own.setup->session_id, older);
}

TEST_F(Setups, AnEmptiedSheetStaysEmpty) {
    const auto s = test_support::insert_session(conn(), SessionRow().cloud("cloud-s"));
    const auto other = test_support::insert_session(conn());
    write(other, "setup_notes", json{{"notes", "elsewhere"}});
    // The session has no sheet row, only a stamped server image whose value is null. That is
    // enough to count as touched, so the other session's notes are not offered in its place.
    ASSERT_TRUE(conn().execute("INSERT INTO sync_server_images (base_url, account_user_id, record_type, record_id, "
                               "session_cloud_id, group_name, value, stamp, record_revision) VALUES ('b', 'u', "
                               "'session', 'cloud-s', 'cloud-s', 'setup_notes', 'null', '{}', 1)"));
    EXPECT_TRUE(setup_was_touched(conn(), s).value());
    const auto answer = setup_answer(conn(), s).value();
    EXPECT_FALSE(answer.carried);
    EXPECT_FALSE(answer.setup);
    // The image itself remains; without a stamp it no longer counts as a touch.
    ASSERT_TRUE(conn().execute("UPDATE sync_server_images SET stamp = NULL"));
    EXPECT_FALSE(setup_was_touched(conn(), s).value());
    // A journal entry counts too, even one that empties a group. It is found by the local session
    // id, whereas the image above carries the cloud id.
    ASSERT_TRUE(conn().execute("INSERT INTO sync_journal (edit_id, session_id, group_name, value, evidence, source, "
                               "created_at) VALUES ('e', ?1, 'setup_tires', 'null', '{}', 'edit', 't')",
                               s));
    EXPECT_TRUE(setup_was_touched(conn(), s).value());
}

TEST_F(Setups, FieldDefinitionsAreReplacedAsAWhole) {
    auto read = record_codec::from_text<std::vector<CloudFieldDefinition>>(
        R"([{"id":"f1","field_key":"camber","label":"Camber","sort_order":2,"created_at":"t1","unit":"deg"},
            {"id":"f2","user_id":null,"field_key":"toe","label":"Toe","options":null,"created_at":"t2"},
            {"id":"f3","field_key":"camber","label":"Camber 2","options":["a"],"created_at":"t3","extra":1}])");
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ((*read)[1].field_type, "text");
    // A repeated key in the object makes the read fail; neither id is picked.
    EXPECT_FALSE(record_codec::from_text<CloudFieldDefinition>(
        R"({"id":"f","id":"g","field_key":"k","label":"l","created_at":"t"})"));
    ASSERT_TRUE(replace_field_definitions(conn(), kA, *read));
    const auto listed = field_definitions(conn(), kA).value();
    ASSERT_EQ(listed.size(), 2u);
    // The later "camber" replaced the earlier one whole, its sort order and unit included.
    EXPECT_EQ(listed[0]["id"], json("f3"));
    // json{"a"} builds a one-element array, not a string.
    EXPECT_EQ(listed[0]["options"], (json{"a"}));
    EXPECT_EQ(listed[0]["unit"], json(nullptr));
    // The null user_id is filled in from the scope, and the missing field_type and sort_order show
    // their defaults.
    EXPECT_EQ(listed[1].dump(),
              R"({"created_at":"t2","field_key":"toe","field_type":"text","id":"f2","label":"Toe","options":null,"sort_order":0,"unit":null,"user_id":"user-a"})");
    EXPECT_TRUE(field_definitions(conn(), kB).value().empty());

    const std::vector<CloudFieldDefinition> bad{{"x", {}, "k", "l", "text", {}, nullptr, 0, "t"}};
    // Only the insert fails, so whatever the replacement did before it has to be undone. The two
    // earlier definitions must still be listed afterwards.
    conn().set_fault_hook([](std::string_view sql) -> std::optional<std::string> {
        if (sql.starts_with("INSERT INTO setup_field_definitions")) return "disk full";
        return std::nullopt;
    });
    EXPECT_FALSE(replace_field_definitions(conn(), kA, bad));
    conn().set_fault_hook(nullptr);
    EXPECT_EQ(field_definitions(conn(), kA).value().size(), 2u);
    EXPECT_EQ(default_field_type(), "text");
}

}  // namespace
}  // namespace velmora::library::setup
