/*
 * Checks the upload of one session file: what the request carries and how each answer or lack of
 * one is turned into a result. upload_one returns one of three kinds: an outcome to store on the
 * session, an unauthorized answer, or no answer at all. Most tests add a file through the shared
 * fixture, set the fake cloud's answer, run one upload and unpack the result. Failures that the
 * fake cloud cannot act out use a closed port or a small socket peer that hangs up.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "support/case_names.hpp"
#include "sync/session_upload.hpp"
#include "sync/upload_fixture.hpp"

namespace velmora::sync {
namespace {

using testing::FakeAnswer;
using testing::RecordedRequest;

// One byte per character, so n is also the size in bytes that the limits below count.
std::string sized(std::size_t n, char fill = 'x') { return std::string(n, fill); }

// Fills in only the id and the path; pilot, kart profile and original name stay unset until a test
// adds them.
PendingSession pending(const std::string& id, const std::string& path) {
    PendingSession s;
    s.id = id;
    s.file_path = path;
    return s;
}

// ---- what the cloud answered, and the outcome stored for it

struct AnswerCase {
    std::string name;
    // The status alone does not decide the outcome: a 409 also depends on match_type, and a 201 on
    // whether its id can be used.
    int status;
    std::string body;
    UploadState state;
    // Expected in canonical form, lower case with hyphens, whatever form the answer used.
    std::optional<std::string> cloud_id;
    // Set for an import status or a semantic match. The failures leave it unset and carry their
    // text in error.
    std::optional<std::string> payload;
    std::optional<std::string> error;
};

// Longer than the 65,536 bytes kept of a semantic match, so the stored text is that many bytes
// plus "...", 65,539 in all, and no longer valid JSON. It has to be defined above kAnswers:
// objects in one source file are initialised in the order they are defined, and the table copies
// from it.
const std::string kSemantic70k =
    R"({"match_type":"semantic","existing_session_id":"c1","pad":")" + sized(70'000) + R"("})";
// The limit of 2,000 applies to the whole message and not to the body alone: the words before it
// take 53 bytes, so 1,947 of these 5,000 characters remain before the "...".
const std::string k500Body = sized(5'000, 'b');

// Only 201 counts as stored; even a 200 with an id fails. A 201 without a usable string id is
// still an upload, just with no cloud id, but an exact match without an id fails, since nothing
// could be linked. A semantic match keeps the body for the user's decision and leaves cloud_id
// unset, although the body names a session.
const AnswerCase kAnswers[] = {
    {"201 with id and import status", 201, R"({"session_id":"c0000000-0000-4000-8000-0000000000c1","import_status":"ready"})",
     UploadState::Uploaded, "c0000000-0000-4000-8000-0000000000c1", R"({"import_status":"ready"})", std::nullopt},
    // The cloud id goes into the routes that address the session: a UUID in any form is
    // stored canonical, anything else is not stored and the upload is tried again.
    {"201 braced id", 201, R"({"session_id":"{C0000000-0000-4000-8000-0000000000C1}"})", UploadState::Uploaded,
     "c0000000-0000-4000-8000-0000000000c1", std::nullopt, std::nullopt},
    {"201 id a path", 201, R"({"session_id":"../../evil/x","import_status":"ready"})", UploadState::Failed,
     std::nullopt, std::nullopt, "the cloud named the uploaded session with an id that is not valid"},
    {"409 exact escaped dots", 409, R"({"match_type":"exact","existing_session_id":"%2e%2e/x"})", UploadState::Failed,
     std::nullopt, std::nullopt, "the cloud named the uploaded session with an id that is not valid"},
    {"201 empty body", 201, "", UploadState::Uploaded, std::nullopt, std::nullopt, std::nullopt},
    {"201 id not a string", 201, R"({"session_id":7})", UploadState::Uploaded, std::nullopt, std::nullopt,
     std::nullopt},
    {"200 is not stored", 200, R"({"session_id":"c1"})", UploadState::Failed, std::nullopt, std::nullopt,
     R"(upload failed with status 200 OK: {"session_id":"c1"})"},
    {"409 exact", 409, R"({"match_type":"exact","existing_session_id":"urn:uuid:c0000000-0000-4000-8000-0000000000c9"})",
     UploadState::Duplicate, "c0000000-0000-4000-8000-0000000000c9", std::nullopt, std::nullopt},
    {"409 exact without id", 409, R"({"match_type":"exact"})", UploadState::Failed, std::nullopt, std::nullopt,
     R"(the cloud reported an exact duplicate with no existing_session_id: {"match_type":"exact"})"},
    {"409 semantic", 409, R"({"match_type":"semantic","existing_session_id":"c2"})", UploadState::NeedsReview,
     std::nullopt, R"({"match_type":"semantic","existing_session_id":"c2"})", std::nullopt},
    {"409 semantic cut at 65536", 409, kSemantic70k, UploadState::NeedsReview, std::nullopt,
     kSemantic70k.substr(0, 65'536) + "...", std::nullopt},
    {"409 html", 409, "<html>busy</html>", UploadState::Failed, std::nullopt, std::nullopt,
     "unrecognised 409 response: <html>busy</html>"},
    {"413", 413, R"({"error":"too big"})", UploadState::Failed, std::nullopt, std::nullopt,
     R"(upload failed with status 413 Payload Too Large: {"error":"too big"})"},
    {"500 long body cut at 2000", 500, k500Body, UploadState::Failed, std::nullopt, std::nullopt,
     ("upload failed with status 500 Internal Server Error: " + k500Body).substr(0, 2'000) + "..."},
};

// The fixture is already a googletest test class, so only the parameter interface is added;
// TestWithParam would bring in a second test base.
class UploadAnswers : public testing::UploadFixture, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(UploadAnswers, BecomeTheStoredOutcome) {
    const auto& c = GetParam();
    answer("POST", "/sessions/upload", c.status, c.body);
    const auto file = add_session("s1", "2024-05-01T10:00:00.000Z", "bytes");
    const auto got = upload_one(client(), pending("s1", file.string()), false);
    // Asserted before std::get, which would throw on one of the other two kinds and hide the
    // reason.
    ASSERT_TRUE(std::holds_alternative<UploadOutcome>(got));
    const auto& outcome = std::get<UploadOutcome>(got);
    EXPECT_EQ(outcome.session_id, "s1");
    EXPECT_EQ(outcome.state, c.state);
    EXPECT_EQ(outcome.cloud_id, c.cloud_id);
    EXPECT_EQ(outcome.payload, c.payload);
    EXPECT_EQ(outcome.error, c.error);
    // The row reported to the page must agree with the stored outcome: the same state as text and
    // the same error.
    const auto result = outcome_to_result(outcome);
    EXPECT_EQ(result.result, library::sync::sync_state_text(c.state));
    EXPECT_EQ(result.error, c.error);
}

INSTANTIATE_TEST_SUITE_P(Cloud, UploadAnswers, ::testing::ValuesIn(kAnswers), test_support::NameOfCase{});

// ---- the request

using SessionUpload = testing::UploadFixture;

TEST_F(SessionUpload, SendsTheFileAsAFormPartWithoutAContentTypeOfItsOwn) {
    // The length is given because the data starts with a zero byte, and building the string from
    // the literal alone would stop there and leave it empty. With 0xff at the end, it also shows
    // that the file travels as raw bytes.
    const std::string bytes("\x00\x01xrk\xff", 6);
    const auto file = add_session("s1", "2024-05-01T10:00:00.000Z", bytes);
    PendingSession s = pending("s1", file.string());
    s.original_filename = "Race 1.xrk";
    s.pilot = "Ana";
    // The pilot is sent only when this source is "manual"; it then appears in the metadata as
    // "racer".
    s.pilot_source = "manual";
    s.kart_profile_cloud_id = "K";
    ASSERT_TRUE(std::holds_alternative<UploadOutcome>(upload_one(client(), s, false)));
    const auto sent = uploads();
    ASSERT_EQ(sent.size(), 1u);
    const auto& r = sent.front();
    EXPECT_EQ(r.header("authorization"), "Bearer " + session.token);
    EXPECT_EQ(r.header("x-velmora-app-version"), "") << "the upload carries the token only";
    ASSERT_NE(r.part("file"), nullptr);
    EXPECT_EQ(r.part("file")->content, bytes);
    EXPECT_EQ(r.part("file")->filename, "Race 1.xrk");
    EXPECT_EQ(r.part("file")->content_type, "");
    ASSERT_NE(r.part("metadata"), nullptr);
    EXPECT_EQ(r.part("metadata")->content, R"({"kart_profile_id":"K","racer":"Ana"})");
    EXPECT_EQ(r.part("confirm_unique"), nullptr) << "the upload pass never sends it";

    // Drops the first upload, so that front() below is the one sent with the flag set.
    fake.clear_requests();
    ASSERT_TRUE(std::holds_alternative<UploadOutcome>(upload_one(client(), s, true)));
    ASSERT_NE(uploads().front().part("confirm_unique"), nullptr);
    EXPECT_EQ(uploads().front().part("confirm_unique")->content, "true");
}

// Members without a value are left out and not sent as null, so with nothing to tell the metadata
// is "{}". A pilot whose source is "device" or unknown counts as nothing to tell. Quotes and
// backslashes in names are escaped.
TEST_F(SessionUpload, MetadataAndUploadName) {
    EXPECT_EQ(upload_metadata_json("manual", "Ana", "K"), R"({"kart_profile_id":"K","racer":"Ana"})");
    EXPECT_EQ(upload_metadata_json("device", "Ana", "K"), R"({"kart_profile_id":"K"})");
    EXPECT_EQ(upload_metadata_json("manual", "Ana", std::nullopt), R"({"racer":"Ana"})");
    EXPECT_EQ(upload_metadata_json("manual", std::nullopt, std::nullopt), "{}");
    EXPECT_EQ(upload_metadata_json(std::nullopt, "A\"na", std::nullopt), "{}");
    EXPECT_EQ(upload_metadata_json("manual", "A\"n\\a", std::nullopt), R"({"racer":"A\"n\\a"})");

    // The original file name comes first, then the last part of the path. The byte 0xff cannot
    // occur in UTF-8, so that path gives the fixed name "upload", until an original name is set
    // and wins again.
    PendingSession s = pending("s1", "/lib/sessions/abc_Race.xrk");
    EXPECT_EQ(upload_name(s), "abc_Race.xrk");
    s.file_path = std::string("/lib/sessions/ab\xff.xrk");
    EXPECT_EQ(upload_name(s), "upload");
    s.original_filename = "Race 1.xrk";
    EXPECT_EQ(upload_name(s), "Race 1.xrk");
}

// The limit counts bytes, and a text of exactly that length stays as it is. In the third case the
// two-byte character fills bytes 3 and 4, so a cut at 3 would split it and moves back to 2. The
// "..." comes on top of the limit.
TEST_F(SessionUpload, TruncationFallsOnACharacterBoundary) {
    EXPECT_EQ(truncate_message("abc", 3), "abc");
    EXPECT_EQ(truncate_message("abcd", 3), "abc...");
    EXPECT_EQ(truncate_message("ab\xc3\xa9z", 3), "ab...") << "never inside a character";
    EXPECT_EQ(failed_outcome("s", sized(2'001)).error, sized(2'000) + "...");
    EXPECT_EQ(failed_outcome("s", sized(2'000)).error, sized(2'000));
}

// A missing local file is a failure of this session, stored with its path and reason, and not a
// sign of being offline.
TEST_F(SessionUpload, AnUnreadableFileFailsWithoutARequest) {
    const auto got = upload_one(client(), pending("s1", (dir.path() / "gone.xrk").string()), false);
    ASSERT_TRUE(std::holds_alternative<UploadOutcome>(got));
    EXPECT_EQ(std::get<UploadOutcome>(got).state, UploadState::Failed);
    EXPECT_EQ(std::get<UploadOutcome>(got).error,
              "could not read " + (dir.path() / "gone.xrk").string() + ": No such file or directory");
    EXPECT_TRUE(uploads().empty());
}

// Neither result holds an outcome, so there is nothing to write on the session. A cut connection
// counts as no answer even though the 201 had already arrived, because its id could not be read.
TEST_F(SessionUpload, UnauthorizedAndUnansweredStoreNothing) {
    const auto file = add_session("s1", "2024-05-01T10:00:00.000Z", "bytes");
    answer("POST", "/sessions/upload", 401, "{}");
    EXPECT_TRUE(std::holds_alternative<UploadUnauthorized>(upload_one(client(), pending("s1", file.string()), false)));

    // The answer's head arrives, then the connection drops mid-body.
    answer("POST", "/sessions/upload", 201, R"({"session_id":"c1","import_status":"ready"})");
    fake.set_switches(testing::dropping());
    auto dropped = upload_one(client(), pending("s1", file.string()), false);
    ASSERT_TRUE(std::holds_alternative<UploadNoAnswer>(dropped));
    EXPECT_TRUE(std::get<UploadNoAnswer>(dropped).text.starts_with("could not read the response body: "))
        << std::get<UploadNoAnswer>(dropped).text;
    // Back to normal, so that the last case depends only on the closed port.
    fake.set_switches(testing::FakeSwitches{});

    auto refused = sync::cloud_client("http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/api/v1",
                                      session.token, session.user_id, std::chrono::seconds(2), std::chrono::seconds(5));
    EXPECT_TRUE(std::holds_alternative<UploadNoAnswer>(upload_one(refused, pending("s1", file.string()), false)));
}

TEST_F(SessionUpload, AnAnswerPastTheCapIsAFailedUpload) {
    const auto file = add_session("s1", "2024-05-01T10:00:00.000Z", "bytes");
    // The leading spaces are valid JSON whitespace, so only the size stands against this answer.
    // Although the status is 201, the id behind the spaces is not read and the upload counts as
    // failed.
    answer("POST", "/sessions/upload", 201,
           std::string(http::kAnswerCap, ' ') + R"({"session_id":"c0000000-0000-4000-8000-0000000000c1"})");
    const auto got = upload_one(client(), pending("s1", file.string()), false);
    ASSERT_TRUE(std::holds_alternative<UploadOutcome>(got));
    EXPECT_EQ(std::get<UploadOutcome>(got).state, UploadState::Failed);
    EXPECT_EQ(std::get<UploadOutcome>(got).cloud_id, std::nullopt);
    EXPECT_EQ(std::get<UploadOutcome>(got).error, "the cloud's answer is larger than 16.0 MiB, so it was not read");
}

TEST_F(SessionUpload, ATimeOutAfterConnectingIsAFailedUpload) {
    const auto file = add_session("s1", "2024-05-01T10:00:00.000Z", "bytes");
    // The cloud answers after 1.5 s and the client gives up after 0.3 s. Unlike a dropped or
    // refused connection, this is stored as a failure of the session.
    fake.set_switches(testing::delayed(std::chrono::milliseconds(1'500)));
    const auto got = upload_one(client(std::chrono::milliseconds(300)), pending("s1", file.string()), false);
    ASSERT_TRUE(std::holds_alternative<UploadOutcome>(got));
    EXPECT_EQ(std::get<UploadOutcome>(got).state, UploadState::Failed);
    EXPECT_EQ(std::get<UploadOutcome>(got).error, "the request to the cloud timed out");
}

// A peer that takes the connection, reads part of the upload and hangs up without a word.
class HangUpPeer {
public:
    // Port 0 lets the system choose a free one, which getsockname then reads back. The socket
    // listens before the thread starts, so a client can connect as soon as the constructor
    // returns, even if accept has not been called yet.
    HangUpPeer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 4);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] {
            const int c = ::accept(fd_, nullptr, nullptr);
            // Reached when the destructor shuts the listening socket down before a client has
            // come.
            if (c < 0) return;
            char buf[4096];
            (void)::recv(c, buf, sizeof buf, 0);
            ::close(c);
        });
    }
    // On Linux the shutdown wakes an accept that is still waiting, so the join can return even
    // when nobody connected.
    ~HangUpPeer() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        // Needed because destroying a thread that is still joinable ends the program.
        thread_.join();
    }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api/v1"; }

private:
    int fd_ = -1;
    int port_ = 0;
    // Serves a single connection; a second client would wait in the backlog without being
    // accepted.
    std::thread thread_;
};

TEST_F(SessionUpload, AConnectionDroppedMidUploadIsNoAnswer) {
    // 4 << 20 is 4,194,304 bytes. The peer takes at most 4,096 of them before it closes, so the
    // connection ends while the client still has data to send.
    const auto file = add_session("s1", "2024-05-01T10:00:00.000Z", sized(4 << 20));
    HangUpPeer peer;
    const auto c = sync::cloud_client(peer.base_url(), session.token, session.user_id, std::chrono::seconds(2),
                                      std::chrono::seconds(5));
    const auto got = upload_one(c, pending("s1", file.string()), false);
    ASSERT_TRUE(std::holds_alternative<UploadNoAnswer>(got));
}

}  // namespace
}  // namespace velmora::sync
