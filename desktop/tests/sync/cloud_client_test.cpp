/*
 * Runs the cloud client's two request paths, sync_tracks::get and sync_journal::send, against a
 * local fake cloud and checks how each outcome is reported. client_of and get_call build the
 * client and the call, so a test states only what it varies. The two paths sort failures
 * differently: an answer past the overall time-out is timed_out for get but failed for send.
 * Delays and limits are paired so that just one limit can explain how a request ended. The tests
 * of the error sentences, the two-minute limit and the report's JSON send nothing.
 */
#include "sync/cloud_client.hpp"

#include <gtest/gtest.h>

#include "support/fake_cloud.hpp"
#include "sync/sync_report.hpp"

namespace velmora::sync {
namespace {

using namespace std::chrono_literals;
using velmora::testing::FakeAnswer;
using velmora::testing::FakeCloud;
using velmora::testing::FakeSwitches;
using Kind = sync_tracks::GetError::Kind;

// The 2 s is the connect limit and total bounds the whole request. Stall limit and floor stay at
// cloud_client's defaults, so tests about those call cloud_client themselves.
PassClient client_of(const std::string& base, std::chrono::milliseconds total = 5s) {
    return cloud_client(base, "tok", std::string("user-1"), 2s, total);
}

// The method is left at CloudCall's default, which the GET routes here rely on; a test that pushes
// must set method and body itself.
cloud::CloudCall get_call(std::string path) {
    cloud::CloudCall call;
    call.path = std::move(path);
    call.gated = false;  // no server check runs in these tests
    return call;
}

TEST(PassClient, EveryTrailingSlashGoesBeforeARouteIsAppended) {
    FakeCloud fake;
    fake.route("GET", "/tracks/mine", [](const auto&) { return FakeAnswer::json(200, nlohmann::json::array()); });
    // Three slashes are added so that removing just one would show: the route would then be
    // appended after the other two and not match.
    const auto client = client_of(fake.base_url() + "///");
    EXPECT_EQ(client.base_url, fake.base_url());
    ASSERT_TRUE(sync_tracks::get(client, get_call("/tracks/mine")).has_value());
    const auto seen = fake.requests_to("/tracks/mine");
    // Stops the test here if the count is off, because the lines below index into the list.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header("authorization"), "Bearer tok");
    EXPECT_EQ(seen[0].header("x-velmora-app-version"), "2.18.0");
}

// The long sentence may quote the cloud's body or the transport's text; the short one replaces or
// drops it, so "status 500: boom" becomes "status 500". The 401 and 404 come from the kind alone,
// as the status member is 0 in those rows.
TEST(GetError, SentencesAndShortSentences) {
    struct Case {
        sync_tracks::GetError error;
        std::string sentence;
        std::string short_sentence;
    };
    const Case cases[] = {
        {{Kind::unauthorized, 0, {}}, "the cloud answered with status 401", "the cloud answered with status 401"},
        {{Kind::not_found, 0, {}}, "the cloud answered with status 404", "the cloud answered with status 404"},
        {{Kind::status, 500, "boom"}, "the cloud answered with status 500: boom", "the cloud answered with status 500"},
        {{Kind::no_answer, 0, "refused"}, "refused", "the cloud gave no answer"},
        {{Kind::timed_out, 0, {}}, "the cloud did not answer in time", "the cloud did not answer in time"},
        {{Kind::other, 0, "odd"}, "odd", "the cloud's answer could not be read"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.sentence(), c.sentence);
        EXPECT_EQ(c.error.short_sentence(), c.short_sentence);
    }
}

TEST(ReferenceGet, StatusesBecomeTheirKinds) {
    FakeCloud fake;
    // One pattern serves all the cases and the concrete path picks the answer. A path not listed,
    // such as /tracks/ok/corners, falls through to the good answer.
    fake.route("GET", "/tracks/:id/corners", [](const auto& request) {
        if (request.path == "/tracks/gone/corners") return FakeAnswer{404, "not here", "text/plain", {}};
        if (request.path == "/tracks/boom/corners") return FakeAnswer{500, "boom", "text/plain", {}};
        if (request.path == "/tracks/html/corners") return FakeAnswer{200, "<html></html>", "text/html", {}};
        if (request.path == "/tracks/auth/corners") return FakeAnswer{401, "", "text/plain", {}};
        return FakeAnswer::json(200, {{"corners", nlohmann::json::array()}});
    });
    const auto client = client_of(fake.base_url());

    auto gone = sync_tracks::get(client, get_call("/tracks/gone/corners"));
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().kind, Kind::not_found);
    EXPECT_EQ(gone.error().sentence(), "the cloud answered with status 404");

    auto boom = sync_tracks::get(client, get_call("/tracks/boom/corners"));
    ASSERT_FALSE(boom);
    EXPECT_EQ(boom.error().sentence(), "the cloud answered with status 500: boom");

    auto html = sync_tracks::get(client, get_call("/tracks/html/corners"));
    ASSERT_FALSE(html);
    // A 200 does not make the answer good: a body that is not JSON ends as other, apart from the
    // kinds for statuses.
    EXPECT_EQ(html.error().kind, Kind::other);
    // Only the start is fixed; what follows the colon is detail about the failed read.
    EXPECT_TRUE(html.error().sentence().starts_with("the cloud's response was not understood: "));

    EXPECT_EQ(sync_tracks::get(client, get_call("/tracks/auth/corners")).error().kind, Kind::unauthorized);
    EXPECT_EQ(sync_tracks::get(client, get_call("/tracks/ok/corners")).value()["corners"], nlohmann::json::array());
}

TEST(ReferenceGet, RefusedConnectionIsNoAnswerAndSlowAnswerTimesOut) {
    // Relies on nothing listening on port 1 of this machine, so that the connection is refused at
    // once.
    const auto refused = sync_tracks::get(client_of("http://127.0.0.1:1/api/v1"), get_call("/tracks/mine"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, Kind::no_answer);

    FakeCloud fake;
    FakeSwitches slow;
    // The 2 s delay is well past the 300 ms total given below and within the connect limit's size,
    // so the overall time-out is what ends the request.
    slow.delay = 2s;
    fake.set_switches(slow);
    const auto late = sync_tracks::get(client_of(fake.base_url(), 300ms), get_call("/health"));
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().kind, Kind::timed_out);
    EXPECT_EQ(late.error().sentence(), "the cloud did not answer in time");
}

// A 413 comes back as an answer with its status and body, for the caller to judge, whereas get
// turns a 404 or 500 into an error. A 401 is a failure on both paths.
TEST(JournalSend, AnswersFailuresAndTheHeaderSet) {
    FakeCloud fake;
    fake.route("POST", "/sync/push", [](const auto&) { return FakeAnswer{413, "too big", "text/plain", {}}; });
    fake.route("GET", "/sync/changes", [](const auto&) { return FakeAnswer{401, "", "text/plain", {}}; });
    const auto client = client_of(fake.base_url());

    auto call = get_call("/sync/push");
    call.method = "POST";
    call.json_body = "{}";
    call.version_header = false;  // the journal routes always carry it
    const auto pushed = sync_journal::send(call, client);
    ASSERT_TRUE(std::holds_alternative<sync_journal::JournalAnswer>(pushed));
    EXPECT_EQ(std::get<sync_journal::JournalAnswer>(pushed).status, 413);
    EXPECT_EQ(std::get<sync_journal::JournalAnswer>(pushed).body, "too big");
    EXPECT_EQ(fake.requests_to("/sync/push").at(0).header("x-velmora-app-version"), "2.18.0");

    const auto refused = sync_journal::send(get_call("/sync/changes"), client);
    ASSERT_TRUE(std::holds_alternative<sync_journal::SendFailure>(refused));
    EXPECT_EQ(std::get<sync_journal::SendFailure>(refused).kind, sync_journal::SendFailure::Kind::unauthorized);

    const auto nobody = sync_journal::send(get_call("/sync/changes"), client_of("http://127.0.0.1:1/api/v1"));
    EXPECT_EQ(std::get<sync_journal::SendFailure>(nobody).kind, sync_journal::SendFailure::Kind::no_answer);

    FakeSwitches slow;
    slow.delay = 2s;
    fake.set_switches(slow);
    // Built with a total of 300 ms against the 2 s delay.
    const auto late = sync_journal::send(get_call("/sync/push"), client_of(fake.base_url(), 300ms));
    const auto& failure = std::get<sync_journal::SendFailure>(late);
    // An overall time-out is failed here, while a refused connection, like a stall, is no_answer.
    // Callers that tell the two apart depend on this split.
    EXPECT_EQ(failure.kind, sync_journal::SendFailure::Kind::failed);
    EXPECT_EQ(failure.text, "the request to the cloud timed out");
}

// An answer past the cap is refused with a sentence before it is held whole, whether its
// length is announced or it comes in chunks; the caller stores nothing of it.
TEST(AnswerCap, ALargerAnswerIsRefusedWithASentence) {
    FakeCloud fake;
    fake.route("GET", "/tracks/mine", [](const auto&) { return FakeAnswer::json(200, nlohmann::json::array()); });
    fake.route("GET", "/sync/changes", [](const auto&) {
        return FakeAnswer::json(200, {{"records", nlohmann::json::array()}, {"horizon", "h"}, {"complete", true}});
    });
    // Blanks in chunks, with no length announced, until the client hangs up.
    fake.route("GET", "/tracks/chunked", [](const auto&) {
        using Step = velmora::testing::FakeStream::Step;
        FakeAnswer a;
        a.stream = velmora::testing::FakeStream{std::nullopt, [](std::uint64_t offset, const auto& write) {
            // Pieces of 1 MiB, so a cap of 16 MiB is passed with the 17th piece, long before the
            // stream would end by itself.
            const std::string piece(1 << 20, ' ');
            // A failed write means that the client has hung up, which is the outcome wanted here.
            if (!write(piece.data(), piece.size())) return Step::Cut;
            // Ends the stream once the offset is past 40 MiB, so a client that never hangs up
            // fails the test instead of running forever.
            return offset > (std::uint64_t{40} << 20) ? Step::Done : Step::More;
        }};
        return a;
    });
    const auto client = client_of(fake.base_url());
    const std::string sentence = "the cloud's answer is larger than 16.0 MiB, so it was not read";

    EXPECT_EQ(sync_tracks::get(client, get_call("/tracks/chunked")).error().sentence(), sentence);
    FakeSwitches large;
    // One byte over is the smallest size refused; the same switch set to exactly the cap further
    // down is read, so the limit is inclusive.
    large.oversize = http::kAnswerCap + 1;
    fake.set_switches(large);
    const auto read = sync_tracks::get(client, get_call("/tracks/mine"));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, Kind::other);
    EXPECT_EQ(read.error().sentence(), sentence);
    const auto page = sync_journal::send(get_call("/sync/changes"), client);
    ASSERT_TRUE(std::holds_alternative<sync_journal::SendFailure>(page));
    // The same refusal is other for get and failed for send, with one shared sentence. It is not
    // no_answer, since the cloud did reply.
    EXPECT_EQ(std::get<sync_journal::SendFailure>(page).kind, sync_journal::SendFailure::Kind::failed);
    EXPECT_EQ(std::get<sync_journal::SendFailure>(page).text, sentence);

    // At the cap it is read: the blanks are only JSON's own white space.
    large.oversize = http::kAnswerCap;
    fake.set_switches(large);
    EXPECT_TRUE(sync_tracks::get(client, get_call("/tracks/mine")).has_value());
}

// A request that gets no byte for the stall limit ends then, long before its overall
// time-out, with its own sentence; it counts as no answer, and the client remembers it.
TEST(StallLimit, AStalledAnswerEndsTheRequest) {
    FakeCloud fake;
    fake.route("GET", "/sync/changes", [](const auto&) {
        return FakeAnswer::json(200, {{"records", nlohmann::json::array()}, {"horizon", "h"}, {"complete", true}});
    });
    FakeSwitches stall;
    // Just one answer is held back, so the request at the end of the test is served normally.
    stall.stall_answers = 1;
    fake.set_switches(stall);
    // A 1 s stall limit against a 600 s total: an end within the 60 s checked below can only come
    // from the stall limit.
    const auto client = cloud_client(fake.base_url(), "tok", std::string("user-1"), 2s, 600s, 1s);
    const auto started = std::chrono::steady_clock::now();
    const auto stalled = sync_journal::send(get_call("/sync/changes"), client);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 60s) << "ended by the stall limit, not the overall time-out";
    ASSERT_TRUE(std::holds_alternative<sync_journal::SendFailure>(stalled));
    EXPECT_EQ(std::get<sync_journal::SendFailure>(stalled).kind, sync_journal::SendFailure::Kind::no_answer);
    EXPECT_EQ(std::get<sync_journal::SendFailure>(stalled).text,
              "the cloud sent nothing for 1 second, so the request was ended");
    // The flag is reached through a pointer, so send can set it although the client is const.
    EXPECT_TRUE(client.stalled->load());

    const auto whole = sync_journal::send(get_call("/sync/changes"), client_of(fake.base_url()));
    EXPECT_TRUE(std::holds_alternative<sync_journal::JournalAnswer>(whole)) << "the cloud answers again";
}

// A push whose answer drips a few bytes a second ends at the floor as a stalled request does: the
// pass counts it as no answer and tells why, and the next request is not held behind it.
TEST(StallLimit, APushAnsweredAFewBytesASecondEndsAtTheFloor) {
    FakeCloud fake;
    fake.route("POST", "/sync/push", [](const auto&) { return FakeAnswer::json(200, {{"results", nlohmann::json::array()}}); });
    FakeSwitches drip;
    drip.drip_answers = 1;
    fake.set_switches(drip);
    // The drip keeps sending bytes, so a limit on silence alone would not end it. The floor passed
    // last makes too low a rate over the 2 s window count as a stall, well before the 60 s total.
    const auto client = cloud_client(fake.base_url(), "tok", std::string("user-1"), 2s, 60s, 2s, http::kStallFloor);
    auto call = get_call("/sync/push");
    call.method = "POST";
    call.json_body = R"({"edits":[]})";
    const auto started = std::chrono::steady_clock::now();
    const auto dripped = sync_journal::send(call, client);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    ASSERT_TRUE(std::holds_alternative<sync_journal::SendFailure>(dripped));
    // Being too slow is reported as a stall is, down to the text that says nothing was sent,
    // although a few bytes did arrive.
    EXPECT_EQ(std::get<sync_journal::SendFailure>(dripped).kind, sync_journal::SendFailure::Kind::no_answer);
    EXPECT_EQ(std::get<sync_journal::SendFailure>(dripped).text,
              "the cloud sent nothing for 2 seconds, so the request was ended");
    EXPECT_TRUE(client.stalled->load());
    // The same client, its stalled flag already set, sends again and gets an answer: the flag
    // records the stall and does not block later requests.
    EXPECT_TRUE(std::holds_alternative<sync_journal::JournalAnswer>(sync_journal::send(call, client)));
}

// A JSON request without a limit of its own is over after two minutes, though the pass's client
// allows its file uploads ten; never more than its client's, and its own limit wins. (Waiting
// out the two minutes against a silent cloud would hold the suite as long: the limit the
// request goes out with is checked instead, as the figures the passes are built with.)
TEST(StallLimit, AJsonRequestOfAPassIsOverAfterTwoMinutes) {
    const auto call = get_call("/sync/push");
    const auto pass = cloud_client("http://127.0.0.1:1", "tok", std::string("user-1"), kPassConnect, kPassTotal);
    EXPECT_EQ(pass.http.options().total_timeout, 10min);
    // The smaller of two minutes and the client's total applies: 10 min gives 2 min, and the 5 s
    // client below keeps its 5 s.
    EXPECT_EQ(json_total(pass, call), 2min);
    EXPECT_EQ(json_total(client_of("http://127.0.0.1:1", 5s), call), 5s);
    auto own = call;
    // A limit set on the call itself replaces the two-minute default, here with 700 ms.
    own.total_timeout = 700ms;
    EXPECT_EQ(json_total(pass, own), 700ms);
}

TEST(SyncReport, MembersKeepTheirDeclaredOrder) {
    SyncReport report;
    report.results.push_back({"s1", "uploaded", "c1", std::nullopt});
    report.offline = true;
    // Compared as text because comparing parsed objects could hide a changed order. Empty
    // optionals are written as null and not left out, so a member added to the report must be
    // added here at its place too.
    EXPECT_EQ(to_json(report).dump(),
              R"({"results":[{"session_id":"s1","result":"uploaded","cloud_id":"c1","error":null}],"class_sent":0,)"
              R"("class_failed":0,"edits_sent":0,"edits_applied":0,"edits_lost":0,"edits_refused":0,)"
              R"("edits_waiting":0,"conflicts":0,"pulled":0,"purged":0,"weather_pulled":0,"proposal_sent":0,)"
              R"("proposal_held":0,"proposal_failed":0,"unauthorized":false,"stopped":false,"offline":true,)"
              R"("stalled":false,"push_refused":false,"pull_refused":false,"over_time":false,"pass_running_since":null})");
}

}  // namespace
}  // namespace velmora::sync
