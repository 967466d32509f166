/*
 * Checks how a desktop client decides whether a request may go to its cloud server, given the
 * release that server reports. URLs are first brought to one comparable form and sorted into kinds
 * by their path below the followed base. A runtime then takes the result of a health probe,
 * reports state changes to a listener and holds or lets go each request by kind. Most tests hand
 * the runtime a made-up probe; the last ones send real HTTP requests to a fake cloud. A runtime
 * must be started with a URL before it is probed.
 */
#include "server/server_check.hpp"

#include <future>

#include <gtest/gtest.h>

#include "support/case_names.hpp"
#include "support/fake_cloud.hpp"

namespace velmora::server_check {
namespace {

using server_compat::RequestKind;
using server_compat::State;
using server_compat::Version;

struct NormalizeCase {
    std::string name;
    std::string text;
    std::string normalized;
};
class Normalize : public ::testing::TestWithParam<NormalizeCase> {};
TEST_P(Normalize, ComparableForm) { EXPECT_EQ(normalize(GetParam().text), GetParam().normalized); }
// Scheme and host are lower-cased, the default port 443 is dropped for https, and outer spaces and
// the final slash go. Port 8080 is not a default and stays. Text that is no URL only loses its
// spaces and slash.
INSTANTIATE_TEST_SUITE_P(
    Urls, Normalize,
    ::testing::Values(NormalizeCase{"plain", "https://cloud.example/api/v1", "https://cloud.example/api/v1"},
                      NormalizeCase{"upper_host_default_port_slash", "  HTTPS://Cloud.Example:443/api/v1/ ",
                                    "https://cloud.example/api/v1"},
                      NormalizeCase{"other_port_kept", "http://127.0.0.1:8080/api/v1", "http://127.0.0.1:8080/api/v1"},
                      NormalizeCase{"bare_host", "https://cloud.example", "https://cloud.example"},
                      NormalizeCase{"not_a_url", " cloud/ ", "cloud"}),
    test_support::NameOfCase{});

TEST(KindBelow, OnlyUrlsUnderTheBase) {
    const std::optional<std::string> base = "https://c.example/api/v1";
    EXPECT_EQ(kind_below(base, "https://c.example/api/v1/sync/push"), RequestKind::sync);
    EXPECT_EQ(kind_below(base, "https://c.example/api/v1/health"), RequestKind::health);
    EXPECT_EQ(kind_below(base, "https://c.example/api/v1/auth/login"), RequestKind::auth);
    EXPECT_EQ(kind_below(base, "https://c.example/api/v1/dashboard/tiles"), RequestKind::feature);
    // The base itself, with or without a query, counts as sync, the kind that can be held.
    EXPECT_EQ(kind_below(base, "https://c.example/api/v1"), RequestKind::sync);
    EXPECT_EQ(kind_below(base, "https://c.example/api/v1?x=1"), RequestKind::sync);
    // "/api/v10" begins with the base as text but is another path, so the match must end at a
    // segment boundary.
    EXPECT_FALSE(kind_below(base, "https://c.example/api/v10/sync/push"));
    EXPECT_FALSE(kind_below(base, "https://other.example/api/v1/sync/push"));
    // Without a followed server there is nothing for a URL to be below.
    EXPECT_FALSE(kind_below(std::nullopt, "https://c.example/api/v1/sync/push"));
}

struct RuntimeTest : ::testing::Test {
    // Both versions are 2.18.0, so a server release of 2.17.0 is too old, and a server that asks
    // for a desktop of 2.19.0 finds this one too old.
    Runtime runtime{Version::parse("2.18.0"), *Version::parse("2.18.0")};
    // The states the listener was told, in order.
    std::vector<std::string> events;
    void SetUp() override {
        runtime.set_listener([this](const server_compat::Payload& p) { events.push_back(p.state); });
    }
    // Builds a probe that ignores the URL it is given. The body and status are captured by value
    // because the probe outlives this call.
    Runtime::Probe answering(std::string body, int status = 200) {
        return [body, status](const std::string&) { return std::make_optional(std::make_pair(status, body)); };
    }
};

TEST_F(RuntimeTest, SyncRequestsAreHeldWhileTheServerIsTooOld) {
    runtime.start(std::string("https://c.example/api/v1"));
    runtime.probe(answering(R"({"release":"2.17.0"})"));
    EXPECT_EQ(runtime.payload().state, "too_old");
    // Only the check's result was announced; start itself sent no event.
    EXPECT_EQ(events, std::vector<std::string>{"too_old"});
    // Despite its name, wait_ready returns true when the request must be held and false when it
    // may go out. Sign-in and health go out even now, as they are the way to learn of another
    // state.
    EXPECT_TRUE(runtime.wait_ready("https://c.example/api/v1/sync/push"));
    EXPECT_FALSE(runtime.wait_ready("https://c.example/api/v1/auth/login"));
    EXPECT_FALSE(runtime.wait_ready("https://c.example/api/v1/health"));
    // Binding the same URL changes nothing; a sign-in to it starts over and says so.
    runtime.bind("https://c.example/api/v1/");
    EXPECT_EQ(runtime.payload().state, "too_old");
    runtime.on_sign_in("https://c.example/api/v1");
    EXPECT_EQ(runtime.payload().state, "unknown");
    EXPECT_EQ(events.back(), "unknown");
    // One step for "too_old" and one for "unknown"; binding the same URL with a trailing slash
    // added none.
    EXPECT_EQ(runtime.payload().revision, 2u);
}

TEST_F(RuntimeTest, ASyncRequestWaitsForTheFirstCheckOfTheGeneration) {
    runtime.start(std::string("https://c.example/api/v1"));
    // Runs on its own thread because the call blocks until the first check ends, and this thread
    // has to deliver that check.
    auto waiting = std::async(std::launch::async, [&] { return runtime.wait_ready("https://c.example/api/v1/sync/push"); });
    // A timeout here shows that the request is still waiting and has not been let through early.
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    runtime.probe(answering(R"({"release":"2.19.0","min_desktop":"2.19.0"})"));
    EXPECT_TRUE(waiting.get());  // app_too_old
    // An unanswered check still completes the generation: the request then goes out.
    runtime.on_sign_in("https://c.example/api/v1");
    runtime.probe([](const std::string&) { return std::optional<std::pair<int, std::string>>(); });
    EXPECT_FALSE(runtime.wait_ready("https://c.example/api/v1/sync/push", std::chrono::milliseconds(50)));
    // No answer says nothing about the server's version, so the state stays unknown.
    EXPECT_EQ(runtime.payload().state, "unknown");
}

TEST_F(RuntimeTest, NoAnswerWithinTheWaitSendsTheRequest) {
    runtime.start(std::string("https://c.example/api/v1"));
    const auto started = std::chrono::steady_clock::now();
    // False means the request goes out: a server that cannot be checked must not block syncing for
    // good.
    EXPECT_FALSE(runtime.wait_ready("https://c.example/api/v1/sync/push", std::chrono::milliseconds(150)));
    // Only the lower bound is tested, which proves that the wait was used in full; an upper bound
    // could fail on a slow machine.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(150));
}

TEST_F(RuntimeTest, OfferedKindsBelongToTheFollowedServer) {
    runtime.start(std::string("https://c.example/api/v1"));
    runtime.probe(answering(R"({"release":"2.18.0","sync_kinds":["driver"]})"));
    EXPECT_EQ(std::get<std::vector<std::string>>(runtime.offered_kinds_for("https://c.example/api/v1")),
              std::vector<std::string>{"driver"});
    // Kinds learned from one server are never given for another, which counts as not asked.
    EXPECT_TRUE(std::holds_alternative<server_compat::NotAsked>(runtime.offered_kinds_for("https://d.example/api/v1")));
}

TEST(HealthRequest, ReadsAtMost65536Bytes) {
    velmora::testing::FakeCloud fake;
    // 65536 bytes is the largest body kept. One of 70000 is dropped whole, not cut to the limit,
    // while the answer itself is still returned.
    for (const auto& [size, kept] : {std::pair{65'536u, true}, std::pair{70'000u, false}}) {
        // The size is copied into the handler, which runs later, when the request arrives.
        fake.route("GET", "/big", [size = size](const velmora::testing::RecordedRequest&) {
            return velmora::testing::FakeAnswer{200, std::string(size, ' '), "application/json", {}};
        });
        const auto answer = health_request(fake.base_url() + "/big");
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->second.size(), kept ? size : 0u);
    }
    // No header of the program's own goes with it.
    EXPECT_EQ(fake.requests_to("/big").at(0).header("authorization"), "");
}

}  // namespace
}  // namespace velmora::server_check

namespace velmora::server_check {
namespace {

TEST(ServerGate, AnOldServerHoldsSyncRequestsButNotTheSignIn) {
    velmora::testing::FakeCloud fake;
    velmora::testing::FakeSwitches sw;
    sw.release = "2.17.0";
    fake.set_switches(sw);
    Runtime runtime{Version::parse("2.18.0"), *Version::parse("2.18.0")};
    runtime.start(fake.base_url());
    runtime.probe();  // the real health request to the fake cloud
    EXPECT_EQ(runtime.payload().state, "too_old");
    const auto client = http::HttpClient::make({std::chrono::seconds(2), std::chrono::seconds(5)}).value();
    // "/users/me" is not a sign-in path, so it is held like a sync request.
    const auto held = send(client, {"GET", fake.base_url() + "/users/me", {}, std::nullopt, {}, {}}, runtime);
    EXPECT_TRUE(std::holds_alternative<Held>(held));
    // The fake cloud saw nothing, so the request was stopped before it was sent and not after.
    EXPECT_TRUE(fake.requests_to("/users/me").empty());
    const auto login = send(client, {"POST", fake.base_url() + "/auth/login", {}, "{}", {}, {}}, runtime);
    // Any HTTP outcome will do here; what counts is that the sign-in was sent, exactly once.
    EXPECT_TRUE(std::holds_alternative<http::HttpOutcome>(login));
    EXPECT_EQ(fake.requests_to("/auth/login").size(), 1u);
}

}  // namespace
}  // namespace velmora::server_check
