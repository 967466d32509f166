/*
 * Sends the account's waiting choices one POST at a time, then fetches the account's list and
 * replaces the cached one with it. The waiting choices are copied out under the library lock,
 * which is released before the network is used and taken again for each acknowledgement and for
 * the final store. An outcome is either an error text, which ends the pass, or a summary whose
 * `failed` count may be above zero. after_pass turns that outcome into the time of the next try,
 * and the recorder logs it or expires the session.
 */
#include "sync/sync_tire_makes.hpp"

#include <algorithm>
#include <limits>

#include "auth/auth.hpp"
#include "base/record_codec.hpp"
#include "log/desktop_log.hpp"
#include "library/journal/scope.hpp"
#include "library/sessions/tire_makes.hpp"
#include "library/store/library.hpp"

namespace velmora::sync_tire_makes {

namespace {

// after_pass and the recorder compare outcomes with these texts, so a pass must end with exactly
// these spellings for the back-off and the expiry to work.
constexpr std::string_view kStopped = "stopped";
constexpr std::string_view kOffline = "offline";
constexpr std::string_view kUnauthorized = "unauthorized";
constexpr std::string_view kPoisoned = "the library lock was poisoned";
constexpr std::chrono::seconds kLongestWait{3600};

// The body of one POST, members in this order.
struct ChoiceBody {
    // The pass fills this struct by position, so a changed member order must be followed where the
    // body is built; three of the members are strings and a swap would still compile.
    std::string chosen_at;
    bool listed = false;
    std::string name;
    std::string op_id;
};
constexpr auto describe_record(record_codec::Tag<ChoiceBody>) {
    using namespace record_codec;
    return record("ChoiceBody", required<&ChoiceBody::chosen_at>("chosen_at"), required<&ChoiceBody::listed>("listed"),
                  required<&ChoiceBody::name>("name"), required<&ChoiceBody::op_id>("op_id"));
}

// A time-out can show in the flag or in the kind, so either one counts.
bool is_timeout(const http::HttpFailure& f) { return f.timed_out || f.kind == http::FailureKind::TimedOut; }

// No answer, a time-out or a held request ends the pass as offline.
bool ends_offline(const http::HttpFailure& f) { return sync::is_no_answer(f) || is_timeout(f); }

// Stops at the largest value instead of overflowing, which would be undefined for signed numbers.
// With a = max - 10 and b = 60000 the result is max. after_pass calls it with a positive wait.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    if (b > 0 && a > std::numeric_limits<std::int64_t>::max() - b) return std::numeric_limits<std::int64_t>::max();
    return a + b;
}

// No new value leaves the kept one alone: 30 s followed by 10 s or by none stays 30 s, followed by
// 90 s becomes 90 s.
void keep_longer(std::optional<std::chrono::seconds>& kept, std::optional<std::chrono::seconds> found) {
    if (found && (!kept || *found > *kept)) kept = found;
}

}  // namespace

constexpr auto describe_record(record_codec::Tag<MakesAnswer>) {
    using namespace record_codec;
    return record("MakesAnswer", required<&MakesAnswer::makes>("makes"));
}

std::expected<MakesAnswer, std::string> read_makes_answer(std::string_view body) {
    auto read = record_codec::from_text<MakesAnswer>(body);
    if (!read) return std::unexpected(read.error().text());
    return std::move(*read);
}

// Reads the header as a plain count of seconds, so " +120 " gives 120, while the date form of
// Retry-After gives none because of its letters.
std::optional<std::chrono::seconds> retry_after_of(int status, const http::Headers& headers) {
    if (status != 429 && status != 503) return std::nullopt;
    const auto it = headers.find("retry-after");
    if (it == headers.end()) return std::nullopt;
    std::string_view v = it->second;
    for (const char ch : v) {
        const auto c = static_cast<unsigned char>(ch);
        // The whole value is refused for one control or non-ASCII byte, before any trimming; a tab
        // is let through because it may be padding.
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
    }
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    // One plus sign is dropped. "+" alone is then empty and gives none, and "++5" fails at the
    // digit test.
    if (!v.empty() && v.front() == '+') v.remove_prefix(1);
    if (v.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (const char c : v) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto d = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so n * 10 + d cannot wrap. At n = 1844674407370955161 the
        // digit 5 still fits the unsigned 64-bit range and the digit 6 gives none.
        if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
        n = n * 10 + d;
    }
    // A duration of seconds holds a signed 64-bit count; longer waits are capped by every user.
    const auto most = static_cast<std::uint64_t>(std::numeric_limits<std::chrono::seconds::rep>::max());
    return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(std::min(n, most)));
}

// Null stands for a failure without a usable answer, such as a transport error or an unreadable
// list: it is counted but brings no waiting time.
void TireMakesPass::note_failure(const http::HttpAnswer* answer) {
    ++failed;
    if (answer) keep_longer(retry_after, retry_after_of(answer->status, answer->headers));
}

TireMakesOutcome tire_makes_pass_for_session(app::AppLibrary& library, const sync::PassClient& client,
                                             auth::CloudState& cloud, const auth::CloudSession& captured) {
    // Taken before the library lock and kept to the end, so two passes cannot both read the same
    // waiting choice and send it twice.
    std::lock_guard one(ONE_PASS);
    auto fail = [](std::string_view text) { return TireMakesOutcome(std::unexpected(std::string(text))); };
    if (!cloud.is_current_session(captured)) return fail(kStopped);
    const auto scope = library::journal::Scope::make(client.base_url, captured.user_id);
    std::vector<library::tire_makes::PendingChoice> pending;
    {
        auto lib = library.lock();
        if (!lib || !**lib) return fail(kPoisoned);
        auto read = library::tire_makes::pending((**lib)->connection(), scope.base_url, scope.account_user_id);
        if (!read) return fail(read.error().text());
        pending = std::move(*read);
    }
    TireMakesPass summary;

    // Acknowledges one choice through the session guard; an error text ends the pass.
    auto acknowledge = [&](const library::tire_makes::PendingChoice& choice) -> std::optional<std::string> {
        auto lib = library.lock();
        if (!lib || !**lib) return std::string(kPoisoned);
        auto& conn = (**lib)->connection();
        auto done = cloud.write_if_current(captured, [&](auth::CloudStateInner&) {
            return library::tire_makes::acknowledge(conn, scope.base_url, scope.account_user_id, choice.name,
                                                    choice.chosen_at);
        });
        // The outer result is the session guard, the inner one the database write; both end the
        // pass, but with different texts.
        if (!done) return std::string(kStopped);
        if (!*done) return done->error().text();
        return std::nullopt;
    };

    for (const auto& choice : pending) {
        // Checked before each POST, because the session may have changed while the previous answer
        // was awaited.
        if (!cloud.is_current_session(captured)) return fail(kStopped);
        cloud::CloudCall call;
        call.method = "POST";
        call.path = "/tire-makes";
        // The op_id comes from the stored choice and is not made here, so sending the same stored
        // choice again repeats its id.
        call.json_body = record_codec::to_text(ChoiceBody{choice.chosen_at, choice.listed, choice.name, choice.op_id});
        call.total_timeout = sync::kShortTotal;
        auto outcome = sync::send(client, call);
        if (auto* failure = std::get_if<http::HttpFailure>(&outcome)) {
            // The 401 was already received although its body could not be read. This must come
            // before the offline test, or a time-out in that body would hide the expired session.
            if (failure->kind == http::FailureKind::BodyRead && failure->status == 401) return fail(kUnauthorized);
            if (ends_offline(*failure)) return fail(kOffline);
            summary.note_failure(nullptr);
            desktop_log::warn(kTarget, "could not send a change of the tyre makes; it is sent again next pass",
                              {{"error", sync::transport_error_message(*failure)}});
            continue;
        }
        const auto& answer = std::get<http::HttpAnswer>(outcome);
        if (answer.status == 401) return fail(kUnauthorized);
        const bool taken = answer.status >= 200 && answer.status <= 299;
        // A 400 is acknowledged like a success but counted as refused, so one choice the cloud
        // rejects does not hold up the pass or count as a failure.
        if (taken || answer.status == 400) {
            if (auto error = acknowledge(choice)) return fail(*error);
            ++(taken ? summary.sent : summary.refused);
            continue;
        }
        summary.note_failure(&answer);
        desktop_log::warn(kTarget, "the cloud did not store a change of the tyre makes; it is sent again next pass",
                          {{"status", answer.status}});
        // The cloud asks for a pause, so the remaining choices and the list wait for a later pass.
        // Other statuses, a 500 for instance, only count as failed and the loop goes on.
        if (answer.status == 429 || answer.status == 503) return summary;
    }

    // The list is asked for after the sends, so the cache is not replaced by an answer older than
    // the choices just taken.
    if (!cloud.is_current_session(captured)) return fail(kStopped);
    cloud::CloudCall call;
    call.path = "/tire-makes";
    call.total_timeout = sync::kShortTotal;
    call.body_cap = kListLimit;
    auto outcome = sync::send(client, call);
    if (auto* failure = std::get_if<http::HttpFailure>(&outcome)) {
        if (failure->kind == http::FailureKind::BodyRead && failure->status == 401) return fail(kUnauthorized);
        if (ends_offline(*failure)) return fail(kOffline);
        summary.note_failure(nullptr);
        desktop_log::warn(kTarget, "could not read the tyre makes; the list stays",
                          {{"error", sync::transport_error_message(*failure)}});
        return summary;
    }
    const auto& answer = std::get<http::HttpAnswer>(outcome);
    if (answer.status == 401) return fail(kUnauthorized);
    if (answer.status < 200 || answer.status > 299) {
        summary.note_failure(&answer);
        desktop_log::warn(kTarget, "the cloud did not answer the tyre makes; the list stays", {{"status", answer.status}});
        return summary;
    }
    // Tested before the body is parsed, so a list over the limit is reported as too long and not
    // as unreadable.
    if (answer.body_over_cap) {
        summary.note_failure(nullptr);
        desktop_log::warn(kTarget, "the cloud's tyre make list is longer than the limit; the list stays",
                          {{"limit", kListLimit}});
        return summary;
    }
    auto makes = read_makes_answer(answer.body);
    if (!makes) {
        summary.note_failure(nullptr);
        desktop_log::warn(kTarget, "the cloud's tyre make list could not be read; the list stays");
        return summary;
    }
    {
        auto lib = library.lock();
        if (!lib || !**lib) return fail(kPoisoned);
        auto& conn = (**lib)->connection();
        auto stored = cloud.write_if_current(captured, [&](auth::CloudStateInner&) {
            return library::tire_makes::replace_cached(conn, scope.base_url, scope.account_user_id, makes->makes);
        });
        if (!stored) return fail(kStopped);
        if (!*stored) return fail(stored->error().text());
    }
    // Set only after the store worked: `read` being true means the cached list was replaced, and
    // an empty list from the cloud still counts as read.
    summary.makes = makes->makes.size();
    summary.read = true;
    return summary;
}

// Three cases: offline, stopped and unauthorized leave the state as it was, a pass without
// failures clears it, and everything else, including a database or lock error, lengthens the wait.
void after_pass(TireMakesBackOff& state, std::int64_t now_ms, const TireMakesOutcome& outcome) {
    if (!outcome && (outcome.error() == kOffline || outcome.error() == kStopped || outcome.error() == kUnauthorized))
        return;
    if (outcome && outcome->failed == 0) {
        state.armed = false;
        state.streak = 0;
        return;
    }
    // The delay uses the streak before this failure, so waits run 60, 120, 240, 480, 960 and 1920
    // s. From the seventh failure on, 60 << 6 = 3840 is cut to 3600. Capping the shift at 6 keeps
    // it in range however long the streak grows.
    const std::uint32_t before = state.streak;
    if (state.streak != std::numeric_limits<std::uint32_t>::max()) ++state.streak;
    const auto delay = std::min<std::int64_t>(60LL << std::min<std::uint32_t>(before, 6), kLongestWait.count());
    std::int64_t wait = delay;
    // Retry-After can lengthen the wait but not shorten it, and is capped at an hour. On a first
    // failure 10 s gives 60, 300 s gives 300 and 7200 s gives 3600.
    if (outcome && outcome->retry_after) wait = std::max<std::int64_t>(delay, std::min(*outcome->retry_after, kLongestWait).count());
    state.next_try_ms = saturating_add(now_ms, wait * 1000);
    state.armed = true;
}

// A poisoned lock or a failed read answers false, the same as having nothing to send.
bool tire_makes_held_for_session(app::AppLibrary& library, const sync::PassClient& client,
                                 const auth::CloudSession& captured) {
    const auto scope = library::journal::Scope::make(client.base_url, captured.user_id);
    auto lib = library.lock();
    if (!lib || !**lib) return false;
    auto pending = library::tire_makes::pending((**lib)->connection(), scope.base_url, scope.account_user_id);
    return pending && !pending->empty();
}

void record_tire_makes_pass_for_session(app::AppLibrary& library, auth::CloudState& cloud,
                                        const auth::CloudSession& captured, const TireMakesOutcome& outcome) {
    if (!outcome && outcome.error() == kUnauthorized) {
        auth::mark_expired_locked(library, cloud, captured);
        return;
    }
    // A pass that ended because the session changed is not logged, as its result belongs to a
    // session no longer in use.
    if (!cloud.is_current_session(captured)) return;
    if (!outcome) {
        if (outcome.error() == kOffline) {
            desktop_log::info(kTarget, "the cloud gave no answer; the tyre makes of the account wait for the next pass",
                              {{"base_url", captured.base_url}});
        } else {
            desktop_log::warn(kTarget, "could not write or read the tyre makes of the account",
                              {{"base_url", captured.base_url}, {"error", outcome.error()}});
        }
        return;
    }
    const auto& s = *outcome;
    desktop_log::info(kTarget, "the tyre makes of the account",
                      {{"base_url", captured.base_url},
                       {"sent", s.sent},
                       {"refused", s.refused},
                       {"failed", s.failed},
                       {"read", s.read},
                       {"makes", s.makes}});
}

}  // namespace velmora::sync_tire_makes
