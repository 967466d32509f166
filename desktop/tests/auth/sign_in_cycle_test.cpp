// A sign-in, a restart and a sign-out against the fake cloud: the token lives only in the
// token store, the settings rows follow the state, a 401 expires the sign-in.
#include <gtest/gtest.h>

#include "auth/auth.hpp"
#include "http/http_client.hpp"
#include "commands/track_gps_shift_access.hpp"
#include "library/store/library.hpp"
#include "status/cloud_reachability.hpp"
#include "support/fake_cloud.hpp"
#include "support/fresh_library.hpp"
#include "support/memory_token_store.hpp"
#include "support/temp_dir.hpp"

namespace velmora::auth {
namespace {

using nlohmann::json;

// One library, token store and fake cloud serve a whole test. A restart is therefore just another
// CloudState restored from the same settings rows and the same store.
struct SignInCycle : ::testing::Test {
    // Comes first so that it is destroyed last, after the library that has its file in this
    // directory.
    velmora::testing::TempDir dir;
    library::Library lib = test_support::fresh_library(dir.path() / "library.sqlite");
    velmora::testing::MemoryTokenStore store;
    velmora::testing::FakeCloud fake;
    db::Connection& conn() { return lib.connection(); }

    void SetUp() override {
        // The last value is the token's expiry in Unix seconds, in the year 2096, so no test meets
        // it by the passing of time.
        fake.add_account({"ann@example.com", "secret", "u-1", "Ann", false, 4'000'000'000});
    }

    // What the sign-in does with the login answer.
    CloudSession sign_in(CloudState& state) {
        // Posts the login, saves the token under the account's e-mail, takes the expiry out of the
        // token itself, then updates the state and finally the settings rows. An answer without
        // password_change_required counts as not required.
        const auto client = http::HttpClient::make({std::chrono::seconds(2), std::chrono::seconds(5)}).value();
        const auto outcome = client.perform({"POST", fake.base_url() + "/auth/login", {{"Content-Type", "application/json"}},
                                             json{{"email", "ann@example.com"}, {"password", "secret"}}.dump(), {}, {}});
        const auto answer = record_codec::from_text<LoginResponse>(std::get<http::HttpAnswer>(outcome).body).value();
        EXPECT_TRUE(store.save(answer.user.email, answer.access_token));
        CloudSession s{fake.base_url(), answer.user.email, answer.user.name, answer.user.id, answer.access_token,
                       jwt_expiry(answer.access_token)};
        state.set_signed_in_with(s, answer.user.password_change_required.value_or(false));
        EXPECT_TRUE(persist(conn(), AuthState::signed_in, s));
        return s;
    }
    std::int64_t rows_holding(const std::string& text) {
        // Matches the text anywhere inside a value. An underscore in the text stands for any
        // character in LIKE, which can only add matches, so a count of zero still proves that the
        // text is absent.
        return conn().query_value<std::int64_t>("SELECT count(*) FROM settings WHERE value LIKE ?1", "%" + text + "%")
            .value()
            .value_or(0);
    }
};

TEST_F(SignInCycle, TokenStaysInTheStoreAcrossARestartAndGoesAtSignOut) {
    CloudState first(restore(conn(), store));
    EXPECT_EQ(first.snapshot().first, AuthState::signed_out);
    const auto session = sign_in(first);
    EXPECT_EQ(session.expires_at->utc.seconds, 4'000'000'000);
    // The rows were written by persist inside sign_in, so this is where a token leaking into the
    // settings would show.
    EXPECT_EQ(rows_holding(session.token), 0);

    // As no row holds the token, the restored session can only have it from the store. The first
    // state stays alive but shares nothing with this one in memory.
    CloudState restarted(restore(conn(), store));
    EXPECT_EQ(restarted.snapshot().first, AuthState::signed_in);
    ASSERT_TRUE(restarted.active_session());
    EXPECT_EQ(restarted.active_session()->token, session.token);

    // The restored session reaches the cloud through the GPS shift commands' access.
    auto cell = std::make_shared<CloudState>(restore(conn(), store));
    // The access gets a function that returns the shared cell, so it and the test look at the same
    // state.
    auto access = commands::track_gps_shift::account_access([cell] { return cell; });
    const auto s = access->active_session().value();
    const auto sent = access->send(s, {"GET", "/users/me", std::nullopt});
    ASSERT_TRUE(std::holds_alternative<commands::track_gps_shift::CloudAnswer>(sent));
    EXPECT_EQ(std::get<commands::track_gps_shift::CloudAnswer>(sent).status, 200);
    EXPECT_EQ(fake.requests_to("/users/me").at(0).header("x-velmora-app-version"), "2.18.0");
    // The reachability record belongs to the process and is not passed to the access, so this
    // check has to come after the answered request.
    EXPECT_EQ(status::reach_state(cell->snapshot().first == AuthState::signed_in, status::CloudReachability::process()),
              status::CloudReachState::Online);

    // Sign-out: the store's entry goes, the base URL stays.
    const auto [state, held] = restarted.snapshot();
    // The snapshot has to be taken before sign_out, because the e-mail in its session is the key
    // for removing the token and sign_out clears that session.
    ASSERT_TRUE(held);
    ASSERT_TRUE(store.remove(held->email));
    restarted.sign_out();
    ASSERT_TRUE(persist(conn(), AuthState::signed_out, std::nullopt));
    EXPECT_TRUE(store.tokens().empty());
    const auto after = restore(conn(), store);
    EXPECT_EQ(after.auth, AuthState::signed_out);
    EXPECT_FALSE(after.session);
    // Persisting the signed-out state without a session must leave the base URL row alone, so the
    // next sign-in can offer the same address.
    EXPECT_EQ(after.base_url, fake.base_url());
}

TEST_F(SignInCycle, ARefusedTokenExpiresTheSignInForTheNextStartToo) {
    auto cell = std::make_shared<CloudState>(restore(conn(), store));
    // Signs in before the switch below is set, since a forced 401 would refuse the login too.
    sign_in(*cell);
    auto access = commands::track_gps_shift::account_access([cell] { return cell; });
    const auto s = access->active_session().value();
    velmora::testing::FakeSwitches sw;
    sw.force_status = 401;
    fake.set_switches(sw);
    const auto sent = access->send(s, {"GET", "/users/me", std::nullopt});
    // A 401 is still an answer and not a NoAnswer. The caller reacts to it with mark_expired,
    // which ends the session in the cell and records it in the settings, where the restore at the
    // end finds it.
    EXPECT_EQ(std::get<commands::track_gps_shift::CloudAnswer>(sent).status, 401);
    access->mark_expired(s, conn());
    EXPECT_FALSE(access->active_session());
    EXPECT_EQ(restore(conn(), store).auth, AuthState::expired);
}

TEST_F(SignInCycle, AnUnreachableCloudIsNoAnswer) {
    auto cell = std::make_shared<CloudState>(CloudStateInner{});
    // A made-up session is enough, because nothing listens on the port and the connection fails
    // before any token is looked at.
    cell->set_signed_in_with(CloudSession{"http://127.0.0.1:" + std::to_string(velmora::testing::closed_port()) + "/api/v1",
                                          "a", "A", "u", "t", std::nullopt},
                             false);
    auto access = commands::track_gps_shift::account_access([cell] { return cell; });
    const auto sent = access->send(*access->active_session(), {"GET", "/users/me", std::nullopt});
    EXPECT_EQ(std::get<commands::track_gps_shift::NoAnswer>(sent), commands::track_gps_shift::NoAnswer::Connect);
}

}  // namespace
}  // namespace velmora::auth
