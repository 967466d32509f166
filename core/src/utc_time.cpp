/*
 * Converts between Unix milliseconds and UtcTime, flooring toward the past: -1 ms becomes second
 * -1 plus 999'000'000 ns.
 */
#include "utc_time.hpp"

namespace velmora {

UtcTime UtcTime::from_unix_ms(std::int64_t ms) {
    std::int64_t s = ms / 1000;
    std::int64_t rem = ms % 1000;
    if (rem < 0) {
        rem += 1000;
        s -= 1;
    }
    return UtcTime{s, static_cast<std::uint32_t>(rem * 1'000'000)};
}

std::int64_t UtcTime::unix_ms() const { return seconds * 1000 + nanoseconds / 1'000'000; }

}  // namespace velmora
