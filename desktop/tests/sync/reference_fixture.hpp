/*
 * Starts a test on a signed-in session: SetUp logs in to the fake cloud over real HTTP, marks the
 * cloud state signed in with the token it got, then clears the recorded requests. A test sets the
 * fake's answers, runs a pass through client(), and reads the effects back from the library, the
 * recorded requests and the captured log. The library and the cloud state are shared by the pass
 * and the checks, so stored rows and a sign-out show up directly in the test.
 */
#pragma once
// A signed-in session against the fake cloud with its reference data, a fresh library and
// the pass client of the reference passes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "program/library_store.hpp"
#include "auth/auth.hpp"
#include "clock/cloud_clock.hpp"
#include "http/http_client.hpp"
#include "library/store/library.hpp"
#include "support/fake_cloud.hpp"
#include "support/fresh_library.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "sync/cloud_client.hpp"

namespace velmora::testing {

struct ReferenceFixture : ::testing::Test {
    TempDir dir;
    std::shared_ptr<app::AppLibrary> lib = std::make_shared<app::AppLibrary>(
        program::box_library(test_support::fresh_library(dir.path() / "library.sqlite")));
    auth::CloudState cloud{auth::CloudStateInner{}};
    FakeCloud fake;
    auth::CloudSession session;
    LogCapture logs;

    void SetUp() override {
        // The clock's state outlives a single test, so it is reset before anything else runs.
        clock::reset_for_tests();
        fake.add_account({"rider@example.com", "pw", "u-1", "Rider", false, std::nullopt});
        auto http = http::HttpClient::make({std::chrono::seconds(2), std::chrono::seconds(5)}).value();
        const auto outcome = http.perform({"POST", fake.base_url() + "/auth/login", {},
                                           nlohmann::json{{"email", "rider@example.com"}, {"password", "pw"}}.dump(),
                                           {}, {}});
        const auto login = nlohmann::json::parse(std::get<http::HttpAnswer>(outcome).body);
        session = {fake.base_url(), "rider@example.com", "Rider", "u-1", login["access_token"], std::nullopt};
        cloud.set_signed_in_with(session, false);
        // Drops the login POST, so that paths() begins with the first request of the pass under
        // test.
        fake.clear_requests();
    }

    sync::PassClient client() const {
        return sync::cloud_client(session.base_url, session.token, session.user_id, std::chrono::seconds(2),
                                  std::chrono::seconds(5));
    }

    template <typename F>
    auto with_conn(F&& f) {
        // The guard lives until f has returned, so f runs under the library's lock. The plain auto
        // return type drops references, which makes the result a value that outlasts the lock.
        auto guard = lib->lock();
        return f((**guard)->connection());
    }
    std::optional<std::string> setting(std::string_view key) {
        return with_conn([&](auto& conn) { return auth::get_setting(conn, key).value(); });
    }
    void exec(std::string_view sql) {
        with_conn([&](auto& conn) {
            EXPECT_TRUE(conn.execute_batch(sql).has_value()) << sql;
            return 0;
        });
    }
    // A body given as text, so that it can say what a parsed value cannot (a key twice).
    void answer(const std::string& method, const std::string& path, int status, std::string body = "{}",
                std::multimap<std::string, std::string> headers = {}) {
        // Captures by value because the route is called after answer() has returned and its
        // arguments are gone.
        fake.route(method, path, [=](const RecordedRequest&) {
            return FakeAnswer{status, body, "application/json", headers};
        });
    }
    std::vector<std::string> paths() const {
        std::vector<std::string> out;
        for (const auto& r : fake.requests()) out.push_back(r.method + " " + r.path);
        return out;
    }
    // Counts the lines with this message at one level only, so a line logged at another level does
    // not pass for it.
    std::size_t lines_at(desktop_log::Level level, const std::string& message) const {
        std::size_t n = 0;
        for (const auto& l : logs.find(message)) n += l.level == level ? 1 : 0;
        return n;
    }
};

}  // namespace velmora::testing
