/*
 * Checks how person records are found, aliased and scoped, by writing rows straight into a library
 * database and asking the people functions about them. A scope is a base URL plus an account, and
 * records and aliases stored under one scope stay invisible from the other. Keys pass through
 * local ids, cloud ids and alias chains. Journal edits and held sessions then build on those same
 * keys, so a delete filed under an old key still reaches the record it now means.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "library/people/people.hpp"
#include "support/journal_builder.hpp"
#include "support/library_test.hpp"

namespace velmora::library::people {
namespace {

using test_support::PersonRow;
using test_support::SessionRow;

const Scope kA{"https://a.example/api/v1", "user-a"};
const Scope kB{"https://b.example/api/v1", "user-b"};

class People : public test_support::LibraryTest {
protected:
    // A failed lookup is reported as a test failure and then folded into nullopt, so a test
    // expecting nullopt cannot pass on a database error unnoticed.
    std::optional<RecordHit> hit(std::string_view type, std::string_view key, const Scope& scope = kA) {
        auto h = resolve_hit(conn(), scope, type, key);
        EXPECT_TRUE(h) << h.error().text();
        return h ? *h : std::nullopt;
    }
    // Each edit gets the same created_at, 't', so the time cannot tell two edits apart. Callers
    // pass rising edit ids in insertion order, and the last one inserted is the newest. The edit
    // is bound to kA, and its key may be a local id, a cloud id or an alias.
    void journal_record_edit(std::string_view edit_id, std::string_view record_id, std::string_view value) {
        ASSERT_TRUE(conn().execute("INSERT INTO sync_journal (edit_id, record_type, record_id, group_name, value, "
                                   "evidence, source, created_at, base_url, account_user_id) VALUES (?1, 'driver', ?2, "
                                   "'deleted', ?3, '{}', 'edit', 't', ?4, ?5)",
                                   edit_id, record_id, value, kA.base_url, kA.account_user_id));
    }
};

TEST_F(People, TheScopeInForceIsTheSignedInElseTheLastOne) {
    EXPECT_EQ(scope_in_force(conn()).value(), std::nullopt);
    EXPECT_EQ(create_scope(conn()).value(), std::nullopt);
    test_support::sign_in(conn(), kA);
    // Signing in with nullopt signs out. The last scope stays remembered, which is why kA is still
    // the answer below.
    test_support::sign_in(conn(), std::nullopt);
    EXPECT_EQ(scope_in_force(conn()).value(), kA);
    EXPECT_EQ(create_scope(conn()).value(), kA);
    test_support::sign_in(conn(), kB);
    EXPECT_EQ(scope_in_force(conn()).value(), kB);
}

TEST_F(People, TheEditScopeFollowsTheScopeHoldingTheSession) {
    const auto held = test_support::insert_session(conn(), SessionRow().cloud("cloud-1"));
    const auto local = test_support::insert_session(conn());
    // The holding row names the session by its cloud id, while edit_scope is asked with the local
    // id, so the lookup has to go through the session's own row.
    ASSERT_TRUE(conn().execute("INSERT INTO sync_records (base_url, account_user_id, record_type, record_id, "
                               "record_revision) VALUES (?1, ?2, 'session', 'cloud-1', 1)",
                               kB.base_url, kB.account_user_id));
    EXPECT_EQ(edit_scope(conn(), held).value(), kB);
    EXPECT_EQ(edit_scope(conn(), local).value(), std::nullopt);
    test_support::sign_in(conn(), kA);
    test_support::sign_in(conn(), std::nullopt);
    EXPECT_EQ(edit_scope(conn(), held).value(), kB);  // held by another account than the last one
    EXPECT_EQ(edit_scope(conn(), local).value(), kA);
    EXPECT_EQ(edit_scope(conn(), "no-such-session").value(), kA);
    // A current sign-in outranks the holder: the session held by kB now gives kA, though it gave
    // kB while nobody was signed in.
    test_support::sign_in(conn(), kA);
    EXPECT_EQ(edit_scope(conn(), held).value(), kA);
}

TEST_F(People, KeysResolveByLocalIdThenCloudIdThenAliases) {
    test_support::insert_driver(conn(), kA, PersonRow::of("d-1", "shared"));
    test_support::insert_driver(conn(), kA, PersonRow::of("shared"));  // a local id equal to d-1's cloud id
    test_support::insert_driver(conn(), kA, PersonRow::of("d-2", "cloud-2"));
    test_support::insert_alias(conn(), kA, "driver", "old-1", "gone");
    // Two steps lead from old-1 to d-2, by way of gone, which has no driver row of its own.
    test_support::insert_alias(conn(), kA, "driver", "gone", "d-2");
    EXPECT_EQ(hit("driver", "shared"), (RecordHit{"shared", HitVia::LocalId}));
    EXPECT_EQ(hit("driver", "cloud-2"), (RecordHit{"d-2", HitVia::CloudId}));
    EXPECT_EQ(hit("driver", "old-1"), (RecordHit{"d-2", HitVia::Alias}));
    EXPECT_EQ(hit("driver", "nothing"), std::nullopt);
    EXPECT_EQ(hit("driver", "d-2", kB), std::nullopt);
    EXPECT_EQ(hit("session", "d-2"), std::nullopt);
    EXPECT_EQ(hit("kart_profile", "d-2"), std::nullopt);
    EXPECT_EQ(resolve(conn(), kA, "driver", "cloud-2").value(), "d-2");
    // Besides a key that resolves, this check needs a scope and a record type it covers: the same
    // d-2 fails once without a scope and once as driver_weight.
    EXPECT_FALSE(resolve_kart_or_driver_hit(conn(), std::nullopt, "driver", "d-2").value());
    EXPECT_FALSE(resolve_kart_or_driver_hit(conn(), kA, "driver_weight", "d-2").value());
    EXPECT_TRUE(resolve_kart_or_driver_hit(conn(), kA, "driver", "old-1").value());
}

TEST_F(People, AliasChainsThatLoopOrRunLongResolveToNothing) {
    test_support::insert_alias(conn(), kA, "driver", "x", "y");
    // x and y point at each other, so following the chain would never end without a limit or a
    // memory of visited keys.
    test_support::insert_alias(conn(), kA, "driver", "y", "x");
    EXPECT_EQ(hit("driver", "x"), std::nullopt);
    test_support::insert_driver(conn(), kA, PersonRow::of("end"));
    // Builds a0 to a1 and so on up to a7 to end: eight aliases, the longest chain that still
    // resolves. The extra alias b in front of a0 makes nine.
    for (int i = 0; i < 8; ++i)
        test_support::insert_alias(conn(), kA, "driver", fmt::format("a{}", i), i == 7 ? "end" : fmt::format("a{}", i + 1));
    EXPECT_EQ(hit("driver", "a0"), (RecordHit{"end", HitVia::Alias}));  // eight steps
    test_support::insert_alias(conn(), kA, "driver", "b", "a0");
    EXPECT_EQ(hit("driver", "b"), std::nullopt);  // nine
}

TEST_F(People, KeysOfARecordComeLevelByLevel) {
    test_support::insert_driver(conn(), kA, PersonRow::of("d", "cloud-d"));
    test_support::insert_alias(conn(), kA, "driver", "z-alias", "d");
    // Inserted after z-alias yet expected before it: within one level the keys come sorted, not in
    // insertion order. The alias deeper follows because it points at a-alias, one level further
    // from d.
    test_support::insert_alias(conn(), kA, "driver", "a-alias", "d");
    test_support::insert_alias(conn(), kA, "driver", "deeper", "a-alias");
    test_support::insert_alias(conn(), kA, "driver", "of-cloud", "cloud-d");  // the cloud id is not searched
    EXPECT_EQ(record_keys(conn(), kA, "driver", "d").value(),
              (std::vector<std::string>{"d", "cloud-d", "a-alias", "z-alias", "deeper"}));
    EXPECT_EQ(record_keys(conn(), kA, "lap", "d").value(), (std::vector<std::string>{"d"}));
}

TEST_F(People, TheNewestDeleteEditDecides) {
    test_support::insert_driver(conn(), kA, PersonRow::of("d", "cloud-d"));
    EXPECT_EQ(deleted_edits(conn(), kA, "driver", "d").value(), std::nullopt);
    // Filed under the cloud id, yet it decides for the local id d.
    journal_record_edit("e1", "cloud-d", "true");
    EXPECT_EQ(deleted_edits(conn(), kA, "driver", "d").value(), true);
    journal_record_edit("e2", "d", "false");
    EXPECT_EQ(deleted_edits(conn(), kA, "driver", "d").value(), false);
    journal_record_edit("e3", "other", "true");
    // The value carries blanks and a line break around true and still reads as true, turning over
    // the false left by e2.
    journal_record_edit("e4", "d", " true\n");
    EXPECT_EQ(deleted_edits(conn(), kA, "driver", "d").value(), true);
}

TEST_F(People, ADeletedKartProfile) {
    test_support::insert_kart_profile(conn(), kA, PersonRow::of("k", "cloud-k").marked_deleted());
    test_support::insert_kart_profile(conn(), kA, PersonRow::of("live"));
    EXPECT_TRUE(kart_profile_deleted(conn(), kA, "cloud-k").value());
    EXPECT_FALSE(kart_profile_deleted(conn(), kA, "live").value());
    EXPECT_FALSE(kart_profile_deleted(conn(), kA, "unknown").value());
    // Without a scope no profile counts as deleted, not even k, which is marked so in kA.
    EXPECT_FALSE(kart_profile_deleted(conn(), std::nullopt, "k").value());
}

TEST_F(People, TheSharedClausesRunAsSql) {
    test_support::insert_driver(conn(), kA, PersonRow::of("d", "cloud-d"));
    test_support::insert_alias(conn(), kA, "driver", "old", "d");
    // The clause is pasted into the SELECT and reads the scope from ?1 and ?2 and the key from ?3,
    // so the bind order here must match.
    const auto known = [&](std::string_view key) {
        return conn()
            .query_value<bool>("SELECT " + known_record_clause("drivers", "?3", "driver"), kA.base_url,
                               kA.account_user_id, key)
            .value()
            .value();
    };
    EXPECT_TRUE(known("d"));
    EXPECT_TRUE(known("cloud-d"));
    EXPECT_TRUE(known("old"));
    EXPECT_FALSE(known("new"));
    const auto waiting = [&] {
        return conn()
            .query_value<bool>("SELECT " + waiting_edit_clause("driver", "drivers") + " FROM drivers WHERE id = 'd'")
            .value()
            .value();
    };
    EXPECT_FALSE(waiting());
    // The edit names the alias old, and the driver row d still counts as having an edit waiting.
    journal_record_edit("e1", "old", "true");
    EXPECT_TRUE(waiting());

    const auto s = test_support::insert_session(conn(), SessionRow().cloud("cloud-s"));
    // base_url and account_user_id are left out, so this edit belongs to no account and only the
    // session's holder can tie it to one.
    ASSERT_TRUE(conn().execute("INSERT INTO sync_journal (edit_id, session_id, group_name, value, evidence, source, "
                               "created_at) VALUES ('unbound', ?1, 'label', 'null', '{}', 'edit', 't')",
                               s));
    const std::string counted = "SELECT count(*) FROM sync_journal j JOIN sessions s ON s.id = j.session_id WHERE " +
                                std::string(session_scope_clause());
    // The outer query has no placeholders of its own; both bound values go to the scope clause.
    const auto count_for = [&](const Scope& scope) {
        return conn().query_value<std::int64_t>(counted, scope.base_url, scope.account_user_id).value().value();
    };
    EXPECT_EQ(count_for(kA), 1);  // held by nobody: counts everywhere
    ASSERT_TRUE(conn().execute("INSERT INTO sync_records (base_url, account_user_id, record_type, record_id, "
                               "record_revision) VALUES (?1, ?2, 'session', 'cloud-s', 1)",
                               kB.base_url, kB.account_user_id));
    // Once kB holds the session, the same unbound edit leaves kA's count and stays in kB's.
    EXPECT_EQ(count_for(kA), 0);
    EXPECT_EQ(count_for(kB), 1);
}

}  // namespace
}  // namespace velmora::library::people
