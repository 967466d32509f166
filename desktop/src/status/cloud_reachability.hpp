#pragma once
// When the cloud last answered anything and when the status task last pinged it, on the
// monotonic clock, so wall-clock changes do not matter. Every HTTP answer from the cloud,
// whatever its status, is reported here; a transport failure is not.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "base/poisonable.hpp"

namespace velmora::status {

class CloudReachability {
public:
    // Milliseconds of a clock that only moves forward.
    using MonotonicMs = std::function<std::int64_t()>;

    explicit CloudReachability(MonotonicMs now);
    // The process's one record, made on first use on the system's monotonic clock and never dropped.
    static CloudReachability& process();

    void mark_answered();
    void mark_ping_attempt();
    // No answer and no ping within the window.
    bool should_ping(std::chrono::milliseconds window);
    // The last answer is younger than the window.
    bool is_online(std::chrono::milliseconds window);

    // Tests only: marks the record's lock poisoned, as a failure while holding it would.
    void poison_for_tests();

private:
    struct Inner {
        std::optional<std::int64_t> last_answer_ms;
        std::optional<std::int64_t> last_ping_attempt_ms;
    };
    MonotonicMs now_;
    Poisonable<Inner> inner_;
};

// `mark_answered` on the process's record.
void mark_cloud_answered();

inline constexpr std::chrono::milliseconds kReachWindow{30'000};

enum class CloudReachState { Online, Offline, SignedOut };
std::string_view to_text(CloudReachState state);  // "online", "offline", "signed_out"

// Signed in: online when the cloud answered within 30 seconds, else offline. Signed out or
// expired: signed out.
CloudReachState reach_state(bool signed_in, CloudReachability& reachability);

}  // namespace velmora::status
