/*
 * Runs tables of date and clock texts through parse_xrk_date and parse_xrk_clock, where
 * std::nullopt marks a text that must be refused.
 */
#include <gtest/gtest.h>

#include "formats/xrk_date.hpp"

namespace velmora::xrk_parser {
namespace {

struct DateCase {
    const char* text;
    std::optional<CalendarDate> expected;
};

TEST(XrkDate, Forms) {
    // With slashes, day first is the fallback: 25/12/2024 has no month 25 and becomes 25 December.
    // 29/02/2023 fails both ways, as there is no month 29 and 2023 is not a leap year.
    const DateCase cases[] = {
        {"2024-05-06", CalendarDate{2024, 5, 6}},
        {"2024-02-30", std::nullopt},        // no slash, so no other form applies
        {"03/04/2024", CalendarDate{2024, 3, 4}},  // month first wins
        {"25/12/2024", CalendarDate{2024, 12, 25}},
        {"  2024-5-6 ", CalendarDate{2024, 5, 6}},
        {"+2024-+5-6", CalendarDate{2024, 5, 6}},
        {"2024-05-06-01", std::nullopt},
        {"2024-5-", std::nullopt},
        {"29/02/2023", std::nullopt},
        {"02/29/2024", CalendarDate{2024, 2, 29}},
        {"2024- 5-6", std::nullopt},
        {"13/13/2024", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_xrk_date(c.text), c.expected) << c.text;
}

struct ClockCase {
    const char* text;
    std::optional<ClockTime> expected;
};

TEST(XrkClock, Forms) {
    // 12 AM becomes hour 0, 12 PM stays 12, and 11 PM becomes 23. An hour already above 12 is left
    // as it is under PM, and a suffix such as PST is ignored.
    const ClockCase cases[] = {
        {"12:30 AM", ClockTime{0, 30, 0}},
        {"12:30 pm", ClockTime{12, 30, 0}},
        {"11:59:59 PM", ClockTime{23, 59, 59}},
        {"13:00 PM", ClockTime{13, 0, 0}},
        {"24:00", std::nullopt},
        {"10:60", std::nullopt},
        {"9:05", ClockTime{9, 5, 0}},
        {"9:05 PST", ClockTime{9, 5, 0}},
        {"11:49 AM", ClockTime{11, 49, 0}},
        {"10:", std::nullopt},
        {"10", std::nullopt},
        {"1:2:3:4", std::nullopt},
        {"10:00:60", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_xrk_clock(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace velmora::xrk_parser
