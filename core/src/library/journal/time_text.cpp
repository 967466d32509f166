/*
 * Formats Unix milliseconds as UTC text with three fraction digits, and answers the epoch text for
 * times outside the years -9999 to 9999.
 */
#include "library/journal/time_text.hpp"

#include <chrono>

#include <fmt/format.h>

#include "utc_time.hpp"

namespace velmora::library::journal {

std::string ms_to_rfc3339(std::int64_t ms) {
    using namespace std::chrono;
    static constexpr std::string_view kEpoch = "1970-01-01T00:00:00.000Z";
    // Seconds of -9999-01-01T00:00:00Z and of 10000-01-01T00:00:00Z.
    static constexpr std::int64_t kFirstSecond = -377705116800;
    static constexpr std::int64_t kEndSecond = 253402300800;
    UtcTime t = UtcTime::from_unix_ms(ms);
    if (t.seconds < kFirstSecond || t.seconds >= kEndSecond) return std::string(kEpoch);

    std::int64_t days = t.seconds / 86400;
    std::int64_t second_of_day = t.seconds % 86400;
    // Division truncates toward zero, so times before 1970 need a step back: second -1 gives day 0
    // and remainder -1, corrected to day -1 and second 86399, which is 1969-12-31T23:59:59.
    if (second_of_day < 0) {
        second_of_day += 86400;
        days -= 1;
    }
    year_month_day date{sys_days{std::chrono::days{days}}};
    int year = static_cast<int>(date.year());
    // The sign is written apart because a width of four would count it: -5 must give -0005, not
    // -005.
    std::string year_text = year < 0 ? fmt::format("-{:04}", -year) : fmt::format("{:04}", year);
    return fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", year_text, static_cast<unsigned>(date.month()),
                       static_cast<unsigned>(date.day()), second_of_day / 3600, second_of_day / 60 % 60,
                       second_of_day % 60, t.nanoseconds / 1'000'000);
}

}  // namespace velmora::library::journal
