/*
 * Drives the HTTP client against a fake cloud that runs in the test, and checks which side of a
 * two-way result comes back: an answer with status, headers and body, or a failure with its kind.
 * A test that needs a server builds its own fake, sets its switches or routes before the request,
 * and may read the recorded requests afterwards. Clients come from one helper that takes a connect
 * limit and a total limit. The URL rule and the status line table are checked without a server.
 */
#include "cloud/http_client.hpp"

#include <gtest/gtest.h>

#include "support/case_names.hpp"
#include "support/fake_cloud.hpp"

namespace velmora::cloud {
namespace {

using velmora::testing::FakeCloud;
using velmora::testing::FakeSwitches;

// Builds a new client on each call. value() throws when make gives no client, so a failed set-up
// shows here and not as an odd result of perform.
HttpClient client(std::chrono::milliseconds connect = std::chrono::seconds(2),
                  std::chrono::milliseconds total = std::chrono::seconds(5)) {
    return HttpClient::make({connect, total}).value();
}

struct UrlCase {
    std::string name;
    std::string url;
    bool allowed;
};
class AllowedUrls : public ::testing::TestWithParam<UrlCase> {};

TEST_P(AllowedUrls, HttpsOrLoopbackOnly) { EXPECT_EQ(is_allowed_url(GetParam().url), GetParam().allowed); }

INSTANTIATE_TEST_SUITE_P(Urls, AllowedUrls,
                         ::testing::Values(UrlCase{"https", "https://cloud.example/api/v1", true},
                                           UrlCase{"http_remote", "http://cloud.example/api/v1", false},
                                           UrlCase{"http_loopback", "http://127.0.0.1:8080/api/v1", true},
                                           UrlCase{"http_loopback_range", "http://127.9.9.9/api/v1", true},
                                           UrlCase{"http_localhost", "http://LOCALHOST:1/api/v1", true},
                                           UrlCase{"http_ipv6_loopback", "http://[::1]:1/api/v1", true},
                                           UrlCase{"http_lookalike", "http://127.0.0.1.example.com/", false},
                                           UrlCase{"ftp", "ftp://127.0.0.1/", false},
                                           UrlCase{"not_a_url", "cloud", false}),
                         test_support::NameOfCase{});

TEST(HttpClient, AnswersStatusHeadersAndBody) {
    FakeCloud fake;
    // The request is filled by position: method, URL, headers, then the body, where nullopt stands
    // for no body.
    const auto outcome = client().perform({"GET", fake.base_url() + "/health", {{"X-Test", "1"}}, std::nullopt, {}, {}});
    const auto* answer = std::get_if<HttpAnswer>(&outcome);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(nlohmann::json::parse(answer->body)["release"], "2.18.0");
    EXPECT_TRUE(answer->headers.contains("date"));
    // Sent as X-Test and looked up as x-test: HTTP header names do not depend on letter case, so
    // the test must not either.
    EXPECT_EQ(fake.requests_to("/health").at(0).header("x-test"), "1");
}

TEST(HttpClient, ErrorStatusesAreAnswersNotFailures) {
    FakeCloud fake;
    // A 413 or 503 still means that a whole exchange took place, so the caller gets an HttpAnswer
    // and judges the status itself. The switches are set again on the same fake for each status.
    for (const int status : {401, 413, 500, 503}) {
        FakeSwitches sw;
        sw.force_status = status;
        fake.set_switches(sw);
        const auto outcome = client().perform({"PUT", fake.base_url() + "/users/me/formats", {}, "{}", {}, {}});
        ASSERT_TRUE(std::holds_alternative<HttpAnswer>(outcome)) << status;
        EXPECT_EQ(std::get<HttpAnswer>(outcome).status, status);
    }
}

TEST(HttpClient, RedirectsAreNotFollowed) {
    FakeCloud fake;
    fake.route("GET", "/moved", [](const velmora::testing::RecordedRequest&) {
        // The target is a loopback address, which the URL rule would accept, so that rule cannot
        // be what stops the redirect. A client that followed it would report the outcome of the
        // second request and the 307 would be lost.
        velmora::testing::FakeAnswer a{307, "", "text/plain", {{"Location", "http://127.0.0.1:1/steal"}}};
        return a;
    });
    const auto outcome = client().perform({"GET", fake.base_url() + "/moved", {}, std::nullopt, {}, {}});
    ASSERT_TRUE(std::holds_alternative<HttpAnswer>(outcome));
    EXPECT_EQ(std::get<HttpAnswer>(outcome).status, 307);
}

TEST(HttpClient, PlainHttpToAnotherHostIsNeverSent) {
    const auto outcome = client().perform({"GET", "http://cloud.example/api/v1/health", {}, std::nullopt, {}, {}});
    ASSERT_TRUE(std::holds_alternative<HttpFailure>(outcome));
    // Building sets this apart from NoAnswer, the kind given when the address was acceptable and
    // the connection failed.
    EXPECT_EQ(std::get<HttpFailure>(outcome).kind, FailureKind::Building);
}

TEST(HttpClient, NothingListeningIsNoAnswer) {
    // A loopback URL passes the address rule, so the failure has to come from the connection
    // itself.
    const std::string url = "http://127.0.0.1:" + std::to_string(velmora::testing::closed_port()) + "/api/v1/health";
    const auto outcome = client().perform({"GET", url, {}, std::nullopt, {}, {}});
    ASSERT_TRUE(std::holds_alternative<HttpFailure>(outcome));
    EXPECT_EQ(std::get<HttpFailure>(outcome).kind, FailureKind::NoAnswer);
}

TEST(HttpClient, ASlowAnswerTimesOutAfterConnecting) {
    FakeCloud fake;
    FakeSwitches sw;
    sw.delay = std::chrono::milliseconds(1500);
    fake.set_switches(sw);
    const auto started = std::chrono::steady_clock::now();
    // The connection has 2 s and the whole request 300 ms, against a delay of 1500 ms, so the
    // total limit is the one that runs out.
    const auto outcome = client(std::chrono::seconds(2), std::chrono::milliseconds(300))
                             .perform({"GET", fake.base_url() + "/health", {}, std::nullopt, {}, {}});
    ASSERT_TRUE(std::holds_alternative<HttpFailure>(outcome));
    EXPECT_EQ(std::get<HttpFailure>(outcome).kind, FailureKind::TimedOut);
    // The bound lies below the 1500 ms delay, which shows that the client gave up by itself and
    // did not wait for the answer.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1400));
}

// A reused connection reports no connect time, which must not make a slow answer on it read
// as a cloud that never answered.
TEST(HttpClient, ASlowAnswerOnAReusedConnectionIsATimeOutNotNoAnswer) {
    FakeCloud fake(FakeCloud::Connections::kept_open);
    // One client with a 300 ms limit makes both requests. The first runs before the delay is
    // switched on, so it succeeds and leaves an open connection for the second.
    const auto quick = client(std::chrono::seconds(2), std::chrono::milliseconds(300));
    ASSERT_TRUE(std::holds_alternative<HttpAnswer>(
        quick.perform({"GET", fake.base_url() + "/health", {}, std::nullopt, {}, {}})));
    FakeSwitches sw;
    sw.delay = std::chrono::milliseconds(1500);
    fake.set_switches(sw);
    const auto outcome = quick.perform({"GET", fake.base_url() + "/health", {}, std::nullopt, {}, {}});
    ASSERT_TRUE(std::holds_alternative<HttpFailure>(outcome));
    EXPECT_EQ(std::get<HttpFailure>(outcome).kind, FailureKind::TimedOut);
    EXPECT_TRUE(std::get<HttpFailure>(outcome).timed_out);
    // Equal remote ports mean that both requests came over one TCP connection. Without this check
    // the test could pass on a fresh connection and miss the case it is meant for.
    const auto seen = fake.requests_to("/health");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].remote_port, seen[1].remote_port) << "the second request did not reuse the connection";
}

TEST(HttpClient, ConnectionsAreReusedAcrossClientsButNotAcrossHosts) {
    FakeCloud fake(FakeCloud::Connections::kept_open);
    const std::string by_number = fake.base_url() + "/health";
    const std::string by_name = "http://localhost:" + std::to_string(fake.port()) + "/api/v1/health";
    // Every turn makes a new client, so a shared port between the first two requests shows that
    // open connections outlive the client that made them. The third URL reaches the same fake
    // under another host name and must get a connection of its own.
    for (const auto& url : {by_number, by_number, by_name}) {
        const auto outcome = client().perform({"GET", url, {}, std::nullopt, {}, {}});
        ASSERT_TRUE(std::holds_alternative<HttpAnswer>(outcome)) << url;
    }
    const auto seen = fake.requests_to("/health");
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].remote_port, seen[1].remote_port);
    EXPECT_NE(seen[1].remote_port, seen[2].remote_port);
}

TEST(HttpClient, AConnectionDroppedMidAnswerIsABodyReadFailureWithItsStatus) {
    FakeCloud fake;
    FakeSwitches sw;
    sw.drop_connection = true;
    fake.set_switches(sw);
    const auto outcome = client().perform({"GET", fake.base_url() + "/health", {}, std::nullopt, {}, {}});
    ASSERT_TRUE(std::holds_alternative<HttpFailure>(outcome));
    EXPECT_EQ(std::get<HttpFailure>(outcome).kind, FailureKind::BodyRead);
    // The status had already arrived when the connection broke, so the failure carries the 200
    // along with its kind.
    EXPECT_EQ(std::get<HttpFailure>(outcome).status, 200);
}

TEST(HttpStatus, ReasonPhrasesOfOurOwnTable) {
    EXPECT_EQ(status_line(413), "413 Payload Too Large");
    EXPECT_EQ(status_line(503), "503 Service Unavailable");
    EXPECT_EQ(status_line(502), "502 Bad Gateway");
    // A code without an entry still gives a line: its number followed by a fixed placeholder.
    EXPECT_EQ(status_line(599), "599 <unknown status code>");
}

}  // namespace
}  // namespace velmora::cloud
