/*
 * Stores server images, then checks what the show functions copy from them into session and lap
 * rows. A typical test inserts sessions, stores images under one scope, may add a waiting journal
 * edit, and calls a show function. It then compares the returned count with the rows, the history
 * table or the log. The count covers values that really changed, so several tests repeat a call
 * and expect 0. Two tests put a fault hook on the connection, one to list the statements that run
 * and one to make a write fail.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "library/journal/laps.hpp"
#include "library/journal/server_images.hpp"
#include "library/journal/show_stored.hpp"
#include "base/logging.hpp"
#include "support/journal_builder.hpp"
#include "support/library_test.hpp"
#include "support/log_capture.hpp"

namespace velmora::library::journal {
namespace {

using nlohmann::json;
using test_support::LapRow;
using test_support::LogCapture;
using test_support::PersonRow;
using test_support::SessionRow;
using test_support::sql_value;

// Images are stored and shown under this same scope, so a result of 0 in these tests has another
// cause than a scope mismatch.
const Scope kScope{"https://cloud.example/api/v1", "user-1"};

class ShowStored : public test_support::LibraryTest {
protected:
    // The cloud id is passed twice because a session image has itself as its session. A lap image
    // needs two different ids and is stored without this helper. A failed ASSERT here ends only
    // the helper, and the test body runs on.
    void image(std::string_view cloud_id, std::string_view group, const json& value, const json& stamp = nullptr) {
        ASSERT_TRUE(store_server_image(conn(), kScope, "session", cloud_id, cloud_id, group, value, stamp, 1));
    }
    // The edit id is built from the group alone, so "weather" gives "e-weather" whatever the
    // session. Two waiting edits of one group in the same test would get the same id.
    void waiting_edit(std::string_view session, std::string_view group) {
        ASSERT_TRUE(conn().execute("INSERT INTO sync_journal (edit_id, session_id, group_name, value, evidence, source, "
                                   "created_at) VALUES (?1, ?2, ?3, 'null', '{}', 'edit', 't')",
                                   std::string("e-") + std::string(group), session, group));
    }
    // The expression is pasted into the SQL, so it may join several columns. In SQLite one null
    // operand makes a whole || chain null, and the result is then the text "NULL". Wrap a column
    // in its own coalesce when the other parts must stay visible. A missing session gives "<no
    // row>" instead.
    std::string column(std::string_view expression, std::string_view session) {
        return sql_value<std::string>(conn(), "SELECT coalesce(" + std::string(expression) + ", 'NULL') FROM sessions WHERE id = ?1",
                                      session)
            .value_or("<no row>");
    }
    // Entries come in id order as "group=value reason", joined by "; ". The value is what the row
    // held before the change, as JSON text, so a first class value leaves "class=null pull".
    std::string history(std::string_view session) {
        return sql_value<std::string>(conn(), "SELECT coalesce(group_concat(group_name || '=' || value || ' ' || reason, "
                                              "'; '), '') FROM (SELECT * FROM sync_history WHERE session_id = ?1 ORDER BY id)",
                                      session)
            .value_or("");
    }
};

// Six groups are asked for and two count. Class and label change, weather has a waiting edit,
// driver already points to the same person, setup_gearing is refused, and pilot has no image.
TEST_F(ShowStored, GroupsShowUnlessAnEditWaitsOrTheValueIsTheSame) {
    LogCapture log("velmora::library::journal");
    test_support::insert_driver(conn(), kScope, PersonRow::of("d-local", "d-cloud"));
    const auto s = test_support::insert_session(conn(), SessionRow().cloud("cloud-s"));
    // The row holds the local id d-local while the image below holds d-cloud. They compare as
    // equal only after the cloud id is resolved to the local driver.
    ASSERT_TRUE(conn().execute("UPDATE sessions SET driver_id = 'd-local', weather = 'dry' WHERE id = ?1", s));
    image("cloud-s", "class", "kz");
    image("cloud-s", "weather", "wet");
    image("cloud-s", "driver", "d-cloud");                               // the same person
    image("cloud-s", "setup_gearing", json{{"front_sprocket", "ten"}});  // refused by the session
    image("cloud-s", "label", "Heat");
    waiting_edit(s, "weather");
    const std::vector<std::string_view> groups{"class", "weather", "driver", "setup_gearing", "label", "pilot"};
    EXPECT_EQ(show_session_groups(conn(), kScope, "cloud-s", s, groups).value(), 2u);
    EXPECT_EQ(column("class || ' ' || weather || ' ' || label", s), "kz dry Heat");
    EXPECT_EQ(history(s), "class=null pull; label=null pull");
    // A refused value is logged with its group and skipped. It does not fail the call, which still
    // returned 2 above.
    EXPECT_NE(log.text().find("warning a pulled value was not shown"), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("group=setup_gearing"), std::string::npos);
    // The class image was stored with a null stamp, and showing it leaves the group's update time
    // null.
    EXPECT_EQ(column("coalesce(class_updated_at, 'NULL')", s), "NULL");
}

TEST_F(ShowStored, ADeletionFromTheCloudKeepsItsEditTime) {
    const auto s = test_support::insert_session(conn(), SessionRow().cloud("cloud-s"));
    // The stamp carries the time of the edit, and that time must end up in deleted_at, not the
    // moment at which the image is shown.
    image("cloud-s", "deleted", true,
          json{{"edit_id", "0190f5a2-1111-7000-8000-000000000001"}, {"edit_time", "2024-04-01T10:00:00.000Z"}});
    const std::vector<std::string_view> groups{"deleted"};
    EXPECT_EQ(show_session_groups(conn(), kScope, "cloud-s", s, groups).value(), 1u);
    EXPECT_EQ(column("deleted_at", s), "2024-04-01T10:00:00.000Z");
}

// Editable leaves out archived and deleted, WithArchived adds archived, and All adds deleted as
// well. The three calls run on the same rows, so each count holds only what the wider set newly
// shows: 2, then 1, then 1.
TEST_F(ShowStored, TheGroupSetDecidesArchivedAndDeleted) {
    const auto s = test_support::insert_session(conn(), SessionRow().cloud("cloud-s"));
    const auto lap = test_support::insert_lap(conn(), s, LapRow::number(1).times(0.0, 60.0));
    image("cloud-s", "archived", true);
    image("cloud-s", "deleted", true);
    image("cloud-s", "class", "ok");
    // The lap image names only the cloud lap cl-1, and this key describes that lap so a local one
    // can be found for it. The local lap runs from 0.0 to 60.0 seconds, which is the 60'000
    // milliseconds given here.
    ASSERT_TRUE(laps::store_lap_key(conn(), kScope, "cl-1", "cloud-s", {1, 60'000, 0, 1}));
    // Here the image's own id is cl-1 and its session is cloud-s, so the fixture's helper does not
    // fit.
    ASSERT_TRUE(store_server_image(conn(), kScope, "lap", "cl-1", "cloud-s", "lap_role", "in_lap", nullptr, 1));
    EXPECT_EQ(show_stored_images(conn(), kScope, s, GroupSet::Editable).value(), 2u);  // the class and the lap role
    EXPECT_EQ(column("class || ' ' || coalesce(archived_at, 'NULL') || ' ' || coalesce(deleted_at, 'NULL')", s),
              "ok NULL NULL");
    EXPECT_EQ(sql_value<std::string>(conn(), "SELECT lap_type FROM laps WHERE id = ?1", lap), "in_lap");
    EXPECT_EQ(show_stored_images(conn(), kScope, s, GroupSet::WithArchived).value(), 1u);
    EXPECT_EQ(column("coalesce(deleted_at, 'NULL')", s), "NULL");
    EXPECT_EQ(show_stored_images(conn(), kScope, s, GroupSet::All).value(), 1u);
    // The deleted image has no stamp and so no time known beforehand. The test can only ask that
    // some time was written.
    EXPECT_NE(column("deleted_at", s), "NULL");
    // Whatever transaction or savepoint the calls opened must be closed again when they return.
    EXPECT_FALSE(conn().in_transaction());
}

TEST_F(ShowStored, ASessionWithoutCloudIdShowsNothingAndOpensNoSavepoint) {
    const auto s = test_support::insert_session(conn());
    std::vector<std::string> statements;
    // The hook sees each statement's text, and returning nullopt lets the statement run as usual.
    conn().set_fault_hook([&](std::string_view sql) -> std::optional<std::string> {
        statements.emplace_back(sql);
        return std::nullopt;
    });
    EXPECT_EQ(show_stored_images(conn(), kScope, s, GroupSet::All).value(), 0u);
    // The hook holds a reference to the local vector, so it has to come off before the vector goes
    // out of scope.
    conn().set_fault_hook(nullptr);
    // The comparison is with the exact list, so a savepoint or an image query after the cloud id
    // lookup would show up as an extra entry.
    EXPECT_EQ(statements, (std::vector<std::string>{"SELECT cloud_id FROM sessions WHERE id = ?1"}));
}

TEST_F(ShowStored, AFailureRollsBackEverythingShown) {
    const auto s = test_support::insert_session(conn(), SessionRow().cloud("cloud-s"));
    image("cloud-s", "class", "ok");
    image("cloud-s", "label", "Heat");
    // The snapshot is taken after the images are stored, so any difference found later comes from
    // the show call alone.
    const auto before = test_support::journal_state(conn());
    conn().set_fault_hook([](std::string_view sql) -> std::optional<std::string> {
        // Only the label write fails. The class image is stored as well, so the call has a second
        // group whose change must not survive.
        if (sql.starts_with("UPDATE sessions SET label")) return "disk I/O error";
        return std::nullopt;
    });
    auto shown = show_stored_images(conn(), kScope, s, GroupSet::Editable);
    // The hook is removed before the state is read again, so the check runs on a connection
    // without faults.
    conn().set_fault_hook(nullptr);
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error().text(), "sqlite: disk I/O error");
    EXPECT_EQ(test_support::journal_state(conn()), before);
}

TEST_F(ShowStored, StoredGroupsGoToTheLiveSessionOfEachCloudId) {
    const std::vector<std::string_view> label{"label"};
    image("cloud-1", "label", "From Cloud");
    // This function takes no scope argument and uses the one kept in the database. Before the
    // first sign-in there is none, which gives 0 and not an error.
    EXPECT_EQ(show_stored_groups(conn(), label).value(), 0u);  // no stored scope
    test_support::sign_in(conn(), kScope);
    // Signing out does not forget the stored scope, since the later call still finds the image and
    // shows it.
    test_support::sign_in(conn(), std::nullopt);
    // The trashed session was created in May and the live one in January. Choosing the newest row
    // for the cloud id would therefore pick the wrong session.
    const auto trashed = test_support::insert_session(
        conn(), SessionRow().cloud("cloud-1").created("2024-05-01T00:00:00.000Z").trashed("2024-05-02T00:00:00.000Z"));
    const auto live = test_support::insert_session(conn(), SessionRow().cloud("cloud-1").created("2024-01-01T00:00:00.000Z"));
    EXPECT_EQ(show_stored_groups(conn(), label).value(), 1u);
    EXPECT_EQ(column("label", live), "From Cloud");
    EXPECT_EQ(column("label", trashed), "NULL");
    // The label now equals the image, so a repeated call changes nothing.
    EXPECT_EQ(show_stored_groups(conn(), label).value(), 0u);
}

TEST_F(ShowStored, WaitingTrackChoicesShowOnceTheirTrackExists) {
    LogCapture log("velmora::library::journal");
    const auto s = test_support::insert_session(conn(), SessionRow().cloud("cloud-s"));
    const auto edited = test_support::insert_session(conn(), SessionRow().cloud("cloud-e"));
    const auto own = test_support::insert_session(conn(), SessionRow().cloud("cloud-o"));
    image("cloud-s", "track", json{{"track_id", "t-new"}, {"track_name", "New"}});
    image("cloud-e", "track", json{{"track_id", "t-new"}, {"track_name", "New"}});
    image("cloud-o", "track", json{{"track_id", "t-old"}, {"track_name", "Old"}});
    waiting_edit(edited, "track");
    // No track row exists yet, so all three images wait. That is a count of 0 and not a failure.
    EXPECT_EQ(show_waiting_track_images(conn(), kScope).value(), 0u);

    test_support::insert_track(conn(), "t-new", "New Track");
    test_support::insert_track(conn(), "t-live", "Live Track");
    // The last argument makes t-old an alias of t-live, so an image that names t-old means the
    // live track.
    test_support::insert_track(conn(), "t-old", "Old Track", 45.0, 9.0, "t-live");
    // The user's own choice already names the live track behind the pulled alias.
    ASSERT_TRUE(conn().execute("UPDATE sessions SET track_id = 't-live', track_confidence = 'manual' WHERE id = ?1", own));
    // Only the first session counts. The second still has a waiting edit, and the third already
    // holds t-live, which is what t-old resolves to.
    EXPECT_EQ(show_waiting_track_images(conn(), kScope).value(), 1u);
    // The name comes from the track row, "New Track", and not from the "New" inside the image. A
    // pulled choice is marked as manual.
    EXPECT_EQ(column("track_id || ' ' || track_name || ' ' || track_confidence", s), "t-new New Track manual");
    EXPECT_EQ(column("coalesce(track_id, 'NULL')", edited), "NULL");
    EXPECT_EQ(column("track_id", own), "t-live");
    EXPECT_EQ(history(s), "track=null pull");
    EXPECT_EQ(show_waiting_track_images(conn(), kScope).value(), 0u);
}

TEST_F(ShowStored, WaitingPeopleLinksShowOnceThePersonIsKnown) {
    const auto s = test_support::insert_session(conn(), SessionRow().cloud("cloud-s"));
    const auto k = test_support::insert_session(conn(), SessionRow().cloud("cloud-k"));
    ASSERT_TRUE(conn().execute("UPDATE sessions SET driver_id = 'd-before' WHERE id = ?1", s));
    image("cloud-s", "driver", "d-cloud");
    image("cloud-k", "kart_profile", "k-cloud");
    // This driver image is an object where a text id is expected. It must neither count nor stop
    // the other links from being shown.
    image("cloud-k", "driver", json{{"not", "a text"}});
    EXPECT_EQ(show_waiting_people_images(conn(), kScope).value(), 0u);
    test_support::insert_driver(conn(), kScope, PersonRow::of("d-local", "d-cloud"));
    test_support::insert_kart_profile(conn(), kScope, PersonRow::of("k-local", "k-cloud"));
    // The driver of the first session and the kart profile of the second are shown, while the
    // malformed image is passed over.
    EXPECT_EQ(show_waiting_people_images(conn(), kScope).value(), 2u);
    EXPECT_EQ(column("driver_id", s), "d-local");
    EXPECT_EQ(column("kart_profile_id", k), "k-local");
    // The link that was replaced stays in the history as JSON text, hence the quotes around
    // d-before.
    EXPECT_EQ(history(s), "driver=\"d-before\" pull");
    EXPECT_EQ(show_waiting_people_images(conn(), kScope).value(), 0u);
}

}  // namespace
}  // namespace velmora::library::journal
