/*
 * Checks the scope, a pair of base URL and user id that journal edits and cloud records belong to.
 * set_scope stores it as both the current and the last scope; signing out clears the current one,
 * and current_scope then falls back to the last. scope_holding picks the scope that has a given
 * cloud record, and bind_scope writes a scope into journal edits that have none. Further tests
 * insert into and update sync_journal directly, to show that the schema keeps these rules without
 * help from the C++ code. The last test covers the texts of the journal's errors.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library/journal/error.hpp"
#include "library/journal/scope.hpp"
#include "support/journal_builder.hpp"
#include "support/library_test.hpp"

namespace velmora::library::journal {
namespace {

using test_support::sql_value;

const Scope kA{"https://a.example/api/v1", "user-a"};
const Scope kB{"https://b.example/api/v1", "user-b"};

TEST(ScopeMake, TrimsTheBaseUrlAndKeepsTheUserId) {
    struct Case {
        const char* base_url;
        const char* user_id;
        Scope expected;
    };
    // White space is trimmed at both ends first, the ideographic space U+3000 included, and then
    // the trailing slashes go. There is no second trim: " / / " becomes "/ /" and then "/ ", with
    // its space left at the end. The user id is taken as it is, spaces and all.
    const Case cases[] = {
        {"https://c/api/v1", "u", {"https://c/api/v1", "u"}},
        {" https://c/api/v1/ ", "u", {"https://c/api/v1", "u"}},
        {"\u3000https://c/api/v1///\n", " u ", {"https://c/api/v1", " u "}},
        {" / / ", "u", {"/ ", "u"}},
        {" //", "u", {"", "u"}},
    };
    for (const auto& c : cases) EXPECT_EQ(Scope::make(c.base_url, c.user_id), c.expected) << c.base_url;
    // The order of the keys is part of the expected text. A plain nlohmann object would sort them
    // and put account_user_id first.
    EXPECT_EQ(scope_json(kA), R"({"base_url":"https://a.example/api/v1","account_user_id":"user-a"})");
}

class ScopeStore : public test_support::LibraryTest {
protected:
    // Every row gets revision 1, so when two scopes hold the same cloud id, the revision cannot
    // decide between them.
    void record_row(const Scope& scope, std::string_view cloud_id) {
        ASSERT_TRUE(conn().execute("INSERT INTO sync_records (base_url, account_user_id, record_type, record_id, "
                                   "record_revision) VALUES (?1, ?2, 'session', ?3, 1)",
                                   scope.base_url, scope.account_user_id, cloud_id));
    }
    // Inserts a label edit on a session of its own and returns that session's id. It reports with
    // EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
    std::string journal_row(std::string_view edit_id, const std::optional<Scope>& scope) {
        const auto s = test_support::insert_session(conn());
        // Both stay empty or both are set: a base URL without a user breaks a CHECK of the table.
        // The views point into `scope`, which outlives the insert.
        std::optional<std::string_view> url;
        std::optional<std::string_view> user;
        if (scope) {
            url = scope->base_url;
            user = scope->account_user_id;
        }
        auto done = conn().execute(
            "INSERT INTO sync_journal (edit_id, session_id, group_name, value, evidence, source, created_at, base_url, "
            "account_user_id) VALUES (?1, ?2, 'label', 'null', '{}', 'edit', '2024-01-01T00:00:00.000Z', ?3, ?4)",
            edit_id, s, url, user);
        EXPECT_TRUE(done) << done.error().text();
        return s;
    }
    // In SQL, joining NULL with || makes the whole text NULL, so each column is replaced by the
    // word 'NULL' first. An unbound edit thus reads "NULL NULL" and cannot be mistaken for a
    // missing row.
    std::string scope_of(std::string_view edit_id) {
        return sql_value<std::string>(conn(),
                                      "SELECT coalesce(base_url, 'NULL') || ' ' || coalesce(account_user_id, 'NULL') "
                                      "FROM sync_journal WHERE edit_id = ?1",
                                      edit_id)
            .value_or("<no row>");
    }
};

TEST_F(ScopeStore, SigningOutKeepsTheLastScope) {
    ASSERT_TRUE(set_scope(conn(), kA));
    EXPECT_EQ(stored_scope(conn(), kScopeKey).value(), kA);
    EXPECT_EQ(stored_scope(conn(), kLastScopeKey).value(), kA);
    ASSERT_TRUE(set_scope(conn(), std::nullopt));
    EXPECT_EQ(stored_scope(conn(), kScopeKey).value(), std::nullopt);
    EXPECT_EQ(stored_scope(conn(), kLastScopeKey).value(), kA);
    // Nobody is signed in at this point, so the answer comes from the last scope.
    EXPECT_EQ(current_scope(conn()).value(), kA);
    ASSERT_TRUE(set_scope(conn(), kB));
    EXPECT_EQ(current_scope(conn()).value(), kB);
    // Signing in with another scope moves the last scope along with the current one.
    EXPECT_EQ(stored_scope(conn(), kLastScopeKey).value(), kB);
}

TEST_F(ScopeStore, TheHoldingScopeIsTheLastScopeOrTheNewestRecordRow) {
    record_row(kA, "cloud-1");
    record_row(kB, "cloud-1");
    // No last scope is set yet, so the row inserted later decides, which is that of kB.
    EXPECT_EQ(scope_holding(conn(), "cloud-1").value(), kB);
    ASSERT_TRUE(set_scope(conn(), kA));
    // The last scope now holds the record too and wins, although its row is the older one.
    EXPECT_EQ(scope_holding(conn(), "cloud-1").value(), kA);
    // No scope holds it: none, whatever the last scope.
    EXPECT_EQ(scope_holding(conn(), "cloud-2").value(), std::nullopt);
}

TEST_F(ScopeStore, BindingTouchesOnlyUnboundEdits) {
    journal_row("e-unbound", std::nullopt);
    journal_row("e-bound", kB);
    const std::vector<std::string> ids{"e-unbound", "e-bound", "e-missing"};
    // An id without a journal row does not make the call fail, and an edit that is already bound
    // is passed over.
    ASSERT_TRUE(bind_scope(conn(), ids, kA));
    EXPECT_EQ(scope_of("e-unbound"), kA.base_url + " " + kA.account_user_id);
    EXPECT_EQ(scope_of("e-bound"), kB.base_url + " " + kB.account_user_id);

    // A scope, once bound, is kept by the schema itself.
    auto rebind = conn().execute("UPDATE sync_journal SET base_url = 'x', account_user_id = 'y' WHERE edit_id = 'e-bound'");
    ASSERT_FALSE(rebind);
    EXPECT_NE(rebind.error().text().find("the scope of a journal edit is bound once"), std::string::npos);

    journal_row("e-later", std::nullopt);
    // The hook sees the SQL of a statement and makes it fail by returning an error text. Here it
    // hits just updates of sync_journal, the statement bind_scope depends on.
    conn().set_fault_hook([](std::string_view sql) -> std::optional<std::string> {
        if (sql.starts_with("UPDATE sync_journal")) return "disk I/O error";
        return std::nullopt;
    });
    auto failed = bind_scope(conn(), std::vector<std::string>{"e-later"}, kA);
    // Removed before the assertions, so a failing ASSERT cannot leave the test with the hook still
    // set.
    conn().set_fault_hook(nullptr);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "sqlite: disk I/O error");
    EXPECT_EQ(scope_of("e-later"), "NULL NULL");
}

TEST_F(ScopeStore, TheTableRefusesRowsThatBreakItsChecks) {
    const auto s = test_support::insert_session(conn());
    struct Case {
        const char* name;
        const char* sql;
    };
    const Case cases[] = {
        {"a driver edit with a session",
         "INSERT INTO sync_journal (edit_id, session_id, record_type, record_id, group_name, value, evidence, source, "
         "created_at, base_url, account_user_id) VALUES ('x', ?1, 'driver', 'd', 'name', 'null', '{}', 'edit', 't', 'b', "
         "'u')"},
        {"a base URL without a user",
         "INSERT INTO sync_journal (edit_id, session_id, group_name, value, evidence, source, created_at, base_url) "
         "VALUES ('x', ?1, 'label', 'null', '{}', 'edit', 't', 'b')"},
        {"a session edit without a session",
         "INSERT INTO sync_journal (edit_id, group_name, value, evidence, source, created_at) VALUES ('x', 'label', "
         "'null', '{}', 'edit', ?1)"},
    };
    for (const auto& c : cases) {
        // The session id is bound to ?1 in each case so that one call serves the whole table. In
        // the last statement it merely fills created_at, because that row must have no session.
        auto done = conn().execute(c.sql, s);
        ASSERT_FALSE(done) << c.name;
        // Looking for SQLite's own CHECK message proves that the row was refused for this reason
        // and not for a foreign key or a missing column.
        EXPECT_NE(done.error().text().find("CHECK constraint failed"), std::string::npos) << c.name;
    }
    journal_row("e-1", kA);
    // The text 'null' is a written value, not an SQL NULL, so even this stamp uses up the single
    // write.
    ASSERT_TRUE(conn().execute("UPDATE sync_journal SET sent_base_stamp = 'null' WHERE edit_id = 'e-1'"));
    auto again = conn().execute("UPDATE sync_journal SET sent_base_stamp = '{}' WHERE edit_id = 'e-1'");
    ASSERT_FALSE(again);
    EXPECT_NE(again.error().text().find("the sent base stamp of a journal edit is written once"), std::string::npos);
    // The write-once rules cover particular columns; the state and the last error of the same edit
    // can still change.
    ASSERT_TRUE(conn().execute("UPDATE sync_journal SET state = 'retry_later', last_error = 'later' WHERE edit_id = 'e-1'"));
}

TEST(JournalErrorText, ShowsEachVariant) {
    // Errors from the library keep a prefix for their kind, while the journal's own refusals below
    // read as plain sentences.
    EXPECT_EQ(JournalError::from(LibraryError::sqlite(1, "no such table: x")).text(), "sqlite: no such table: x");
    EXPECT_EQ(JournalError::from(LibraryError::io("gone")).text(), "io: gone");
    EXPECT_EQ(JournalError::invalid("Track not found").text(), "Track not found");
    EXPECT_EQ(JournalError::session_not_found().text(), "session not found");
    EXPECT_EQ(JournalError::live_twin("s-2").text(), "the same file is live as session s-2");
    EXPECT_EQ(JournalError::conflict("A weight reading on that date already exists.").text(),
              "A weight reading on that date already exists.");
    // A schema error counts as storage as well, next to the sqlite and io kinds shown above.
    EXPECT_TRUE(JournalError::from(LibraryError::schema("x")).is_storage());
    EXPECT_FALSE(JournalError::session_not_found().is_storage());
}

}  // namespace
}  // namespace velmora::library::journal
