/*
 * Tests the showing of stored server images, that is, writing values pulled from the cloud into
 * local sessions, with the replaced value kept in the history under the reason pull. The fixture
 * supplies the two inputs that decide the result, an image of a group and a waiting local edit
 * that holds it back, and reads the outcome from the session and its history. The tests cover one
 * session, the sessions of a stored scope, and track or people links whose target arrives only
 * later. A randomized suite at the end compares showing all groups at once with showing them one
 * by one.
 */
#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "library/journal/laps.hpp"
#include "library/journal/session_groups.hpp"
#include "library/journal/server_images.hpp"
#include "library/exchange/show_stored.hpp"
#include "base/logging.hpp"
#include "support/journal_builder.hpp"
#include "support/library_test.hpp"
#include "support/log_capture.hpp"

namespace velmora::library::exchange {
namespace {

using nlohmann::json;
using test_support::LapRow;
using test_support::LogCapture;
using test_support::PersonRow;
using test_support::SessionRow;
using test_support::sql_value;

const Scope kScope{"https://cloud.example/api/v1", "user-1"};

class ShowStored : public test_support::LibraryTest {
protected:
    // A session is its own record, so its cloud id serves both as the record's id and as the
    // session's. Without a stamp the image is stored with a JSON null.
    void image(std::string_view cloud_id, std::string_view group, const json& value, const json& stamp = nullptr) {
        ASSERT_TRUE(store_server_image(conn(), kScope, "session", cloud_id, cloud_id, group, value, stamp, 1));
    }
    // The edit id comes from the group alone, such as e-weather, so waiting edits in one test need
    // different groups. The value is a mere null: it is the edit's presence that counts.
    void waiting_edit(std::string_view session, std::string_view group) {
        ASSERT_TRUE(conn().execute("INSERT INTO sync_journal (edit_id, session_id, group_name, value, evidence, source, "
                                   "created_at) VALUES (?1, ?2, ?3, 'null', '{}', 'edit', 't')",
                                   std::string("e-") + std::string(group), session, group));
    }
    // Takes any SQL expression. Joining texts with || gives NULL as soon as one part is NULL, so
    // callers wrap the parts that may be empty in their own coalesce.
    std::string column(std::string_view expression, std::string_view session) {
        return sql_value<std::string>(conn(), "SELECT coalesce(" + std::string(expression) + ", 'NULL') FROM sessions WHERE id = ?1",
                                      session)
            .value_or("<no row>");
    }
    // Gives entries such as class=null pull, in id order. The value is the one that was replaced,
    // not the one shown.
    std::string history(std::string_view session) {
        return sql_value<std::string>(conn(), "SELECT coalesce(group_concat(group_name || '=' || value || ' ' || reason, "
                                              "'; '), '') FROM (SELECT * FROM sync_history WHERE session_id = ?1 ORDER BY id)",
                                      session)
            .value_or("");
    }
};

// Six groups are asked for and two are shown, class and label. Weather has a waiting edit, the
// driver image d-cloud is the d-local already set, the gearing value is refused, and pilot has no
// image.
TEST_F(ShowStored, GroupsShowUnlessAnEditWaitsOrTheValueIsTheSame) {
    LogCapture log("velmora::library::journal");
    test_support::insert_driver(conn(), kScope, PersonRow::of("d-local", "d-cloud"));
    const auto s = test_support::insert_session(conn(), SessionRow().cloud("cloud-s"));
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
    // The refused gearing is logged with its group and does not stop the others.
    EXPECT_NE(log.text().find("warning a pulled value was not shown"), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("group=setup_gearing"), std::string::npos);
    // A pulled value sets no edit time of its own.
    EXPECT_EQ(column("coalesce(class_updated_at, 'NULL')", s), "NULL");
}

// The time comes from the image's stamp, so the session counts as deleted when the edit was made
// and not when it was shown here.
TEST_F(ShowStored, ADeletionFromTheCloudKeepsItsEditTime) {
    const auto s = test_support::insert_session(conn(), SessionRow().cloud("cloud-s"));
    image("cloud-s", "deleted", true,
          json{{"edit_id", "0190f5a2-1111-7000-8000-000000000001"}, {"edit_time", "2024-04-01T10:00:00.000Z"}});
    const std::vector<std::string_view> groups{"deleted"};
    EXPECT_EQ(show_session_groups(conn(), kScope, "cloud-s", s, groups).value(), 1u);
    EXPECT_EQ(column("deleted_at", s), "2024-04-01T10:00:00.000Z");
}

// The three sets build on each other: Editable leaves out archiving and deletion, WithArchived
// adds the first, All adds the second. Each later call counts just 1, because what was shown
// before is now the same value.
TEST_F(ShowStored, TheGroupSetDecidesArchivedAndDeleted) {
    const auto s = test_support::insert_session(conn(), SessionRow().cloud("cloud-s"));
    const auto lap = test_support::insert_lap(conn(), s, LapRow::number(1).times(0.0, 60.0));
    image("cloud-s", "archived", true);
    image("cloud-s", "deleted", true);
    image("cloud-s", "class", "ok");
    // Ties the cloud lap cl-1 to the local lap: number 1, lasting from 0.0 to 60.0 s, which is
    // 60,000 ms in the key. Without this key the lap role below would have no lap to go to.
    ASSERT_TRUE(journal::laps::store_lap_key(conn(), kScope, "cl-1", "cloud-s", {1, 60'000, 0, 1}));
    ASSERT_TRUE(store_server_image(conn(), kScope, "lap", "cl-1", "cloud-s", "lap_role", "in_lap", nullptr, 1));
    EXPECT_EQ(show_stored_images(conn(), kScope, s, GroupSet::Editable).value(), 2u);  // the class and the lap role
    EXPECT_EQ(column("class || ' ' || coalesce(archived_at, 'NULL') || ' ' || coalesce(deleted_at, 'NULL')", s),
              "ok NULL NULL");
    EXPECT_EQ(sql_value<std::string>(conn(), "SELECT lap_type FROM laps WHERE id = ?1", lap), "in_lap");
    EXPECT_EQ(show_stored_images(conn(), kScope, s, GroupSet::WithArchived).value(), 1u);
    EXPECT_EQ(column("coalesce(deleted_at, 'NULL')", s), "NULL");
    EXPECT_EQ(show_stored_images(conn(), kScope, s, GroupSet::All).value(), 1u);
    EXPECT_NE(column("deleted_at", s), "NULL");
    // The call has closed whatever it opened.
    EXPECT_FALSE(conn().in_transaction());
}

// The recorded list must match exactly: one read of the cloud id and nothing after it, so not even
// a savepoint is opened for a session that cannot have images.
TEST_F(ShowStored, ASessionWithoutCloudIdShowsNothingAndOpensNoSavepoint) {
    const auto s = test_support::insert_session(conn());
    std::vector<std::string> statements;
    conn().set_fault_hook([&](std::string_view sql) -> std::optional<std::string> {
        statements.emplace_back(sql);
        return std::nullopt;
    });
    EXPECT_EQ(show_stored_images(conn(), kScope, s, GroupSet::All).value(), 0u);
    conn().set_fault_hook(nullptr);
    EXPECT_EQ(statements, (std::vector<std::string>{"SELECT cloud_id FROM sessions WHERE id = ?1"}));
}

TEST_F(ShowStored, AFailureRollsBackEverythingShown) {
    const auto s = test_support::insert_session(conn(), SessionRow().cloud("cloud-s"));
    image("cloud-s", "class", "ok");
    image("cloud-s", "label", "Heat");
    const auto before = test_support::journal_state(conn());
    // Only the label's UPDATE fails. The class image belongs to the same call, so it must not stay
    // behind either.
    conn().set_fault_hook([](std::string_view sql) -> std::optional<std::string> {
        if (sql.starts_with("UPDATE sessions SET label")) return "disk I/O error";
        return std::nullopt;
    });
    auto shown = show_stored_images(conn(), kScope, s, GroupSet::Editable);
    conn().set_fault_hook(nullptr);
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error().text(), "sqlite: disk I/O error");
    // Compares the whole state with the snapshot taken before the call, not just the two groups.
    EXPECT_EQ(test_support::journal_state(conn()), before);
}

TEST_F(ShowStored, StoredGroupsGoToTheLiveSessionOfEachCloudId) {
    const std::vector<std::string_view> label{"label"};
    image("cloud-1", "label", "From Cloud");
    EXPECT_EQ(show_stored_groups(conn(), label).value(), 0u);  // no stored scope
    test_support::sign_in(conn(), kScope);
    // Taking the scope away again leaves no current account, yet the label is shown below: the
    // last scope is enough.
    test_support::sign_in(conn(), std::nullopt);
    // The trashed copy is the newer one, created in May against January, so picking a session by
    // age alone would choose the wrong one.
    const auto trashed = test_support::insert_session(
        conn(), SessionRow().cloud("cloud-1").created("2024-05-01T00:00:00.000Z").trashed("2024-05-02T00:00:00.000Z"));
    const auto live = test_support::insert_session(conn(), SessionRow().cloud("cloud-1").created("2024-01-01T00:00:00.000Z"));
    EXPECT_EQ(show_stored_groups(conn(), label).value(), 1u);
    EXPECT_EQ(column("label", live), "From Cloud");
    EXPECT_EQ(column("label", trashed), "NULL");
    // The label is already there, so a second run has nothing to show.
    EXPECT_EQ(show_stored_groups(conn(), label).value(), 0u);
}

// Three sessions wait for tracks that are not here yet. Once the tracks exist, only the first
// changes: the second has a waiting edit of its own, and the third already holds the same track
// under its live id.
TEST_F(ShowStored, WaitingTrackChoicesShowOnceTheirTrackExists) {
    LogCapture log("velmora::library::journal");
    const auto s = test_support::insert_session(conn(), SessionRow().cloud("cloud-s"));
    const auto edited = test_support::insert_session(conn(), SessionRow().cloud("cloud-e"));
    const auto own = test_support::insert_session(conn(), SessionRow().cloud("cloud-o"));
    image("cloud-s", "track", json{{"track_id", "t-new"}, {"track_name", "New"}});
    image("cloud-e", "track", json{{"track_id", "t-new"}, {"track_name", "New"}});
    image("cloud-o", "track", json{{"track_id", "t-old"}, {"track_name", "Old"}});
    waiting_edit(edited, "track");
    EXPECT_EQ(show_waiting_track_images(conn(), kScope).value(), 0u);

    test_support::insert_track(conn(), "t-new", "New Track");
    test_support::insert_track(conn(), "t-live", "Live Track");
    // The last argument makes t-old an alias of t-live, so the image of t-old means t-live.
    test_support::insert_track(conn(), "t-old", "Old Track", 45.0, 9.0, "t-live");
    // The user's own choice already names the live track behind the pulled alias.
    ASSERT_TRUE(conn().execute("UPDATE sessions SET track_id = 't-live', track_confidence = 'manual' WHERE id = ?1", own));
    EXPECT_EQ(show_waiting_track_images(conn(), kScope).value(), 1u);
    // The name is that of the local track, New Track, and not the New that the image carries.
    EXPECT_EQ(column("track_id || ' ' || track_name || ' ' || track_confidence", s), "t-new New Track manual");
    EXPECT_EQ(column("coalesce(track_id, 'NULL')", edited), "NULL");
    EXPECT_EQ(column("track_id", own), "t-live");
    EXPECT_EQ(history(s), "track=null pull");
    EXPECT_EQ(show_waiting_track_images(conn(), kScope).value(), 0u);
}

TEST_F(ShowStored, WaitingPeopleLinksShowOnceThePersonIsKnown) {
    const auto s = test_support::insert_session(conn(), SessionRow().cloud("cloud-s"));
    const auto k = test_support::insert_session(conn(), SessionRow().cloud("cloud-k"));
    // Gives the driver link an older value, which the history must keep when the pulled one
    // replaces it.
    ASSERT_TRUE(conn().execute("UPDATE sessions SET driver_id = 'd-before' WHERE id = ?1", s));
    image("cloud-s", "driver", "d-cloud");
    image("cloud-k", "kart_profile", "k-cloud");
    // An image that is not a text cannot name a person. It is passed over without failing the call
    // or adding to the count.
    image("cloud-k", "driver", json{{"not", "a text"}});
    EXPECT_EQ(show_waiting_people_images(conn(), kScope).value(), 0u);
    test_support::insert_driver(conn(), kScope, PersonRow::of("d-local", "d-cloud"));
    test_support::insert_kart_profile(conn(), kScope, PersonRow::of("k-local", "k-cloud"));
    // One driver link for the first session and one kart profile link for the second.
    EXPECT_EQ(show_waiting_people_images(conn(), kScope).value(), 2u);
    EXPECT_EQ(column("driver_id", s), "d-local");
    EXPECT_EQ(column("kart_profile_id", k), "k-local");
    EXPECT_EQ(history(s), "driver=\"d-before\" pull");
    EXPECT_EQ(show_waiting_people_images(conn(), kScope).value(), 0u);
}

// Every row of the tables a shown value may write, with texts the engine stamped with today's
// or yesterday's date masked, since two libraries never share those times.
std::vector<std::string> shown_rows(db::Connection& conn) {
    // Each is a LIKE pattern such as 2024-05-01T%, matching any time of that day. Yesterday is
    // masked too, in case midnight passes between the writes and this read.
    const std::string today = sql_value<std::string>(conn, "SELECT strftime('%Y-%m-%d', 'now') || 'T%'").value();
    const std::string yesterday =
        sql_value<std::string>(conn, "SELECT strftime('%Y-%m-%d', 'now', '-1 day') || 'T%'").value();
    std::vector<std::string> out;
    // sqlite_sequence holds the last id handed out for AUTOINCREMENT tables, so a history row that
    // was written and then removed in only one library would still show.
    for (std::string_view table : {"sessions", "session_setups", "sync_history", "sync_journal", "sqlite_sequence"}) {
        // The columns are read from the table itself, so a column added later is compared without
        // a change here.
        auto columns = conn.query_rows<std::string>("SELECT name FROM pragma_table_info(?1) ORDER BY cid", table);
        if (!columns) throw std::runtime_error(columns.error().text());
        std::string cells = "'" + std::string(table) + "'";
        // Turns each row into one text. quote keeps NULL, numbers and texts apart, and the id of a
        // set-up row is replaced because it is made anew in each library.
        for (const auto& [column] : *columns)
            cells += table == "session_setups" && column == "id"
                         ? std::string(" || '|' || 'a fresh id'")
                         : fmt::format(" || '|' || CASE WHEN typeof(\"{0}\") = 'text' AND (\"{0}\" LIKE '%{1}' OR "
                                       "\"{0}\" LIKE '%{2}') THEN 'now' ELSE quote(\"{0}\") END",
                                       column, today, yesterday);
        // Sorting by the finished text makes the result independent of the order in which the rows
        // are stored.
        auto rows = conn.query_rows<std::string>(fmt::format("SELECT {} FROM \"{}\" ORDER BY 1", cells, table));
        if (!rows) throw std::runtime_error(rows.error().text());
        for (auto& [row] : *rows) out.push_back(std::move(row));
    }
    return out;
}

// The parameter is the seed of the random sessions.
class ShownGroups : public ::testing::TestWithParam<unsigned> {};

// Showing all groups at once reads the session's row once before and once after; showing them
// one call a group reads it right before and right after each. Random sessions and images must
// come out the same both ways, history ids included.
TEST_P(ShownGroups, AllGroupsAtOnceLeaveTheRowsOfOneGroupAtATime) {
    LogCapture log("velmora::library::journal");
    test_support::TempLibrary at_once_library;
    test_support::TempLibrary by_group_library;
    auto& at_once = at_once_library.library();
    auto& by_group = by_group_library.library();
    std::mt19937 rng(GetParam());
    const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    // Needs at least one value, since pick(0) would ask for the empty range 0 to -1.
    const auto one_of = [&](std::vector<json> values) { return values[static_cast<std::size_t>(pick(static_cast<int>(values.size())))]; };
    // One random session, drawn once and then written to both libraries: the update of its row,
    // its images, and the group with a waiting edit, empty for none.
    struct Setup {
        std::string sql;
        std::vector<std::pair<std::string, json>> images;
        std::string waiting;
    };
    std::vector<Setup> sessions;
    for (int k = 0; k < 12; ++k) {
        Setup setup;
        // The choices are ready SQL literals, quotes included, so get returns them without the
        // JSON quotes. C++ leaves the order in which these arguments are evaluated open, so a seed
        // may give other sessions elsewhere, but both libraries still share them.
        setup.sql = fmt::format(
            "UPDATE sessions SET label = {}, class = {}, pilot = {}, pilot_source = {}, weather = {}, driver_id = {}, "
            "archived_at = {}, session_type = 'testing', session_type_source = {} WHERE id = 'sess-{}'",
            one_of({"NULL", "'Heat 1'", "'Old'"}).get<std::string>(), one_of({"NULL", "'kz2'"}).get<std::string>(),
            one_of({"NULL", "'Ann'"}).get<std::string>(), one_of({"'manual'", "'device'"}).get<std::string>(),
            one_of({"NULL", "'dry'"}).get<std::string>(), one_of({"NULL", "'d-local'"}).get<std::string>(),
            one_of({"NULL", "'2024-01-01T00:00:00.000Z'"}).get<std::string>(),
            one_of({"'manual'", "'guessed'"}).get<std::string>(), k);
        // The values are mixed on purpose: some equal what the row may already hold, some are new,
        // some are null, and some are doubtful, such as a blank pilot or a driver nobody knows.
        const std::vector<std::pair<std::string, std::vector<json>>> choices = {
            {"class", {"kz2", "senior", nullptr, "not a class"}},
            {"session_type", {"race", "heat", nullptr}},
            {"track", {json{{"track_id", nullptr}, {"track_name", "Kart Ring"}}, json{{"track_id", nullptr}, {"track_name", " "}}}},
            {"pilot", {"Ann", "Bo", nullptr, "  "}},
            {"driver", {"d-cloud", "d-local", "missing", nullptr}},
            {"weather", {"dry", "wet", nullptr}},
            {"gps_offset", {json{{"lat", 0.001}, {"lon", 0}}, nullptr}},
            {"clock_offset", {1500, nullptr}},
            {"label", {"Heat 1", "New", nullptr, "line\nbreak"}},
            {"setup_notes", {json{{"notes", "soft"}}, json{{"notes", "hard"}}}},
            {"archived", {true, false}},
            {"deleted", {true, false}},
        };
        // About two of three groups get an image, so sessions also have gaps.
        for (const auto& [group, values] : choices)
            if (pick(3) != 0) setup.images.emplace_back(group, one_of(values));
        // About one session in three has a waiting edit. It sits on the first group that has an
        // image, so it really holds something back; a session without images uses the label.
        if (pick(3) == 0) setup.waiting = setup.images.empty() ? "label" : setup.images.front().first;
        sessions.push_back(std::move(setup));
    }
    for (auto* lib : {&at_once, &by_group}) {
        auto& conn = lib->connection();
        test_support::insert_driver(conn, kScope, PersonRow::of("d-local", "d-cloud"));
        for (std::size_t k = 0; k < sessions.size(); ++k) {
            const std::string id = fmt::format("sess-{}", k);
            const std::string cloud = fmt::format("cloud-{}", k);
            // Fixed ids keep the sessions the same in both libraries; generated ones would make
            // the rows differ.
            test_support::insert_session(conn, SessionRow().with_id(id).cloud(cloud));
            ASSERT_TRUE(conn.execute(sessions[k].sql));
            for (const auto& [group, value] : sessions[k].images) {
                ASSERT_TRUE(store_server_image(conn, kScope, "session", cloud, cloud, group, value, nullptr, 1));
            }
            if (!sessions[k].waiting.empty()) {
                ASSERT_TRUE(conn.execute("INSERT INTO sync_journal (edit_id, session_id, group_name, value, evidence, "
                                         "source, created_at) VALUES (?1, ?2, ?3, 'null', '{}', 'edit', 't')",
                                         fmt::format("e-{}", k), id, sessions[k].waiting));
            }
        }
    }
    std::size_t shown_at_once = 0;
    std::size_t shown_by_group = 0;
    for (std::size_t k = 0; k < sessions.size(); ++k) {
        const std::string id = fmt::format("sess-{}", k);
        const std::string cloud = fmt::format("cloud-{}", k);
        // One call with the full list, against one call a group below in the same list order. The
        // order has to match, because history ids are handed out as values are shown and are
        // compared at the end.
        auto all = show_session_groups(at_once.connection(), kScope, cloud, id, journal::kSessionGroups);
        ASSERT_TRUE(all) << all.error().text();
        shown_at_once += *all;
        for (std::string_view group : journal::kSessionGroups) {
            // The span covers just the loop variable and is used only during this call.
            auto one = show_session_groups(by_group.connection(), kScope, cloud, id, std::span(&group, 1));
            ASSERT_TRUE(one) << one.error().text();
            shown_by_group += *one;
        }
    }
    EXPECT_EQ(shown_at_once, shown_by_group);
    // Guards against an empty success: if nothing were shown either way, the two counts and the
    // rows would agree too.
    EXPECT_GT(shown_at_once, 10u);
    EXPECT_EQ(shown_rows(at_once.connection()), shown_rows(by_group.connection()));
}

// The end of the range is left out, so the seeds are 1 to 6.
INSTANTIATE_TEST_SUITE_P(Seeds, ShownGroups, ::testing::Range(1u, 7u),
                         [](const ::testing::TestParamInfo<unsigned>& info) { return fmt::format("seed_{}", info.param); });

}  // namespace
}  // namespace velmora::library::exchange
