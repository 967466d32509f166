#pragma once
// Libraries signed in to one account of the fake cloud, each with its sessions, its journal
// and the pass client of its sign-in, for the tests of the journal exchange.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "program/library_store.hpp"
#include "clock/cloud_clock.hpp"
#include "http/http_client.hpp"
#include "library/edits/edits.hpp"
#include "library/journal/scope.hpp"
#include "library/store/library.hpp"
#include "support/fake_cloud.hpp"
#include "support/fake_journal.hpp"
#include "support/fresh_library.hpp"
#include "support/journal_builder.hpp"
#include "support/library_builder.hpp"
#include "support/temp_dir.hpp"
#include "sync/cloud_client.hpp"
#include "sync/routes_missing.hpp"
#include "sync/weather_route_note.hpp"
#include "sync/upload_stages.hpp"

namespace velmora::testing {

inline const std::string kUser = "u-1";

// One computer: its library and its sign-in.
struct Computer {
    TempDir dir;
    std::shared_ptr<app::AppLibrary> lib;
    std::string base_url;
    std::string token;
    std::int64_t wall = 1'714'557'600'000;

    // `base` in place of the fake's own base URL, for a cloud that does not answer.
    Computer(FakeCloud& fake, const std::string& token_text, std::optional<std::string> base = std::nullopt)
        : lib(std::make_shared<app::AppLibrary>(
              program::box_library(test_support::fresh_library(dir.path() / "library.sqlite")))),
          base_url(base.value_or(fake.base_url())), token(token_text) {
        auto guard = lib->lock();
        test_support::sign_in((**guard)->connection(), library::journal::Scope{base_url, kUser});
    }

    sync::PassClient client() const {
        return sync::cloud_client(base_url, token, kUser, std::chrono::seconds(2), std::chrono::seconds(10));
    }

    template <typename F>
    auto with_conn(F&& f) {
        auto guard = lib->lock();
        return f((**guard)->connection());
    }

    std::string session(const std::string& cloud_id) {
        return with_conn([&](auto& conn) {
            return test_support::insert_session(conn, test_support::SessionRow{}.cloud(cloud_id));
        });
    }
    // A local edit one second after the previous one of this computer.
    std::string edit(const std::string& session_id, const std::string& group, const nlohmann::json& value) {
        wall += 1000;
        return with_conn([&](auto& conn) {
            auto id = library::edits::record_edit(
                conn, session_id, group, value,
                library::journal::TimeEvidence{wall, std::nullopt, std::nullopt, std::nullopt});
            EXPECT_TRUE(id) << id.error().text();
            return id.value_or(std::string());
        });
    }
    // The label the session shows; "" for none.
    std::string label(const std::string& session_id) {
        return with_conn([&](auto& conn) {
            return test_support::sql_value<std::string>(conn, "SELECT coalesce(label, '') FROM sessions WHERE id = ?1",
                                                        session_id)
                .value_or("(no session)");
        });
    }
    std::int64_t count(const std::string& sql) {
        return with_conn([&](auto& conn) { return test_support::sql_value<std::int64_t>(conn, sql).value_or(-1); });
    }
};

struct JournalFixture : ::testing::Test {
    FakeCloud fake;

    // In the constructor: the members of a derived fixture sign in as they are made.
    JournalFixture() {
        clock::reset_for_tests();
        sync_journal::forget_routes_missing();
        sync_weather::forget_route_missing();
        fake.add_account({"rider@example.com", "pw", kUser, "Rider", false, std::nullopt});
    }

    // Signs in once more: each computer holds a token of its own.
    std::string sign_in() {
        auto http = http::HttpClient::make({std::chrono::seconds(2), std::chrono::seconds(5)}).value();
        const auto outcome = http.perform({"POST", fake.base_url() + "/auth/login", {},
                                           nlohmann::json{{"email", "rider@example.com"}, {"password", "pw"}}.dump(),
                                           {}, {}});
        return nlohmann::json::parse(std::get<http::HttpAnswer>(outcome).body)["access_token"];
    }
    std::unique_ptr<Computer> computer(std::optional<std::string> base = std::nullopt) {
        auto out = std::make_unique<Computer>(fake, sign_in(), std::move(base));
        fake.clear_requests();
        return out;
    }
    static std::string unanswered_base() {
        return "http://127.0.0.1:" + std::to_string(closed_port()) + "/api/v1";
    }

    void answer(const std::string& method, const std::string& path, int status, std::string body = "{}") {
        fake.route(method, path, [=](const RecordedRequest&) { return FakeAnswer{status, body, "application/json", {}}; });
    }
};

inline const sync::CurrentSessionTest kCurrent = [] { return true; };

}  // namespace velmora::testing
