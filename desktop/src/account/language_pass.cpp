/*
 * Runs one exchange with the cloud account: it sends a waiting language choice, then waiting
 * formats, then reads the account and applies its values locally. The steps fill one shared
 * outcome, and the first error ends the pass. Requests go out with no library lock held, so what
 * comes back is written through a guard that first checks that the captured session is still
 * current. PeriodicMemory decides before a pass whether to read the account and send formats, and
 * must be told the result afterwards. Refusals by the cloud are remembered per account and status
 * so that repeats are logged quietly.
 */
#include "account/language_pass.hpp"

#include <algorithm>
#include <limits>

#include "account/display_formats.hpp"
#include "account/driver_details_switch.hpp"
#include "account/language.hpp"
#include "account/legal_acceptance.hpp"
#include "account/pending_formats.hpp"
#include "auth/auth.hpp"
#include "base/json_text.hpp"
#include "base/record_codec.hpp"
#include "cloud/cloud_call.hpp"
#include "log/desktop_log.hpp"
#include "library/store/library.hpp"

namespace velmora::sync_language {
namespace {

constexpr std::string_view kTarget = "velmora_desktop::sync_language";
using Json = nlohmann::json;

// Reads the keys a repeat of which makes the answer unreadable, and the locale's type.
struct MeRecord {
    std::optional<std::string> locale;
    // These values are held as raw JSON, so their type does not make the record unreadable.
    // read_me takes only the locale from the record and the rest from the parsed object.
    std::optional<Json> date_format;
    std::optional<Json> time_format;
    std::optional<Json> pressure_unit;
    std::optional<Json> privacy_accepted_at;
    std::optional<Json> driver_details_hidden_from;
};
constexpr auto describe_record(record_codec::Tag<MeRecord>) {
    using namespace record_codec;
    return record("MeAnswer", optional<&MeRecord::locale>("locale"), optional<&MeRecord::date_format>("date_format"),
                  optional<&MeRecord::time_format>("time_format"),
                  optional<&MeRecord::pressure_unit>("pressure_unit"),
                  optional<&MeRecord::privacy_accepted_at>("privacy_accepted_at"),
                  optional<&MeRecord::driver_details_hidden_from>("driver_details_hidden_from"));
}

struct MeAnswer {
    std::optional<std::string> locale;
    account::AccountFormats formats;
    account::AccountValue privacy_accepted_at;
    account::AccountValue driver_details_hidden_from;
};

// The body is read twice, and both readings must succeed. None means the answer is unusable as a
// whole; no part of it is applied.
std::optional<MeAnswer> read_me(const std::string& body) {
    auto record = record_codec::from_text<MeRecord>(body);
    if (!record) return std::nullopt;
    // The record reader cannot tell absent from null; the parsed object can.
    const Json object = Json::parse(body, nullptr, false);
    if (!object.is_object()) return std::nullopt;
    MeAnswer out;
    out.locale = record->locale;
    // Dereferenced without a check, so the object test above has to come first.
    out.formats = *account::account_formats_of(object);
    out.privacy_accepted_at = account::account_value_of(object, "privacy_accepted_at");
    out.driver_details_hidden_from = account::account_value_of(object, "driver_details_hidden_from");
    return out;
}

// Runs `write` on the library under the current-session guard: the library lock first, then
// the sign-in state's. Errors: poisoned lock, no longer current, or the write's own text.
template <typename Write>
auto guarded(app::AppLibrary& library, auth::CloudState& cloud, const auth::CloudSession& captured, Write&& write)
    -> std::invoke_result_t<Write, library::db::Connection&> {
    auto lib = library.lock();
    // A lock that holds no library gives the same error as a poisoned one.
    if (!lib || !**lib) return std::unexpected(std::string(kPoisoned));
    auto& conn = (**lib)->connection();
    // The write runs inside the session check, so the session cannot be found current and then
    // replaced before the write happens. Keep network calls out of these callbacks, because both
    // locks are held here.
    auto done = cloud.write_if_current(captured, [&](auth::CloudStateInner&) { return write(conn); });
    if (!done) return std::unexpected(std::string(kStopped));
    return std::move(*done);
}

// For work that needs no current session. The language step uses it to look up its waiting choice,
// and that lookup may itself delete an unreadable record.
template <typename Read>
auto locked(app::AppLibrary& library, Read&& read) -> std::invoke_result_t<Read, library::db::Connection&> {
    auto lib = library.lock();
    if (!lib || !**lib) return std::unexpected(std::string(kPoisoned));
    return read((**lib)->connection());
}

// Only the address and token are put into the session; the user id stays empty, so nothing built
// on this call can take the user from it.
http::HttpOutcome send(const PassClient& client, std::string method, std::string path,
                       std::optional<std::string> body) {
    auth::CloudSession session;
    session.base_url = client.base_url;
    session.token = client.token;
    cloud::CloudCall call;
    call.method = std::move(method);
    call.path = std::move(path);
    call.json_body = std::move(body);
    call.total_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kRequestTimeout);
    return cloud::send_to_cloud(client.http, session, call);
}

// The status that arrived, when one did; a body that broke off keeps its status.
std::optional<int> status_of(const http::HttpOutcome& outcome) {
    if (const auto* a = std::get_if<http::HttpAnswer>(&outcome)) return a->status;
    const auto& f = std::get<http::HttpFailure>(outcome);
    if (f.kind == http::FailureKind::BodyRead) return f.status;
    return std::nullopt;
}

// Held, no connection, or any time-out, including one while the body was read.
bool is_offline_write(const http::HttpOutcome& outcome) {
    const auto* f = std::get_if<http::HttpFailure>(&outcome);
    if (!f) return false;
    // The separate timed_out flag catches a body that timed out after its status came. Such a
    // write counts as offline even if the status was 200, so the record stays and is sent again.
    return f->kind == http::FailureKind::Held || f->kind == http::FailureKind::NoAnswer ||
           f->kind == http::FailureKind::TimedOut || f->timed_out;
}

bool is_2xx(int status) { return status >= 200 && status <= 299; }

const http::Headers& headers_of(const http::HttpOutcome& outcome) {
    if (const auto* a = std::get_if<http::HttpAnswer>(&outcome)) return a->headers;
    return std::get<http::HttpFailure>(outcome).headers;
}

// The first refusal with a given status is a warning and repeats are debug lines: 500, 500, 503
// gives warning, debug, warning.
void log_refusal(RefusedWrites& list, const PassClient& client, std::string_view user_id, int status,
                 std::string_view first, std::string_view again) {
    if (note_refused(list, client.base_url, user_id, status))
        desktop_log::warn(kTarget, first, {{"status", status}});
    else
        desktop_log::debug(kTarget, again, {{"status", status}});
}

// A refusal or an odd failure leaves the choice waiting and lets the pass go on. Only a database
// or session error, being offline, or a 401 ends it.
PassResult language_step(app::AppLibrary& library, const PassClient& client, auth::CloudState& cloud,
                         const auth::CloudSession& captured, LanguagePassOutcome& outcome) {
    const std::string& user_id = captured.user_id;
    auto waiting = locked(library, [&](library::db::Connection& conn) {
        return language::pending_for(conn, client.base_url, user_id);
    });
    if (!waiting) return std::unexpected(waiting.error());
    if (!*waiting) return outcome;
    // A copy of exactly what is sent. The lock is released during the request, and acknowledge
    // needs this copy to tell whether the user has chosen again since.
    const language::PendingLanguage sent = **waiting;
    std::string body = "{\"language\":";
    json_text::append_string(body, sent.language);
    body += '}';
    const auto answer = send(client, "PUT", "/users/me/language", std::move(body));
    if (is_offline_write(answer)) return std::unexpected(std::string(kOffline));
    const auto status = status_of(answer);
    // Offline failures have already returned, so this is a failure of another kind that brought no
    // status.
    if (!status) {
        desktop_log::warn(kTarget, "could not send the language choice; it is sent again next pass",
                          {{"error", std::get<http::HttpFailure>(answer).message}});
        return outcome;
    }
    if (*status == 401) return std::unexpected(std::string(kUnauthorized));
    if (is_2xx(*status)) {
        auto done = guarded(library, cloud, captured,
                            [&](library::db::Connection& conn) { return language::acknowledge(conn, sent); });
        if (!done) return std::unexpected(done.error());
        // Set only once the acknowledgement went through, so a session that ended meanwhile
        // reports no write.
        outcome.wrote = sent.language;
        return outcome;
    }
    log_refusal(refused_language_writes(), client, user_id, *status,
                "the cloud did not store the language choice; it is sent again every pass, and this status is not "
                "logged again until the next sign-in",
                "the cloud did not store the language choice");
    return outcome;
}

// Sends each group of waiting fields in a request of its own. A group that fails is counted and
// the next one is tried, except after 429 or 503, which end the sending for this pass.
PassResult formats_step(app::AppLibrary& library, const PassClient& client, auth::CloudState& cloud,
                        const auth::CloudSession& captured, LanguagePassOutcome& outcome) {
    const std::string& user_id = captured.user_id;
    auto waiting = locked(library, [&](library::db::Connection& conn) {
        return account::pending_for(conn, client.base_url, user_id);
    });
    if (!waiting) return std::unexpected(waiting.error());
    for (const auto& group : account::send_groups(*waiting)) {
        // Checked again for every group, since the user may have signed out or switched account
        // during the previous request.
        if (!cloud.is_current_session(captured)) return std::unexpected(std::string(kStopped));
        const account::PendingField* lead = account::lead_field(group);
        if (!lead) continue;
        // The send time is settled in the library before the request leaves. What is sent and
        // later acknowledged is the record returned here, not the group read earlier, because the
        // fields may have changed between the two locks.
        auto fixed = guarded(library, cloud, captured, [&](library::db::Connection& conn) {
            const auto measurement = account::measurement_for_choice(conn, lead->boot_id);
            return account::fix_send_time(conn, client.base_url, user_id, group, measurement);
        });
        if (!fixed) return std::unexpected(fixed.error());
        if (!*fixed) continue;
        const account::PendingFormats& sent = **fixed;
        const account::PendingField* sent_lead = account::lead_field(sent);
        if (!sent_lead || !sent_lead->sent_chosen_at) continue;
        auto body = account::request_body(sent, *sent_lead->sent_chosen_at);
        // The operation id comes from the user and the same lead field that supplies the send
        // time, so both describe one record.
        body["op_id"] = account::op_id(user_id, *sent_lead);
        const auto answer = send(client, "PUT", "/users/me/formats", json_text::dump(body));
        if (is_offline_write(answer)) return std::unexpected(std::string(kOffline));
        const auto status = status_of(answer);
        if (!status) {
            ++outcome.formats_failed;
            desktop_log::warn(kTarget, "could not send the date and time format; it is sent again after the wait",
                              {{"error", std::get<http::HttpFailure>(answer).message}});
            continue;
        }
        if (*status == 401) return std::unexpected(std::string(kUnauthorized));
        if (is_2xx(*status)) {
            // A body that broke off or does not read still settles the send; only the
            // cloud's values are missed.
            std::optional<account::AccountFormats> stored;
            if (const auto* a = std::get_if<http::HttpAnswer>(&answer))
                stored = account::account_formats_of(Json::parse(a->body, nullptr, false));
            auto settled = guarded(library, cloud, captured, [&](library::db::Connection& conn) {
                return account::acknowledge_and_apply(conn, client.base_url, user_id, sent, stored);
            });
            if (!settled) return std::unexpected(settled.error());
            // Counts fields, not requests: one accepted group with two fields set adds 2.
            outcome.formats_wrote += static_cast<std::uint64_t>(
                std::count_if(sent.fields.begin(), sent.fields.end(), [](const auto& f) { return f.has_value(); }));
            outcome.formats_changed = outcome.formats_changed || *settled;
            continue;
        }
        ++outcome.formats_failed;
        log_refusal(refused_formats_writes(), client, user_id, *status,
                    "the cloud did not store the date and time format; it is sent again after the wait, and this "
                    "status is not logged again until the next sign-in",
                    "the cloud did not store the date and time format");
        // Both statuses ask the client to slow down, so the remaining groups are left for a later
        // pass.
        if (*status == 429 || *status == 503) {
            outcome.retry_after = retry_after_of(headers_of(answer));
            // Capped here so that the outcome never carries a wait longer than the limit, whatever
            // the header says.
            if (outcome.retry_after) outcome.retry_after = std::min(*outcome.retry_after, kLongestRetryAfter);
            break;
        }
    }
    return outcome;
}

PassResult account_step(app::AppLibrary& library, const PassClient& client, auth::CloudState& cloud,
                        const auth::CloudSession& captured, LanguagePassOutcome& outcome) {
    if (!cloud.is_current_session(captured)) return std::unexpected(std::string(kStopped));
    const auto answer = send(client, "GET", "/users/me", std::nullopt);
    const auto failed = [&] { return std::unexpected("could not read the account: " + failure_sentence(answer)); };
    if (const auto* f = std::get_if<http::HttpFailure>(&answer)) {
        if (f->kind == http::FailureKind::Held || f->kind == http::FailureKind::NoAnswer)
            return std::unexpected(std::string(kOffline));
        // Only a broken body with a status outside 2xx goes on, because its status alone decides
        // what follows. A 401 whose body broke off must still count as unauthorized.
        if (f->kind != http::FailureKind::BodyRead || is_2xx(f->status)) return failed();
    }
    // A status is certain here: what remains is a full answer or a body failure, and status_of
    // gives one for both.
    const int status = *status_of(answer);
    if (status == 401) return std::unexpected(std::string(kUnauthorized));
    if (!is_2xx(status)) return failed();
    // Taking the answer without a test is valid because a 2xx with a broken body has returned
    // above.
    const auto me = read_me(std::get<http::HttpAnswer>(answer).body);
    if (!me) return std::unexpected(std::string("could not read the account: the cloud's answer could not be read"));
    struct Applied {
        std::optional<std::string> changed_to;
        bool formats_changed = false;
    };
    // All the account's values are applied under one hold of the guard, so a change of session
    // cannot fall between them. The outcome is filled in only after the last one succeeded.
    auto applied = guarded(library, cloud, captured, [&](library::db::Connection& conn) -> std::expected<Applied, std::string> {
        Applied out;
        auto lang = language::apply_account_value(conn, client.base_url, captured.user_id, me->locale);
        if (!lang) return std::unexpected(lang.error());
        out.changed_to = *lang;
        auto fmts = account::apply_account_values(conn, client.base_url, captured.user_id, me->formats);
        if (!fmts) return std::unexpected(fmts.error());
        out.formats_changed = *fmts;
        if (auto r = legal::apply_account_value(conn, client.base_url, captured.user_id, me->privacy_accepted_at); !r)
            return std::unexpected(r.error());
        if (auto r = driver_privacy::apply_account_value(conn, me->driver_details_hidden_from); !r)
            return std::unexpected(r.error());
        return out;
    });
    if (!applied) return std::unexpected(applied.error());
    outcome.changed_to = applied->changed_to;
    // Kept true if the formats step already changed something; a plain assignment would lose that.
    outcome.formats_changed = outcome.formats_changed || applied->formats_changed;
    outcome.read = true;
    return outcome;
}

}  // namespace

// One list for the process, created on first use. Languages and formats have separate lists, so a
// 500 for one does not quiet the first 500 for the other.
RefusedWrites& refused_language_writes() {
    static RefusedWrites list;
    return list;
}

RefusedWrites& refused_formats_writes() {
    static RefusedWrites list;
    return list;
}

// True when this address, user and status were not yet in the list, which tells the caller to log
// loudly. Search and insertion share one lock, so of two simultaneous calls only one gets true.
bool note_refused(RefusedWrites& list, std::string_view base_url, std::string_view user_id, int status) {
    std::lock_guard lock(list.mutex);
    const auto found = std::find_if(list.entries.begin(), list.entries.end(), [&](const auto& e) {
        return std::get<0>(e) == base_url && std::get<1>(e) == user_id && std::get<2>(e) == status;
    });
    if (found != list.entries.end()) return false;
    list.entries.emplace_back(std::string(base_url), std::string(user_id), status);
    return true;
}

// After this the next refusal for the account is a warning again. Entries of other accounts stay,
// and the two mutexes are taken one after the other, never together.
void forget_refused_writes(std::string_view base_url, std::string_view user_id) {
    const std::string base = account::trimmed_base_url(base_url);
    for (RefusedWrites* list : {&refused_language_writes(), &refused_formats_writes()}) {
        std::lock_guard lock(list->mutex);
        std::erase_if(list->entries,
                      [&](const auto& e) { return std::get<0>(e) == base && std::get<1>(e) == user_id; });
    }
}

std::string failure_sentence(const http::HttpOutcome& failed) {
    if (const auto* a = std::get_if<http::HttpAnswer>(&failed))
        return "the cloud answered with status " + std::to_string(a->status);
    const auto& f = std::get<http::HttpFailure>(failed);
    if (f.kind == http::FailureKind::NoAnswer) return "the cloud gave no answer";
    // Tested before the body case, so a body that timed out is described by the time-out and not
    // by its status.
    if (f.kind == http::FailureKind::TimedOut || f.timed_out) return "the cloud did not answer in time";
    if (f.kind == http::FailureKind::BodyRead && !is_2xx(f.status))
        return "the cloud answered with status " + std::to_string(f.status);
    return "the cloud's answer could not be read";
}

// Accepts only a plain number of seconds, so " 120 " gives 120, while a date, a sign or a decimal
// point gives none. The name is looked up in lower case.
std::optional<std::chrono::seconds> retry_after_of(const http::Headers& headers) {
    const auto it = headers.find("retry-after");
    if (it == headers.end()) return std::nullopt;
    std::string_view text = it->second;
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    // Eighteen digits reach at most 999999999999999999, which fits in 64 bits, so the sum below
    // cannot overflow.
    if (text.empty() || text.size() > 18) return std::nullopt;
    std::int64_t seconds = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        seconds = seconds * 10 + (c - '0');
    }
    return std::chrono::seconds(seconds);
}

// Sending comes before reading so that the account read afterwards can already hold the new
// values. A choice that could not be sent is still waiting then, and apply_account_value keeps it
// over the cloud's older one. A choice adopted during the read goes out in the next pass.
PassResult language_pass_with(app::AppLibrary& library, const PassClient& client, auth::CloudState& cloud,
                              const auth::CloudSession& captured, bool read_account, bool send_formats) {
    // One pass at a time, held through the requests as well, so two passes cannot send the same
    // waiting record side by side.
    std::lock_guard one(ONE_PASS);
    // Checked after the wait for the lock, since the session may have ended while another pass was
    // running.
    if (!cloud.is_current_session(captured)) return std::unexpected(std::string(kStopped));
    LanguagePassOutcome outcome;
    if (auto r = language_step(library, client, cloud, captured, outcome); !r) return r;
    if (send_formats)
        if (auto r = formats_step(library, client, cloud, captured, outcome); !r) return r;
    if (read_account)
        if (auto r = account_step(library, client, cloud, captured, outcome); !r) return r;
    return outcome;
}

PassResult language_pass(app::AppLibrary& library, const PassClient& client, auth::CloudState& cloud,
                         const auth::CloudSession& captured, bool read_account) {
    return language_pass_with(library, client, cloud, captured, read_account, true);
}

// The wait doubles with each earlier failure: 0 gives 60 seconds, 1 gives 120, 3 gives 480. The
// exponent stops at 6, or 3840 seconds, which also keeps the shift in range, and the longest
// allowed wait caps the result.
std::chrono::seconds format_backoff(std::uint32_t failures) {
    const std::uint32_t steps = std::min<std::uint32_t>(failures, 6);
    return std::min(std::chrono::seconds(60LL << steps), kLongestRetryAfter);
}

namespace {
// The address is trimmed so that spellings which trim alike count as one account.
PeriodicMemory::AccountKey key_of(const auth::CloudSession& s) {
    return {account::trimmed_base_url(s.base_url), s.user_id};
}
}  // namespace

// Only the last account read is kept, so going from one account to another and back reads the
// first one again.
bool PeriodicMemory::read_account(const auth::CloudSession& captured) const {
    return last_read != key_of(captured);
}

// Not a pure question: for a new account it also resets the wait. Call it before after_pass for
// the same session, because after_pass counts failures without checking whose they are.
bool PeriodicMemory::send_formats(const auth::CloudSession& captured, std::int64_t now_ms) {
    if (backoff_account != key_of(captured)) {
        backoff_account = key_of(captured);
        backoff_on = false;
        failures = 0;
    }
    if (!backoff_on || now_ms >= send_from_ms) return true;
    std::int64_t ahead = 0;
    // A gap too large for 64 bits is no real wait, so sending is allowed.
    if (__builtin_sub_overflow(send_from_ms, now_ms, &ahead)) return true;
    // A send time over an hour ahead is ignored, as happens when the clock is set back. With a
    // wait until 60000 ms, 59999 is refused and 60000 allowed; after setting the clock back two
    // hours, sending is allowed at once.
    return ahead > 3'600'000;
}

void PeriodicMemory::after_pass(const auth::CloudSession& captured, bool sent_formats, const PassResult& result,
                                std::int64_t now_ms) {
    // A pass that ended in an error changes nothing here: it neither lengthens the wait nor clears
    // it.
    if (!result) return;
    if (result->read) last_read = key_of(captured);
    if (!sent_formats) return;
    // Also true when nothing was waiting, so such a pass ends the wait too.
    if (result->formats_failed == 0) {
        failures = 0;
        backoff_on = false;
        return;
    }
    // Uses the count before this failure is added, so the first failure waits 60 seconds.
    std::chrono::seconds wait = format_backoff(failures);
    // The cloud can only lengthen the wait: against 60 seconds, a requested 30 is ignored.
    if (result->retry_after && *result->retry_after > wait) wait = std::min(*result->retry_after, kLongestRetryAfter);
    std::int64_t from = 0;
    // On overflow the send time becomes the largest value instead of wrapping round to a past one.
    if (__builtin_add_overflow(now_ms, static_cast<std::int64_t>(wait.count()) * 1000, &from))
        from = std::numeric_limits<std::int64_t>::max();
    send_from_ms = from;
    backoff_on = true;
    // Stops at the maximum, since wrapping to 0 would bring back the shortest wait.
    if (failures != std::numeric_limits<std::uint32_t>::max()) ++failures;
}

// Turns the result into a session state change or a log line. It stores nothing about waiting;
// that is after_pass.
void record_language_pass_for_session(app::AppLibrary& library, auth::CloudState& cloud,
                                      const auth::CloudSession& captured, const PassResult& result) {
    // Handled before the check below, with the captured session passed along so that the expiry is
    // tied to the session that got the 401.
    if (!result && result.error() == kUnauthorized) {
        auth::mark_expired_locked(library, cloud, captured);
        return;
    }
    // Results of a session that is no longer current are dropped without a log line.
    if (!cloud.is_current_session(captured)) return;
    const std::string base = account::trimmed_base_url(captured.base_url);
    if (!result) {
        if (result.error() == kOffline)
            desktop_log::info(kTarget,
                              "the cloud gave no answer; the language and the date and time format of the account "
                              "wait for the next pass",
                              {{"base_url", base}});
        else
            desktop_log::warn(kTarget, "could not write or read the language or the date and time format of the account",
                              {{"base_url", base}, {"error", result.error()}});
        return;
    }
    const auto& o = *result;
    // A pass that sent nothing, read nothing and failed at nothing is not logged, so idle passes
    // leave no trace.
    if (!o.wrote && !o.read && o.formats_wrote == 0 && o.formats_failed == 0) return;
    desktop_log::info(kTarget, "the language and the date and time format of the account",
                      {{"base_url", base},
                       {"wrote", o.wrote.value_or("")},
                       {"changed_to", o.changed_to.value_or("")},
                       {"read", o.read},
                       {"formats_wrote", o.formats_wrote},
                       {"formats_changed", o.formats_changed},
                       {"formats_failed", o.formats_failed}});
}

}  // namespace velmora::sync_language
