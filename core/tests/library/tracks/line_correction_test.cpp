/*
 * Runs correction drafts and line proposals through a library on disk and checks the rows they
 * leave. Queued evidence becomes a row that is awaiting_sign_in without a submitter and pending
 * with one; failing or acknowledging it moves it to failed or submitted, while holding it leaves
 * it pending. Queueing the same content again leads back to the stored row, and what may still
 * change on it depends on its state and on the account. The fixture opens a new library for each
 * test, with the tracks, sessions and recordings that the rows refer to.
 */
#include <gtest/gtest.h>

#include "library/store/library.hpp"
#include "library/tracks/line_correction.hpp"
#include "support/library_builder.hpp"
#include "support/line_evidence.hpp"
#include "support/session_rows.hpp"

namespace velmora::library::line_correction {
namespace {

using test_support::numbered_id;
using test_support::sql_value;

// The ids are kept as text where SQL needs them and as Uuid where the calls take one; kTrack has
// both forms and they must name the same track.
const std::string kTrackText = numbered_id(0x10);
const Uuid kTrack = *uuid::parse(kTrackText);
const Uuid kTrack2 = *uuid::parse(numbered_id(0x11));
const std::string kSession = numbered_id(0x20);
const std::string kSession2 = numbered_id(0x21);
const std::string kRecording = numbered_id(0x30);
const std::string kRecording2 = numbered_id(0x31);
const Uuid kCloud = *uuid::parse(numbered_id(0x40));
// The user id and the base URL together make up the account, and a failed proposal is matched on
// both.
const ProposalSubmitter kAlice{"alice", "https://cloud.example/api/v1"};

class LineCorrectionStore : public ::testing::Test {
protected:
    // The order of these three members matters: lib opens a path inside dir, and conn refers into
    // lib. Destruction runs in reverse, so the library is gone before its directory.
    test_support::TempDir dir;
    Library lib = test_support::open_library(dir / "library.sqlite");
    db::Connection& conn = lib.connection();

    void SetUp() override {
        test_support::insert_track(conn, kTrackText, "Lonato");
        test_support::insert_track(conn, kTrack2.to_string(), "Adria");
        test_support::insert_session(conn, kSession, {{"track_id", kTrackText}});
        test_support::insert_session(conn, kSession2, {{"track_id", kTrackText}});
        for (const auto& r : {kRecording, kRecording2})
            test_support::run(conn, "INSERT INTO recordings (id, codec, width, height, frame_rate, duration_s, "
                                    "size_bytes) VALUES ('" + r + "', 'h264', 1920, 1080, 60, 100, 1000)");
    }

    // A failed call is recorded as a test failure and gives back an empty record, so the calling
    // test goes on without reading a missing value. The defaults put a proposal on the first
    // session, track and recording.
    LineProposalRecord queue(const LineProposalEvidence& e, std::optional<ProposalSubmitter> who,
                             std::optional<Uuid> cloud = {}, const std::string& session = kSession,
                             const Uuid& track = kTrack, const std::string& recording = kRecording) {
        auto r = queue_proposal(conn, recording, session, track, cloud, e, who);
        EXPECT_TRUE(r) << r.error().text();
        return r ? *r : LineProposalRecord{};
    }
    // The result is dereferenced unchecked, so the id must belong to a stored row.
    std::string state(const Uuid& id) {
        return *sql_value<std::string>(conn, "SELECT sync_state FROM line_proposals WHERE id = ?1", id.to_string());
    }
    std::int64_t proposals() { return *sql_value<std::int64_t>(conn, "SELECT count(*) FROM line_proposals"); }
};

TEST_F(LineCorrectionStore, DraftsAreReplacedAndGoWithTheirRecording) {
    EXPECT_EQ(draft(conn, kRecording, kSession).value(), std::nullopt);
    ASSERT_TRUE(save_draft(conn, kRecording, kSession, CorrectionDraft{{}, {{2, 4.0}}, 1.0}));
    // The second save replaces the draft whole and merges nothing: the mark on lap 2 is gone and
    // the rotation is 0.0 again.
    ASSERT_TRUE(save_draft(conn, kRecording, kSession, CorrectionDraft{{}, {{3, 5.0}}, 0.0}));
    EXPECT_EQ(draft(conn, kRecording, kSession).value(), (CorrectionDraft{{}, {{3, 5.0}}, 0.0}));
    // This writes past save_draft, leaving valid JSON that lacks a required key. Reading it must
    // give an error, since an empty result would look as if no draft had been saved.
    ASSERT_TRUE(conn.execute("UPDATE line_correction_drafts SET draft = '{\"landmarks\":[]}'"));
    auto bad = draft(conn, kRecording, kSession);
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().text().starts_with("schema: correction draft: missing field `line_marks`"))
        << bad.error().text();
    // Queued before the recording is deleted, so that one delete shows both effects: the draft
    // goes, and the proposal stays with a null recording_id until its session is deleted.
    queue(test_support::line_evidence(), kAlice);
    test_support::run(conn, "DELETE FROM recordings WHERE id = '" + kRecording + "'");
    EXPECT_EQ(*sql_value<std::int64_t>(conn, "SELECT count(*) FROM line_correction_drafts"), 0);
    EXPECT_EQ(*sql_value<std::int64_t>(conn, "SELECT count(*) FROM line_proposals WHERE recording_id IS NULL"), 1)
        << "a proposal outlives its recording";
    test_support::run(conn, "DELETE FROM sessions WHERE id = '" + kSession + "'");
    EXPECT_EQ(proposals(), 0);
}

TEST_F(LineCorrectionStore, TheSameCorrectionQueuedAgainIsTheFirstRow) {
    const auto first = queue(test_support::line_evidence(), kAlice);
    EXPECT_EQ(first.sync_state, "pending");
    EXPECT_EQ(first.submitted_user_id, "alice");
    // Only the id and the time differ from the first evidence, and neither makes it another
    // correction. The first row keeps its own id and created_at, so nothing of the repeat is
    // written over them.
    auto again = test_support::line_evidence(numbered_id(0xe2));
    again.created_at = "2026-04-01T00:00:00.000Z";
    const auto second = queue(again, kAlice);
    EXPECT_EQ(second.id, first.id);
    EXPECT_EQ(second.evidence.created_at, "2026-03-01T10:00:00.000Z");
    EXPECT_EQ(proposals(), 1);

    // The content is unchanged in both calls, so the session alone, and then the track alone, is
    // enough for a new row: 1 + 1 + 1 = 3.
    queue(test_support::line_evidence(numbered_id(0xe3)), kAlice, {}, kSession2);
    queue(test_support::line_evidence(numbered_id(0xe4)), kAlice, {}, kSession, kTrack2);
    EXPECT_EQ(proposals(), 3) << "another session or another track is another proposal";
}

TEST_F(LineCorrectionStore, SignedOutThenSignedInQueuesItForTheAccount) {
    const auto waiting = queue(test_support::line_evidence(), std::nullopt, kCloud);
    EXPECT_EQ(waiting.sync_state, "awaiting_sign_in");
    EXPECT_EQ(waiting.submitted_user_id, std::nullopt);
    EXPECT_EQ(waiting.source_session_cloud_id, kCloud);
    // The same correction, now with an account, moves the waiting row on to pending. It also
    // offers cloud id 0x41, but the row already holds 0x40 and the first one stays.
    const auto pending = queue(test_support::line_evidence(), kAlice, *uuid::parse(numbered_id(0x41)));
    EXPECT_EQ(pending.sync_state, "pending");
    EXPECT_EQ(pending.submitted_base_url, kAlice.base_url);
    EXPECT_EQ(pending.source_session_cloud_id, kCloud) << "a stored cloud id is kept";
}

TEST_F(LineCorrectionStore, FailedProposalsReturnOnlyForTheSameAccount) {
    const auto p = queue(test_support::line_evidence(), kAlice);
    ASSERT_EQ(fail_proposal(conn, p.id, "refused"), true);
    // One submitter differs in the user and the other only in the base URL. Either difference is
    // enough to leave the row failed.
    for (const auto& other : {ProposalSubmitter{"bob", kAlice.base_url}, ProposalSubmitter{"alice", "https://x/api/v1"}})
        EXPECT_EQ(queue(test_support::line_evidence(), other).sync_state, "failed") << other.user_id;
    // Returning to pending also clears the stored error, so the old refusal does not stay on a row
    // that will be sent again.
    const auto back = queue(test_support::line_evidence(), kAlice);
    EXPECT_EQ(back.sync_state, "pending");
    EXPECT_EQ(back.sync_error, std::nullopt);
}

TEST_F(LineCorrectionStore, SubmittedIsFinal) {
    const auto p = queue(test_support::line_evidence(), kAlice);
    ASSERT_EQ(acknowledge_proposal(conn, p.id, "open", kTrack2), true);
    // The row has no cloud id and one is offered here, yet it is not filled in: once submitted, a
    // row takes nothing more from queueing.
    const auto again = queue(test_support::line_evidence(), kAlice, kCloud);
    EXPECT_EQ(again.sync_state, "submitted");
    EXPECT_EQ(again.source_session_cloud_id, std::nullopt);
    // A later change of state gives false and no error, and the remote state stays at the first
    // answer, "open".
    EXPECT_EQ(acknowledge_proposal(conn, p.id, "applied", std::nullopt), false);
    EXPECT_EQ(hold_proposal(conn, p.id, "later"), false);
    EXPECT_EQ(fail_proposal(conn, p.id, "no"), false);
    EXPECT_EQ(state(p.id), "submitted");
    EXPECT_EQ(sql_value<std::string>(conn, "SELECT remote_state FROM line_proposals"), "open");
}

TEST_F(LineCorrectionStore, AcknowledgementChecksTheStateAndKeepsACloudTrack) {
    const auto p = queue(test_support::line_evidence(), kAlice);
    ASSERT_EQ(hold_proposal(conn, p.id, "later"), true);
    EXPECT_EQ(state(p.id), "pending");
    // There is one row, so no WHERE is needed. The cloud track is set beforehand because the
    // acknowledgement below brings none and must not erase this one.
    ASSERT_TRUE(conn.execute("UPDATE line_proposals SET cloud_track_id = ?1", kTrack2.to_string()));
    // An unknown remote state is an error, unlike the false given for a row that cannot change,
    // and it is refused with the row still pending, so a valid acknowledgement can follow.
    auto closed = acknowledge_proposal(conn, p.id, "closed", std::nullopt);
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().text(), "schema: invalid remote line proposal state: closed");
    EXPECT_EQ(state(p.id), "pending");
    ASSERT_EQ(acknowledge_proposal(conn, p.id, "dismissed", std::nullopt), true);
    EXPECT_EQ(sql_value<std::string>(conn, "SELECT cloud_track_id FROM line_proposals"), kTrack2.to_string());
    EXPECT_EQ(sql_value<std::int64_t>(conn, "SELECT sync_error IS NULL FROM line_proposals"), 1);
    // An id without a row gives false, the same answer as for a row that is already submitted.
    EXPECT_EQ(hold_proposal(conn, *uuid::parse(numbered_id(0x99)), "x"), false);
    EXPECT_EQ(fail_proposal(conn, *uuid::parse(numbered_id(0x99)), "x"), false);
    // The database itself refuses this, so code that bypasses the library calls is stopped too.
    // The update of cloud_track_id above went through, so the guard does not cover that column.
    auto immutable = conn.execute("UPDATE line_proposals SET created_at = 'x'");
    ASSERT_FALSE(immutable);
    EXPECT_NE(immutable.error().text().find("line proposal evidence is immutable"), std::string::npos);
}

TEST_F(LineCorrectionStore, SourcesResolveOnlyForPendingRowsOfLiveSessionsWithACloudId) {
    const auto pending = queue(test_support::line_evidence(), kAlice);
    // Another session keeps this a second row; on the same session it would have been taken for
    // the first correction.
    const auto waiting = queue(test_support::line_evidence(numbered_id(0xe2)), std::nullopt, {}, kSession2);
    // Both sessions get a cloud id, so the only thing that can hold the waiting row back below is
    // its state.
    ASSERT_TRUE(conn.execute("UPDATE sessions SET cloud_id = ?1", kCloud.to_string()));
    // Only the pending row's session goes to the trash. The waiting row's session stays live, and
    // still the count is 0.
    ASSERT_TRUE(conn.execute("UPDATE sessions SET deleted_at = '2026-01-01T00:00:00.000Z' WHERE id = ?1", kSession));
    EXPECT_EQ(resolve_pending_proposal_sources(conn).value(), 0) << "the session is in the trash";
    ASSERT_TRUE(conn.execute("UPDATE sessions SET deleted_at = NULL"));
    EXPECT_EQ(resolve_pending_proposal_sources(conn).value(), 1) << "the awaiting row is left alone";
    auto list = pending_proposals(conn);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(list->front().source_session_cloud_id, kCloud);
    EXPECT_EQ(state(waiting.id), "awaiting_sign_in");
    (void)pending;
}

TEST_F(LineCorrectionStore, LatestAndPendingOrderByTheInstantNotTheText) {
    // "…00.5Z" sorts before "…00Z" as text but is the later instant.
    auto early = test_support::line_evidence(numbered_id(0xe1));
    early.created_at = "2026-03-01T10:00:00Z";
    auto late = test_support::line_evidence(numbered_id(0xe2));
    late.created_at = "2026-03-01T10:00:00.5Z";
    late.rotation_deg = 0.0;
    late.spread_m += 0.001;  // another correction
    // The later proposal goes in first, so neither insertion order nor text order would give the
    // expected list.
    queue(late, kAlice);
    queue(early, kAlice);
    auto list = pending_proposals(conn);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    // Pending proposals come oldest first, while latest_proposal picks from the other end.
    EXPECT_EQ(list->front().id, early.id);
    EXPECT_EQ(latest_proposal(conn, kRecording, kSession).value()->id, late.id);
    EXPECT_EQ(sql_value<std::string>(conn, "SELECT created_at FROM line_proposals WHERE id = ?1", late.id.to_string()),
              "2026-03-01T10:00:00.5Z")
        << "the stored text is kept as written";

    // Equal instants: the row inserted later wins; another recording's proposal does not count.
    auto same = test_support::line_evidence(numbered_id(0xe3));
    same.created_at = "2026-03-01T10:00:00.500Z";
    // Each proposal gets its own spread; with equal content it would be taken for a stored one and
    // no row would be added.
    same.spread_m += 0.002;
    queue(same, kAlice);
    // .500Z and .5Z are the same instant written differently, so the tie is settled by insertion
    // and not by the text.
    EXPECT_EQ(latest_proposal(conn, kRecording, kSession).value()->id, same.id);
    auto newest = test_support::line_evidence(numbered_id(0xe4));
    newest.created_at = "2026-03-02T00:00:00.000Z";
    newest.spread_m += 0.003;
    queue(newest, kAlice, {}, kSession, kTrack, kRecording2);
    EXPECT_EQ(latest_proposal(conn, kRecording, kSession).value()->id, same.id);
    // Without a recording, proposals of the whole session are considered, including the one made
    // on kRecording2.
    EXPECT_EQ(latest_proposal(conn, std::nullopt, kSession).value()->id, newest.id);
    // Deleting the recording sets the proposal's recording_id to null, which makes it count for
    // kRecording as well. The session still has to match, as the last check shows.
    test_support::run(conn, "DELETE FROM recordings WHERE id = '" + kRecording2 + "'");
    EXPECT_EQ(latest_proposal(conn, kRecording, kSession).value()->id, newest.id)
        << "a proposal whose recording is gone counts for every recording";
    EXPECT_EQ(latest_proposal(conn, kRecording, kSession2).value(), std::nullopt);
}

}  // namespace
}  // namespace velmora::library::line_correction
