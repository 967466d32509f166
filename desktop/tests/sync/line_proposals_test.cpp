/*
 * Runs upload_pending_line_proposals against a fake cloud and checks what it leaves in the
 * line_proposals table. The fixture seeds one track and one recording; queue() adds a pending
 * proposal with a session of its own, answer_proposals() sets what the cloud replies, and stage()
 * makes one delivery run. Tests then compare the StageResult, the requests the fake cloud recorded
 * and the stored columns. Some tests bring their own route or client, and the last one goes
 * through pass() so that a session upload and its proposal share one run.
 */
#include <gtest/gtest.h>

#include "library/tracks/line_correction.hpp"
#include "support/case_names.hpp"
#include "support/line_evidence.hpp"
#include "sync/line_proposals.hpp"
#include "sync/upload_fixture.hpp"

namespace velmora::sync_line_proposals {
namespace {

using library::line_correction::LineProposalRecord;
using library::line_correction::ProposalSubmitter;
using test_support::numbered_id;
using testing::FakeAnswer;
using testing::RecordedRequest;

const std::string kTrack = numbered_id(0x10);
const Uuid kCloudSession = *uuid::parse(numbered_id(0x40));

class LineProposals : public testing::UploadFixture {
protected:
    void SetUp() override {
        UploadFixture::SetUp();
        with_conn([&](auto& conn) {
            test_support::insert_track(conn, kTrack, "Lonato");
            // queue() names this same recording id, 0x30, when it queues a proposal, so the two
            // must change together.
            test_support::run(conn, "INSERT INTO recordings (id, codec, width, height, frame_rate, duration_s, "
                                    "size_bytes) VALUES ('" + numbered_id(0x30) + "', 'h264', 1920, 1080, 60, 100, 1000)");
            return 0;
        });
    }
    // The account and address of the fixture's sign-in. A proposal queued under another user id is
    // held instead of sent.
    ProposalSubmitter me() const { return {session.user_id, session.base_url}; }

    // A pending proposal of its own session.
    LineProposalRecord queue(int n, std::optional<Uuid> source = kCloudSession,
                             std::optional<ProposalSubmitter> who = std::nullopt) {
        // The session id and the evidence id both come from n: 1 gives 0x21 and 0xe1. Use a
        // different n for each call within a test, or the ids collide.
        const std::string session_id = numbered_id(0x20 + static_cast<std::uint64_t>(n));
        return with_conn([&](auto& conn) {
            test_support::insert_session(conn, session_id, {{"track_id", kTrack}, {"sync_state", "uploaded"}});
            auto r = library::line_correction::queue_proposal(conn, numbered_id(0x30), session_id, *uuid::parse(kTrack),
                                                              source, test_support::line_evidence(numbered_id(0xe0 + static_cast<std::uint64_t>(n))),
                                                              who.value_or(me()));
            EXPECT_TRUE(r) << r.error().text();
            return r.value();
        });
    }
    // The column name is pasted into the SQL because a bound parameter cannot stand for a column,
    // so pass only a literal name. SQL NULL comes back as the text "NULL" and a missing row as
    // "(no row)", which lets a test tell the two apart.
    std::string proposal_column(const Uuid& id, const std::string& name) {
        return with_conn([&](auto& conn) {
            return test_support::sql_value<std::string>(
                       conn, "SELECT coalesce(" + name + ", 'NULL') FROM line_proposals WHERE id = ?1", id.to_string())
                .value_or("(no row)");
        });
    }
    StageResult stage() { return upload_pending_line_proposals(*lib, client(), current()); }
    std::vector<RecordedRequest> sent() const { return fake.requests_to("/tracks/" + kTrack + "/line-proposals"); }
    // Answers every proposal with `status` and `body`, "{id}" replaced by the proposal's id.
    void answer_proposals(int status, std::string body) {
        // Status and body are captured by copy, since the handler runs after this function has
        // returned.
        fake.route("POST", "/tracks/:id/line-proposals", [=](const RecordedRequest& r) {
            std::string text = body;
            // The id is taken from the request itself, so one route can answer several proposals
            // correctly.
            const auto id = nlohmann::json::parse(r.body)["id"].get<std::string>();
            // The search starts again from the front after each replacement. It ends because a
            // UUID never contains "{id}".
            for (auto at = text.find("{id}"); at != std::string::npos; at = text.find("{id}"))
                text.replace(at, 4, id);
            return FakeAnswer{status, text, "application/json", {}};
        });
    }
};

TEST_F(LineProposals, NothingPendingSendsNothing) {
    EXPECT_EQ(stage(), StageResult{});
    EXPECT_TRUE(fake.requests().empty());
}

// One canned answer and what a single stage must make of it: the row's three columns, written as
// proposal_column() returns them, and the counts.
struct ProposalAnswer {
    std::string name;
    int status;
    std::string body;  // "{id}": the proposal's own id
    std::string state;
    std::string remote_state;
    std::string error;  // the stored note; "*" followed by a prefix checks only the start
    // The first three numbers are sent, held and failed. A held proposal stays "pending" for a
    // later run, a failed one becomes "failed".
    StageResult result;
};

// Pushes a valid acknowledgement past the 2,000 bytes that are read, so its JSON arrives cut off
// and fails to parse despite the 201. It must stay defined above the table, whose initializer
// reads it.
const std::string kPad3000 = std::string(3'000, 'p');

// A 2xx counts as sent only if the acknowledgement parses, names this proposal and gives a known
// state in lower case. The 429, the 503 and the 409 with source_session_pending hold the proposal;
// the 400 and the other 409 fail it. The stored note is the answer's "error" text if it has one,
// as with "Slow down."; otherwise it is built from the status and the raw body.
const ProposalAnswer kProposalAnswers[] = {
    {"201 open", 201, R"({"id":"{id}","state":"open"})", "submitted", "open", "NULL", {1, 0, 0}},
    {"applied in array form", 200, R"(["{id}","applied",null])", "submitted", "applied", "NULL", {1, 0, 0}},
    {"state in capitals", 200, R"({"id":"{id}","state":"Open"})", "failed", "NULL",
     "the cloud acknowledged an invalid proposal state: Open", {0, 0, 1}},
    {"another proposal", 200, R"({"id":"00000000-0000-4000-8000-0000000000ff","state":"open"})", "failed", "NULL",
     "the cloud acknowledged a different line proposal", {0, 0, 1}},
    {"state given twice", 200, R"({"id":"{id}","state":"open","state":"open"})", "failed", "NULL",
     "*the cloud's proposal acknowledgement was not understood: duplicate field `state`", {0, 0, 1}},
    {"source session pending", 409, R"({"code":"source_session_pending","error":"Upload the session first."})",
     "pending", "NULL", "Upload the session first.", {0, 1, 0}},
    {"409 another code", 409, R"({"code":"closed"})", "failed", "NULL",
     R"(proposal delivery failed with status 409 Conflict: {"code":"closed"})", {0, 0, 1}},
    {"503 not json", 503, "busy", "pending", "NULL", "proposal delivery failed with status 503 Service Unavailable: busy",
     {0, 1, 0}},
    {"429 with error", 429, R"({"error":"Slow down."})", "pending", "NULL", "Slow down.", {0, 1, 0}},
    {"400 refused", 400, R"({"error":"The line is off the track."})", "failed", "NULL", "The line is off the track.",
     {0, 0, 1}},
    {"3000 byte acknowledgement", 201, R"({"id":"{id}","state":"open","pad":")" + kPad3000 + R"("})", "failed",
     "NULL", "*the cloud's proposal acknowledgement was not understood: ", {0, 0, 1}},
};

class ProposalAnswers : public LineProposals, public ::testing::WithParamInterface<ProposalAnswer> {};

TEST_P(ProposalAnswers, MoveTheProposal) {
    const auto& c = GetParam();
    const auto p = queue(1);
    answer_proposals(c.status, c.body);
    EXPECT_EQ(stage(), c.result);
    EXPECT_EQ(proposal_column(p.id, "sync_state"), c.state);
    EXPECT_EQ(proposal_column(p.id, "remote_state"), c.remote_state);
    const std::string error = proposal_column(p.id, "sync_error");
    if (c.error.starts_with("*")) EXPECT_TRUE(error.starts_with(c.error.substr(1))) << error;
    else EXPECT_EQ(error, c.error);
}

// The case names contain spaces, which GoogleTest does not accept in test names, so they go
// through NameOfCase.
INSTANTIATE_TEST_SUITE_P(Cloud, ProposalAnswers, ::testing::ValuesIn(kProposalAnswers), test_support::NameOfCase{});

TEST_F(LineProposals, TheRequestCarriesThePayloadAndTheTokenOnly) {
    const auto p = queue(1);
    // The answer names track 0x77 while the request went to kTrack, so the check on cloud_track_id
    // shows that the stored value comes from the answer.
    answer_proposals(201, R"({"id":"{id}","state":"open","track_id":")" + numbered_id(0x77) + R"("})");
    EXPECT_EQ(stage().sent, 1u);
    const auto requests = sent();
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests.front();
    EXPECT_EQ(r.header("authorization"), "Bearer " + session.token);
    EXPECT_EQ(r.header("x-velmora-app-version"), "");
    EXPECT_EQ(r.header("content-type"), "application/json");
    EXPECT_EQ(r.body, library::line_correction::payload_json(p.evidence.payload(kCloudSession)));
    EXPECT_EQ(proposal_column(p.id, "cloud_track_id"), numbered_id(0x77));
}

TEST_F(LineProposals, AnAcknowledgedIdIsComparedAsAUuid) {
    const auto p = queue(1);
    std::string upper = p.id.to_string();
    // The cast to unsigned char comes first because toupper is undefined for negative char values.
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // The id goes back in capitals and inside braces. A plain text comparison would take it for a
    // different proposal and fail it.
    answer_proposals(201, R"({"id":"{)" + upper + R"(}","state":"dismissed"})");
    EXPECT_EQ(stage().sent, 1u);
    EXPECT_EQ(proposal_column(p.id, "remote_state"), "dismissed");
}

// Both proposals count as held without any request, and each row gets a note saying what it waits
// for.
TEST_F(LineProposals, ProposalsOfAnotherAccountOrWithoutASourceWait) {
    const auto other = queue(1, kCloudSession, ProposalSubmitter{"someone-else", session.base_url});
    const auto sourceless = queue(2, std::nullopt);
    EXPECT_EQ(stage(), (StageResult{0, 2, 0}));
    EXPECT_TRUE(fake.requests().empty());
    EXPECT_EQ(proposal_column(other.id, "sync_error"), library::line_correction::kWaitingForSubmitter);
    EXPECT_EQ(proposal_column(sourceless.id, "sync_error"), library::line_correction::kWaitingForSource);
    EXPECT_EQ(proposal_column(sourceless.id, "sync_state"), "pending");
}

// The refused proposal counts as held, while the third is in no count and its row is untouched:
// three queued, one sent, one held. The note stored for the second is a fixed sentence, not the
// cloud's "Sign in again.".
TEST_F(LineProposals, UnauthorizedOnTheSecondEndsTheStage) {
    const auto first = queue(1);
    const auto second = queue(2);
    const auto third = queue(3);
    int n = 0;
    fake.route("POST", "/tracks/:id/line-proposals", [&](const RecordedRequest& r) {
        if (++n == 2) return FakeAnswer::json(401, {{"error", "Sign in again."}});
        return FakeAnswer::json(201, {{"id", nlohmann::json::parse(r.body)["id"]}, {"state", "open"}});
    });
    const auto result = stage();
    EXPECT_EQ(result.sent, 1u);
    EXPECT_EQ(result.held, 1u);
    EXPECT_TRUE(result.unauthorized);
    EXPECT_EQ(sent().size(), 2u) << "the third is not tried";
    EXPECT_EQ(proposal_column(first.id, "sync_state"), "submitted");
    EXPECT_EQ(proposal_column(second.id, "sync_error"), "The cloud sign-in expired.");
    EXPECT_EQ(proposal_column(third.id, "sync_error"), "NULL");
}

// Both proposals are queued for the address of the closed port, the same one the client is built
// with. The last flag of the result is the offline one; after the first failed connection the
// stage stops, so just one proposal is held.
TEST_F(LineProposals, NoAnswerHoldsAndStops) {
    const std::string away = "http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/api/v1";
    const auto first = queue(1, kCloudSession, ProposalSubmitter{session.user_id, away});
    const auto second = queue(2, kCloudSession, ProposalSubmitter{session.user_id, away});
    const auto c = sync::cloud_client(away, session.token, session.user_id, std::chrono::seconds(2),
                                      std::chrono::seconds(5));
    const auto result = upload_pending_line_proposals(*lib, c, current());
    EXPECT_EQ(result, (StageResult{0, 1, 0, false, false, true}));
    EXPECT_NE(proposal_column(first.id, "sync_error"), "NULL");
    EXPECT_EQ(proposal_column(second.id, "sync_error"), "NULL") << "not tried";
    EXPECT_EQ(proposal_column(first.id, "sync_state"), "pending");
}

// Only the first 2,000 bytes of an answer are read: the client stops there, which is no
// transport failure, and the cut text carries "...".
TEST_F(LineProposals, OnlyTheFirst2000BytesOfAnAnswerAreRead) {
    const auto p = queue(1);
    const std::string huge(4 << 20, 'e');
    answer_proposals(500, huge);
    const auto result = stage();
    EXPECT_EQ(result, (StageResult{0, 1, 0})) << "held, not offline";
    // Two cuts apply. The answer is cut to 2,000 bytes plus "...", then the whole note is cut to
    // 2,000 bytes again: 64 bytes of introduction, 1,936 times "e" and a new "...".
    const std::string reason =
        "proposal delivery failed with status 500 Internal Server Error: " + std::string(2'000, 'e') + "...";
    EXPECT_EQ(proposal_column(p.id, "sync_error"), reason.substr(0, 2'000) + "...");

    EXPECT_EQ(answer_text(std::string(2'000, 'a'), true), std::string(2'000, 'a') + "...");
    // The byte 0xff is not valid UTF-8 and becomes U+FFFD, three bytes long. With the flag false
    // no "..." is added.
    EXPECT_EQ(answer_text("ab\xff", false), "ab\xef\xbf\xbd");
}

TEST_F(LineProposals, AnAnswerOfExactly2000BytesIsCutAndShorterOnesAreWhole) {
    const auto http = http::HttpClient::make({std::chrono::seconds(2), std::chrono::seconds(5)}).value();
    for (const std::size_t n : {std::size_t{1'999}, std::size_t{2'000}, std::size_t{2'001}}) {
        answer("GET", "/blob", 200, std::string(n, 'z'));
        http::HttpRequest request{"GET", fake.base_url() + "/blob", {}, std::nullopt, {}, {}};
        request.body_prefix = kAnswerPrefix;
        const auto outcome = http.perform(request);
        ASSERT_TRUE(std::holds_alternative<http::HttpAnswer>(outcome)) << n;
        const auto& a = std::get<http::HttpAnswer>(outcome);
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.body.size(), std::min(n, kAnswerPrefix)) << n;
        // body_cut says that the limit was reached, not that bytes were lost: 1,999 gives false,
        // while 2,000 gives true although the body is complete.
        EXPECT_EQ(a.body_cut, n >= kAnswerPrefix) << n;
    }
}

TEST_F(LineProposals, AProposalWhoseSessionUploadsInThePassIsSentInThatPass) {
    add_session("s-up", "2024-05-01T10:00:00.000Z", "file", {{"track_id", kTrack}});
    // queue() does not fit here because it inserts a session already marked uploaded; this one
    // must still be waiting for its upload.
    const auto p = with_conn([&](auto& conn) {
        return library::line_correction::queue_proposal(conn, numbered_id(0x30), "s-up", *uuid::parse(kTrack),
                                                        std::nullopt, test_support::line_evidence(), me())
            .value();
    });
    answer_proposals(201, R"({"id":"{id}","state":"open"})");
    const auto report = pass();
    ASSERT_EQ(report.results.size(), 1u);
    EXPECT_EQ(report.proposal_sent, 1u);
    ASSERT_EQ(sent().size(), 1u);
    // The proposal was queued without a source, so this id can only come from the upload made
    // earlier in the same pass.
    EXPECT_EQ(nlohmann::json::parse(sent().front().body)["session_id"], *report.results[0].cloud_id);
    EXPECT_EQ(proposal_column(p.id, "sync_state"), "submitted");
}

}  // namespace
}  // namespace velmora::sync_line_proposals
