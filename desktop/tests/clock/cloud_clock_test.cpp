/*
 * Checks how an HTTP Date header is read and how it becomes a measurement of the server's time
 * against the local clocks. One group of cases compares parse_http_date with the expected
 * milliseconds. The other tests hand a header to note_answer, either directly with a manual clock
 * source or through a real request to the fake cloud, and read the result back with
 * last_measurement. That result is shared by the process, so these tests reset it at their start
 * and end.
 */
#include "clock/cloud_clock.hpp"

#include <gtest/gtest.h>

#include "support/case_names.hpp"

namespace velmora::clock {
namespace {

constexpr std::int64_t k1994 = 784'111'777'000;  // Sun, 06 Nov 1994 08:49:37 GMT

struct DateCase {
    std::string name;
    std::string text;
    // Milliseconds since the Unix epoch, or nullopt when the text must be refused.
    std::optional<std::int64_t> ms;
};
class HttpDates : public ::testing::TestWithParam<DateCase> {};

TEST_P(HttpDates, OnlyTheFixedDateForm) { EXPECT_EQ(parse_http_date(GetParam().text), GetParam().ms); }

// The reader is lenient about runs of blanks, a sign or zeros before the day, a wrong weekday and
// a fourth part of the time, but strict about the letter case of month and zone and about ranges.
// Years are counted through zero: year 0 begins at -62,167,219,200 seconds, and the 365 days of
// year -1 before it give the negative value expected for signed_year.
INSTANTIATE_TEST_SUITE_P(
    Texts, HttpDates,
    ::testing::Values(DateCase{"gmt", "Sun, 06 Nov 1994 08:49:37 GMT", k1994},
                      DateCase{"utc", "Sun, 06 Nov 1994 08:49:37 UTC", k1994},
                      DateCase{"extra_blanks", "Sun,  06\tNov 1994 08:49:37   GMT", k1994},
                      DateCase{"plus_day_leading_zeros", "Sun, +006 Nov 1994 08:49:37 GMT", k1994},
                      DateCase{"wrong_weekday", "Mon, 06 Nov 1994 08:49:37 GMT", k1994},
                      DateCase{"time_fourth_part_ignored", "Sun, 06 Nov 1994 08:49:37:99 GMT", k1994},
                      DateCase{"lower_zone", "Sun, 06 Nov 1994 08:49:37 gmt", std::nullopt},
                      DateCase{"numeric_zone", "Sun, 06 Nov 1994 08:49:37 +0000", std::nullopt},
                      DateCase{"rfc850", "Sunday, 06-Nov-94 08:49:37 GMT", std::nullopt},
                      DateCase{"asctime", "Sun Nov  6 08:49:37 1994", std::nullopt},
                      DateCase{"leap_day", "Thu, 29 Feb 2024 10:00:00 GMT", 1'709'200'800'000},
                      DateCase{"no_leap_day", "Thu, 29 Feb 2023 10:00:00 GMT", std::nullopt},
                      DateCase{"hour_24", "Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
                      DateCase{"second_60", "Sun, 06 Nov 1994 23:59:60 GMT", std::nullopt},
                      DateCase{"month_case", "Sun, 06 NOV 1994 08:49:37 GMT", std::nullopt},
                      DateCase{"signed_year", "Sat, 01 Jan -0001 00:00:00 GMT", -62'198'755'200'000},
                      DateCase{"year_too_large", "Sat, 01 Jan 10000 00:00:00 GMT", std::nullopt}),
    test_support::NameOfCase{});

TEST(CloudClock, NoteAnswerKeepsTheLastReadableDate) {
    reset_for_tests();
    // A fixed reading makes the whole measurement predictable, so it can be compared field by
    // field.
    clock_reading::ManualSource source(clock_reading::Reading{5'000, 42, std::string("boot-a")});
    note_answer({{"date", "Sun, 06 Nov 1994 08:49:37 GMT"}}, source);
    ASSERT_TRUE(last_measurement());
    // The header has whole seconds only, so 500 ms are added to land in the middle of that second:
    // 784,111,777,000 becomes 784,111,777,500. The other three fields are the source's reading,
    // unchanged.
    EXPECT_EQ(*last_measurement(), (Measurement{k1994 + 500, 5'000, 42, std::string("boot-a")}));
    // Unreadable or missing dates leave it; a byte above 126 spoils the whole header.
    note_answer({{"date", "Sun, 06 Nov 1994 08:49:37 GMT\xC3\xA9"}}, source);
    note_answer({{"date", "yesterday"}}, source);
    note_answer({}, source);
    EXPECT_EQ(last_measurement()->server_ms, k1994 + 500);
    // A later answer replaces it, also with an earlier server time.
    note_answer({{"date", "Sat, 05 Nov 1994 08:49:37 GMT"}}, source);
    // The date is one day earlier, hence 86,400,000 ms less, with the same half second added.
    EXPECT_EQ(last_measurement()->server_ms, k1994 - 86'400'000 + 500);
    reset_for_tests();
}

}  // namespace
}  // namespace velmora::clock

#include "cloud/cloud_call.hpp"
#include "support/fake_cloud.hpp"

namespace velmora::clock {
namespace {

TEST(CloudClock, AServerClockHoursOffIsMeasuredAsItIs) {
    reset_for_tests();
    velmora::testing::FakeCloud fake;
    velmora::testing::FakeSwitches sw;
    sw.clock_offset = std::chrono::hours(-3);
    fake.set_switches(sw);
    const auto client = http::HttpClient::make({std::chrono::seconds(2), std::chrono::seconds(5)}).value();
    cloud::CloudCall call;
    call.path = "/health";
    call.gated = false;
    (void)cloud::send_to_cloud(client, auth::CloudSession{fake.base_url(), "", "", "u", "t", std::nullopt}, call);
    const auto m = last_measurement();
    ASSERT_TRUE(m);
    // The server runs three hours behind, so the local clock minus the server's is positive, about
    // 10,800,000 ms. The 5 seconds allowed on either side absorb the request's duration and the
    // whole-second header.
    const std::int64_t off = m->wall_ms - m->server_ms;
    EXPECT_GT(off, 3 * 3'600'000 - 5'000);
    EXPECT_LT(off, 3 * 3'600'000 + 5'000);
    reset_for_tests();
}

}  // namespace
}  // namespace velmora::clock
