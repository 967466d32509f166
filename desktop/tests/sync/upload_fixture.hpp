/*
 * Sets up the state an upload pass needs: an account logged in over HTTP to the fake cloud, that
 * session marked as signed in, and a library whose sync scope names the same cloud address and
 * user. A test adds sessions as a file plus a row, scripts routes or switches on the fake, calls
 * pass(), then reads back the rows and the recorded requests. The fake, the library and the
 * sign-in state are shared between the test body and the pass, so a route handler can change them
 * while an upload is under way.
 */
#pragma once
// A signed-in account on the fake cloud, a fresh library with session files on disk, and the
// pass client of the upload pass.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "program/library_store.hpp"
#include "auth/cloud_state.hpp"
#include "clock/cloud_clock.hpp"
#include "http/http_client.hpp"
#include "library/store/library.hpp"
#include "support/fake_cloud.hpp"
#include "support/fresh_library.hpp"
#include "support/library_builder.hpp"
#include "support/log_capture.hpp"
#include "support/session_rows.hpp"
#include "support/temp_dir.hpp"
#include "sync/cloud_client.hpp"
#include "sync/upload_pass.hpp"

namespace velmora::testing {

// Switches of the fake cloud, one at a time.
inline FakeSwitches dropping() {
    FakeSwitches sw;
    sw.drop_connection = true;
    return sw;
}
inline FakeSwitches delayed(std::chrono::milliseconds delay) {
    FakeSwitches sw;
    sw.delay = delay;
    return sw;
}
inline FakeSwitches forcing(int status) {
    FakeSwitches sw;
    sw.force_status = status;
    return sw;
}

struct UploadFixture : ::testing::Test {
    // Members initialize in this order: db_path needs dir, and lib needs db_path. Destruction runs
    // the other way, so the fixture lets go of the library before its directory.
    TempDir dir;
    std::filesystem::path db_path = dir.path() / "library.sqlite";
    std::shared_ptr<app::AppLibrary> lib =
        std::make_shared<app::AppLibrary>(program::box_library(test_support::fresh_library(db_path)));
    auth::CloudState cloud{auth::CloudStateInner{}};
    FakeCloud fake;
    auth::CloudSession session;
    LogCapture logs;
    // Atomic because a route handler may clear it while the pass reads it through current().
    std::atomic<bool> current_flag{true};

    template <typename F>
    auto with_conn(F&& f) {
        // The guard lives until f has returned, so f runs under the library lock and must not call
        // with_conn itself.
        auto guard = lib->lock();
        return f((**guard)->connection());
    }

    void SetUp() override {
        clock::reset_for_tests();
        fake.add_account({"rider@example.com", "pw", "u-1", "Rider", false, std::nullopt});
        auto http = http::HttpClient::make({std::chrono::seconds(2), std::chrono::seconds(5)}).value();
        const auto outcome = http.perform({"POST", fake.base_url() + "/auth/login", {},
                                           nlohmann::json{{"email", "rider@example.com"}, {"password", "pw"}}.dump(),
                                           {}, {}});
        // std::get throws if the login got no HTTP answer, so a test does not go on with an empty
        // token.
        const auto login = nlohmann::json::parse(std::get<http::HttpAnswer>(outcome).body);
        session = {fake.base_url(), "rider@example.com", "Rider", "u-1", login["access_token"], std::nullopt};
        cloud.set_signed_in_with(session, false);
        with_conn([&](auto& conn) {
            test_support::store_scope(conn, "sync_scope", session.base_url, session.user_id);
            return 0;
        });
        // Drops the login from the record, so tests can expect an exact number of requests.
        fake.clear_requests();
    }

    sync::PassClient client(std::chrono::milliseconds total = std::chrono::seconds(5)) const {
        return sync::cloud_client(session.base_url, session.token, session.user_id, std::chrono::seconds(2), total);
    }
    sync::CurrentSessionTest current() {
        // Evaluated afresh at each call, so a change made in the middle of a pass is seen at its
        // next check.
        return [this] { return current_flag.load() && cloud.is_current_session(session); };
    }
    sync::SyncReport pass(const sync::UploadStages& stages = {}) {
        return sync::upload_pending(*lib, client(), current(), stages);
    }


    // A pending session whose file holds `content`, imported at `created_at`.
    std::filesystem::path add_session(const std::string& id, const std::string& created_at,
                                      const std::string& content, test_support::Columns columns = {}) {
        std::filesystem::create_directories(dir.path() / "sessions");
        const auto file = dir.path() / "sessions" / (id + ".xrk");
        // The temporary stream closes at the end of this statement, so the content is written out
        // before a row points to the file.
        std::ofstream(file, std::ios::binary) << content;
        columns.emplace_back("file_path", file.string());
        columns.emplace_back("created_at", created_at);
        with_conn([&](auto& conn) {
            test_support::insert_session(conn, id, columns);
            return 0;
        });
        return file;
    }
    std::string column(const std::string& id, const std::string& name) {
        return with_conn([&](auto& conn) {
            // A column name cannot be a bound parameter, so name goes into the SQL as it is; pass
            // only literal column names. A null reads as "NULL" and a missing row as "(no row)",
            // which keeps the two apart.
            return test_support::sql_value<std::string>(conn, "SELECT coalesce(" + name +
                                                                  ", 'NULL') FROM sessions WHERE id = ?1", id)
                .value_or("(no row)");
        });
    }
    std::string state_of(const std::string& id) { return column(id, "sync_state"); }
    std::vector<RecordedRequest> uploads() const { return fake.requests_to("/sessions/upload"); }
    void answer(const std::string& method, const std::string& path, int status, std::string body) {
        // Captures status and body by copy, since the route is called after this function has
        // returned.
        fake.route(method, path, [=](const RecordedRequest&) { return FakeAnswer{status, body, "application/json", {}}; });
    }
};

}  // namespace velmora::testing
