#include "formats/csv/csv_time.hpp"

#include <cmath>

namespace velmora::parser {

namespace {

__extension__ using Int128 = __int128;

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

constexpr std::int64_t kFirstSecond = UtcTime::min().seconds;
constexpr std::int64_t kEndSecond = UtcTime::max().seconds + 1;  // exclusive

}  // namespace

std::optional<UtcTime> shift_by_seconds(UtcTime base, double seconds) {
    double nanos = std::isnan(seconds) ? 0.0 : std::trunc(seconds * 1e9);
    // Far beyond the representable span, and small enough to convert into 128 bits.
    if (!std::isfinite(nanos) || std::fabs(nanos) > 1e30) return std::nullopt;
    // The usual case in 64 bits: a 128-bit division is a library call, and a reader makes one
    // of these per row. The same floor division, split into its whole seconds and the rest.
    constexpr double kNanosFit = 9e18;               // below 2^63
    constexpr std::int64_t kSecondsFit = std::int64_t{1} << 60;  // leaves room for the sum
    if (std::fabs(nanos) < kNanosFit && base.nanoseconds < kNanosPerSecond && base.seconds > -kSecondsFit &&
        base.seconds < kSecondsFit) {
        const auto n = static_cast<std::int64_t>(nanos);
        std::int64_t secs = base.seconds + n / kNanosPerSecond;
        std::int64_t rem = static_cast<std::int64_t>(base.nanoseconds) + n % kNanosPerSecond;
        if (rem < 0) {
            rem += kNanosPerSecond;
            secs -= 1;
        } else if (rem >= kNanosPerSecond) {
            rem -= kNanosPerSecond;
            secs += 1;
        }
        if (secs < kFirstSecond || secs >= kEndSecond) return std::nullopt;
        return UtcTime{secs, static_cast<std::uint32_t>(rem)};
    }
    Int128 total = static_cast<Int128>(base.seconds) * kNanosPerSecond + base.nanoseconds + static_cast<Int128>(nanos);
    Int128 secs = total / kNanosPerSecond;
    Int128 rem = total % kNanosPerSecond;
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
    return Elapsed{static_cast<std::int64_t>(total / kNanosPerSecond), static_cast<std::int64_t>(total % kNanosPerSecond)};
}

}  // namespace velmora::parser
