/*
 * Keeps two times, the last answer and the last ping attempt, behind a lock that can be poisoned,
 * and derives from them whether to ping and whether the cloud counts as online. An age of exactly
 * the window is old enough to ping and no longer online. With the lock poisoned, marks are dropped
 * and both times read as absent, so the record reports offline and due for a ping.
 */
#include "status/cloud_reachability.hpp"

#include "platform/system_clock.hpp"

namespace velmora::status {

CloudReachability::CloudReachability(MonotonicMs now) : now_(std::move(now)) {}

CloudReachability& CloudReachability::process() {
    // Allocated and not deleted, so threads still running while the process exits do not touch a
    // destroyed record.
    static auto* record = new CloudReachability([] {
        static const platform::SystemClock clock;
        return clock.monotonic_ms();
    });
    return *record;
}

void CloudReachability::mark_answered() {
    const auto now = now_();
    if (auto guard = inner_.lock()) (*guard)->last_answer_ms = now;
}

void CloudReachability::mark_ping_attempt() {
    const auto now = now_();
    if (auto guard = inner_.lock()) (*guard)->last_ping_attempt_ms = now;
}

bool CloudReachability::should_ping(std::chrono::milliseconds window) {
    Inner seen;
    // A poisoned record reads as never answered and never pinged.
    if (auto guard = inner_.lock()) seen = **guard;
    const auto now = now_();
    // With a window of 30000 ms, an answer at 1000 is old enough from 31000 on; a time that was
    // not set counts as old.
    auto old_enough = [&](const std::optional<std::int64_t>& at) { return !at || now - *at >= window.count(); };
    return old_enough(seen.last_answer_ms) && old_enough(seen.last_ping_attempt_ms);
}

bool CloudReachability::is_online(std::chrono::milliseconds window) {
    std::optional<std::int64_t> last;
    if (auto guard = inner_.lock()) last = (*guard)->last_answer_ms;
    if (!last) return false;
    return now_() - *last < window.count();
}

void CloudReachability::poison_for_tests() {
    if (auto guard = inner_.lock()) guard->poison();
}

void mark_cloud_answered() { CloudReachability::process().mark_answered(); }

std::string_view to_text(CloudReachState state) {
    switch (state) {
        case CloudReachState::Online:
            return "online";
        case CloudReachState::Offline:
            return "offline";
        case CloudReachState::SignedOut:
            break;
    }
    return "signed_out";
}

CloudReachState reach_state(bool signed_in, CloudReachability& reachability) {
    if (!signed_in) return CloudReachState::SignedOut;
    return reachability.is_online(kReachWindow) ? CloudReachState::Online : CloudReachState::Offline;
}

}  // namespace velmora::status
