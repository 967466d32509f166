/*
 * Checks how a local session is tied to its cloud record and whether that record has moved on
 * through edits that were not ours. The tests write the known revision into sync_records and the
 * acknowledged edits into sync_acked_edits, then read both back through the lookups. Lookups by
 * session take the scope from the store, so a test signs in before it relies on a revision.
 * unseen_change gives the known revision if some revision above the given base, up to the known
 * one, has no acknowledged edit, and none otherwise.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library/journal/revisions.hpp"
#include "support/journal_builder.hpp"
#include "support/library_test.hpp"

namespace velmora::library::journal {
namespace {

using test_support::LapRow;
using test_support::SessionRow;

const Scope kScope{"https://cloud.example/api/v1", "user-1"};
const Scope kOther{"https://other.example/api/v1", "user-2"};

class Revisions : public test_support::LibraryTest {
protected:
    // Stores a plain row, so a second call for the same scope and cloud id fails on the table's
    // unique key. The ASSERT leaves only this helper; the calling test is marked as failed but
    // runs on.
    void known(const Scope& scope, std::string_view cloud_id, std::int64_t revision) {
        ASSERT_TRUE(conn().execute("INSERT INTO sync_records (base_url, account_user_id, record_type, record_id, "
                                   "record_revision) VALUES (?1, ?2, 'session', ?3, ?4)",
                                   scope.base_url, scope.account_user_id, cloud_id, revision));
    }
    // The edit ids must differ, while several edits may share one revision. The row is stored
    // under kScope, the scope these tests sign in with.
    void acked(std::string_view edit_id, std::string_view cloud_id, std::int64_t revision) {
        ASSERT_TRUE(conn().execute("INSERT INTO sync_acked_edits (edit_id, base_url, account_user_id, session_cloud_id, "
                                   "record_revision) VALUES (?1, ?2, ?3, ?4, ?5)",
                                   edit_id, kScope.base_url, kScope.account_user_id, cloud_id, revision));
    }
};

TEST_F(Revisions, ASessionWithoutCloudIdHasRevisionZeroAndNoUnseenChange) {
    test_support::sign_in(conn(), kScope);
    const auto s = test_support::insert_session(conn());
    // With no cloud id there is nothing to look up, and the answer is 0 rather than an error. An
    // unknown session id gets the same 0 below.
    EXPECT_EQ(session_sync_revision(conn(), s).value(), 0);
    EXPECT_EQ(unseen_change(conn(), s, 0).value(), std::nullopt);
    EXPECT_EQ(session_sync_revision(conn(), "no-such-session").value(), 0);
}

TEST_F(Revisions, AChangeIsUnseenWhenNotEveryRevisionInBetweenWasOurs) {
    test_support::sign_in(conn(), kScope);
    const auto s = test_support::insert_session(conn(), SessionRow().cloud("cloud-s"));
    known(kScope, "cloud-s", 7);
    EXPECT_EQ(record_revision(conn(), kScope, "session", "cloud-s").value(), 7);
    // The same cloud id under another scope is a different record, so the revision 7 stored for
    // kScope is not found here.
    EXPECT_EQ(record_revision(conn(), kOther, "session", "cloud-s").value(), std::nullopt);
    EXPECT_EQ(session_sync_revision(conn(), s).value(), 7);
    acked("e-7", "cloud-s", 7);
    // Base 5 and known revision 7 leave 6 and 7 to account for. Only 7 is acknowledged so far, so
    // 6 came from elsewhere and the change is unseen.
    EXPECT_EQ(unseen_change(conn(), s, 5).value(), 7);
    acked("e-6a", "cloud-s", 6);
    // Now 6 and 7 are both ours, and nothing between the base and the known revision is left over.
    EXPECT_EQ(unseen_change(conn(), s, 5).value(), std::nullopt);
    // A base above the known revision, like one equal to it on the next line, leaves no revision
    // in between.
    EXPECT_EQ(unseen_change(conn(), s, 9).value(), std::nullopt);
    EXPECT_EQ(unseen_change(conn(), s, 7).value(), std::nullopt);
}

TEST_F(Revisions, TheSameRevisionAcknowledgedTwiceCountsOnce) {
    test_support::sign_in(conn(), kScope);
    const auto s = test_support::insert_session(conn(), SessionRow().cloud("cloud-s"));
    known(kScope, "cloud-s", 7);
    acked("e-1", "cloud-s", 6);
    acked("e-2", "cloud-s", 6);
    // Two acknowledged edits stand against two revisions, 6 and 7, but both are for 6. Counting
    // rows would give 2 and hide that 7 is missing; counting distinct revisions gives 1, so 7 is
    // reported.
    EXPECT_EQ(unseen_change(conn(), s, 5).value(), 7);
}

TEST_F(Revisions, SignedOutTheLastScopeCounts) {
    test_support::sign_in(conn(), kScope);
    // Signing out clears the current scope but leaves the last one, which the lookup by session
    // then uses.
    test_support::sign_in(conn(), std::nullopt);
    const auto s = test_support::insert_session(conn(), SessionRow().cloud("cloud-s"));
    known(kScope, "cloud-s", 3);
    known(kOther, "cloud-s", 9);
    // The higher revision 9 belongs to kOther and must not win over the 3 of the last scope.
    EXPECT_EQ(session_sync_revision(conn(), s).value(), 3);
}

TEST_F(Revisions, CloudLinksOfSessionsAndLaps) {
    const auto linked = test_support::insert_session(conn(), SessionRow().cloud("cloud-s"));
    const auto empty = test_support::insert_session(conn(), SessionRow().cloud(""));
    const auto local = test_support::insert_session(conn());
    const auto lap = test_support::insert_lap(conn(), linked, LapRow::number(1));
    EXPECT_EQ(session_in_cloud(conn(), linked).value(), (CloudLink{CloudLink::Kind::Linked, linked, "cloud-s"}));
    // An empty cloud id is reported like a missing one, with the session still named in the link.
    EXPECT_EQ(session_in_cloud(conn(), empty).value(), (CloudLink{CloudLink::Kind::NoCloudId, empty, ""}));
    EXPECT_EQ(session_in_cloud(conn(), local).value().kind, CloudLink::Kind::NoCloudId);
    EXPECT_EQ(session_in_cloud(conn(), "nope").value().kind, CloudLink::Kind::NoSession);
    // A lap is resolved through its session, so the link carries the session's ids and not the
    // lap's.
    EXPECT_EQ(lap_session_in_cloud(conn(), lap).value(), (CloudLink{CloudLink::Kind::Linked, linked, "cloud-s"}));
    // An unknown lap gives the same kind as an unknown session, not an error.
    EXPECT_EQ(lap_session_in_cloud(conn(), "nope").value().kind, CloudLink::Kind::NoSession);

    // The empty cloud id is still a cloud id to the revision lookup, which finds nothing.
    test_support::sign_in(conn(), kScope);
    EXPECT_EQ(session_sync_revision(conn(), empty).value(), 0);
}

TEST_F(Revisions, LocalSessionsOfACloudIdLiveAndNewestFirst) {
    const auto old_live = test_support::insert_session(conn(), SessionRow().cloud("c").created("2024-01-01T00:00:00.000Z"));
    const auto trashed = test_support::insert_session(
        conn(), SessionRow().cloud("c").created("2024-03-01T00:00:00.000Z").trashed("2024-03-02T00:00:00.000Z"));
    const auto new_live = test_support::insert_session(conn(), SessionRow().cloud("c").created("2024-02-01T00:00:00.000Z"));
    // The trashed session is the newest of the three and still comes last: live sessions go first,
    // and only then does the creation time decide. The rows were inserted in another order, so
    // insertion order could not produce this result.
    EXPECT_EQ(session_of_cloud_id(conn(), "c").value(),
              (std::vector<LocalSessionOfCloud>{{new_live, false}, {old_live, false}, {trashed, true}}));
    EXPECT_TRUE(session_of_cloud_id(conn(), "none").value().empty());
}

}  // namespace
}  // namespace velmora::library::journal
