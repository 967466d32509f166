#pragma once
// The process's one record of the cloud sign-in: the signed-in session, its state, the flag
// that the initial password must still be changed, and the caches that belong to the
// account and must never be served to another one. Readers copy values out; nothing is
// held across a network wait. A lock left poisoned reads as nobody signed in and changes
// nothing.
#include <chrono>
#include <cstdint>
#include <expected>
#include <type_traits>
#include <vector>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/poisonable.hpp"
#include "base/utc_time.hpp"

namespace velmora::auth {

struct CloudSession {
    std::string base_url;  // as the sign-in stored it; compared as exact text
    std::string email;     // also the account name of the keychain entry
    std::string name;
    std::string user_id;
    std::string token;
    std::optional<OffsetDateTime> expires_at;  // none: never expires on this side
};

// The identity of a session for the current-session test; e-mail, name and expiry take no part.
bool same_identity(const CloudSession& a, const CloudSession& b);

enum class AuthState : std::uint8_t { signed_out = 0, signed_in = 1, expired = 2 };
std::string_view to_text(AuthState state);  // "signed_out", "signed_in", "expired"

using MonotonicInstant = std::chrono::steady_clock::time_point;

struct CachedDashboard {
    std::string base_url;
    std::string user_id;
    MonotonicInstant stored_at;
    nlohmann::json answer;
};

struct CachedAnswer {
    std::string body;
    MonotonicInstant stored_at;
};

inline constexpr std::chrono::seconds kCacheLifetime{300};
inline constexpr std::size_t kMaxCachedAnswers = 64;

struct CloudStateInner {
    std::optional<CloudSession> session;
    std::optional<std::string> base_url;  // the last one signed in to; kept after sign-out
    std::optional<CachedDashboard> dashboard;
    std::map<std::string, std::uint64_t> gps_shift_generations;
    std::map<std::string, CachedAnswer> answers;
    std::uint64_t cache_generation = 0;
    bool password_change_required = false;
    AuthState auth = AuthState::signed_out;

    // Stores an analysis answer: dropped when the generation moved on since the request
    // started; entries of 300 seconds or older go first, then the oldest while 64 remain.
    void store_answer(const std::string& key, std::string body, std::uint64_t seen_generation, MonotonicInstant now);
    // Adds one to each track's GPS-shift count (a new key starts at 1).
    void bump_generations(const std::vector<std::string>& track_ids);
};

class CloudState {
public:
    using WallClock = std::function<UtcTime()>;

    // The wall clock decides expiry; tests give their own.
    explicit CloudState(CloudStateInner inner, WallClock wall = {});

    std::optional<CloudSession> active_session();
    // The expiry rule, with the lock already held; the only operation that changes `auth` by itself.
    std::optional<CloudSession> active_session_locked(CloudStateInner& inner);
    std::optional<CloudSession> sync_session();
    bool is_current_session(const CloudSession& captured);
    void set_signed_in_with(CloudSession session, bool password_change_required);
    void sign_out();
    void forget_language_caches();
    bool mark_expired_if_current(const CloudSession& captured);
    bool password_change_required();
    std::optional<std::string> base_url();
    std::pair<AuthState, std::optional<CloudSession>> snapshot();
    std::map<std::string, std::uint64_t> gps_shift_generations();

    // Runs `write` on the locked state while `captured` is still the active session; none,
    // with nothing run, otherwise. The caller that writes to the library holds its lock
    // first. A failure inside `write` poisons the state.
    template <typename Write>
    auto write_if_current(const CloudSession& captured, Write&& write)
        -> std::optional<std::invoke_result_t<Write, CloudStateInner&>>;

    // The locked state, for the sign-in bookkeeping of this module; none when poisoned.
    std::expected<Poisonable<CloudStateInner>::Guard, Poisoned> lock() { return inner_.lock(); }

    // Tests only: leaves the lock poisoned, as a failure while holding it would.
    void poison_for_tests();

private:
    WallClock wall_;
    Poisonable<CloudStateInner> inner_;
};

template <typename Write>
auto CloudState::write_if_current(const CloudSession& captured, Write&& write)
    -> std::optional<std::invoke_result_t<Write, CloudStateInner&>> {
    static_assert(!std::is_void_v<std::invoke_result_t<Write, CloudStateInner&>>, "a guarded write answers a value");
    auto guard = inner_.lock();
    if (!guard) return std::nullopt;
    auto active = active_session_locked(**guard);
    if (!active || !same_identity(*active, captured)) return std::nullopt;
    return std::forward<Write>(write)(**guard);
}

}  // namespace velmora::auth
