/*
 * Checks how a server's release text, request paths and health answers are read, and which verdict
 * on compatibility follows. Texts and paths run as rows of two tables, each through a single
 * comparison. The health cases try the readers on their own; the last test feeds what those
 * readers return into one Compat object. Its steps build on one another: a call is judged against
 * the state and check number left by the calls before it, so they can't be reordered.
 */
#include "server/server_compat.hpp"

#include <gtest/gtest.h>

#include "support/case_names.hpp"

namespace velmora::server_compat {
namespace {

struct ReleaseCase {
    std::string name;
    std::string text;
    bool reads;
};
class Releases : public ::testing::TestWithParam<ReleaseCase> {};
TEST_P(Releases, Grammar) { EXPECT_EQ(Version::parse(GetParam().text).has_value(), GetParam().reads); }
// The max row is 2^64 - 1, the largest number an unsigned 64-bit part can hold, and the overflow
// row is one more: it must be refused, not wrapped round to 0.
INSTANTIATE_TEST_SUITE_P(Texts, Releases,
                         ::testing::Values(ReleaseCase{"plain", "2.18.0", true}, ReleaseCase{"zeros", "0.0.0", true},
                                           ReleaseCase{"max", "18446744073709551615.0.0", true},
                                           ReleaseCase{"overflow", "18446744073709551616.0.0", false},
                                           ReleaseCase{"two_parts", "2.18", false},
                                           ReleaseCase{"four_parts", "2.18.0.1", false},
                                           ReleaseCase{"leading_zero", "02.18.0", false},
                                           ReleaseCase{"suffix", "2.18.0-beta", false},
                                           ReleaseCase{"trailing_blank", "2.18.0 ", false},
                                           ReleaseCase{"sign", "+2.18.0", false}, ReleaseCase{"empty_part", "2..0", false}),
                         test_support::NameOfCase{});

// As text "2.9.0" would sort after "2.18.0", since '9' is above '1'; compared as numbers, 9 is
// below 18.
TEST(Releases, CompareNumerically) { EXPECT_LT(*Version::parse("2.9.0"), *Version::parse("2.18.0")); }

struct KindCase {
    std::string name;
    std::string path;
    RequestKind kind;
};
class Kinds : public ::testing::TestWithParam<KindCase> {};
TEST_P(Kinds, OfPath) { EXPECT_EQ(request_kind_of_path(GetParam().path), GetParam().kind); }
// Many rows sit just beside a match. A query is ignored (/health?x=1), but a longer word
// (/healthz, /authority), a slash at the end or a further segment turns the path into plain sync,
// which is also the answer for the empty path.
INSTANTIATE_TEST_SUITE_P(
    Paths, Kinds,
    ::testing::Values(KindCase{"health", "/health", RequestKind::health},
                      KindCase{"health_query", "/health?x=1", RequestKind::health},
                      KindCase{"healthz", "/healthz", RequestKind::sync},
                      KindCase{"auth_login", "/auth/login", RequestKind::auth},
                      KindCase{"authority", "/authority", RequestKind::sync},
                      KindCase{"weather_stations", "/weather-stations", RequestKind::sync},
                      KindCase{"session_summary", "/sessions/7/summary", RequestKind::feature},
                      KindCase{"session_summary_slash", "/sessions/42/summary/", RequestKind::sync},
                      KindCase{"anomalies", "/sessions/7/anomalies", RequestKind::feature},
                      KindCase{"anomaly_one", "/sessions/7/anomalies/1", RequestKind::sync},
                      KindCase{"dismiss", "/anomalies/9/dismiss", RequestKind::feature},
                      KindCase{"coaching", "/coaching/3", RequestKind::feature},
                      KindCase{"upload", "/sessions/upload", RequestKind::sync},
                      KindCase{"users_me", "/users/me", RequestKind::sync},
                      KindCase{"empty", "", RequestKind::sync}),
    test_support::NameOfCase{});

TEST(Health, ReadsTheHealthAnswer) {
    EXPECT_TRUE(read_health(200, R"({"status":"ok"})"));
    EXPECT_FALSE(read_health(200, R"({"status":"ok","x":1})"));
    EXPECT_FALSE(read_health(200, R"({"status":"degraded"})"));
    // Once a release is named, the status text no longer decides: "down" reads, while "degraded"
    // without a release does not.
    EXPECT_TRUE(read_health(200, R"({"status":"down","release":"2.19.0"})"));
    EXPECT_FALSE(read_health(204, R"({"status":"ok"})"));
    EXPECT_FALSE(read_health(503, R"({"status":"ok"})"));
    EXPECT_FALSE(read_health(200, R"({"release":"2.19"})"));
    // Three entries leave one: "session" is dropped and the repeated "driver" is merged.
    const auto kinds = read_sync_kinds(200, R"({"release":"2.19.0","sync_kinds":["session","driver","driver"]})");
    EXPECT_EQ(std::get<std::vector<std::string>>(kinds), std::vector<std::string>{"driver"});
    // One entry that is not a string spoils the whole answer, its good release included.
    EXPECT_FALSE(read_health(200, R"({"release":"2.19.0","sync_kinds":["driver",3]})"));
    EXPECT_FALSE(read_health(200, R"({"release":"2.19.0","sync_kinds":"driver"})"));
    EXPECT_TRUE(std::holds_alternative<NotNamed>(read_sync_kinds(200, R"({"release":"2.19.0","sync_kinds":null})")));
}

TEST(Compat, VerdictAndRevision) {
    Compat c;
    EXPECT_EQ(c.payload().to_json().dump(),
              R"({"state":"unknown","serverRelease":null,"minRelease":"2.18.0","minDesktop":null,"revision":0})");
    // Both readers get the same body, as they would from one answer; the generation stays 0.
    auto apply = [&](std::uint64_t check, std::string_view body) {
        return c.apply_answer(0, check, read_health(200, body), read_sync_kinds(200, body));
    };
    EXPECT_TRUE(apply(1, R"({"release":"2.17.9"})"));
    EXPECT_EQ(c.state, State::too_old);
    // Equal to the minimum is enough: 2.17.9 was too old, 2.18.0 is ok.
    EXPECT_TRUE(apply(2, R"({"release":"2.18.0"})"));
    EXPECT_EQ(c.state, State::ok);
    // False means that nothing changed. Number 3 is not used up by it: the apply of 1.0.0 below
    // carries 3 again and is taken.
    EXPECT_FALSE(apply(3, R"({"release":"2.18.0"})"));  // the same answer again
    EXPECT_FALSE(apply(2, R"({"release":"1.0.0"})"));   // older than the last applied
    // Two verdicts compete here, since 1.0.0 is also below the minimum of 2.18.0; app_too_old
    // wins.
    EXPECT_TRUE(apply(3, R"({"release":"1.0.0","min_desktop":"2.18.1"})"));
    EXPECT_EQ(c.state, State::app_too_old);
    EXPECT_FALSE(c.apply_answer(1, 9, read_health(200, R"({"release":"2.18.0"})"), NotNamed{}));  // other generation
    EXPECT_EQ(c.last_applied_check, 3u);
    EXPECT_FALSE(c.apply_answer(0, 4, std::nullopt, SyncKindsUnreadable{}));  // no answer keeps the verdict
    // Revision 3 counts the three changes taken with checks 1, 2 and 3; the refused calls did not
    // raise it.
    EXPECT_EQ(c.payload().to_json().dump(),
              R"({"state":"app_too_old","serverRelease":"1.0.0","minRelease":"2.18.0","minDesktop":"2.18.1","revision":3})");
    // A bare status names no release, which is shown as "none" and counts as ok, not as too old.
    EXPECT_TRUE(apply(5, R"({"status":"ok"})"));
    EXPECT_EQ(c.payload().server_release, "none");
    EXPECT_EQ(c.state, State::ok);
}

}  // namespace
}  // namespace velmora::server_compat
