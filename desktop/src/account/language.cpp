/*
 * Keeps the interface language in the settings table and in process memory, together with a record
 * of a choice the cloud has yet to confirm. A choice made here stores the setting and that record
 * in one transaction, then updates the memory copy. When an account's value arrives, a waiting
 * record for the same account outranks it, a record with no account is adopted, and any other is
 * removed. Confirmation removes the record only if it is still the one that was sent.
 */
#include "account/language.hpp"

#include <shared_mutex>

#include "account/display_formats.hpp"
#include "auth/auth.hpp"
#include "auth/cloud_state.hpp"
#include "base/json_text.hpp"
#include "base/poisonable.hpp"
#include "base/rfc3339.hpp"
#include "log/desktop_log.hpp"
#include "platform/interfaces.hpp"

namespace velmora::language {
namespace {

constexpr std::string_view kTarget = "velmora_desktop::language";

PoisonableShared<std::optional<std::string>>& remembered() {
    static PoisonableShared<std::optional<std::string>> value;
    return value;
}

PoisonableShared<std::optional<std::string>>& requested() {
    static PoisonableShared<std::optional<std::string>> value;
    return value;
}

}  // namespace

bool is_supported(std::string_view code) { return code == "en" || code == "es"; }

// Reading can also write: a record that does not parse, or that names an unsupported language, is
// deleted and reported as none. An error means that a database call failed.
Result<std::optional<PendingLanguage>> pending(db::Connection& conn) {
    auto text = auth::get_setting(conn, kPendingKey);
    if (!text) return std::unexpected(text.error());
    if (!*text) return std::optional<PendingLanguage>();
    auto read = record_codec::from_text<PendingLanguage>(**text);
    if (read && is_supported(read->language)) return std::optional<PendingLanguage>(std::move(*read));
    desktop_log::warn(kTarget, "the pending language write does not read; it is removed");
    if (auto cleared = clear_pending(conn); !cleared) return std::unexpected(cleared.error());
    return std::optional<PendingLanguage>();
}

// A record lacking either the address or the user matches no account, so a choice made while
// signed out is not sent until apply_account_value has adopted it.
bool is_for_account(const PendingLanguage& p, std::string_view base_url, std::string_view user_id) {
    return p.base_url && account::trimmed_base_url(*p.base_url) == account::trimmed_base_url(base_url) && p.user_id &&
           *p.user_id == user_id;
}

Result<std::optional<PendingLanguage>> pending_for(db::Connection& conn, std::string_view base_url,
                                                   std::string_view user_id) {
    auto p = pending(conn);
    if (!p || !*p) return p;
    if (is_for_account(**p, base_url, user_id)) return p;
    return std::optional<PendingLanguage>();
}

Result<void> write_pending(db::Connection& conn, const PendingLanguage& p) {
    return auth::put_setting(conn, kPendingKey, record_codec::to_text(p));
}

Result<void> clear_pending(db::Connection& conn) {
    auto done = conn.execute("DELETE FROM settings WHERE key = ?1", kPendingKey);
    if (!done) return std::unexpected(done.error().text());
    return {};
}

// The whole record is compared, chosen_at included. If the user chose again while the request was
// under way, the newer record differs and stays to be sent.
Result<void> acknowledge(db::Connection& conn, const PendingLanguage& sent) {
    auto p = pending(conn);
    if (!p) return std::unexpected(p.error());
    if (*p && **p == sent) return clear_pending(conn);
    return {};
}

Result<std::optional<std::string>> apply_account_value(db::Connection& conn, std::string_view base_url,
                                                       std::string_view user_id,
                                                       const std::optional<std::string>& value) {
    auto p = pending(conn);
    if (!p) return std::unexpected(p.error());
    if (*p) {
        if (is_for_account(**p, base_url, user_id)) return std::optional<std::string>();
        // Chosen with no account: the first account whose value arrives takes the choice over, and
        // its own value is passed over.
        if (!(*p)->base_url && !(*p)->user_id) {
            PendingLanguage adopted = **p;
            adopted.base_url = account::trimmed_base_url(base_url);
            adopted.user_id = std::string(user_id);
            if (auto w = write_pending(conn, adopted); !w) return std::unexpected(w.error());
            return std::optional<std::string>();
        }
        // What is left does not belong to this account, so it must not hold back this account's
        // value.
        if (auto c = clear_pending(conn); !c) return std::unexpected(c.error());
    }
    // A missing or unsupported value, such as "en-US", leaves the stored choice as it is.
    if (!value || !is_supported(*value)) return std::optional<std::string>();
    auto stored = auth::get_setting(conn, kLanguageKey);
    if (!stored) return std::unexpected(stored.error());
    if (*stored == *value) return std::optional<std::string>();
    if (auto w = auth::put_setting(conn, kLanguageKey, *value); !w) return std::unexpected(w.error());
    remember_choice(*value);
    return value;
}

Result<bool> choose(db::Connection& conn, std::string_view chosen, const std::optional<Account>& account, UtcTime now) {
    if (!is_supported(chosen)) return std::unexpected("unsupported language: " + std::string(chosen));
    auto p = pending(conn);
    if (!p) return std::unexpected(p.error());
    // With "es" stored and "en" waiting, choosing "es" must still replace the waiting record, or
    // "en" could yet be sent to the cloud.
    const bool other_pending = *p && (*p)->language != chosen;
    auto stored = auth::get_setting(conn, kLanguageKey);
    if (!stored) return std::unexpected(stored.error());
    if (*stored == chosen && !other_pending) return false;
    PendingLanguage next;
    next.language = std::string(chosen);
    if (account) {
        next.base_url = account::trimmed_base_url(account->base_url);
        next.user_id = account->user_id;
    }
    // Formatted before the transaction opens, so a time out of range changes nothing.
    auto at = rfc3339::format(now, rfc3339::Fraction::Trimmed, rfc3339::Years::FourDigit);
    if (!at) return std::unexpected(std::string("timestamp was not in range"));
    next.chosen_at = *at;
    auto tx = conn.transaction();
    if (!tx) return std::unexpected(tx.error().text());
    if (auto w = auth::put_setting(conn, kLanguageKey, chosen); !w) return std::unexpected(w.error());
    if (auto w = write_pending(conn, next); !w) return std::unexpected(w.error());
    if (auto c = tx->commit(); !c) return std::unexpected(c.error().text());
    // Updated last, so a failed commit leaves memory at the old choice.
    remember_choice(std::string(chosen));
    return true;
}

void remember_choice(std::optional<std::string> code) {
    if (auto guard = remembered().write()) **guard = std::move(code);
}

// None means either that nothing is remembered or that the guard could not be taken.
std::optional<std::string> remembered_choice() {
    auto guard = remembered().read();
    if (!guard) return std::nullopt;
    return **guard;
}

void set_request_language(std::string code) {
    if (auto guard = requested().write()) **guard = std::move(code);
}

std::optional<std::string> request_language() {
    auto guard = requested().read();
    if (!guard) return std::nullopt;
    return **guard;
}

void emit_language_changed(auth::CloudState& cloud, platform::EventSink& events, std::string_view code) {
    // Caches go first, since a front end that reloads on the event could otherwise be given text
    // in the old language.
    cloud.forget_language_caches();
    (void)events.emit("language-changed", json_text::quote(code));
}

}  // namespace velmora::language
