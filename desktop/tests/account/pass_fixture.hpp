/*
 * Signs a test user in against a fake cloud and offers short helpers for the rest: make local
 * choices, script answers, run the pass, then look at settings, requests and log lines. SetUp
 * first resets state shared by the whole process, then logs in over HTTP to get a real token, and
 * last clears the recorded requests. The helpers read the session at the moment they are called,
 * so a test that changes it changes the client and the owner of later choices as well.
 */
#pragma once
// A signed-in session against the fake cloud, a fresh library and the pass's client.
#include <gtest/gtest.h>

#include <memory>

#include "account/display_formats.hpp"
#include "account/language.hpp"
#include "account/language_pass.hpp"
#include "program/library_store.hpp"
#include "auth/auth.hpp"
#include "clock/cloud_clock.hpp"
#include "http/http_client.hpp"
#include "library/store/library.hpp"
#include "support/fake_cloud.hpp"
#include "support/fresh_library.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace velmora::testing {

struct PassFixture : ::testing::Test {
    TempDir dir;
    std::shared_ptr<app::AppLibrary> lib = std::make_shared<app::AppLibrary>(
        program::box_library(test_support::fresh_library(dir.path() / "library.sqlite")));
    auth::CloudState cloud{auth::CloudStateInner{}};
    FakeCloud fake;
    http::HttpClient http = http::HttpClient::make({std::chrono::seconds(2), std::chrono::seconds(5)}).value();
    auth::CloudSession session;
    LogCapture logs;

    void SetUp() override {
        clock::reset_for_tests();
        // This copy of the formats belongs to the process and would otherwise carry values over
        // from an earlier test.
        account::FormatsCopy::process().remember({});
        fake.add_account({"rider@example.com", "pw", "u-1", "Rider", false, std::nullopt});
        const auto outcome = http.perform({"POST", fake.base_url() + "/auth/login", {},
                                           nlohmann::json{{"email", "rider@example.com"}, {"password", "pw"}}.dump(),
                                           {}, {}});
        const auto login = nlohmann::json::parse(std::get<http::HttpAnswer>(outcome).body);
        session = {fake.base_url(), "rider@example.com", "Rider", "u-1", login["access_token"], std::nullopt};
        cloud.set_signed_in_with(session, false);
        // Refused writes are remembered per address and user beyond a single pass; left over, they
        // would turn an expected warning into a debug line.
        sync_language::forget_refused_writes(session.base_url, session.user_id);
        // Drops the login request, so tests count from zero.
        fake.clear_requests();
    }

    sync_language::PassClient client() const { return {http, session.base_url, session.token}; }
    sync_language::PassResult pass(bool read_account = false, bool send_formats = true) {
        return sync_language::language_pass_with(*lib, client(), cloud, session, read_account, send_formats);
    }

    // Holds the library lock until f returns and gives the result back by value, so nothing refers
    // to the connection after the lock is released.
    template <typename F>
    auto with_conn(F&& f) {
        auto guard = lib->lock();
        return f((**guard)->connection());
    }
    std::optional<std::string> setting(std::string_view key) {
        return with_conn([&](auto& conn) { return auth::get_setting(conn, key).value(); });
    }
    account::PendingFormats pending() {
        return with_conn([](auto& conn) { return account::pending(conn).value(); });
    }
    // Any name other than the first two sets the pressure unit, so a misspelt field ends up there
    // unnoticed.
    static account::Choice pick(std::initializer_list<std::pair<std::string_view, std::string>> fields) {
        account::Choice c;
        for (const auto& [k, v] : fields) {
            if (k == "date_format") c.date_format = v;
            else if (k == "time_format") c.time_format = v;
            else c.pressure_unit = v;
        }
        return c;
    }
    // A local choice of this account at the given wall time; one choice per call.
    void choose(account::Choice choice, std::int64_t wall_ms = 1'750'000'000'000) {
        // The monotonic part is a tenth of the wall time, so both grow together without being
        // equal: 5'000 ms later on the wall is 500 ms here. The boot name stays the same, as if
        // the computer had not restarted.
        const clock_reading::Reading reading{wall_ms, wall_ms / 10, std::string("boot-a")};
        with_conn([&](auto& conn) {
            EXPECT_TRUE(account::choose_fields(conn, choice, account::Account{session.base_url, session.user_id}, reading)
                            .value());
            return 0;
        });
    }
    // Every language choice gets the same fixed time, so a test cannot order two of them by it.
    void choose_language(std::string_view code) {
        with_conn([&](auto& conn) {
            EXPECT_TRUE(language::choose(conn, code, language::Account{session.base_url, session.user_id},
                                         UtcTime::from_unix_ms(1'750'000'000'000))
                            .has_value());
            return 0;
        });
    }
    void answer(const std::string& method, const std::string& path, int status, std::string body = "{}",
                std::multimap<std::string, std::string> headers = {}) {
        // The handler runs after this call has returned, so it keeps copies of the status, body
        // and headers.
        fake.route(method, path, [=](const RecordedRequest&) {
            return FakeAnswer{status, body, "application/json", headers};
        });
    }
    std::vector<std::string> paths() const {
        std::vector<std::string> out;
        for (const auto& r : fake.requests()) out.push_back(r.method + " " + r.path);
        return out;
    }
    std::size_t lines_at(desktop_log::Level level, const std::string& message) const {
        std::size_t n = 0;
        for (const auto& l : logs.find(message)) n += l.level == level ? 1 : 0;
        return n;
    }
};

}  // namespace velmora::testing
