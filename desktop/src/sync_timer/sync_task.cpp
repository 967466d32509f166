/*
 * Drives the periodic sync: a loop waits for the next point of a 60-second grid, handles one tick
 * and starts again, whatever the tick threw. A tick takes one snapshot of the signed-in session
 * and hands it, with one client, to every pass through a shared context. The counter picks the
 * hourly ticks, while the language memory and the tyre back-off carry waits from tick to tick. All
 * of that state belongs to the one thread that calls run, so it has no lock.
 */
#include "sync_timer/sync_task.hpp"

#include <exception>
#include <limits>
#include <thread>

#include "base/clock.hpp"
#include "clock/cloud_clock.hpp"
#include "sync/pass_run.hpp"
#include "sync/pass_record.hpp"
#include "log/desktop_log.hpp"
#include "sync_timer/preference_events.hpp"
#include "sync_timer/production_passes.hpp"

namespace velmora::sync_timer {
namespace {

constexpr std::string_view kTarget = "velmora_desktop::sync_timer";

class SteadyTickClock final : public TickClock {
public:
    TimePoint now() override { return std::chrono::steady_clock::now(); }
    void sleep_until(TimePoint due) override { std::this_thread::sleep_until(due); }
};

}  // namespace

TickClock& steady_tick_clock() {
    static SteadyTickClock clock;
    return clock;
}

void TickGrid::fired(TickClock::TimePoint at) {
    if (!start_) start_ = at;
    // The first point of the grid after the moment this tick fired.
    const auto elapsed = at - *start_;
    // Counts whole periods since the first tick. With a start at 0 s, a tick at 130 s gives 2
    // steps and a next point at 180 s, and so does one at exactly 120 s. A time before the start
    // counts as 0 steps.
    const auto steps = elapsed < elapsed.zero() ? 0 : elapsed / period_;
    next_ = *start_ + period_ * (steps + 1);
}

std::int64_t backoff_reading_ms() {
    const auto reading = clock::reading();
    return reading.monotonic_ms ? *reading.monotonic_ms : reading.wall_ms;
}

sync::PassClient pass_client_for(const auth::CloudSession& session, std::chrono::milliseconds bound) {
    return sync::cloud_client(session.base_url, session.token, session.user_id, sync::kPassConnect, sync::kPassTotal,
                              http::kStallLimit, http::kStallFloor, bound);
}

SyncTask::SyncTask(TaskEnvironment env) : env_(std::move(env)) {
    // Only empty functions are filled in, so a clock or client given by the caller stays.
    if (!env_.reading_ms) env_.reading_ms = backoff_reading_ms;
    if (!env_.client)
        env_.client = [bound = env_.passes.bound](const auth::CloudSession& s) { return pass_client_for(s, bound); };
}

void SyncTask::wait_for_tick() {
    // The first tick has no due time and a late one has a due time already past: neither sleeps.
    if (const auto due = grid_.next_due(); due && env_.ticks.now() < *due) env_.ticks.sleep_until(*due);
    // Read again after the sleep, so the grid is moved on from the moment the tick really fired.
    grid_.fired(env_.ticks.now());
}

void SyncTask::run() {
    while (true) {
        wait_for_tick();
        // A pass that throws must not end the task for the rest of the run.
        try {
            handle_tick();
        } catch (const std::exception& e) {
            desktop_log::error(kTarget, "a sync tick ended on an unexpected error", {{"error", std::string(e.what())}});
        } catch (...) {
            desktop_log::error(kTarget, "a sync tick ended on an unexpected error");
        }
    }
}

void SyncTask::handle_tick() {
    // True for the counts 0, 60, 120 and so on, which makes the first tick after start-up an
    // hourly one.
    const bool hourly = counter_ % kHourlyEvery == 0;
    const Passes& passes = env_.passes;
    if (hourly && passes.maintenance) passes.maintenance(*env_.library);

    const auto captured = env_.cloud->sync_session();
    // A run of Sync now under way does this tick's work; the next tick runs again.
    const auto run = captured ? sync::PassRun::begin(system_clock().now_utc()) : std::nullopt;
    // A tick that fails this test still counts below: an hourly one that meets another run leaves
    // its reference passes to the hourly tick 60 counts later.
    if (captured && run) {
        const sync::PassClient client = env_.client(*captured);
        const PassContext ctx{*env_.library, *env_.cloud, *captured, client};
        if (hourly) {
            // Each runs whatever the one before it ended with.
            if (passes.tracks) (void)passes.tracks(ctx);
            if (passes.people) (void)passes.people(ctx);
            if (passes.setup_fields) (void)passes.setup_fields(ctx);
        }
        language_step(ctx);
        tire_makes_step(ctx, hourly);
        if (passes.upload) {
            auto report = passes.upload(ctx);
            sync::settle_refused_sign_in(*env_.cloud, *captured, report);
            sync::record_pass_for_session(*env_.library, *env_.cloud, *captured, report);
        }
        sync::emit_sync_pass_ended(env_.events);
    }
    // A tick that throws never gets here, so an hourly tick that ended that way is hourly again at
    // the next point. At the highest value the counter stays put instead of wrapping.
    if (counter_ != std::numeric_limits<std::uint64_t>::max()) ++counter_;
}

void SyncTask::language_step(const PassContext& ctx) {
    if (!env_.passes.language) return;
    const bool read_account = language_.read_account(ctx.session);
    const bool send_formats = language_.send_formats(ctx.session, env_.reading_ms());
    const auto noted = NotedPreferences::note();
    const auto result = env_.passes.language(ctx, read_account, send_formats);
    // Gets the same send_formats the pass was given, so the memory knows whether formats were due
    // at all. The clock is read afresh because a pass can take long, and a wait counts from its
    // end.
    language_.after_pass(ctx.session, send_formats, result, env_.reading_ms());
    noted.emit_changes(ctx.cloud, env_.events);
    if (env_.passes.record_language) env_.passes.record_language(ctx, result);
}

void SyncTask::tire_makes_step(const PassContext& ctx, bool hourly) {
    const auto& tires = env_.passes.tire_makes;
    if (!tires.run) return;
    const auto scope = library::journal::Scope::make(ctx.session.base_url, ctx.session.user_id);
    // A wait earned by one account or address must not hold back another, so a change of scope
    // starts with a clean back-off.
    if (tire_scope_ != scope) {
        tire_scope_ = scope;
        tire_backoff_ = TireBackoff{};
    }
    const std::int64_t now = env_.reading_ms();
    if (tire_backoff_.armed && now < tire_backoff_.next_try_ms) {
        std::int64_t ahead = 0;
        const bool overflow = __builtin_sub_overflow(tire_backoff_.next_try_ms, now, &ahead);
        // A deadline up to 3'600'000 ms ahead ends the step; at 3'600'001 ms, or when the
        // subtraction overflows, the wait is ignored and the step goes on.
        if (!overflow && ahead <= kLongestWaitMs) return;
    }
    // Between hourly ticks the pass runs only when held says so. The question comes after the
    // back-off check, so it is not asked during a wait.
    if (!hourly && !(tires.held && tires.held(ctx))) return;
    const TireMakesRun ran = tires.run(ctx);
    if (ran.after) ran.after(tire_backoff_, env_.reading_ms());
    if (ran.record) ran.record();
}

[[noreturn]] void sync_task(platform::EventSink& events, std::shared_ptr<app::AppLibrary> library,
                            std::shared_ptr<auth::CloudState> cloud) {
    // The two empty functions at the end make the constructor put in the default clock reading and
    // client.
    SyncTask task(TaskEnvironment{std::move(library), std::move(cloud), events, production_passes(),
                                  steady_tick_clock(), {}, {}});
    task.run();
}

void spawn_sync_task(platform::EventSink& events, std::shared_ptr<app::AppLibrary> library,
                     std::shared_ptr<auth::CloudState> cloud) {
    // The thread is detached and shares ownership of the library and the cloud state, but holds
    // the event sink by reference: the sink has to live as long as the task.
    std::thread([&events, library = std::move(library), cloud = std::move(cloud)]() mutable {
        sync_task(events, std::move(library), std::move(cloud));
    }).detach();
}

}  // namespace velmora::sync_timer
