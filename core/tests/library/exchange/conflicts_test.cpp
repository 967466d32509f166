/*
 * Conflict listing, its JSON view, dismissal and restore are tested here against a library
 * database. The tests plant rows in sync_conflicts with plain SQL, sign in where the account
 * matters, then call conflicts, dismiss_conflict or restore_conflict. Results are read back from
 * the returned value, from the journal row whose id a restore answers, and from the record that
 * the restore changes. Refusals are proven by comparing a journal snapshot taken before the calls
 * with one taken after them, so set-up has to be finished before the snapshot.
 */
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "base/json_text.hpp"
#include "library/exchange/conflicts.hpp"
#include "support/journal_builder.hpp"
#include "support/journal_rows.hpp"
#include "support/library_test.hpp"
#include "support/session_rows.hpp"

namespace velmora::library::exchange {
namespace {

using nlohmann::json;
using test_support::sql_value;

// kOther differs from kScope in both server and user, so a filter comparing just one of the two
// would still tell them apart; the first test adds a third scope for that reason.
const journal::Scope kScope{"https://cloud.example/api/v1", "user-1"};
const journal::Scope kOther{"https://other.example/api/v1", "user-2"};
// Passed to each restore in these tests, so the time evidence is the same in all the calls.
const TimeEvidence kNow{1'714'557'600'000, std::nullopt, std::nullopt, std::nullopt};

// A conflict to plant. The defaults describe a replaced session label, so a test names just the
// fields it is about. Designated initializers must follow declaration order, so reordering these
// fields stops the calls below from compiling.
struct ConflictRow {
    std::string id{};
    std::string session_id{};
    std::string record_type = "session";
    std::optional<std::string> record_id{};
    std::optional<journal::Scope> scope{};
    std::string group = "label";
    std::string kind = "replaced";
    // Value and source are separate on purpose: a source without a value still gives a kept side
    // holding JSON null, while neither gives no kept side at all.
    std::optional<std::string> kept_value{};
    std::optional<std::string> kept_source{};
    // JSON text rather than the bare value, so a string carries its own quotes. Text that does not
    // parse is allowed and is shown and restored as null.
    std::string replaced_value = "\"old\"";
    // Rows that leave this alone share one time, and their order in the list then depends on which
    // was inserted later.
    std::string created_at = "2024-05-01T10:00:00.000Z";
};

class Conflicts : public test_support::LibraryTest {
protected:
    // replaced_source is fixed to this_mac, which the expected view text relies on. The assertion
    // returns from this helper alone: after a failed insert the test is marked failed but its body
    // goes on.
    void add(const ConflictRow& c) {
        std::optional<std::string_view> base, user;
        // Server and user are filled together or left without a value together, never one alone.
        // The views point into c, which outlives the statement.
        if (c.scope) {
            base = c.scope->base_url;
            user = c.scope->account_user_id;
        }
        auto done = conn().execute(
            "INSERT INTO sync_conflicts (id, base_url, account_user_id, session_id, record_type, record_id, group_name, "
            "kind, kept_value, kept_source, replaced_value, replaced_source, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
            "?7, ?8, ?9, ?10, ?11, 'this_mac', ?12)",
            c.id, base, user, c.session_id, c.record_type, c.record_id, c.group, c.kind, c.kept_value, c.kept_source,
            c.replaced_value, c.created_at);
        ASSERT_TRUE(done) << done.error().text();
    }
    // Keeps the order in which conflicts answers, because the tests compare the ids as an ordered
    // list.
    std::vector<std::string> listed() {
        auto list = conflicts(conn());
        EXPECT_TRUE(list) << list.error().text();
        std::vector<std::string> out;
        for (const auto& v : *list) out.push_back(v.id);
        return out;
    }
    // A query that yields no value answers -1, which no test expects, so it cannot pass for a real
    // 0. It also reads single integer columns such as archived.
    std::int64_t count(std::string_view sql) { return sql_value<std::int64_t>(conn(), sql).value_or(-1); }
};

// Driver, kart and weight conflicts are listed when both server and user match the signed-in
// account. A session conflict is listed regardless: session-other carries kOther and still appears
// before and after signing in to kScope.
TEST_F(Conflicts, RecordKindConflictsAreListedOnlyInTheirScope) {
    // Same server as kScope but another user, which catches a filter that compares base_url alone.
    const journal::Scope neighbour{kScope.base_url, "user-3"};
    add({.id = "session-other", .session_id = "s", .scope = kOther});
    add({.id = "driver-mine", .session_id = "", .record_type = "driver", .record_id = "d1", .scope = kScope, .group = "name"});
    add({.id = "driver-other", .session_id = "", .record_type = "driver", .record_id = "d2", .scope = kOther,
         .group = "deleted", .kind = "deleted_elsewhere", .replaced_value = "true"});
    add({.id = "driver-neighbour", .session_id = "", .record_type = "driver", .record_id = "d3", .scope = neighbour,
         .group = "deleted", .kind = "deleted_elsewhere", .replaced_value = "true"});
    add({.id = "kart-neighbour", .session_id = "", .record_type = "kart_profile", .record_id = "k3", .scope = neighbour,
         .group = "deleted", .kind = "deleted_elsewhere", .replaced_value = "true"});
    add({.id = "weight-neighbour", .session_id = "", .record_type = "driver_weight", .record_id = "w3",
         .scope = neighbour, .group = "weight_kg", .replaced_value = "68.5"});
    EXPECT_EQ(listed(), (std::vector<std::string>{"session-other"}));  // no scope stored at all
    test_support::sign_in(conn(), kScope);
    // Both rows have the default time, so driver-mine comes first because it was inserted after
    // session-other.
    EXPECT_EQ(listed(), (std::vector<std::string>{"driver-mine", "session-other"}));
    // The other accounts' records are on this computer and each restore would succeed in its
    // own account: only the scope refuses them.
    test_support::insert_driver(conn(), kOther.base_url, kOther.account_user_id, "d2", "Ana", {{"archived", std::int64_t{1}}});
    test_support::insert_driver(conn(), neighbour.base_url, neighbour.account_user_id, "d3", "Mia",
                                {{"archived", std::int64_t{1}}});
    test_support::insert_kart_profile(conn(), neighbour.base_url, neighbour.account_user_id, "k3", "Kart",
                                      {{"deleted", std::int64_t{1}}});
    // The stored weight is 71.0 and the conflict holds 68.5, so a restore let through by mistake
    // would have a real change to make.
    ASSERT_TRUE(conn().execute("INSERT INTO driver_weight_readings (id, base_url, account_user_id, driver_id, "
                               "recorded_on, weight_kg) VALUES ('w3', ?1, ?2, 'd3', '2024-05-01', 71.0)",
                               neighbour.base_url, neighbour.account_user_id));
    // Taken after the records are inserted, so that any difference can come from the restore
    // attempts alone.
    const auto before = test_support::journal_state(conn());
    // A hidden conflict of another account, of another server or of the same one, is refused
    // like an unknown one.
    for (const char* id : {"driver-other", "driver-neighbour", "kart-neighbour", "weight-neighbour"}) {
        auto restored = restore_conflict(conn(), id, kNow);
        // A restore that succeeds has no error to read, so it is reported here and the loop moves
        // on to the remaining ids.
        if (restored) {
            ADD_FAILURE() << id << " was restored as " << *restored;
            continue;
        }
        EXPECT_EQ(restored.error().kind, journal::JournalError::Kind::SessionNotFound) << id;
    }
    EXPECT_EQ(test_support::journal_state(conn()), before);
    // A successful restore writes its edit id into restore_edit_id; a refused one must leave that
    // column NULL.
    EXPECT_EQ(count("SELECT count(*) FROM sync_conflicts WHERE restore_edit_id IS NOT NULL"), 0);
}

// Rows a and b share a time, so b, inserted later, goes ahead of a; c is a day newer and leads.
// The result is c, b, a.
TEST_F(Conflicts, NewestFirstAndTheLaterInsertedFirstOnEqualTimes) {
    add({.id = "a", .session_id = "s", .created_at = "2024-05-01T10:00:00.000Z"});
    add({.id = "b", .session_id = "s", .created_at = "2024-05-01T10:00:00.000Z"});
    add({.id = "c", .session_id = "s", .created_at = "2024-05-02T10:00:00.000Z"});
    EXPECT_EQ(listed(), (std::vector<std::string>{"c", "b", "a"}));
}

// Compares the dumped text as a whole, so the order of the keys and the presence of those with a
// null value are both fixed by this test.
TEST_F(Conflicts, TheViewItsSidesAndItsKeyOrder) {
    // The meta time 14:05 becomes session_time. No track is set up, which gives the fallback name
    // Unknown Track and null for city and short name.
    const auto s = test_support::insert_session(conn(), test_support::SessionRow{}.meta(R"({"time":"14:05"})"));
    // The view cuts the group lap_role:lap-1 down to lap_role, and the unparsable replaced value
    // becomes null instead of failing the whole list.
    add({.id = "no-kept", .session_id = s, .group = "lap_role:lap-1", .replaced_value = "not json"});
    // An hour older than the default time, which puts this row at index 1 although it was inserted
    // last.
    add({.id = "kept-null", .session_id = s, .kept_source = "web", .created_at = "2024-05-01T09:00:00.000Z"});
    auto list = conflicts(conn());
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ(json_text::dump(conflict_view_json((*list)[0])),
              R"({"id":"no-kept","session_id":")" + s +
                  R"(","track_name":"Unknown Track","track_city":null,"track_short_name":null,"session_date":"2024-05-01",)"
                  R"("session_time":"14:05","group":"lap_role","kept":null,"replaced":{"value":null,"source":"this_mac",)"
                  R"("time":null},"kind":"replaced","lap_number":null,"restoring":false,"record_type":"session",)"
                  R"("record_id":null,"record_title":null,"reason":null})");
    ASSERT_TRUE((*list)[1].kept);
    EXPECT_TRUE((*list)[1].kept->value.is_null());
    EXPECT_EQ((*list)[1].kept->source, "web");
}

TEST_F(Conflicts, OnlyRefusedConflictsAreDismissed) {
    add({.id = "r", .session_id = "s", .kind = "refused"});
    add({.id = "p", .session_id = "s", .kind = "replaced"});
    // A conflict that exists but is not of the refused kind gets the same answer as an unknown id,
    // and it stays in the list.
    EXPECT_EQ(dismiss_conflict(conn(), "p").error().kind, journal::JournalError::Kind::SessionNotFound);
    EXPECT_TRUE(dismiss_conflict(conn(), "r"));
    // Dismissal is not repeatable: once r is gone, a second call no longer finds it.
    EXPECT_EQ(dismiss_conflict(conn(), "r").error().kind, journal::JournalError::Kind::SessionNotFound);
    EXPECT_EQ(listed(), (std::vector<std::string>{"p"}));
}

// Restoring is repeatable: the second call answers the edit id of the first and adds no second
// journal row.
TEST_F(Conflicts, RestoringJournalsTheValueOnceAndLinksIt) {
    test_support::sign_in(conn(), kScope);
    const auto s = test_support::insert_session(conn(), test_support::SessionRow{}.cloud("c1"));
    add({.id = "k", .session_id = s, .replaced_value = "\"Race 2\""});
    auto first = restore_conflict(conn(), "k", kNow);
    ASSERT_TRUE(first) << first.error().text();
    auto second = restore_conflict(conn(), "k", kNow);
    ASSERT_TRUE(second);
    EXPECT_EQ(*first, *second);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_journal"), 1);
    EXPECT_EQ(test_support::journal_column(conn(), "source", *first), "restore");
    // The journal keeps the JSON text with its quotes, while the label column below receives the
    // bare text Race 2.
    EXPECT_EQ(test_support::journal_column(conn(), "value", *first), "\"Race 2\"");
    EXPECT_EQ(sql_value<std::string>(conn(), "SELECT label FROM sessions WHERE id = ?1", s), "Race 2");
    auto list = conflicts(conn());
    ASSERT_TRUE(list && list->size() == 1);
    // A restored conflict is not removed at once; it stays listed with restoring set.
    EXPECT_TRUE(list->front().restoring);
}

// One trashed session serves all four conflicts. The refusals run first because the last restore
// takes the session out of the trash and would change what the others meet.
TEST_F(Conflicts, WhatEachKindRestores) {
    test_support::sign_in(conn(), kScope);
    const auto s = test_support::insert_session(conn(), test_support::SessionRow{}.cloud("c1").trashed("2024-05-01T00:00:00.000Z"));
    // For this kind the stored group and value do not matter: the row says label and "whatever",
    // yet the journal receives group deleted with value false.
    add({.id = "gone", .session_id = s, .kind = "deleted_elsewhere", .replaced_value = "\"whatever\""});
    // The lap conflict cannot be restored without choosing a lap, so it answers with a text for
    // the user and journals nothing.
    add({.id = "lap", .session_id = s, .kind = "unmatched_lap"});
    add({.id = "ref", .session_id = s, .kind = "refused"});
    add({.id = "bad", .session_id = s, .replaced_value = "not json"});
    const auto before = test_support::journal_state(conn());
    auto lap = restore_conflict(conn(), "lap", kNow);
    EXPECT_EQ(lap.error().text(), "Choose a lap on the session page.");
    EXPECT_EQ(restore_conflict(conn(), "ref", kNow).error().kind, journal::JournalError::Kind::SessionNotFound);
    EXPECT_EQ(restore_conflict(conn(), "nope", kNow).error().kind, journal::JournalError::Kind::SessionNotFound);
    // The label edit of a session in the trash is refused by the edit body: no link stays.
    EXPECT_EQ(restore_conflict(conn(), "bad", kNow).error().kind, journal::JournalError::Kind::SessionNotFound);
    EXPECT_EQ(test_support::journal_state(conn()), before);

    auto back = restore_conflict(conn(), "gone", kNow);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(test_support::journal_column(conn(), "group_name", *back), "deleted");
    EXPECT_EQ(test_support::journal_column(conn(), "value", *back), "false");
    // A live session has NULL in deleted_at; coalesce turns that into a word that can be compared
    // as a string.
    EXPECT_EQ(sql_value<std::string>(conn(), "SELECT coalesce(deleted_at, 'live') FROM sessions WHERE id = ?1", s), "live");
}

TEST_F(Conflicts, AReplacedValueThatIsNotJsonRestoresNull) {
    test_support::sign_in(conn(), kScope);
    const auto s = test_support::insert_session(conn(), test_support::SessionRow{}.cloud("c1"));
    // Gives the label a value first, so that the null edit has something to clear.
    ASSERT_TRUE(conn().execute("UPDATE sessions SET label = 'x' WHERE id = ?1", s));
    add({.id = "bad", .session_id = s, .replaced_value = "not json"});
    auto id = restore_conflict(conn(), "bad", kNow);
    ASSERT_TRUE(id) << id.error().text();
    EXPECT_EQ(test_support::journal_column(conn(), "value", *id), "null");
}

// A record-kind conflict is restored in its own account through the record kinds' journal:
// a driver deleted elsewhere comes back and gives way to the short name another driver took
// meanwhile, a kart profile comes back, a weight reading takes its replaced value again.
TEST_F(Conflicts, RecordKindConflictsRestoreThroughTheirOwnJournal) {
    test_support::sign_in(conn(), kScope);
    const std::string base = kScope.base_url, user = kScope.account_user_id;
    test_support::insert_driver(conn(), base, user, "d1", "Ana", {{"short_name", std::string("ANA")}});
    // Archived, with the short name that the active d1 holds. No source is given for the name, and
    // after the restore it reads as auto.
    test_support::insert_driver(conn(), base, user, "d2", "Ana Back",
                                {{"first_name", std::string("Ana")}, {"last_name", std::string("Back")},
                                 {"short_name", std::string("ANA")}, {"archived", std::int64_t{1}}});
    test_support::insert_kart_profile(conn(), base, user, "k1", "Kart", {{"deleted", std::int64_t{1}}});
    ASSERT_TRUE(conn().execute("INSERT INTO driver_weight_readings (id, base_url, account_user_id, driver_id, "
                               "recorded_on, weight_kg) VALUES ('w1', ?1, ?2, 'd1', '2024-05-01', 71.0)",
                               base, user));
    add({.id = "driver", .record_type = "driver", .record_id = "d2", .scope = kScope, .group = "deleted",
         .kind = "deleted_elsewhere", .replaced_value = "true"});
    add({.id = "kart", .record_type = "kart_profile", .record_id = "k1", .scope = kScope, .group = "deleted",
         .kind = "deleted_elsewhere", .replaced_value = "true"});
    add({.id = "weight", .record_type = "driver_weight", .record_id = "w1", .scope = kScope, .group = "weight_kg",
         .replaced_value = "68.5"});

    // The journal row expected for a conflict. For the two deletions the value is the opposite of
    // the replaced one: the conflict holds true, and the restore journals false to bring the
    // record back.
    struct Case {
        std::string conflict, record_type, record_id, group, value;
    };
    for (const Case& c : {Case{"driver", "driver", "d2", "deleted", "false"},
                          Case{"kart", "kart_profile", "k1", "deleted", "false"},
                          Case{"weight", "driver_weight", "w1", "weight_kg", "68.5"}}) {
        auto edit = restore_conflict(conn(), c.conflict, kNow);
        ASSERT_TRUE(edit) << c.conflict << ": " << edit.error().text();
        EXPECT_EQ(test_support::journal_column(conn(), "source", *edit), "restore") << c.conflict;
        EXPECT_EQ(test_support::journal_column(conn(), "record_type", *edit), c.record_type) << c.conflict;
        EXPECT_EQ(test_support::journal_column(conn(), "record_id", *edit), c.record_id) << c.conflict;
        EXPECT_EQ(test_support::journal_column(conn(), "group_name", *edit), c.group) << c.conflict;
        EXPECT_EQ(test_support::journal_column(conn(), "value", *edit), c.value) << c.conflict;
        EXPECT_EQ(sql_value<std::string>(conn(), "SELECT restore_edit_id FROM sync_conflicts WHERE id = ?1", c.conflict),
                  *edit);
        // With restore_edit_id set, a repeated restore answers the linked edit instead of
        // journaling another.
        EXPECT_EQ(restore_conflict(conn(), c.conflict, kNow).value(), *edit) << "restored once";
    }
    EXPECT_EQ(count("SELECT archived FROM drivers WHERE id = 'd2'"), 0);
    // In SQL a NULL short_name does not satisfy <>, so this row count also requires that d2 was
    // given another name, not merely that it lost ANA.
    EXPECT_EQ(count("SELECT count(*) FROM drivers WHERE id = 'd2' AND short_name <> 'ANA' AND short_name_source = "
                    "'auto'"),
              1)
        << "the returning driver gives way to the short name taken meanwhile";
    EXPECT_EQ(count("SELECT deleted FROM kart_profiles WHERE id = 'k1'"), 0);
    EXPECT_EQ(sql_value<double>(conn(), "SELECT weight_kg FROM driver_weight_readings WHERE id = 'w1'"), 68.5);
}

// A conflict of a driver whose manual short name was taken while it was away: the restore
// journals the undelete, then the edit that clears the short name, in one savepoint.
TEST_F(Conflicts, ARestoredDriverWithATakenManualShortNameClearsItThroughTheJournal) {
    test_support::sign_in(conn(), kScope);
    const std::string base = kScope.base_url, user = kScope.account_user_id;
    test_support::insert_driver(conn(), base, user, "d1", "Ana", {{"short_name", std::string("ANA")}});
    // Unlike d2 in the test above, this name was set manually. It is not swapped for an automatic
    // one but cleared, leaving short_name NULL.
    test_support::insert_driver(conn(), base, user, "d3", "Mia",
                                {{"short_name", std::string("ANA")}, {"short_name_source", std::string("manual")},
                                 {"archived", std::int64_t{1}}});
    add({.id = "mia", .record_type = "driver", .record_id = "d3", .scope = kScope, .group = "deleted",
         .kind = "deleted_elsewhere", .replaced_value = "true"});
    auto edit = restore_conflict(conn(), "mia", kNow);
    ASSERT_TRUE(edit) << edit.error().text();
    EXPECT_EQ(count("SELECT count(*) FROM drivers WHERE id = 'd3' AND archived = 0 AND short_name IS NULL"), 1);
    // The clearing is journaled with source edit and the undelete with source restore, so the two
    // rows can be told apart.
    EXPECT_EQ(count("SELECT count(*) FROM sync_journal WHERE record_id = 'd3' AND group_name = 'short_name' AND "
                    "value = 'null' AND source = 'edit'"),
              1);
    EXPECT_EQ(count("SELECT count(*) FROM sync_journal WHERE record_id = 'd3' AND group_name = 'deleted' AND source = "
                    "'restore'"),
              1);
}

// The scope matches the signed-in account, so the refusal comes from the absent driver row and not
// from the account filter.
TEST_F(Conflicts, ARecordKindConflictOfAGoneRecordRestoresNothing) {
    test_support::sign_in(conn(), kScope);
    add({.id = "gone", .record_type = "driver", .record_id = "nobody", .scope = kScope, .group = "deleted",
         .kind = "deleted_elsewhere", .replaced_value = "true"});
    const auto before = test_support::journal_state(conn());
    EXPECT_EQ(restore_conflict(conn(), "gone", kNow).error().kind, journal::JournalError::Kind::SessionNotFound);
    EXPECT_EQ(test_support::journal_state(conn()), before);
    EXPECT_EQ(count("SELECT count(*) FROM sync_conflicts WHERE restore_edit_id IS NOT NULL"), 0);
}

}  // namespace
}  // namespace velmora::library::exchange
