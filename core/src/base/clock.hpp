#pragma once
// The one source of "now". Code that needs the current time takes a Clock, so that tests
// set it; only SystemClock reads the computer's clock.
#include <cstdint>
#include <mutex>

#include "base/utc_time.hpp"

namespace velmora {

class Clock {
public:
    virtual ~Clock() = default;
    virtual UtcTime now_utc() const = 0;
    // Milliseconds since 1970, rounded down.
    virtual std::int64_t now_unix_ms() const { return now_utc().unix_ms(); }
};

class SystemClock final : public Clock {
public:
    UtcTime now_utc() const override;
};

// The process-wide system clock, for the program's entry to hand on.
const Clock& system_clock();

// Today's UTC date by the system clock.
CalendarDate utc_today();

// A clock that stands still until told; safe to read and move from several threads.
// Moves past years -9999..9999 stop at the end of the range.
class ManualClock final : public Clock {
public:
    explicit ManualClock(UtcTime start = {}) : now_(start) {}
    static ManualClock at_unix_ms(std::int64_t ms) { return ManualClock(UtcTime::from_unix_ms(ms)); }

    UtcTime now_utc() const override;

    void set(UtcTime t);
    void set_unix_ms(std::int64_t ms) { set(UtcTime::from_unix_ms(ms)); }
    void advance_ns(std::int64_t ns);
    void advance_ms(std::int64_t ms);
    void advance_s(std::int64_t s);

private:
    mutable std::mutex mutex_;
    UtcTime now_;
};

}  // namespace velmora
