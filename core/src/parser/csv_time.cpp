/*
 * Shifts UTC times by fractional seconds and measures the span between two of them. Both add up
 * nanoseconds in 128 bits, then split the total into seconds and a remainder. A shifted time keeps
 * its nanoseconds from 0 to 999,999,999, while in a span both parts carry the sign.
 */
#include "parser/csv_time.hpp"

#include <cmath>

namespace velmora::parser {

namespace {

__extension__ using Int128 = __int128;

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so January and February belong to the year before and the leap
    // day comes last.
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1970-01-01 the era is 4 and doe is 135080: 4 * 146097 + 135080 - 719468 = 0, the Unix
    // epoch.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

constexpr std::int64_t kFirstSecond = days_from_civil(-9999, 1, 1) * 86400;
constexpr std::int64_t kEndSecond = days_from_civil(10000, 1, 1) * 86400;  // exclusive

}  // namespace

std::optional<UtcTime> shift_by_seconds(UtcTime base, double seconds) {
    double nanos = std::isnan(seconds) ? 0.0 : std::trunc(seconds * 1e9);
    // Far beyond the representable span, and small enough to convert into 128 bits.
    if (!std::isfinite(nanos) || std::fabs(nanos) > 1e30) return std::nullopt;
    Int128 total = static_cast<Int128>(base.seconds) * kNanosPerSecond + base.nanoseconds + static_cast<Int128>(nanos);
    Int128 secs = total / kNanosPerSecond;
    Int128 rem = total % kNanosPerSecond;
    // Division truncates toward zero, so a total of -1 ns gives 0 seconds and remainder -1; this
    // turns it into -1 seconds and 999,999,999 ns.
    if (rem < 0) {
        rem += kNanosPerSecond;
        secs -= 1;
    }
    if (secs < kFirstSecond || secs >= kEndSecond) return std::nullopt;
    return UtcTime{static_cast<std::int64_t>(secs), static_cast<std::uint32_t>(rem)};
}

double Elapsed::as_seconds() const {
    return static_cast<double>(seconds) + static_cast<double>(nanoseconds) / 1e9;
}

std::int64_t Elapsed::whole_ms() const { return seconds * 1000 + nanoseconds / 1'000'000; }

Elapsed elapsed_between(UtcTime from, UtcTime to) {
    Int128 total = static_cast<Int128>(to.seconds - from.seconds) * kNanosPerSecond +
                   (static_cast<std::int64_t>(to.nanoseconds) - static_cast<std::int64_t>(from.nanoseconds));
    // No borrow here: -1.5 s becomes -1 and -500,000,000, so whole_ms adds -1000 and -500 to get
    // -1500.
    return Elapsed{static_cast<std::int64_t>(total / kNanosPerSecond), static_cast<std::int64_t>(total % kNanosPerSecond)};
}

}  // namespace velmora::parser
