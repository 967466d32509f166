// The initial password change against the fake cloud.
#include "commands/initial_password.hpp"

#include <gtest/gtest.h>

#include "program/library_store.hpp"
#include "auth/auth.hpp"
#include "http/http_client.hpp"
#include "library/store/library.hpp"
#include "support/fake_cloud.hpp"
#include "support/fresh_library.hpp"
#include "support/log_capture.hpp"
#include "support/memory_token_store.hpp"
#include "support/temp_dir.hpp"

namespace velmora::commands::account {
namespace {

using nlohmann::json;
using velmora::testing::FakeAnswer;
using velmora::testing::RecordedRequest;

constexpr std::string_view kPassword = "correct horse battery staple";

// Starts each test signed in with a password change still due, and with the same token known to
// the fake cloud, the token store and the state.
struct InitialPassword : ::testing::Test {
    // Declared before the library because members are destroyed in reverse order: the library file
    // is let go before its directory is removed.
    velmora::testing::TempDir dir;
    std::shared_ptr<app::AppLibrary> lib = std::make_shared<app::AppLibrary>(
        program::box_library(test_support::fresh_library(dir.path() / "library.sqlite")));
    auth::CloudState cloud{auth::CloudStateInner{}};
    velmora::testing::MemoryTokenStore store;
    velmora::testing::FakeCloud fake;
    velmora::testing::LogCapture logs;
    auth::CloudSession session;

    void SetUp() override {
        fake.add_account({"kid@example.com", "first", "u-7", "Kid", true, std::nullopt});
        const auto client = http::HttpClient::make({std::chrono::seconds(2), std::chrono::seconds(5)}).value();
        // A real login gives a token the fake cloud itself issued, so the later password request
        // can be authorised with it.
        const auto outcome = client.perform({"POST", fake.base_url() + "/auth/login", {},
                                             json{{"email", "kid@example.com"}, {"password", "first"}}.dump(), {}, {}});
        const auto login = json::parse(std::get<http::HttpAnswer>(outcome).body);
        // The two extra slashes are deliberate: the command has to trim them, or its request would
        // not be found under the expected route.
        session = {fake.base_url() + "//", "kid@example.com", "Kid", "u-7", login["access_token"], std::nullopt};
        ASSERT_TRUE(store.save(session.email, session.token));
        cloud.set_signed_in_with(session, login["user"]["password_change_required"].get<bool>());
        // Forgets the login request, so tests can count only what the command sends.
        fake.clear_requests();
    }
    // Replaces the fake's own handling of the route with one fixed answer. A null body is sent as
    // no text at all, since dumping it would send the word "null". The lambda copies both
    // arguments because it runs after this method has returned.
    void answer_with(int status, json body) {
        fake.route("PUT", "/auth/initial-password", [status, body](const RecordedRequest&) {
            return FakeAnswer{status, body.is_null() ? std::string() : body.dump(), "application/json", {}};
        });
    }
    std::expected<nlohmann::ordered_json, std::string> change() {
        return set_initial_password(*lib, cloud, store, std::string(kPassword));
    }
    // Looks for the new password and for the token of the original sign-in in each captured line.
    // A replacement token is not covered, as session keeps the old one.
    void expect_password_not_logged() {
        for (const auto& line : logs.lines()) {
            EXPECT_EQ(line.text.find(kPassword), std::string::npos) << line.text;
            EXPECT_EQ(line.text.find(session.token), std::string::npos) << line.text;
        }
    }
};

TEST_F(InitialPassword, ANewTokenReplacesTheSessionAndLiftsTheHold) {
    // Confirms the starting point: the pending change withholds the sync session, so its presence
    // further down proves that the hold was lifted.
    EXPECT_FALSE(cloud.sync_session());
    const auto status = change();
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ((*status)["auth_state"], "signed_in");
    EXPECT_EQ((*status)["password_change_required"], false);
    const auto sent = fake.requests_to("/auth/initial-password");
    ASSERT_EQ(sent.size(), 1u);  // one "/" before the route whatever the base URL ends with
    // Compares the whole object, so an additional field in the request would fail as well.
    EXPECT_EQ(json::parse(sent[0].body), (json{{"new_password", kPassword}}));
    // The fixture's session is a separate copy that still has the old token, which is the one the
    // request must carry.
    EXPECT_EQ(sent[0].header("authorization"), "Bearer " + session.token);
    EXPECT_EQ(sent[0].header("x-velmora-app-version"), "");
    const auto now = cloud.sync_session();
    ASSERT_TRUE(now);
    EXPECT_NE(now->token, session.token);
    // The store must hold the same new token as the state, otherwise the next start would restore
    // the replaced one.
    EXPECT_EQ(store.tokens().at("kid@example.com"), now->token);
    auto guard = lib->lock();
    EXPECT_EQ(auth::get_setting((**guard)->connection(), "cloud_token_expires_at").value(), "");
    EXPECT_TRUE(logs.has("the new password was saved"));
    expect_password_not_logged();
}

// One refused answer and what must follow from it. The name becomes part of the test's name, so it
// has to be unique and limited to letters, digits and underscores.
struct RefusalCase {
    std::string name;
    int status;
    json body;
    std::string message;
    bool signs_out;
};
class InitialPasswordRefusals : public InitialPassword, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(InitialPasswordRefusals, AnswerTheirTextAndSignOutOnlyWhenTheSignInIsGone) {
    const auto& c = GetParam();
    answer_with(c.status, c.body);
    const auto result = change();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.message);
    EXPECT_EQ(cloud.snapshot().first, c.signs_out ? auth::AuthState::signed_out : auth::AuthState::signed_in);
    // The stored token follows the state: it is removed when the refusal ends the sign-in and kept
    // otherwise, so the user can try another password.
    EXPECT_EQ(store.tokens().empty(), c.signs_out);
    EXPECT_TRUE(logs.has("the cloud refused the new password"));
    expect_password_not_logged();
}

// The cases separate the status from the code field: a plain 403 keeps the sign-in, while the same
// 403 with sign_in_again ends it. Without an error text in the body, the message is built from the
// status. A 200 whose token is empty or not a string counts as a failure but leaves the sign-in
// alone.
INSTANTIATE_TEST_SUITE_P(
    Answers, InitialPasswordRefusals,
    ::testing::Values(RefusalCase{"forbidden_with_text", 403, {{"error", "Too weak."}}, "Too weak.", false},
                      RefusalCase{"sign_in_again", 403, {{"error", "Too weak."}, {"code", "sign_in_again"}}, "Too weak.", true},
                      RefusalCase{"not_required", 409, {{"code", "not_required"}},
                                  "the new password failed with status 409 Conflict", true},
                      RefusalCase{"unauthorized_without_body", 401, nullptr,
                                  "the new password failed with status 401 Unauthorized", true},
                      RefusalCase{"empty_token", 200, {{"token", ""}}, "unexpected answer to the new password", false},
                      RefusalCase{"number_token", 200, {{"token", 7}}, "unexpected answer to the new password", false}),
    [](const auto& info) { return info.param.name; });

TEST_F(InitialPassword, SignedOutSendsNothing) {
    // Only the state is signed out here and the store still holds the token, so the command has to
    // decide by the state.
    cloud.sign_out();
    EXPECT_EQ(change().error(), "Sign in to the cloud first.");
    EXPECT_TRUE(fake.requests().empty());
}

}  // namespace
}  // namespace velmora::commands::account
