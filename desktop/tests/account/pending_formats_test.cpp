// Pending format writes: grouping, send times on the cloud's clock, settling and the
// account's own values.
#include "account/pending_formats.hpp"

#include <gtest/gtest.h>

#include "account/pass_fixture.hpp"

namespace velmora::account {
namespace {

using Level = desktop_log::Level;

// The field carries monotonic 5000 and boot-a whatever is passed; a test that needs another
// reading changes it afterwards. By default the choice belongs to u-1 at the base URL. Passing
// nullopt for both base and user gives a choice made while signed out.
PendingField field(std::string value, std::string chosen_at, std::optional<std::uint64_t> seq = std::nullopt,
                   std::optional<std::string> base = std::string("https://c.example/api/v1"),
                   std::optional<std::string> user = std::string("u-1")) {
    PendingField f;
    f.value = std::move(value);
    f.base_url = std::move(base);
    f.user_id = std::move(user);
    f.chosen_at = std::move(chosen_at);
    f.monotonic_ms = 5'000;
    f.boot_id = "boot-a";
    f.choice_seq = seq;
    return f;
}

struct PendingFormatsTest : velmora::testing::PassFixture {
    const std::string base = "https://c.example/api/v1";
    void store(const PendingFormats& p) {
        with_conn([&](auto& conn) { return write_pending(conn, p).has_value(); });
    }
};

TEST(SendGroups, FieldsChosenTogetherShareAGroupAndEarlierChoicesGoFirst) {
    PendingFormats p;
    // Date and pressure share number 2 and the same time, so they form one group. The time format
    // has number 1 and goes out first, although it sits between them here.
    p[Field::date_format] = field("ymd", "2025-06-01T10:00:05Z", 2);
    p[Field::time_format] = field("h12", "2025-06-01T10:00:00Z", 1);
    p[Field::pressure_unit] = field("psi", "2025-06-01T10:00:05Z", 2);
    const auto groups = send_groups(p);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_TRUE(groups[0][Field::time_format]);
    EXPECT_FALSE(groups[0][Field::date_format]);
    EXPECT_TRUE(groups[1][Field::date_format]);
    EXPECT_TRUE(groups[1][Field::pressure_unit]);
    // Both fields of the second group could lead it; the date format is the one picked.
    EXPECT_EQ(lead_field(groups[1])->value, "ymd");

    // Without numbers the time decides, and those without a number come first.
    PendingFormats q;
    q[Field::date_format] = field("ymd", "2025-06-01T10:00:09Z");
    q[Field::time_format] = field("h12", "2025-06-01T10:00:01Z");
    // This has the earliest time of the three, 09:00:00, and still sorts last: a numbered choice
    // stands behind the unnumbered ones, whatever their times say.
    q[Field::pressure_unit] = field("psi", "2025-06-01T09:00:00Z", 1);
    const auto ordered = send_groups(q);
    ASSERT_EQ(ordered.size(), 3u);
    EXPECT_TRUE(ordered[0][Field::time_format]);
    EXPECT_TRUE(ordered[1][Field::date_format]);
    EXPECT_TRUE(ordered[2][Field::pressure_unit]);
}

TEST(OpId, DependsOnTheChoiceOnly) {
    PendingField a = field("ymd", "2025-06-01T10:00:05Z");
    PendingField b = a;
    // Neither a fixed send time nor another value alters the id, so sending the same choice again
    // carries the same id. The user and the monotonic reading do go into it, as the next checks
    // show.
    b.sent_chosen_at = "2025-06-01T10:00:07.000Z";
    b.value = "mdy";
    EXPECT_EQ(op_id("u-1", a), op_id("u-1", b));
    EXPECT_NE(op_id("u-1", a), op_id("u-2", a));
    b.monotonic_ms = -5'000;
    EXPECT_NE(op_id("u-1", a), op_id("u-1", b));
    // 36 characters with an '8' at index 14 is the text form of a UUID whose version digit is 8.
    EXPECT_EQ(op_id("u-1", a).size(), 36u);
    EXPECT_EQ(op_id("u-1", a)[14], '8');
}

TEST(CorrectedChosenAt, SameBootUsesTheMonotonicClockElseTheWallOffset) {
    const PendingField f = field("ymd", "2025-06-01T10:00:00Z");  // monotonic 5000, boot-a
    const std::int64_t server = 1'748'772'000'000;                // 2025-06-01T10:00:00Z
    // The wall clock was moved after the choice: only the monotonic difference counts.
    const Measurement same{server + 60'000, server + 999'000, 3'000, std::string("boot-a")};
    // The choice was read at monotonic 5000 and the measurement at 3000, so the choice came 2 s
    // later: server time plus 60 s plus 2 s is 10:01:02. The wall offset would have been 60 s
    // minus 999 s and plays no part.
    EXPECT_EQ(corrected_chosen_at(f, same).value(), "2025-06-01T10:01:02Z");
    // Monotonic readings of different boots cannot be compared, so the offset between server and
    // wall clock is used: 1500 ms here, which moves 10:00:00 to 10:00:01.5.
    const Measurement other{server + 1'500, server, 3'000, std::string("boot-b")};
    EXPECT_EQ(corrected_chosen_at(f, other).value(), "2025-06-01T10:00:01.5Z");
    // With no measurement at all the chosen time is passed through unchanged.
    EXPECT_EQ(corrected_chosen_at(f, std::nullopt).value(), "2025-06-01T10:00:00Z");
}

struct LastSendCase {
    std::string name;
    std::optional<std::string> last;
    std::string expected;
};

class FixSendTime : public PendingFormatsTest, public ::testing::WithParamInterface<LastSendCase> {};

// The send time is the corrected time of the choice, unless the last one sent for this account is
// equal or at most an hour ahead; then it is that last time plus one millisecond. The result goes
// to three places: the returned group, the pending record and the last-send setting.
TEST_P(FixSendTime, SendTimesNeverRunBackwardsWithinAnHour) {
    const auto& c = GetParam();
    PendingFormats p;
    p[Field::date_format] = field("ymd", "2025-06-01T10:00:00Z", 1);
    store(p);
    if (c.last) with_conn([&](auto& conn) { return auth::put_setting(conn, last_send_key(base, "u-1"), *c.last).has_value(); });
    // The base URL is given with a trailing slash while the setting's key is built without one, so
    // both spellings have to lead to the same account.
    const auto fixed = with_conn([&](auto& conn) { return fix_send_time(conn, base + "/", "u-1", p, std::nullopt); });
    // The outer value tells that the database work succeeded, the inner one that the group was
    // still pending as given.
    ASSERT_TRUE(fixed && *fixed);
    EXPECT_EQ((**fixed)[Field::date_format]->sent_chosen_at, c.expected);
    EXPECT_EQ(pending()[Field::date_format]->sent_chosen_at, c.expected);
    EXPECT_EQ(setting(last_send_key(base, "u-1")), c.expected);
    // Fixed once: a second call keeps it.
    const auto again = with_conn([&](auto& conn) {
        // The group is read again so that it carries the fixed time. Were that time worked out
        // anew, the last-send setting, now equal to it, would push it one millisecond on.
        return fix_send_time(conn, base, "u-1", *pending_for(conn, base, "u-1"), std::nullopt);
    });
    EXPECT_EQ((**again)[Field::date_format]->sent_chosen_at, c.expected);
}

// The choice is at 10:00:00. A last time of 10:59:00.000 is within the hour and gives
// 10:59:00.001, while 11:00:00.001 is one millisecond beyond it and is ignored, so that a last
// time far ahead does not drag later choices along.
INSTANTIATE_TEST_SUITE_P(
    Cases, FixSendTime,
    ::testing::Values(LastSendCase{"NoLast", std::nullopt, "2025-06-01T10:00:00.000Z"},
                      LastSendCase{"LastEqual", "2025-06-01T10:00:00.000Z", "2025-06-01T10:00:00.001Z"},
                      LastSendCase{"LastWithinAnHour", "2025-06-01T10:59:00.000Z", "2025-06-01T10:59:00.001Z"},
                      LastSendCase{"LastBeyondAnHour", "2025-06-01T11:00:00.001Z", "2025-06-01T10:00:00.000Z"},
                      LastSendCase{"LastEarlier", "2025-06-01T09:00:00.000Z", "2025-06-01T10:00:00.000Z"}),
    [](const auto& info) { return info.param.name; });

TEST_F(PendingFormatsTest, AGroupChangedSinceItWasReadIsNotSent) {
    PendingFormats p;
    p[Field::date_format] = field("ymd", "2025-06-01T10:00:00Z", 1);
    store(p);
    PendingFormats stale = p;
    // The stored record still says ymd, so this copy stands for a group read before the user chose
    // again.
    stale[Field::date_format]->value = "mdy";
    const auto fixed = with_conn([&](auto& conn) { return fix_send_time(conn, base, "u-1", stale, std::nullopt); });
    ASSERT_TRUE(fixed);
    // No group comes back, though the call itself succeeded, and neither the record nor the
    // last-send setting is touched. An empty group ends the same way.
    EXPECT_FALSE(*fixed);
    EXPECT_FALSE(pending()[Field::date_format]->sent_chosen_at);
    EXPECT_FALSE(setting(last_send_key(base, "u-1")));
    EXPECT_FALSE(*with_conn([&](auto& conn) { return fix_send_time(conn, base, "u-1", {}, std::nullopt); }));
}

TEST_F(PendingFormatsTest, RequestBodyHoldsTheGroupsValuesAndTheSendTime) {
    PendingFormats p;
    p[Field::date_format] = field("ymd", "2025-06-01T10:00:00Z");
    p[Field::pressure_unit] = field("bar", "2025-06-01T10:00:00Z");
    // The time is the one passed in, with its three fraction digits, and not the fields' own
    // chosen_at. The time format is not in the group and gets no key, since a null would be a
    // value of its own. Comparing the text also pins the order of the keys.
    EXPECT_EQ(request_body(p, "2025-06-01T10:00:00.000Z").dump(),
              R"({"date_format":"ymd","pressure_unit":"bar","chosen_at":"2025-06-01T10:00:00.000Z"})");
}

TEST_F(PendingFormatsTest, AccountValuesApplyOnlyWhereNoChoiceOfThisAccountWaits) {
    // All three settings start with a value, so that each of the outcomes below, replaced or kept,
    // can be told from a row that was never there.
    with_conn([](auto& conn) {
        EXPECT_TRUE(auth::put_setting(conn, "date_format", "dmy_slash"));
        EXPECT_TRUE(auth::put_setting(conn, "time_format", "h24"));
        EXPECT_TRUE(auth::put_setting(conn, "pressure_unit", "bar"));
        return 0;
    });
    PendingFormats p;
    p[Field::date_format] = field("ymd", "2025-06-01T10:00:00Z", 1, base, std::string("someone-else"));  // dropped
    p[Field::time_format] = field("h12", "2025-06-01T10:00:00Z", 1, std::nullopt, std::nullopt);      // adopted
    p[Field::pressure_unit] = field("psi", "2025-06-01T10:00:00Z", 1);                                  // wins
    store(p);
    AccountFormats account;
    account[Field::date_format] = std::optional<std::string>("mdy");
    // An engaged value with nothing inside is a null from the account. It would delete the row,
    // but the adopted choice is waiting, so h24 stays.
    account[Field::time_format] = std::optional<std::string>();
    account[Field::pressure_unit] = std::optional<std::string>("bar");
    const auto changed = with_conn([&](auto& conn) { return apply_account_values(conn, base + "/", "u-1", account); });
    ASSERT_TRUE(changed) << changed.error();
    // Only the date format counts here, going from dmy_slash to mdy; the other two rows are left
    // as they were.
    EXPECT_TRUE(*changed);
    EXPECT_EQ(setting("date_format"), "mdy");
    EXPECT_EQ(setting("time_format"), "h24");
    EXPECT_EQ(setting("pressure_unit"), "bar");
    const auto now = pending();
    EXPECT_FALSE(now[Field::date_format]);
    // Adopting writes the account into the waiting record, with the base URL stripped of its
    // slash, so the choice now belongs to u-1.
    EXPECT_EQ(now[Field::time_format]->base_url, base);
    EXPECT_EQ(now[Field::time_format]->user_id, "u-1");
    EXPECT_EQ(now[Field::pressure_unit]->value, "psi");
    // The process-wide copy has to follow the stored row, or its readers would go on showing the
    // old format.
    EXPECT_EQ(FormatsCopy::process().read()[Field::date_format], "mdy");
}

// The value has three states: nullopt is a field the account's answer leaves out, an empty inner
// optional is a null, and the rest is a text.
struct NullCase {
    std::string name;
    std::optional<std::string> stored;
    AccountValue value;
    std::optional<std::string> after;
    bool changed;
};

class AccountValueCases : public PendingFormatsTest, public ::testing::WithParamInterface<NullCase> {};

TEST_P(AccountValueCases, AbsentNullAndUnknownTexts) {
    const auto& c = GetParam();
    if (c.stored) with_conn([&](auto& conn) { return auth::put_setting(conn, "time_format", *c.stored).has_value(); });
    AccountFormats account;
    account[Field::time_format] = c.value;
    const auto changed = with_conn([&](auto& conn) { return apply_account_values(conn, base, "u-1", account); });
    ASSERT_TRUE(changed);
    EXPECT_EQ(*changed, c.changed);
    EXPECT_EQ(setting("time_format"), c.after);
}

// The flag says whether the readable format changed, not whether a row did. "junk" is no known
// format, so deleting it counts as nothing, while deleting h24 counts. "24h" is no known format
// either and is passed over instead of replacing h24.
INSTANTIATE_TEST_SUITE_P(
    Cases, AccountValueCases,
    ::testing::Values(NullCase{"AbsentKeeps", "h24", std::nullopt, "h24", false},
                      NullCase{"NullDeletes", "h24", std::optional<std::string>(), std::nullopt, true},
                      NullCase{"NullOverJunkDeletesUncounted", "junk", std::optional<std::string>(), std::nullopt, false},
                      NullCase{"UnknownKeeps", "h24", std::optional<std::string>("24h"), "h24", false},
                      NullCase{"SameIsNoChange", "h12", std::optional<std::string>("h12"), "h12", false},
                      NullCase{"NewIsWritten", std::nullopt, std::optional<std::string>("h12"), "h12", true}),
    [](const auto& info) { return info.param.name; });

TEST_F(PendingFormatsTest, AcknowledgingSettlesOnlyTheFieldsStillPendingAsSent) {
    PendingFormats p;
    p[Field::date_format] = field("ymd", "2025-06-01T10:00:00Z", 1);
    p[Field::pressure_unit] = field("psi", "2025-06-01T10:00:00Z", 1);
    store(p);
    // While the first group was on its way the user chose mdy, with number 2. The record now
    // differs from what was sent in the date format only.
    PendingFormats newer = p;
    newer[Field::date_format] = field("mdy", "2025-06-01T10:00:09Z", 2);
    store(newer);
    with_conn([](auto& conn) { return auth::put_setting(conn, "date_format", "mdy").has_value(); });
    AccountFormats answer;
    answer[Field::date_format] = std::optional<std::string>("ymd");
    answer[Field::pressure_unit] = std::optional<std::string>("psi");
    // The group as sent is passed along to be compared with what is pending now. Pressure still
    // matches and is settled, which lets its answer through; a choice still waiting would hold it
    // back. The date no longer matches, so mdy stays pending and the answer's ymd is not stored.
    const auto changed = with_conn([&](auto& conn) { return acknowledge_and_apply(conn, base, "u-1", p, answer); });
    ASSERT_TRUE(changed) << changed.error();
    EXPECT_TRUE(*changed);  // the pressure unit was stored from the answer
    EXPECT_EQ(setting("date_format"), "mdy");
    EXPECT_EQ(setting("pressure_unit"), "psi");
    EXPECT_EQ(pending()[Field::date_format]->value, "mdy");
    EXPECT_FALSE(pending()[Field::pressure_unit]);
}

}  // namespace
}  // namespace velmora::account

namespace velmora::account {
namespace {

struct MeasurementChoice : velmora::testing::PassFixture {};

TEST_F(MeasurementChoice, TheChoicesBootDecidesThenTheLastThenAnyStored) {
    // Server time, wall clock and monotonic reading, in that order: the server is 1000 ms ahead of
    // the wall clock here.
    const Measurement stored_a{10'000, 9'000, 500, std::string("boot-a")};
    with_conn([&](auto& conn) { return library::journal::store_measurement(conn, stored_a).has_value(); });
    const auto pick_for = [&](std::optional<std::string> boot) {
        return with_conn([&](auto& conn) { return measurement_for_choice(conn, boot); });
    };
    EXPECT_EQ(pick_for("boot-a"), stored_a);
    EXPECT_EQ(pick_for("boot-z"), stored_a);  // nothing of that boot, no last: any stored one
    EXPECT_EQ(pick_for(std::nullopt), stored_a);

    struct BootB : clock_reading::Source {
        clock_reading::Reading reading() const override { return {5'000'000, 40, std::string("boot-b")}; }
    };
    // The answer's Date header and this source's reading make up the last measurement, which is
    // kept for the whole process and belongs to boot-b.
    clock::note_answer({{"date", "Sun, 06 Nov 1994 08:49:37 GMT"}}, BootB{});
    const auto last = clock::last_measurement();
    ASSERT_TRUE(last);
    EXPECT_EQ(pick_for("boot-b"), last);
    EXPECT_EQ(pick_for("boot-a"), stored_a);  // a stored one of the same boot beats the last of another
    EXPECT_EQ(pick_for("boot-z"), last);
    // The last measurement has to go before the next check, since boot-z would otherwise get it
    // instead of the stored one.
    clock::reset_for_tests();

    // The corrected "now" follows the chosen measurement's wall offset for another boot.
    const clock_reading::Reading reading{2'000'000, 7, std::string("boot-z")};
    // The stored offset of 1000 ms is added to the wall reading of 2,000,000 ms, giving 2001 s,
    // which is 33 minutes and 21 seconds.
    EXPECT_EQ(with_conn([&](auto& conn) { return corrected_now(conn, reading); }).value(),
              "1970-01-01T00:33:21Z");
}

}  // namespace
}  // namespace velmora::account
