#pragma once
// What the seam needs of the asynchronous runtime: the shell's task runner (a task of the
// runtime, or a job of the blocking pool for library work and file reads) and a clock to wait
// on. Tests bring their own of both.
#include <cstdint>

#include "app/runtime.hpp"

namespace velmora::platform {
class Clock;
}

namespace velmora::seam {

using Executor = app::TaskRunner;

// The monotonic clock the library wait runs on.
class WaitClock {
public:
    virtual ~WaitClock() = default;
    virtual std::int64_t monotonic_ms() const = 0;
    virtual void sleep_ms(std::int64_t ms) = 0;
};

// The platform's monotonic clock and a real sleep.
class PlatformWaitClock final : public WaitClock {
public:
    explicit PlatformWaitClock(const platform::Clock& clock) : clock_(clock) {}
    std::int64_t monotonic_ms() const override;
    void sleep_ms(std::int64_t ms) override;

private:
    const platform::Clock& clock_;
};

}  // namespace velmora::seam
