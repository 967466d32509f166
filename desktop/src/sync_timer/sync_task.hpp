#pragma once
// The periodic sync task: from start-up to the end of the process it keeps a signed-in
// library in step with the cloud. Every minute the language and formats pass, the tyre makes
// when due and the upload pass; every 60th handled tick, the first included, the library
// maintenance (also when nobody is signed in) and the reference passes. It owns no cloud
// protocol of its own: it decides when each pass runs and keeps the back-offs between them.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "account/language_pass.hpp"
#include "library/journal/scope.hpp"
#include "sync_timer/passes.hpp"

namespace velmora::platform {
class EventSink;
}

namespace velmora::sync_timer {

inline constexpr std::chrono::seconds kPeriod{60};
inline constexpr std::uint64_t kHourlyEvery = 60;
// A back-off deadline further ahead than this came from a clock set back: it does not hold.
inline constexpr std::int64_t kLongestWaitMs = 3'600'000;

// The interval's time: the tests give one of their own.
class TickClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    virtual ~TickClock() = default;
    virtual TimePoint now() = 0;
    virtual void sleep_until(TimePoint due) = 0;
};
TickClock& steady_tick_clock();

// The 60-second grid begun by the first tick. A tick handled past the next point fires once
// at once when the task waits again; the one after falls back on the grid, so missed ticks
// are never made up in a burst.
class TickGrid {
public:
    explicit TickGrid(std::chrono::nanoseconds period = kPeriod) : period_(period) {}
    // None before the first tick: it is due at once.
    std::optional<TickClock::TimePoint> next_due() const { return next_; }
    void fired(TickClock::TimePoint at);

private:
    std::chrono::nanoseconds period_;
    std::optional<TickClock::TimePoint> start_;
    std::optional<TickClock::TimePoint> next_;
};

struct TaskEnvironment {
    std::shared_ptr<app::AppLibrary> library;
    std::shared_ptr<auth::CloudState> cloud;
    platform::EventSink& events;
    Passes passes;
    TickClock& ticks;
    // The back-offs' clock: continuous monotonic milliseconds, else the wall clock's.
    std::function<std::int64_t()> reading_ms;
    // The pass client of one tick; empty: the sync passes' client (10 s to connect, 600 s,
    // bounded by the passes' bound).
    std::function<sync::PassClient(const auth::CloudSession&)> client;
};

// The continuous monotonic milliseconds of a clock reading, else its wall-clock ones.
std::int64_t backoff_reading_ms();
// The client of one run of the passes: 10 s to connect, 600 s a request, the whole run within
// `bound` from now.
sync::PassClient pass_client_for(const auth::CloudSession& session,
                                 std::chrono::milliseconds bound = sync::kPassBound);

class SyncTask {
public:
    explicit SyncTask(TaskEnvironment env);

    // Waits for the next point of the interval (none for the first tick).
    void wait_for_tick();
    // One handled tick, from the maintenance to the end-of-pass event.
    void handle_tick();
    [[noreturn]] void run();

    std::uint64_t ticks_handled() const { return counter_; }
    const TireBackoff& tire_backoff() const { return tire_backoff_; }
    const sync_language::PeriodicMemory& language_memory() const { return language_; }

private:
    void language_step(const PassContext& ctx);
    void tire_makes_step(const PassContext& ctx, bool hourly);

    TaskEnvironment env_;
    TickGrid grid_;
    std::uint64_t counter_ = 0;
    sync_language::PeriodicMemory language_;
    TireBackoff tire_backoff_;
    std::optional<library::journal::Scope> tire_scope_;
};

// The task body: never returns.
[[noreturn]] void sync_task(platform::EventSink& events, std::shared_ptr<app::AppLibrary> library,
                            std::shared_ptr<auth::CloudState> cloud);
// Starts the task on a thread of its own for the life of the process: its waits on the pass
// locks never hold a worker of the runtime or the main thread.
void spawn_sync_task(platform::EventSink& events, std::shared_ptr<app::AppLibrary> library,
                     std::shared_ptr<auth::CloudState> cloud);

}  // namespace velmora::sync_timer
