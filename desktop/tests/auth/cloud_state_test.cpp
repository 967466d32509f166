/*
 * Exercises the shared cloud sign-in state and the answer cache kept inside it. The state tests
 * sign a session in with set_signed_in_with and then ask for it back through the reading calls or
 * through write_if_current, which runs a callback only while the given session is still the
 * current one. Time comes from a variable in the fixture, so expiry is reached by changing a
 * number. The last test works on a bare CloudStateInner and passes its own time points to
 * store_answer.
 */
#include "auth/cloud_state.hpp"

#include <gtest/gtest.h>

namespace velmora::auth {
namespace {

CloudSession session(std::string token = "t1", std::string user = "u1", std::string base = "https://c.example/api/v1") {
    return CloudSession{base, "ann@example.com", "Ann", user, token, std::nullopt};
}

struct Fixture : ::testing::Test {
    UtcTime now{1'700'000'000, 0};
    // The clock lambda reads the member above through this, so a test that adds to now.seconds
    // moves the time the state sees.
    CloudState state{CloudStateInner{}, [this] { return now; }};
};

using CloudStateTest = Fixture;

TEST_F(CloudStateTest, ExpiryAtTheCurrentInstantCountsAsExpired) {
    auto s = session();
    s.expires_at = OffsetDateTime{now, 120};  // the offset plays no part
    state.set_signed_in_with(s, false);
    // snapshot reports the stored state without looking at the expiry, so it still says signed_in.
    // The active_session call below notices the expiry and changes the state, which makes the
    // order of these three lines matter.
    EXPECT_EQ(state.snapshot().first, AuthState::signed_in);
    EXPECT_FALSE(state.active_session());
    EXPECT_EQ(state.snapshot().first, AuthState::expired);
    // The e-mail and name stay for display, nothing hands the session out.
    EXPECT_EQ(state.snapshot().second->email, "ann@example.com");
    EXPECT_FALSE(state.sync_session());
    EXPECT_FALSE(state.is_current_session(s));
}

TEST_F(CloudStateTest, SessionWithoutExpiryStaysUsable) {
    state.set_signed_in_with(session(), false);
    now.seconds += 100'000'000;
    EXPECT_TRUE(state.active_session());
}

TEST_F(CloudStateTest, PasswordChangeHoldsOnlyTheSyncSession) {
    state.set_signed_in_with(session(), true);
    EXPECT_TRUE(state.active_session());
    EXPECT_FALSE(state.sync_session());
    EXPECT_TRUE(state.password_change_required());
    // The argument is a newly built but equal session, so the match goes by value. Expiring also
    // drops the password requirement, and a second attempt returns false because no current
    // session is left.
    ASSERT_TRUE(state.mark_expired_if_current(session()));
    EXPECT_FALSE(state.password_change_required());
    EXPECT_FALSE(state.mark_expired_if_current(session()));
}

TEST_F(CloudStateTest, NewTokenForTheSameAccountKeepsCachesAnotherAccountClearsThem) {
    state.set_signed_in_with(session("t1"), false);
    {
        // The guard ends with this block, so the lock is not held while the next sign-in changes
        // the state.
        auto g = state.lock();
        (*g)->gps_shift_generations["track"] = 3;
        (*g)->answers["k"] = CachedAnswer{"body", std::chrono::steady_clock::now()};
        (*g)->dashboard = CachedDashboard{"b", "u1", std::chrono::steady_clock::now(), nlohmann::json::object()};
    }
    state.set_signed_in_with(session("t2"), false);
    {
        auto g = state.lock();
        // Only the token went from t1 to t2. User and base URL are equal, so the caches survive
        // and the generation stays at 1.
        EXPECT_EQ((*g)->gps_shift_generations.at("track"), 3u);
        EXPECT_TRUE((*g)->dashboard);
        EXPECT_EQ((*g)->cache_generation, 1u);  // the first sign-in raised it once
    }
    EXPECT_FALSE(state.is_current_session(session("t1")));
    // The same account under a base URL that differs only in letter case is another account.
    state.set_signed_in_with(session("t2", "u1", "https://C.example/api/v1"), false);
    auto g = state.lock();
    EXPECT_TRUE((*g)->gps_shift_generations.empty());
    EXPECT_TRUE((*g)->answers.empty());
    EXPECT_FALSE((*g)->dashboard);
    EXPECT_EQ((*g)->cache_generation, 2u);
}

TEST_F(CloudStateTest, SignOutKeepsTheLastBaseUrl) {
    state.set_signed_in_with(session(), true);
    state.sign_out();
    EXPECT_EQ(state.snapshot().first, AuthState::signed_out);
    EXPECT_FALSE(state.snapshot().second);
    EXPECT_EQ(state.base_url(), "https://c.example/api/v1");
    EXPECT_FALSE(state.password_change_required());
}

TEST_F(CloudStateTest, GuardedWriteRunsOnlyForTheCurrentSession) {
    auto s = session();
    state.set_signed_in_with(s, false);
    auto other = s;
    other.email = "other@example.com";
    other.name = "Other";
    other.expires_at = OffsetDateTime{UtcTime{1, 0}, 0};
    // E-mail, name and even an expiry in the distant past differ here, yet the callback runs and
    // its 7 comes back. A different token alone, as in the next check, is enough to refuse.
    EXPECT_EQ(state.write_if_current(other, [](CloudStateInner&) { return 7; }), 7);  // identity only
    EXPECT_FALSE(state.write_if_current(session("t9"), [](CloudStateInner&) { return 7; }));
    state.sign_out();
    int ran = 0;
    // The counter shows that a refused write never calls the callback, rather than calling it and
    // discarding the result.
    EXPECT_FALSE(state.write_if_current(s, [&](CloudStateInner&) { return ++ran; }));
    EXPECT_EQ(ran, 0);
}

TEST_F(CloudStateTest, GuardedWriteTurnsAPassedExpiryIntoExpired) {
    auto s = session();
    s.expires_at = OffsetDateTime{UtcTime{now.seconds + 10, 0}, 0};
    state.set_signed_in_with(s, false);
    // The clock now equals the expiry exactly, which already counts as expired for a guarded write
    // too.
    now.seconds += 10;
    EXPECT_FALSE(state.write_if_current(s, [](CloudStateInner&) { return true; }));
    EXPECT_EQ(state.snapshot().first, AuthState::expired);
}

TEST_F(CloudStateTest, AFailingWritePoisonsAndEverythingReadsSignedOut) {
    auto s = session();
    state.set_signed_in_with(s, false);
    // The lambda needs its written return type: its body only throws, so the deduced type would be
    // void. The exception reaches the caller, and afterwards even the base URL is gone, unlike
    // after a sign-out.
    EXPECT_THROW(state.write_if_current(s, [](CloudStateInner&) -> bool { throw std::runtime_error("boom"); }),
                 std::runtime_error);
    EXPECT_FALSE(state.active_session());
    EXPECT_FALSE(state.is_current_session(s));
    EXPECT_EQ(state.snapshot().first, AuthState::signed_out);
    EXPECT_FALSE(state.base_url());
    EXPECT_FALSE(state.write_if_current(s, [](CloudStateInner&) { return true; }));
    state.set_signed_in_with(session("t2"), false);  // changes nothing
    EXPECT_FALSE(state.active_session());
}

TEST(CloudAnswerCache, KeepsAtMost64FreshAnswersAndDropsStaleGenerations) {
    CloudStateInner in;
    const auto t0 = std::chrono::steady_clock::now();
    // The entries are one second apart and span 69 seconds, so none is too old and only the limit
    // removes any: 70 stored, 64 kept, six gone, k0 among them.
    for (int i = 0; i < 70; ++i) in.store_answer("k" + std::to_string(i), "b", 0, t0 + std::chrono::seconds(i));
    EXPECT_EQ(in.answers.size(), 64u);
    EXPECT_FALSE(in.answers.contains("k0"));
    EXPECT_TRUE(in.answers.contains("k69"));
    // 300 seconds after the first entries, everything older goes before the new one enters.
    in.store_answer("late", "b", 0, t0 + std::chrono::seconds(369));
    // k69 was stored at 69 seconds and is exactly 300 seconds old at 369, so that age already
    // counts as stale and only "late" remains.
    EXPECT_EQ(in.answers.size(), 1u);
    in.cache_generation = 1;
    // The answer carries generation 0 while the cache is at 1, so it belongs to an earlier
    // account's cache and is not stored.
    in.store_answer("dropped", "b", 0, t0 + std::chrono::seconds(370));
    EXPECT_FALSE(in.answers.contains("dropped"));
}

}  // namespace
}  // namespace velmora::auth
