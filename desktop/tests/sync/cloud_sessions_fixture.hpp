/*
 * Opens a library in a temporary directory and can sign it in to a fake cloud that answers over
 * HTTP. SetUp stops at the open library; a test that needs an account calls sign_in, which puts
 * the token from the login answer into `session` and hands the same session to `state`.
 */
#pragma once
// A library with a signed-in session against the fake cloud, for the cloud-session tests.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "program/library_store.hpp"
#include "auth/cloud_state.hpp"
#include "http/http_client.hpp"
#include "library/store/library.hpp"
#include "support/fake_cloud.hpp"
#include "support/log_capture.hpp"
#include "support/session_rows.hpp"
#include "support/temp_dir.hpp"

namespace velmora::testing {

class CloudSessionsFixture : public ::testing::Test {
protected:
    // Declared first, so destroyed last: the fixture lets go of the library before the directory
    // holding its file is removed.
    TempDir dir;
    FakeCloud fake;
    LogCapture logs;
    std::shared_ptr<app::AppLibrary> library;
    std::shared_ptr<auth::CloudState> state = std::make_shared<auth::CloudState>(auth::CloudStateInner{});
    auth::CloudSession session;

    void SetUp() override {
        auto lib = test_support::open_library(dir / "library.sqlite");
        library = std::make_shared<app::AppLibrary>(program::box_library(std::move(lib)));
    }

    library::db::Connection& conn() { return (**library->lock())->connection(); }

    void sign_in() {
        FakeAccount account{"ann@example.com", "pw", "u1", "Ann", false, std::nullopt};
        fake.add_account(account);
        auto client = http::HttpClient::make({std::chrono::seconds(2), std::chrono::seconds(5)}).value();
        const auto login = client.perform({"POST", fake.base_url() + "/auth/login", {{"Content-Type", "application/json"}},
                                           nlohmann::json{{"email", "ann@example.com"}, {"password", "pw"}}.dump(), {}, {}});
        // std::get throws if the login brought no HTTP answer, which ends the test here.
        const auto token = nlohmann::json::parse(std::get<http::HttpAnswer>(login).body)["access_token"];
        session = auth::CloudSession{fake.base_url(), "ann@example.com", "Ann", "u1", token, std::nullopt};
        state->set_signed_in_with(session, false);
        // Drops the login from the record, so that a test counting requests sees its own.
        fake.clear_requests();
    }

    // A cloud list item with the fields the list needs.
    static nlohmann::json item(const std::string& id, const std::string& date = "2024-05-01") {
        // An id of "c1000000" gives the name "Session c100"; a shorter id is used whole.
        return {{"id", id},       {"name", "Session " + id.substr(0, 4)}, {"track_name", "Lonato"},
                {"session_date", date}, {"lap_count", 12}};
    }
};

}  // namespace velmora::testing
