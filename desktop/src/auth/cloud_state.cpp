/*
 * Holds the sign-in and its account-bound caches behind one lock, and decides at each question
 * whether the session still counts. Expiry has no timer: active_session_locked compares the wall
 * clock when asked and moves the state to expired itself. The cache generation ties slow requests
 * to the caches: whatever empties the caches also raises it, and store_answer drops an answer that
 * began under an older number. Each public operation takes the lock once, so code already holding
 * it must use the _locked form.
 */
#include "auth/cloud_state.hpp"

#include <algorithm>

namespace velmora::auth {

// The token takes part, so signing in again to the same account with a new token makes a different
// session.
bool same_identity(const CloudSession& a, const CloudSession& b) {
    return a.base_url == b.base_url && a.user_id == b.user_id && a.token == b.token;
}

std::string_view to_text(AuthState state) {
    switch (state) {
        case AuthState::signed_in: return "signed_in";
        case AuthState::expired: return "expired";
        case AuthState::signed_out: break;
    }
    return "signed_out";
}

void CloudStateInner::store_answer(const std::string& key, std::string body, std::uint64_t seen_generation,
                                   MonotonicInstant now) {
    // If a request started at generation 4 and a sign-out made it 5, its answer belongs to the
    // emptied cache and is thrown away.
    if (seen_generation != cache_generation) return;
    std::erase_if(answers, [&](const auto& entry) { return now - entry.second.stored_at >= kCacheLifetime; });
    // Room is made before the insert, so the map never grows past 64 entries here.
    while (answers.size() >= kMaxCachedAnswers) {
        auto oldest = std::min_element(answers.begin(), answers.end(), [](const auto& a, const auto& b) {
            return a.second.stored_at < b.second.stored_at;
        });
        answers.erase(oldest);
    }
    answers.insert_or_assign(key, CachedAnswer{std::move(body), now});
}

void CloudStateInner::bump_generations(const std::vector<std::string>& track_ids) {
    for (const auto& id : track_ids) ++gps_shift_generations[id];
}

// An empty `wall` falls back to the system clock, so wall_ can be called without a test.
CloudState::CloudState(CloudStateInner inner, WallClock wall)
    : wall_(wall ? std::move(wall) : WallClock([] {
          return UtcTime::from_unix_ns(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                           std::chrono::system_clock::now().time_since_epoch())
                                           .count());
      })),
      inner_(std::move(inner)) {}

std::optional<CloudSession> CloudState::active_session_locked(CloudStateInner& inner) {
    if (inner.auth != AuthState::signed_in || !inner.session) return std::nullopt;
    if (!inner.session->expires_at) return inner.session;
    // The first call at or after the expiry changes the state and answers none. The session itself
    // stays in place, so snapshot can still show whose sign-in ran out.
    if (wall_() >= inner.session->expires_at->utc) {
        inner.auth = AuthState::expired;
        return std::nullopt;
    }
    return inner.session;
}

std::optional<CloudSession> CloudState::active_session() {
    auto guard = inner_.lock();
    if (!guard) return std::nullopt;
    return active_session_locked(**guard);
}

std::optional<CloudSession> CloudState::sync_session() {
    auto guard = inner_.lock();
    if (!guard) return std::nullopt;
    // While the initial password must be changed, this answers none even though active_session may
    // still give the session.
    if ((*guard)->password_change_required) return std::nullopt;
    return active_session_locked(**guard);
}

bool CloudState::is_current_session(const CloudSession& captured) {
    auto guard = inner_.lock();
    if (!guard) return false;
    // Goes through the expiry rule as well, so a matching session whose time has passed is not
    // current.
    const auto active = active_session_locked(**guard);
    return active && same_identity(*active, captured);
}

void CloudState::set_signed_in_with(CloudSession session, bool password_change_required) {
    auto guard = inner_.lock();
    if (!guard) return;
    CloudStateInner& in = **guard;
    // Compared before the new session is moved in below. A new token, name or e-mail for the same
    // user at the same address keeps the caches; another user or address empties them.
    const bool account_change =
        !in.session || in.session->base_url != session.base_url || in.session->user_id != session.user_id;
    if (account_change) {
        in.gps_shift_generations.clear();
        in.dashboard.reset();
        in.answers.clear();
        ++in.cache_generation;
    }
    // Copied before the move on the line after next, which leaves `session` without usable text.
    in.base_url = session.base_url;
    in.auth = AuthState::signed_in;
    in.session = std::move(session);
    in.password_change_required = password_change_required;
}

// `base_url` is left alone, and the higher generation keeps answers still on their way out of the
// emptied cache.
void CloudState::sign_out() {
    auto guard = inner_.lock();
    if (!guard) return;
    CloudStateInner& in = **guard;
    in.auth = AuthState::signed_out;
    in.session.reset();
    in.password_change_required = false;
    in.gps_shift_generations.clear();
    in.answers.clear();
    in.dashboard.reset();
    ++in.cache_generation;
}

// Clears the cached answers but keeps the GPS-shift counts, as the account is unchanged.
void CloudState::forget_language_caches() {
    auto guard = inner_.lock();
    if (!guard) return;
    (*guard)->dashboard.reset();
    (*guard)->answers.clear();
    ++(*guard)->cache_generation;
}

// Changes memory only, with no settings row written; false means the captured session was no
// longer the signed-in one.
bool CloudState::mark_expired_if_current(const CloudSession& captured) {
    auto guard = inner_.lock();
    if (!guard) return false;
    CloudStateInner& in = **guard;
    if (in.auth != AuthState::signed_in || !in.session || !same_identity(*in.session, captured)) return false;
    in.auth = AuthState::expired;
    return true;
}

bool CloudState::password_change_required() {
    auto guard = inner_.lock();
    if (!guard) return false;
    // The flag counts only while signed in; it may still be set on an expired session.
    return (*guard)->auth == AuthState::signed_in && (*guard)->password_change_required;
}

std::optional<std::string> CloudState::base_url() {
    auto guard = inner_.lock();
    if (!guard) return std::nullopt;
    return (*guard)->base_url;
}

// Gives the state as it stands, without the expiry check, so a session past its time can still
// read as signed_in until another call applies the rule.
std::pair<AuthState, std::optional<CloudSession>> CloudState::snapshot() {
    auto guard = inner_.lock();
    if (!guard) return {AuthState::signed_out, std::nullopt};
    return {(*guard)->auth, (*guard)->session};
}

std::map<std::string, std::uint64_t> CloudState::gps_shift_generations() {
    auto guard = inner_.lock();
    if (!guard) return {};
    return (*guard)->gps_shift_generations;
}

void CloudState::poison_for_tests() {
    if (auto guard = inner_.lock()) guard->poison();
}

}  // namespace velmora::auth
