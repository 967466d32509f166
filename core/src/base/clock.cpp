/*
 * Reads the system clock as UtcTime and implements the clock that tests can move. ManualClock
 * holds its mutex for the whole of each move, so two threads advancing it at once both take
 * effect.
 */
#include "base/clock.hpp"

#include <chrono>

namespace velmora {

UtcTime SystemClock::now_utc() const {
    // int64 nanoseconds of the system clock reach 2262; a clock set beyond that is not ours to mend.
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return UtcTime::from_unix_ns(ns.count());
}

const Clock& system_clock() {
    static const SystemClock clock;
    return clock;
}

CalendarDate utc_today() {
    const auto civil = to_civil(system_clock().now_utc());
    // A time that has no civil form yields a default CalendarDate, not an error.
    return civil ? civil->date : CalendarDate{};
}

UtcTime ManualClock::now_utc() const {
    std::lock_guard lock(mutex_);
    return now_;
}

void ManualClock::set(UtcTime t) {
    std::lock_guard lock(mutex_);
    now_ = t;
}

void ManualClock::advance_ns(std::int64_t ns) {
    std::lock_guard lock(mutex_);
    // No value means the sum left the range; the sign of the step tells which end to stop at.
    now_ = add_nanoseconds(now_, ns).value_or(ns < 0 ? UtcTime::min() : UtcTime::max());
}

void ManualClock::advance_ms(std::int64_t ms) {
    std::lock_guard lock(mutex_);
    now_ = add_ms(now_, ms).value_or(ms < 0 ? UtcTime::min() : UtcTime::max());
}

void ManualClock::advance_s(std::int64_t s) {
    std::lock_guard lock(mutex_);
    now_ = add_seconds(now_, s).value_or(s < 0 ? UtcTime::min() : UtcTime::max());
}

}  // namespace velmora
