/*
 * Tests the taking back of a local edit that the cloud refused. The edit leaves the journal, its
 * value and the refusal's text go to the history, and the session's column falls back to the
 * stored server image or, without one, to the value before the edit. The fixture links one synced
 * session to driver d1 and kart profile k1, so that an edit can move it to d2 or k2. Tests then
 * refuse that edit through refuse_missing_link, which takes person links only, or through
 * refuse_edit, and read the rows left behind.
 */
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "library/edits/edits.hpp"
#include "library/exchange/refuse.hpp"
#include "library/journal/server_images.hpp"
#include "support/journal_builder.hpp"
#include "support/journal_rows.hpp"
#include "support/library_test.hpp"

namespace velmora::library::exchange {
namespace {

using nlohmann::json;
using test_support::PersonRow;
using test_support::sql_value;

const journal::Scope kScope{"https://cloud.example/api/v1", "user-1"};

journal::TimeEvidence at(std::int64_t wall) {
    return journal::TimeEvidence{wall, std::nullopt, std::nullopt, std::nullopt};
}

class Refuse : public test_support::LibraryTest {
protected:
    std::string s;
    void SetUp() override {
        test_support::sign_in(conn(), kScope);
        test_support::insert_driver(conn(), kScope, PersonRow::of("d1", "cd1"));
        test_support::insert_driver(conn(), kScope, PersonRow::of("d2", "cd2"));
        test_support::insert_kart_profile(conn(), kScope, PersonRow::of("k1", "ck1"));
        test_support::insert_kart_profile(conn(), kScope, PersonRow::of("k2", "ck2"));
        s = test_support::insert_session(conn(), test_support::SessionRow{}.cloud("c1"));
        // Written straight to the row, with no journal entry, so d1 and k1 are simply what the
        // session held before any edit.
        ASSERT_TRUE(conn().execute("UPDATE sessions SET driver_id = 'd1', kart_profile_id = 'k1' WHERE id = ?1", s));
    }
    // Answers the new edit's id, or an empty text after marking the test as failed. The default
    // time is 2024-05-01T10:00:00Z.
    std::string edit(std::string_view group, const json& value, std::int64_t wall = 1'714'557'600'000) {
        auto id = edits::record_edit(conn(), s, group, value, at(wall));
        EXPECT_TRUE(id) << id.error().text();
        return id.value_or("");
    }
    // A column without a value reads as NULL and a missing session as ?, so the two cannot be
    // confused. The name is pasted into the SQL as it is.
    std::string column(std::string_view name) {
        return sql_value<std::string>(conn(), "SELECT coalesce(" + std::string(name) + ", 'NULL') FROM sessions WHERE id = ?1", s)
            .value_or("?");
    }
    std::int64_t count(std::string_view sql) { return sql_value<std::int64_t>(conn(), sql).value_or(-1); }
};

// A class edit and an unknown edit id both answer false, not an error, and the class edit stays in
// the journal.
TEST_F(Refuse, OnlyWaitingPersonLinksAreRefused) {
    const auto class_edit = edit("class", "ok");
    EXPECT_EQ(refuse_missing_link(conn(), class_edit, "No."), false);
    EXPECT_NE(test_support::journal_column(conn(), "state", class_edit), "<no row>");
    EXPECT_EQ(refuse_missing_link(conn(), "00000000-0000-4000-8000-000000000000", "No."), false);
}

// The image holds a cloud id: cd1 leads to the local driver d1, while cd-gone leads to nobody here
// and empties the link. The conflict keeps the image's value in both cases, even when the session
// could not take it.
TEST_F(Refuse, TheLinkFallsBackToTheCloudsValueOrNone) {
    const struct {
        const char* name;
        json image;
        std::string driver_after;
    } cases[] = {
        {"the image names a driver here", "cd1", "d1"},
        {"the image names a driver not here", "cd-gone", "NULL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rolled back at the end of the round, so the next case again starts from d1 with no
        // history and no conflicts.
        auto sp = conn().savepoint("one_case");
        ASSERT_TRUE(journal::store_server_image(conn(), kScope, "session", "c1", "c1", "driver", c.image, nullptr, 2));
        const auto id = edit("driver", "d2");
        ASSERT_EQ(column("driver_id"), "d2");
        EXPECT_EQ(refuse_missing_link(conn(), id, "Driver not found"), true);
        EXPECT_EQ(column("driver_id"), c.driver_after);
        EXPECT_EQ(test_support::journal_column(conn(), "state", id), "<no row>");
        EXPECT_EQ(sql_value<std::string>(conn(), "SELECT value || ' ' || note FROM sync_history WHERE reason = 'refused'"),
                  "\"d2\" Driver not found");
        EXPECT_EQ(sql_value<std::string>(conn(), "SELECT kind || ' ' || kept_source || ' ' || kept_value || ' ' || replaced_value FROM sync_conflicts"),
                  "replaced other_device " + c.image.dump() + " \"d2\"");
        ASSERT_TRUE(sp->rollback());
    }
}

TEST_F(Refuse, WithoutAnImageTheValueBeforeTheEditComesBack) {
    const auto id = edit("kart_profile", "k2");
    ASSERT_EQ(column("kart_profile_id"), "k2");
    EXPECT_EQ(refuse_edit(conn(), id, "This kart profile was deleted.", false), true);
    EXPECT_EQ(column("kart_profile_id"), "k1");
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_conflicts"), 0);  // the record kinds' refusal keeps no conflict
}

// Of two waiting driver edits, 100 seconds apart, the earlier is refused. The direct update to d2
// makes the check sharp: both the later edit and the value before the first say d1, so any rewrite
// of the column would show.
TEST_F(Refuse, AnotherWaitingEditOfTheGroupKeepsTheSessionAsItIs) {
    const auto first = edit("driver", "d2");
    edit("driver", "d1", 1'714'557'700'000);
    ASSERT_TRUE(conn().execute("UPDATE sessions SET driver_id = 'd2' WHERE id = ?1", s));
    EXPECT_EQ(refuse_missing_link(conn(), first, "Driver not found"), true);
    EXPECT_EQ(column("driver_id"), "d2");
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_history WHERE reason = 'refused'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_conflicts"), 1);
}

// The conflict points at the edit through restore_edit_id. Refusing that edit sets resolved_at and
// keeps the row.
TEST_F(Refuse, ARefusedRestoreClosesItsConflict) {
    const auto id = edit("driver", "d2");
    ASSERT_TRUE(conn().execute("INSERT INTO sync_conflicts (id, session_id, group_name, kind, replaced_value, replaced_source, "
                               "restore_edit_id) VALUES ('k1', ?1, 'driver', 'replaced', '\"d2\"', 'this_mac', ?2)",
                               s, id));
    EXPECT_EQ(refuse_edit(conn(), id, "Driver not found", false), true);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_conflicts WHERE id = 'k1' AND resolved_at IS NOT NULL"), 1);
}

TEST(LinkColumn, PersonGroupsOnly) {
    EXPECT_EQ(link_column("driver")->second, "driver_id");
    EXPECT_EQ(link_column("kart_profile")->first, "kart_profiles");
    EXPECT_FALSE(link_column("class"));
}

}  // namespace
}  // namespace velmora::library::exchange
