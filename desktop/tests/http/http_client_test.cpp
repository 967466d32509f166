/*
 * Sends requests through the HTTP client to a FakeCloud and checks them from two sides: the
 * outcome the caller gets, and the requests the fake recorded. An outcome is a variant of
 * HttpAnswer and HttpFailure, so a test first asserts which one it holds and then reads its
 * fields. FakeSwitches change how the fake answers and have to be set before the request they are
 * meant for. Whether a connection was reused is read from the remote port of the recorded
 * requests: the same port means the same connection.
 */
#include "http/http_client.hpp"

#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "support/case_names.hpp"
#include "http/http_stream.hpp"
#include "support/fake_cloud.hpp"

namespace velmora::http {
namespace {

using velmora::testing::FakeCloud;
using velmora::testing::FakeSwitches;

// The defaults leave ample time for a loopback server; tests about time-outs pass a short total of
// their own. value() throws when no client could be made, so the test stops there and not at a
// confusing later check.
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
    // The request is filled by position: method, URL, headers, body and two more fields left empty
    // here. The sixth is the cap on the answer's body, which a later test sets to 1000. A body of
    // nullopt means that none is sent.
    const auto outcome = client().perform({"GET", fake.base_url() + "/health", {{"X-Test", "1"}}, std::nullopt, {}, {}});
    const auto* answer = std::get_if<HttpAnswer>(&outcome);
    // get_if gives null when the outcome is a failure, so this must end the test before the
    // pointer is used below.
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(nlohmann::json::parse(answer->body)["release"], "2.18.0");
    EXPECT_TRUE(answer->headers.contains("date"));
    // The header goes out as X-Test and is looked up as x-test, so the case of a name must not
    // decide whether it is found. at(0) throws if no request reached the fake.
    EXPECT_EQ(fake.requests_to("/health").at(0).header("x-test"), "1");
}

TEST(HttpClient, ErrorStatusesAreAnswersNotFailures) {
    FakeCloud fake;
    // These statuses come from a finished exchange, so they have to arrive as HttpAnswer with the
    // status for the caller to judge. HttpFailure is kept for requests that ended without a
    // complete answer.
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
        // Had the client followed the Location, it would have gone to port 1 and the outcome would
        // be whatever that gave. Seeing 307 itself shows that the redirect was handed back to the
        // caller.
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
    // The kind tells that the URL was refused while the request was being put together. NoAnswer
    // here would mean that the client had already tried to reach the host.
    EXPECT_EQ(std::get<HttpFailure>(outcome).kind, FailureKind::Building);
}

TEST(HttpClient, NothingListeningIsNoAnswer) {
    // A loopback port without a listener refuses a connection at once, so this covers the refused
    // connection and does not wait for the 2 second connect limit.
    const std::string url = "http://127.0.0.1:" + std::to_string(velmora::testing::closed_port()) + "/api/v1/health";
    const auto outcome = client().perform({"GET", url, {}, std::nullopt, {}, {}});
    ASSERT_TRUE(std::holds_alternative<HttpFailure>(outcome));
    EXPECT_EQ(std::get<HttpFailure>(outcome).kind, FailureKind::NoAnswer);
}

TEST(HttpClient, ASlowAnswerTimesOutAfterConnecting) {
    FakeCloud fake;
    FakeSwitches sw;
    // The fake holds its answer for 1500 ms while the request may take 300 ms in total. Connecting
    // to loopback takes next to nothing of that, so the limit runs out while waiting for the
    // answer, which is TimedOut and not NoAnswer.
    sw.delay = std::chrono::milliseconds(1500);
    fake.set_switches(sw);
    const auto started = std::chrono::steady_clock::now();
    const auto outcome = client(std::chrono::seconds(2), std::chrono::milliseconds(300))
                             .perform({"GET", fake.base_url() + "/health", {}, std::nullopt, {}, {}});
    ASSERT_TRUE(std::holds_alternative<HttpFailure>(outcome));
    EXPECT_EQ(std::get<HttpFailure>(outcome).kind, FailureKind::TimedOut);
    // The bound lies under the 1500 ms delay: a client that waited for the answer and only then
    // reported a time-out would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1400));
}

// A reused connection reports no connect time, which must not make a slow answer on it read
// as a cloud that never answered.
TEST(HttpClient, ASlowAnswerOnAReusedConnectionIsATimeOutNotNoAnswer) {
    FakeCloud fake(FakeCloud::Connections::kept_open);
    // Both requests go through this one client with its 300 ms limit. The first is answered
    // quickly and leaves an open connection behind; only then is the delay switched on, so the
    // slow answer meets a connection that is already made.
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
    const auto seen = fake.requests_to("/health");
    // The size is asserted first because the next check indexes both entries. Without equal ports
    // the second request would have connected anew, and the test would not have covered the reused
    // connection at all.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].remote_port, seen[1].remote_port) << "the second request did not reuse the connection";
}

TEST(HttpClient, ConnectionsAreReusedAcrossClientsButNotAcrossHosts) {
    FakeCloud fake(FakeCloud::Connections::kept_open);
    const std::string by_number = fake.base_url() + "/health";
    // The same server on the same port, reached by name instead of by number. base_url() already
    // ends in /api/v1, so the path is written out here to ask for the same resource.
    const std::string by_name = "http://localhost:" + std::to_string(fake.port()) + "/api/v1/health";
    for (const auto& url : {by_number, by_number, by_name}) {
        // Each pass makes a client and destroys it again. A port shared by the first two requests
        // therefore shows that an open connection outlives the client that made it.
        const auto outcome = client().perform({"GET", url, {}, std::nullopt, {}, {}});
        ASSERT_TRUE(std::holds_alternative<HttpAnswer>(outcome)) << url;
    }
    const auto seen = fake.requests_to("/health");
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].remote_port, seen[1].remote_port);
    // The third request names another host, so it gets a connection of its own although the server
    // behind it is the same.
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
    // The status line had been read before the connection broke, so the failure keeps the 200. The
    // caller can tell from it that the cloud had begun to answer.
    EXPECT_EQ(std::get<HttpFailure>(outcome).status, 200);
}

// A cloud that drips its answer never falls silent, yet no working cloud is that slow: under
// the floor for the stall window ends the request, whole or streamed, with the stall sentence,
// long before the overall time-out; a few bytes a second and a few hundred alike. The window
// is short here only so that the test runs in seconds.
TEST(StallFloor, AnAnswerDrippedBelowTheFloorIsEnded) {
    FakeCloud fake;
    // The overall limit of 60 seconds is far beyond what the test allows, so a request that ends
    // in time was not ended by it.
    ClientOptions options{std::chrono::seconds(2), std::chrono::seconds(60)};
    options.stall_limit = std::chrono::seconds(1);
    options.stall_floor = kStallFloor;
    const HttpRequest request{"GET", fake.base_url() + "/health", {}, std::nullopt, {}, {}};
    // The sentence carries the length of the stall window, so it has to change together with
    // stall_limit above.
    const std::string sentence = "the cloud sent nothing for 1 second, so the request was ended";
    // Both ways of making a request are wrapped to give the same result, the failure or nullopt
    // for an answer, so that one set of checks serves both.
    struct Way {
        std::string name;
        std::function<std::optional<HttpFailure>()> perform;
    };
    const Way ways[] = {
        {"whole answer",
         [&]() -> std::optional<HttpFailure> {
             auto outcome = HttpClient::make(options).value().perform(request);
             if (auto* failure = std::get_if<HttpFailure>(&outcome)) return *failure;
             return std::nullopt;
         }},
        {"streamed answer",
         [&]() -> std::optional<HttpFailure> {
             // The handlers only let the stream run on; what arrives is thrown away, since the
             // test is about how the request ends.
             StreamHandlers handlers;
             handlers.on_headers = [](int, const Headers&, std::optional<std::uint64_t>) { return true; };
             handlers.on_data = [](std::string_view) { return true; };
             return perform_stream(options, request, handlers).failure;
         }},
    };
    struct Drip {
        std::string name;
        std::size_t rate;  // bytes a second
    };
    // 4 KiB at 300 bytes a second would be whole after 14 seconds: only the floor ends it sooner.
    const Drip drips[] = {{"a few bytes a second", 4}, {"a few hundred bytes a second", 300}};
    for (const auto& drip : drips) {
        for (const auto& way : ways) {
            SCOPED_TRACE(drip.name + ", " + way.name);
            FakeSwitches sw;
            // Set again for every request, because each one uses up the single dripped answer. The
            // request after the loops counts on that: the last switches are still in place, yet it
            // has to be answered at full speed.
            sw.drip_answers = 1;
            sw.drip_rate = drip.rate;
            fake.set_switches(sw);
            const auto started = std::chrono::steady_clock::now();
            const auto failure = way.perform();
            // Ten seconds lies below the 14 that 4 KiB needs at 300 bytes a second and below the
            // 60 second total. Neither a finished answer nor the overall time-out can therefore
            // satisfy this check.
            EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << "ended at the floor";
            ASSERT_TRUE(failure);
            EXPECT_TRUE(failure->stalled);
            // The headers came through before the drip was cut off, hence a failure in reading the
            // body that still knows its status.
            EXPECT_EQ(failure->kind, FailureKind::BodyRead);
            EXPECT_EQ(failure->status, 200);
            EXPECT_EQ(failure->message, sentence);
        }
    }
    // The same floor takes an answer that comes as a working cloud sends it.
    EXPECT_TRUE(std::holds_alternative<HttpAnswer>(HttpClient::make(options).value().perform(request)));
}

// A cloud that answers just above the floor keeps every request alive to its own limit. A client
// with a deadline ends each one there instead, whole or streamed, and sends none after it.
TEST(Deadline, ARequestEndsAtItsClientsDeadlineAndNoneIsSentAfterIt) {
    using namespace std::chrono_literals;
    FakeCloud fake;
    // Declared outside the loop and changed on the way: each round sets a new deadline, and the
    // last part shortens the total limit as well.
    ClientOptions options{2s, 60s};
    const HttpRequest request{"GET", fake.base_url() + "/health", {}, std::nullopt, {}, {}};
    struct Way {
        std::string name;
        // The options are a parameter here because the deadline differs from round to round, and
        // the same call is made once before it and once after it.
        std::function<std::optional<HttpFailure>(const ClientOptions&)> perform;
    };
    const Way ways[] = {
        {"whole answer",
         [&](const ClientOptions& o) -> std::optional<HttpFailure> {
             auto outcome = HttpClient::make(o).value().perform(request);
             if (auto* failure = std::get_if<HttpFailure>(&outcome)) return *failure;
             return std::nullopt;
         }},
        {"streamed answer",
         [&](const ClientOptions& o) -> std::optional<HttpFailure> {
             StreamHandlers handlers;
             handlers.on_headers = [](int, const Headers&, std::optional<std::uint64_t>) { return true; };
             handlers.on_data = [](std::string_view) { return true; };
             return perform_stream(o, request, handlers).failure;
         }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        FakeSwitches sw;
        sw.drip_answers = 1;
        sw.drip_rate = 2048;          // twice the floor
        sw.drip_size = 256 * 1024;    // two minutes of it
        fake.set_switches(sw);
        // Forgets the requests of the previous way, so that the count of 1 at the end of the round
        // covers this way alone.
        fake.clear_requests();
        // The deadline is a fixed point in time, not a length, so it is taken last, once the fake
        // is ready. Both requests of the round share it.
        options.deadline = std::chrono::steady_clock::now() + 1s;
        const auto started = std::chrono::steady_clock::now();
        const auto ended = way.perform(options);
        // 256 KiB at 2048 bytes a second takes 128 seconds and the total limit is 60, so an end
        // within 5 seconds can only come from the 1 second deadline.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << "ended at the deadline";
        // Comes before the assertions that can leave the test, since the fake would otherwise
        // still have about two minutes of the answer to send.
        fake.cut_drips();
        ASSERT_TRUE(ended);
        EXPECT_TRUE(ended->past_deadline);
        // The rate is above the floor, so the request must not be reported as stalled; the two
        // flags tell the two reasons apart.
        EXPECT_FALSE(ended->stalled);
        EXPECT_EQ(ended->kind, FailureKind::BodyRead);
        EXPECT_EQ(ended->message, kPastDeadlineSentence);

        // The options still hold the deadline that has just passed. The request has to fail with
        // the same sentence without reaching the fake, which is what the count below proves.
        const auto after = way.perform(options);
        ASSERT_TRUE(after);
        EXPECT_TRUE(after->past_deadline);
        EXPECT_EQ(after->message, kPastDeadlineSentence);
        EXPECT_EQ(fake.requests_to("/health").size(), 1u) << "a request after the deadline was sent";
    }
    // A deadline further off than the request's own limit leaves that limit as it was.
    options.deadline = std::chrono::steady_clock::now() + 60s;
    // Now the total limit of 300 ms comes well before the deadline 60 seconds away, and the answer
    // is delayed by 1500 ms. The nearer of the two limits has to end the request and has to be the
    // one reported.
    options.total_timeout = 300ms;
    FakeSwitches slow;
    slow.delay = 1500ms;
    fake.set_switches(slow);
    const auto late = HttpClient::make(options).value().perform(request);
    ASSERT_TRUE(std::holds_alternative<HttpFailure>(late));
    EXPECT_FALSE(std::get<HttpFailure>(late).past_deadline);
    EXPECT_EQ(std::get<HttpFailure>(late).kind, FailureKind::TimedOut);
}

// One client's requests in a row take over the handle of the one before. Each still goes out
// as it was asked for, on the connection kept open, with nothing of the request before it: no
// header, no body, no method and no read limit.
TEST(HttpClient, RequestsInARowGoOutAsAskedWithNothingOfTheOneBefore) {
    FakeCloud fake(FakeCloud::Connections::kept_open);
    // Large enough to go over both limits used below, the cap of 1000 bytes and the prefix of
    // 70,000.
    const std::string big(300'000, 'x');
    fake.route("GET", "/big", [&big](const velmora::testing::RecordedRequest&) {
        return velmora::testing::FakeAnswer{200, big, "text/plain", {}};
    });
    fake.route("POST", "/echo", [](const velmora::testing::RecordedRequest& r) {
        return velmora::testing::FakeAnswer{201, r.body, "text/plain", {}};
    });
    const auto http = client();
    // The cap and the prefix differ in what is left of a long answer: over the cap the body comes
    // back empty with body_over_cap set, while a prefix gives the first bytes with body_cut set.
    HttpRequest capped{"GET", fake.base_url() + "/big", {{"X-First", "1"}}, std::nullopt, {}, std::size_t{1000}};
    HttpRequest posted{"POST", fake.base_url() + "/echo", {{"Content-Type", "text/plain"}}, "the body", {}, {}};
    HttpRequest plain{"GET", fake.base_url() + "/big", {}, std::nullopt, {}, {}};
    HttpRequest prefix{"GET", fake.base_url() + "/big", {}, std::nullopt, {}, {}};
    prefix.body_prefix = 70'000;
    HttpRequest head{"HEAD", fake.base_url() + "/health", {}, std::nullopt, {}, {}};
    HttpRequest form{"PUT", fake.base_url() + "/users/me/formats", {}, std::nullopt, {}, {}};
    form.form = {FormPart{"file", "abc", std::string("a.csv")}};

    // The order matters: plain follows the capped and the posted request, and is sent again after
    // the prefix, HEAD and form requests, so a setting left on the handle would show in an answer
    // or in the record. std::get throws on a failure, which ends the test at that request.
    const auto over = std::get<HttpAnswer>(http.perform(capped));
    EXPECT_TRUE(over.body_over_cap);
    EXPECT_TRUE(over.body.empty());
    const auto echoed = std::get<HttpAnswer>(http.perform(posted));
    EXPECT_EQ(echoed.status, 201);
    EXPECT_EQ(echoed.body, "the body");
    const auto whole = std::get<HttpAnswer>(http.perform(plain));
    EXPECT_FALSE(whole.body_over_cap) << "the cap of an earlier request held";
    EXPECT_EQ(whole.body, big);
    const auto cut = std::get<HttpAnswer>(http.perform(prefix));
    EXPECT_TRUE(cut.body_cut);
    EXPECT_EQ(cut.body, big.substr(0, 70'000));
    const auto headed = std::get<HttpAnswer>(http.perform(head));
    // Only the arrival of an answer counts here, not which status the fake gives to HEAD.
    EXPECT_NE(headed.status, 0);
    EXPECT_TRUE(headed.body.empty());
    EXPECT_TRUE(std::holds_alternative<HttpAnswer>(http.perform(form)));
    const auto again = std::get<HttpAnswer>(http.perform(plain));
    EXPECT_EQ(again.body, big);
    EXPECT_FALSE(again.body_cut) << "the prefix of an earlier request held";

    const auto seen = fake.requests();
    // The indices below follow the order of sending: 0 capped, 1 posted, 2 plain, 3 prefix, 4
    // head, 5 form, 6 plain again.
    ASSERT_EQ(seen.size(), 7u);
    const std::vector<std::string> methods{"GET", "POST", "GET", "GET", "HEAD", "PUT", "GET"};
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].method, methods[i]) << i;
        if (i > 0) {
            EXPECT_EQ(seen[i].header("x-first"), "") << i;
        }
        if (i != 1) {
            // Not compared with an empty string, because the form request rightly carries a
            // content type of its own; it only must not be the one of the posted request.
            EXPECT_NE(seen[i].header("content-type"), "text/plain") << i;
        }
        // Request 1 sent text and request 5 a form, so these two are the ones that may have a
        // body.
        if (i != 1 && i != 5) {
            EXPECT_EQ(seen[i].body, "") << i;
        }
    }
    EXPECT_EQ(seen[0].header("x-first"), "1");
    EXPECT_EQ(seen[1].body, "the body");
    ASSERT_NE(seen[5].part("file"), nullptr);
    EXPECT_EQ(seen[5].part("file")->content, "abc");
    // Request 2 read its answer to the end, so its connection was free for request 3. The pairs
    // around the capped and the prefix request are not compared, as those stop before the end of
    // an answer.
    EXPECT_EQ(seen[2].remote_port, seen[3].remote_port) << "the requests did not share the connection";
}

// The server closes a connection that waited too long (the fake after a second): the next
// request finds it gone and is answered on a new one, as a request on a new handle was.
TEST(HttpClient, AConnectionTheServerClosedWhileIdleIsMadeAgain) {
    FakeCloud fake(FakeCloud::Connections::kept_open);
    const auto http = client();
    const HttpRequest health{"GET", fake.base_url() + "/health", {}, std::nullopt, {}, {}};
    ASSERT_TRUE(std::holds_alternative<HttpAnswer>(http.perform(health)));
    // Longer than the second after which the fake closes an idle connection, so the client is left
    // holding one that is already closed.
    std::this_thread::sleep_for(std::chrono::milliseconds(1600));
    const auto outcome = http.perform(health);
    // The message after << is evaluated only when the assertion fails, and then the variant does
    // hold the failure. On success std::get<HttpFailure> is not called and cannot throw.
    ASSERT_TRUE(std::holds_alternative<HttpAnswer>(outcome)) << std::get<HttpFailure>(outcome).message;
    EXPECT_EQ(std::get<HttpAnswer>(outcome).status, 200);
    const auto seen = fake.requests_to("/health");
    ASSERT_EQ(seen.size(), 2u);
    // Equal ports would mean that the connection had never been closed and that the case was not
    // tested.
    EXPECT_NE(seen[0].remote_port, seen[1].remote_port);
}

// A connection dropped in the middle of an answer is reported as before, and the handle it
// leaves behind serves the next request.
TEST(HttpClient, AfterADroppedAnswerTheNextRequestIsAnswered) {
    FakeCloud fake(FakeCloud::Connections::kept_open);
    const auto http = client();
    const HttpRequest health{"GET", fake.base_url() + "/health", {}, std::nullopt, {}, {}};
    // Answered first, so that the drop below hits a handle and a connection that have already
    // served a request.
    ASSERT_TRUE(std::holds_alternative<HttpAnswer>(http.perform(health)));
    FakeSwitches sw;
    sw.drop_connection = true;
    fake.set_switches(sw);
    const auto dropped = http.perform(health);
    ASSERT_TRUE(std::holds_alternative<HttpFailure>(dropped));
    EXPECT_EQ(std::get<HttpFailure>(dropped).kind, FailureKind::BodyRead);
    EXPECT_EQ(std::get<HttpFailure>(dropped).status, 200);
    // Default switches turn the drop off again, so the next request meets a fake that answers in
    // full.
    fake.set_switches({});
    const auto outcome = http.perform(health);
    ASSERT_TRUE(std::holds_alternative<HttpAnswer>(outcome)) << std::get<HttpFailure>(outcome).message;
    EXPECT_EQ(nlohmann::json::parse(std::get<HttpAnswer>(outcome).body)["release"], "2.18.0");
}

// Requests of one client on several threads at once each have a handle of their own.
TEST(HttpClient, OneClientServesSeveralThreadsAtOnce) {
    FakeCloud fake(FakeCloud::Connections::kept_open);
    const auto http = client();
    std::vector<std::thread> threads;
    // One int for each thread, made before the threads start. Each thread writes its own element
    // only and the vector does not grow meanwhile, so no lock is needed.
    std::vector<int> answered(4, 0);
    for (int t = 0; t < 4; ++t) {
        // t is copied because the loop goes on changing it; everything else is shared by reference
        // and lives until the joins below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 15; ++i) {
                const auto outcome = http.perform(
                    {"GET", fake.base_url() + "/health", {{"X-Thread", std::to_string(t)}}, std::nullopt, {}, {}});
                if (const auto* answer = std::get_if<HttpAnswer>(&outcome); answer && answer->status == 200)
                    ++answered[static_cast<std::size_t>(t)];
            }
        });
    }
    // All threads have to be joined before answered is read; this also makes their writes visible
    // here.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(answered, std::vector<int>(4, 15));
    std::map<std::string, int> by_thread;
    for (const auto& r : fake.requests_to("/health")) ++by_thread[r.header("x-thread")];
    // The server's view of the same 60 requests. Had one thread's request gone out with another's
    // header, the sum would still be 60 but the counts would shift, for example to 14 and 16.
    EXPECT_EQ(by_thread, (std::map<std::string, int>{{"0", 15}, {"1", 15}, {"2", 15}, {"3", 15}}));
}

TEST(HttpStatus, ReasonPhrasesOfOurOwnTable) {
    EXPECT_EQ(status_line(413), "413 Payload Too Large");
    EXPECT_EQ(status_line(503), "503 Service Unavailable");
    EXPECT_EQ(status_line(502), "502 Bad Gateway");
    // A code missing from the table still gives a complete line, with a fixed text in place of the
    // phrase.
    EXPECT_EQ(status_line(599), "599 <unknown status code>");
}

}  // namespace
}  // namespace velmora::http
