/*
 * Checks which record kinds a pull asks for, how they are written into the request path, and when
 * a pull must begin from the start instead of from the stored horizon. The first three tests call
 * plain functions on values. The fixture's tests go through settings in the library's database,
 * where later checks build on what earlier lines of the same test stored, so their order matters.
 * Time comes in as a fixed number, which lets the one-day limit be tested to the millisecond.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "library/exchange/pull_kinds.hpp"
#include "library/store/settings.hpp"
#include "support/journal_builder.hpp"
#include "support/library_test.hpp"

namespace velmora::library::exchange {
namespace {

using Names = std::vector<std::string>;
const Scope kScope{"https://cloud.example/api/v1", "user-1"};
const Scope kOther{"https://other.example/api/v1", "user-2"};
constexpr std::int64_t kNow = 1'700'000'000'000;

TEST(PullKinds, FromTheOfferedKinds) {
    // With no offer at all the five known kinds are asked for. An offer that names none leaves out
    // people_tombstone. A named offer keeps just the known kinds, each once and in the library's
    // own order: session and the second driver fall away, and driver moves before kart_profile.
    EXPECT_EQ(pull_kinds({}), (Names{"driver", "kart_profile", "driver_weight", "track_log_entry", "people_tombstone"}));
    EXPECT_EQ(pull_kinds({OfferedKinds::Case::Unnamed, {}}), (Names{"driver", "kart_profile", "driver_weight", "track_log_entry"}));
    EXPECT_EQ(pull_kinds({OfferedKinds::Case::Named, {"kart_profile", "session", "driver", "driver"}}),
              (Names{"driver", "kart_profile"}));
    const auto none = pull_kinds({OfferedKinds::Case::Named, {}});
    // An offer that names an empty list is not the same as an unnamed one: nothing is asked for,
    // and the path says so with an empty kinds parameter.
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(changes_path(std::nullopt, std::nullopt, kinds_query(none)), "/sync/changes?kinds=");
}

TEST(PullKinds, TokensFromTheCloudCannotChangeTheQuery) {
    // These characters need no escape in a query, and the parameters come in the order horizon,
    // page, kinds.
    EXPECT_EQ(changes_path("h-123_abc.~", "p2", "driver,kart_profile"),
              "/sync/changes?horizon=h-123_abc.~&page=p2&kinds=driver,kart_profile");
    // The plus, ampersand, equals and hash signs become %2B, %26, %3D and %23. Unescaped, the
    // token would add a second kinds parameter and cut off the rest as a fragment.
    EXPECT_EQ(changes_path("a+b&kinds=x#y", std::nullopt, "driver"), "/sync/changes?horizon=a%2Bb%26kinds%3Dx%23y&kinds=driver");
}

TEST(PullKinds, TimeMarks) {
    // A mark is one optional sign and then digits, with nothing before or after. Both ends of the
    // 64-bit range can be read, and one past the upper end gives no mark instead of wrapping
    // round.
    const struct {
        const char* text;
        std::optional<std::int64_t> mark;
    } cases[] = {
        {"123", 123},  {"+123", 123}, {"-5", -5}, {"", std::nullopt}, {"-", std::nullopt}, {"+", std::nullopt},
        {"x", std::nullopt}, {" 1", std::nullopt}, {"1 ", std::nullopt}, {"+-1", std::nullopt},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775808", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(read_time_mark(c.text), c.mark) << '"' << c.text << '"';
    // A mark is fresh for less than 86,400,000 ms, which is 24 hours; at exactly that age it is
    // stale.
    EXPECT_TRUE(mark_is_fresh(kNow - 86'399'999, kNow));
    EXPECT_FALSE(mark_is_fresh(kNow - 86'400'000, kNow));
    // Subtracting these two extremes would overflow 64 bits. The answer must still be that a mark
    // in the far future is fresh and one in the far past is stale.
    EXPECT_TRUE(mark_is_fresh(std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()));
    EXPECT_FALSE(mark_is_fresh(std::numeric_limits<std::int64_t>::min(), kNow));
}

class PullStartTest : public test_support::LibraryTest {
protected:
    void set(const std::string& key, const std::string& value) { ASSERT_TRUE(write_setting(conn(), key, value)); }
    // An error is reported by the EXPECT, and the helper then answers false so that the test can
    // go on.
    bool from_start(const Names& kinds) {
        auto v = kinds_pull_from_start_for(conn(), kScope, kinds, kNow);
        EXPECT_TRUE(v);
        return v.value_or(false);
    }
    std::optional<std::string> setting(const std::string& key) { return setting_value(conn(), key).value(); }
};

TEST_F(PullStartTest, KindsThatDemandAPullFromTheStart) {
    EXPECT_TRUE(from_start({}));  // nothing noted yet
    set(kinds_key(kScope), "driver,kart_profile");
    // A noted kind needs no new start, but one kind missing from the note, here driver_weight,
    // demands it.
    EXPECT_FALSE(from_start({"driver"}));
    EXPECT_TRUE(from_start({"driver", "driver_weight"}));
    set(kinds_tried_key(kScope), std::to_string(kNow - 86'399'999));
    // A try less than a day old holds the demand back although driver_weight is still not noted; a
    // day later the demand returns.
    EXPECT_FALSE(from_start({"driver", "driver_weight"}));
    set(kinds_tried_key(kScope), std::to_string(kNow - 86'400'000));
    EXPECT_TRUE(from_start({"driver", "driver_weight"}));
    // The kinds setting may hold a try mark in place of a list. The separate try setting is stale
    // by now, so the answer comes from this mark, and an unreadable one counts as no try.
    for (const auto& [mark, expected] : std::vector<std::pair<std::string, bool>>{
             {"tried " + std::to_string(kNow - 1000), false}, {"tried x", true}, {"tried -", true}, {"tried ", true}}) {
        set(kinds_key(kScope), mark);
        EXPECT_EQ(from_start({"driver"}), expected) << mark;
    }
    // Another scope's settings do not count.
    EXPECT_TRUE(kinds_pull_from_start_for(conn(), kOther, Names{"driver"}, kNow).value());
}

TEST_F(PullStartTest, TheHorizonFollowsTheLapKeys) {
    set(lap_keys_key(kScope), "ready");
    // Even with the lap keys ready there is no horizon until a pull state row exists for the
    // scope.
    EXPECT_EQ(pull_horizon(conn(), kScope, kNow).value(), std::nullopt);  // no pull state yet
    ASSERT_TRUE(conn().execute("INSERT INTO sync_pull_state (base_url, account_user_id, horizon, pulled_at) VALUES (?1, ?2, 'h7', 'x')",
                               kScope.base_url, kScope.account_user_id));
    EXPECT_EQ(pull_horizon(conn(), kScope, kNow).value(), "h7");
    set(lap_keys_key(kScope), "tried " + std::to_string(kNow + 5000));
    // A mark five seconds ahead of the clock still counts as fresh, so the horizon is kept.
    EXPECT_EQ(pull_horizon(conn(), kScope, kNow).value(), "h7");
    set(lap_keys_key(kScope), "tried " + std::to_string(kNow - 86'400'000));
    // The row still holds h7, but a stale lap keys mark withholds it, and no horizon means a pull
    // from the start.
    EXPECT_EQ(pull_horizon(conn(), kScope, kNow).value(), std::nullopt);
    set(kinds_key(kScope), "driver");
    // The second field tells whether the kinds demand the start. Both calls lack a horizon because
    // of the lap keys, yet only kart_profile, which is not noted, sets the field.
    EXPECT_EQ(pull_start_for(conn(), kScope, Names{"driver"}, kNow).value(), (PullStart{std::nullopt, false}));
    EXPECT_EQ(pull_start_for(conn(), kScope, Names{"kart_profile"}, kNow).value(), (PullStart{std::nullopt, true}));
    // After this note h7 is given out again, so the lap keys no longer hold it back for the coming
    // day.
    ASSERT_TRUE(note_pull_from_start(conn(), kScope, false, kNow));
    EXPECT_EQ(pull_start_for(conn(), kScope, Names{"driver"}, kNow).value(), (PullStart{"h7", false}));
    ASSERT_TRUE(note_pull_from_start(conn(), kScope, true, kNow));
    EXPECT_EQ(setting(lap_keys_key(kScope)), "tried " + std::to_string(kNow));
}

TEST_F(PullStartTest, NotingTheDeliveredKinds) {
    const Names asked{"driver", "kart_profile", "people_tombstone"};
    // The delivered kinds are stored in the order given. people_tombstone was asked for but did
    // not come, so the time of the try is stored as well.
    ASSERT_TRUE(note_pulled_kinds(conn(), kScope, asked, Names{"kart_profile", "driver"}, kNow));
    EXPECT_EQ(setting(kinds_key(kScope)), "kart_profile,driver");
    EXPECT_EQ(setting(kinds_tried_key(kScope)), std::to_string(kNow));
    EXPECT_TRUE(people_kinds_ready(conn(), kScope).value());

    // Without kart_profile the people kinds are not complete, and a try mark takes the place of
    // the list.
    ASSERT_TRUE(note_pulled_kinds(conn(), kScope, asked, Names{"driver"}, kNow));
    EXPECT_EQ(setting(kinds_key(kScope)), "tried " + std::to_string(kNow));
    EXPECT_FALSE(people_kinds_ready(conn(), kScope).value());

    ASSERT_TRUE(note_pulled_kinds(conn(), kScope, asked, std::nullopt, kNow));
    EXPECT_EQ(setting(kinds_key(kScope)), "tried " + std::to_string(kNow));

    // Everything asked for has come, whatever the order, so the try setting is removed.
    ASSERT_TRUE(note_pulled_kinds(conn(), kScope, asked, Names{"people_tombstone", "driver", "kart_profile"}, kNow));
    EXPECT_EQ(setting(kinds_key(kScope)), "people_tombstone,driver,kart_profile");
    EXPECT_EQ(setting(kinds_tried_key(kScope)), std::nullopt);

    // None asked means the five known kinds.
    ASSERT_TRUE(note_pulled_kinds(conn(), kScope, std::nullopt, Names{"driver", "kart_profile"}, kNow));
    // Two of the five came, so the try is noted again.
    EXPECT_EQ(setting(kinds_tried_key(kScope)), std::to_string(kNow));
}

TEST_F(PullStartTest, NarrowingKeepsTheStoredOrder) {
    set(kinds_key(kScope), "driver,kart_profile,driver_weight");
    // The same kinds in another order leave the stored text as it was. Dropping driver_weight next
    // keeps driver first, although the argument names kart_profile first.
    ASSERT_TRUE(narrow_pulled_kinds(conn(), kScope, Names{"kart_profile", "driver", "driver_weight"}));
    EXPECT_EQ(setting(kinds_key(kScope)), "driver,kart_profile,driver_weight");
    ASSERT_TRUE(narrow_pulled_kinds(conn(), kScope, Names{"kart_profile", "driver"}));
    EXPECT_EQ(setting(kinds_key(kScope)), "driver,kart_profile");
    // Both driver and kart_profile are needed for this to hold; one alone is not enough.
    EXPECT_TRUE(has_people_kinds(Names{"kart_profile", "driver"}));
    EXPECT_FALSE(has_people_kinds(Names{"driver"}));
}

}  // namespace
}  // namespace velmora::library::exchange
