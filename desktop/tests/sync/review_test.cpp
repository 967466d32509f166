/*
 * Checks how a session the cloud took for a possible duplicate is listed, shown beside the cloud's
 * own record and settled. Tests seed a row in state needs_review with its stored payload, call the
 * _impl functions directly, then look at the answer, the columns, the log and the requests the
 * fake cloud received. The reading of the cloud's record is tested apart, with a table of bodies
 * and no library. The last group goes through the dispatcher for argument decoding. Calls within a
 * test build on each other: after a 401, the next call finds the sign-in expired.
 */
#include <gtest/gtest.h>

#include "app/dispatcher.hpp"
#include "commands/sync/cloud_session_detail.hpp"
#include "commands/sync/review.hpp"
#include "support/case_names.hpp"
#include "support/program_fixture.hpp"
#include "sync/upload_fixture.hpp"

namespace velmora::commands::sync {
namespace {

using testing::FakeAnswer;
using testing::RecordedRequest;

// The same id is written out inside kPayload and in the expected list below, so a change here has
// to be made in those strings too.
const std::string kCloudId = "0a1b2c3d-0000-4000-8000-00000000abcd";
const std::string kPayload =
    R"({"match_type":"semantic","existing_session_id":"0a1b2c3d-0000-4000-8000-00000000abcd",)"
    R"("existing_session_name":"Heat 2","existing_session_date":"2024-05-01","existing_track_name":"Lonato",)"
    R"("existing_summary":{"device_id":"MyChron","device_filename":"a.xrk","lap_count":12},)"
    R"("new_summary":{"lap_count":11.5},"confidence":0.93})";

class Review : public testing::UploadFixture {
protected:
    // A session the cloud took for a possible duplicate, with the payload it stored.
    void needs_review(const std::string& id, const std::string& created, test_support::SqlValue payload,
                      test_support::Columns more = {}) {
        // Added after the caller's columns, so `more` must not name sync_state or sync_payload
        // itself.
        more.emplace_back("sync_state", "needs_review");
        more.emplace_back("sync_payload", std::move(payload));
        add_session(id, created, "file of " + id, std::move(more));
    }
    // Goes through text to get a plain object whose members can be indexed. The key order is lost
    // on the way, so tests that check the order compare dump() of the original result instead. An
    // error passes through unchanged.
    std::expected<nlohmann::json, std::string> as_json(std::expected<nlohmann::ordered_json, std::string> r) {
        if (!r) return std::unexpected(r.error());
        return nlohmann::json::parse(r->dump());
    }
    // The pattern matches whatever id is asked for, and a later call replaces the earlier answer,
    // which lets one test walk through several statuses.
    void card_answer(int status, std::string body) { answer("GET", "/sessions/:id", status, std::move(body)); }
};

TEST_F(Review, CandidatesListWhatTheCloudSaidWithTheLocalColumns) {
    EXPECT_EQ(review_candidates_impl(*lib)->dump(), "[]");
    // The clock time in the metadata is joined to the session date: "9:05:07 AM" on 2024-05-01
    // comes out as device_start 2024-05-01T09:05:07, padded and in 24-hour form.
    needs_review("s1", "2024-05-01T10:00:00.000Z", kPayload,
                 {{"original_filename", "Race 1.xrk"}, {"pilot", "Ana"}, {"device_id", "dev"},
                  {"metadata", R"({"time":"9:05:07 AM","duration":1800.5})"}});
    with_conn([](auto& conn) {
        // Lap 1 is both the flagged lap and the faster one, so best_lap_ms is 61000;
        // local_lap_count is 2 because two lap rows exist, whatever counts the payload holds.
        test_support::insert_lap(conn, "l1", "s1", 1, 61'000, {{"is_best_lap", std::int64_t{1}}});
        test_support::insert_lap(conn, "l2", "s1", 2, 62'000);
        return 0;
    });
    const auto list = review_candidates_impl(*lib);
    ASSERT_TRUE(list) << list.error();
    // Compared as text because the order of the keys is part of the answer. The existing_ values
    // come from the payload, the device_id "dev" from the local row.
    EXPECT_EQ(list->dump(),
              R"([{"session_id":"s1","name":"Session s1","track_name":"Lonato","track_short_name":null,)"
              R"("session_date":"2024-05-01","existing_session_id":"0a1b2c3d-0000-4000-8000-00000000abcd",)"
              R"("existing_session_name":"Heat 2","existing_session_date":"2024-05-01","existing_track_name":"Lonato",)"
              R"("existing_device_id":"MyChron","existing_device_filename":"a.xrk","confidence":0.93,)"
              R"("lap_count":null,"existing_lap_count":12,"original_filename":"Race 1.xrk","pilot":"Ana",)"
              R"("device_id":"dev","device_start":"2024-05-01T09:05:07","duration_secs":1800.5,)"
              R"("local_lap_count":2,"best_lap_ms":61000}])");
}

// An unreadable payload costs a row only its cloud fields, which turn null, while a row whose own
// columns cannot be read is left out. In neither case does the list as a whole fail.
TEST_F(Review, ABadPayloadOrRowNeverFailsTheList) {
    needs_review("s1", "2024-05-01T10:00:00.000Z", "not json");
    needs_review("s2", "2024-05-01T11:00:00.000Z", nullptr);
    needs_review("s3", "2024-05-01T12:00:00.000Z", kPayload.substr(0, 60) + "...");
    needs_review("s4", "2024-05-01T13:00:00.000Z", kPayload);
    with_conn([](auto& conn) {
        // A blob where text is expected makes the row itself unreadable. The payload of s4 is
        // whole, so the name alone is what drops it and leaves three rows of four.
        test_support::run(conn, "UPDATE sessions SET name = x'07' WHERE id = 's4'");
        return 0;
    });
    const auto list = as_json(review_candidates_impl(*lib));
    ASSERT_TRUE(list) << list.error();
    ASSERT_EQ(list->size(), 3u);
    for (const auto& c : *list) {
        EXPECT_TRUE(c["existing_session_id"].is_null());
        EXPECT_TRUE(c["confidence"].is_null());
        EXPECT_EQ(c["local_lap_count"], 0);
    }
    // s2 was created between the other two, so it sits in the middle whether the list runs from
    // the oldest or from the newest.
    EXPECT_EQ((*list)[1]["session_id"], "s2");
}

// Reading never reports an error: a text that is empty or not an object gives a default payload,
// and a member of the wrong type is left unset without touching the others.
TEST_F(Review, PayloadReadingRules) {
    EXPECT_EQ(parse_review_payload(""), ReviewPayload{});
    EXPECT_EQ(parse_review_payload("[1]"), ReviewPayload{});
    // 9223372036854775808 is 2^63, one more than a signed 64-bit integer can hold, so it is left
    // unset rather than wrapped. No range is applied to what does fit: -3 laps and a confidence of
    // 2 are kept, the latter as 2.0.
    const auto p = parse_review_payload(
        R"({"existing_session_id":5,"existing_summary":{"lap_count":9223372036854775808},)"
        R"("new_summary":{"lap_count":-3},"confidence":2})");
    EXPECT_EQ(p.existing_session_id, std::nullopt);
    EXPECT_EQ(p.existing_lap_count, std::nullopt) << "does not fit 64 bits";
    EXPECT_EQ(p.new_lap_count, -3);
    EXPECT_EQ(p.confidence, 2.0);
}

// ---- the cloud session's record

struct DetailCase {
    // May hold spaces, which googletest does not accept in a test name, so the suite is named
    // through NameOfCase.
    std::string name;
    std::string body;
    std::string outcome;  // the card's JSON, or "error: " and the start of the reading error
};

// In the first row driver_name wins over racer, best_lap_id "b" picks 60500 from the laps, the
// date and time are joined, and the unknown "class" is ignored. An absent import_status reads as
// "ready", but an explicit null is an error. The array form gives the nine fields by position,
// with each lap as id and then time. A best lap id that matches no lap gives null, not the fastest
// lap.
const DetailCase kDetails[] = {
    {"full", R"({"original_filename":"a.xrk","driver_name":"Ana","racer":"Bo","session_date":"2024-05-01",)"
             R"("session_time":"14:03:09","duration_secs":1800,"import_status":"failed","best_lap_id":"b",)"
             R"("laps":[{"id":"a","lap_time_ms":61000},{"id":"b","lap_time_ms":60500}],"class":"x"})",
     R"({"original_filename":"a.xrk","driver":"Ana","device_start":"2024-05-01T14:03:09","duration_secs":1800.0,)"
     R"("lap_count":2,"best_lap_ms":60500,"import_status":"failed"})"},
    {"racer when no driver name", R"({"racer":"Bo","laps":[]})",
     R"({"original_filename":null,"driver":"Bo","device_start":null,"duration_secs":null,"lap_count":0,)"
     R"("best_lap_ms":null,"import_status":"ready"})"},
    {"best lap names no lap", R"({"best_lap_id":"z","laps":[{"lap_time_ms":61000}],"driver_name":null})",
     R"({"original_filename":null,"driver":null,"device_start":null,"duration_secs":null,"lap_count":1,)"
     R"("best_lap_ms":null,"import_status":"ready"})"},
    {"array form", R"([null,null,null,null,null,null,"ready",null,[[null,5]]])",
     R"({"original_filename":null,"driver":null,"device_start":null,"duration_secs":null,"lap_count":1,)"
     R"("best_lap_ms":null,"import_status":"ready"})"},
    {"no laps", R"({"racer":"Bo"})", "error: missing field `laps`"},
    {"lap without time", R"({"laps":[{"id":"a"}]})", "error: missing field `lap_time_ms`"},
    {"fractional lap time", R"({"laps":[{"lap_time_ms":61234.0}]})",
     "error: invalid type: floating point `61234.0`, expected i64"},
    {"null import status", R"({"import_status":null,"laps":[]})", "error: invalid type: null, expected a string"},
    {"key given twice", R"({"laps":[],"laps":[]})", "error: duplicate field `laps`"},
    {"wrong record type", R"("text")", "error: invalid type: string \"text\", expected struct CloudSessionDetail"},
    {"short array", R"([null])", "error: invalid length 1, expected struct CloudSessionDetail with 9 elements"},
};

// Needs neither a library nor a cloud, so it stands apart from the Review fixture.
class DetailRecords : public ::testing::TestWithParam<DetailCase> {};

TEST_P(DetailRecords, ReadIntoTheCard) {
    const auto& c = GetParam();
    const auto detail = read_cloud_session_detail(c.body);
    // The prefix only marks the kind of outcome; its seven characters are cut off before
    // comparing. The error is matched by its start, so the reader may add more text after it.
    if (c.outcome.starts_with("error: ")) {
        ASSERT_FALSE(detail);
        EXPECT_TRUE(detail.error().text().starts_with(c.outcome.substr(7))) << detail.error().text();
    } else {
        ASSERT_TRUE(detail) << detail.error().text();
        EXPECT_EQ(review_card(*detail).dump(), c.outcome);
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, DetailRecords, ::testing::ValuesIn(kDetails), test_support::NameOfCase{});

// ---- review_cloud_session

TEST_F(Review, TheCardComesFromTheCloudSessionRead) {
    card_answer(200, R"({"driver_name":"Ana","laps":[{"id":"a","lap_time_ms":61000}],"best_lap_id":"a"})");
    std::string upper = kCloudId;
    // The cast to unsigned char is needed because std::toupper is undefined for negative values
    // other than EOF.
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const auto card = review_cloud_session_impl(*lib, cloud, upper);
    ASSERT_TRUE(card) << card.error();
    EXPECT_EQ((*card)["best_lap_ms"], 61000);
    // The route is looked up with the upper-case id: the check accepts that form, and no step
    // rewrites it to lower case on the way to the cloud.
    const auto reads = fake.requests_to("/sessions/" + upper);
    ASSERT_EQ(reads.size(), 1u) << "the id goes into the route as given";
    EXPECT_EQ(reads[0].header("authorization"), "Bearer " + session.token);
    EXPECT_EQ(reads[0].header("x-velmora-app-version"), "");
}

// Each failure comes back as a sentence for the user, while the log keeps what happened. The order
// matters: the 401 ends the sign-in, so the statuses that need one are tried before it.
TEST_F(Review, CardFailuresAreSentences) {
    // Only the bare hyphenated form passes here. Braces and the urn:uuid: prefix are refused
    // although they wrap a valid id, and the check comes before any request, as the empty request
    // list shows.
    EXPECT_EQ(review_cloud_session_impl(*lib, cloud, "not-an-id").error(), "The cloud session id is not valid.");
    EXPECT_EQ(review_cloud_session_impl(*lib, cloud, "{" + kCloudId + "}").error(), "The cloud session id is not valid.");
    EXPECT_EQ(review_cloud_session_impl(*lib, cloud, "urn:uuid:" + kCloudId).error(),
              "The cloud session id is not valid.");
    EXPECT_TRUE(fake.requests().empty());

    // A 200 whose body lacks `laps` cannot be read into a card, so the user gets the same sentence
    // as for a 500.
    card_answer(200, R"({"racer":"Bo"})");
    EXPECT_EQ(review_cloud_session_impl(*lib, cloud, kCloudId).error(), "The cloud answered with an error. Try again later.");
    EXPECT_TRUE(logs.has("the cloud answered the read for the review card with an error"));
    card_answer(500, "boom");
    EXPECT_EQ(review_cloud_session_impl(*lib, cloud, kCloudId).error(), "The cloud answered with an error. Try again later.");
    card_answer(404, "{}");
    EXPECT_EQ(review_cloud_session_impl(*lib, cloud, kCloudId).error(), "The cloud no longer holds that session.");
    card_answer(401, "{}");
    EXPECT_EQ(review_cloud_session_impl(*lib, cloud, kCloudId).error(), "Your sign-in expired. Sign in again.");
    EXPECT_EQ(cloud.snapshot().first, auth::AuthState::expired);
    // The 401 before it has already expired the session, so this call is refused for want of a
    // sign-in and gets a different sentence.
    EXPECT_EQ(review_cloud_session_impl(*lib, cloud, kCloudId).error(), "Sign in to the cloud first.");

    // A copy with a port nobody listens on. Signing in again with it is required, because the 401
    // above left no usable session and the call would stop before trying to connect.
    auto away = session;
    away.base_url = "http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/api/v1";
    cloud.set_signed_in_with(away, false);
    EXPECT_EQ(review_cloud_session_impl(*lib, cloud, kCloudId).error(), "This computer cannot reach the cloud.");
    EXPECT_TRUE(logs.has("the cloud gave no answer to the read for the review card"));
}

// ---- resolve_review

TEST_F(Review, TheDecisionMustBeExact) {
    needs_review("s1", "2024-05-01T10:00:00.000Z", kPayload);
    // The match is exact in case and punctuation, and a wrong decision leaves the row as it was.
    for (const char* bad : {"Keep_both", "keep both", "SAME_SESSION", ""})
        EXPECT_EQ(resolve_review_impl(*lib, cloud, "s1", bad).error(), "The decision must be keep_both or same_session.")
            << bad;
    EXPECT_EQ(state_of("s1"), "needs_review");
}

// Linking needs only the id already in the stored payload, so it works while signed out. It also
// clears the payload and the old error, leaving nothing of the earlier state behind.
TEST_F(Review, SameSessionLinksWithoutAnyRequest) {
    needs_review("s1", "2024-05-01T10:00:00.000Z", kPayload, {{"sync_error", "old"}});
    cloud.sign_out();
    const auto result = resolve_review_impl(*lib, cloud, "s1", "same_session");
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->dump(), R"({"session_id":"s1","result":"duplicate","cloud_id":")" + kCloudId + R"(","error":null})");
    EXPECT_EQ(state_of("s1"), "duplicate");
    EXPECT_EQ(column("s1", "cloud_id"), kCloudId);
    EXPECT_EQ(column("s1", "sync_payload"), "NULL");
    EXPECT_EQ(column("s1", "sync_error"), "NULL");
    EXPECT_TRUE(fake.requests().empty());
    // The first call moved the row to "duplicate", so it cannot be settled twice. An unknown
    // session gets the same sentence. Since the cloud is signed out here, the keep_both call also
    // shows that the row is checked before the sign-in.
    EXPECT_EQ(resolve_review_impl(*lib, cloud, "s1", "same_session").error(), "This session does not need a review.");
    EXPECT_EQ(resolve_review_impl(*lib, cloud, "gone", "keep_both").error(), "This session does not need a review.");
}

// The cut payload keeps 32 of the id's 36 characters. Such a fragment must never be stored as a
// cloud id, so the decision is refused and the row keeps waiting.
TEST_F(Review, SameSessionNeedsTheMatchingId) {
    needs_review("cut", "2024-05-01T10:00:00.000Z", kPayload.substr(0, 80) + "...");
    needs_review("absent", "2024-05-01T11:00:00.000Z", nullptr);
    for (const char* id : {"cut", "absent"}) {
        EXPECT_EQ(resolve_review_impl(*lib, cloud, id, "same_session").error(), "The cloud did not name the matching session.");
        EXPECT_EQ(state_of(id), "needs_review");
    }
}

// The new cloud id comes from the answer to the upload, not from the matching session in the
// payload. The confirm_unique part is what sets this upload apart from one of the ordinary pass.
TEST_F(Review, KeepBothUploadsAgainAsASessionOfItsOwn) {
    needs_review("s1", "2024-05-01T10:00:00.000Z", kPayload);
    const auto result = as_json(resolve_review_impl(*lib, cloud, "s1", "keep_both"));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ((*result)["result"], "uploaded");
    EXPECT_EQ((*result)["cloud_id"], "c0000000-0000-4000-8000-000000000001");
    EXPECT_EQ(column("s1", "cloud_id"), "c0000000-0000-4000-8000-000000000001");
    ASSERT_EQ(uploads().size(), 1u);
    ASSERT_NE(uploads()[0].part("confirm_unique"), nullptr);
    EXPECT_EQ(uploads()[0].part("confirm_unique")->content, "true");
}

// Every failure leaves the row in needs_review, so the user can decide again; each step here
// relies on that to start from the same row.
TEST_F(Review, KeepBothFailures) {
    needs_review("s1", "2024-05-01T10:00:00.000Z", kPayload);
    answer("POST", "/sessions/upload", 409, R"({"match_type":"semantic","note":"again"})");
    const auto again = as_json(resolve_review_impl(*lib, cloud, "s1", "keep_both"));
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ((*again)["result"], "needs_review");
    // A second semantic match replaces the stored payload, so the list shows the latest answer and
    // not the first one.
    EXPECT_EQ(column("s1", "sync_payload"), R"({"match_type":"semantic","note":"again"})");

    answer("POST", "/sessions/upload", 401, "{}");
    EXPECT_EQ(resolve_review_impl(*lib, cloud, "s1", "keep_both").error(), "Your sign-in expired. Sign in again.");
    EXPECT_EQ(state_of("s1"), "needs_review");
    EXPECT_EQ(resolve_review_impl(*lib, cloud, "s1", "keep_both").error(), "Sign in to the cloud first.");

    auto away = session;
    away.base_url = "http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/api/v1";
    cloud.set_signed_in_with(away, false);
    EXPECT_EQ(resolve_review_impl(*lib, cloud, "s1", "keep_both").error(),
              "This computer cannot reach the cloud. Try again when it is online.");
    EXPECT_EQ(state_of("s1"), "needs_review");
}

// ---- the commands as the page calls them

class ReviewCommands : public testing::ProgramFixture {
protected:
    ReviewCommands() {
        // Comes before the commands are added, because the next line dereferences the dispatcher.
        start();
        add_review_commands(*dispatcher);
    }
};

// Arguments are decoded in order and under their camelCase names, and a decoding error names both
// the argument and the command.
TEST_F(ReviewCommands, DecodeTheirArguments) {
    EXPECT_EQ(call("review_candidates")->dump(), "[]");
    EXPECT_EQ(call("resolve_review", {{"decision", "keep_both"}}).error(),
              "invalid args `sessionId` for command `resolve_review`: command resolve_review missing required key "
              "sessionId");
    EXPECT_EQ(call("resolve_review", {{"sessionId", "s"}, {"decision", 3}}).error(),
              "invalid args `decision` for command `resolve_review`: invalid type: integer `3`, expected a string");
    // Session "s" does not exist, yet the answer is about the decision: that value is checked
    // before the row is looked up.
    EXPECT_EQ(call("resolve_review", {{"sessionId", "s"}, {"decision", "maybe"}}).error(),
              "The decision must be keep_both or same_session.");
    EXPECT_EQ(call("review_cloud_session", {{"existingSessionId", "x"}}).error(), "The cloud session id is not valid.");
}

}  // namespace
}  // namespace velmora::commands::sync
