/*
 * Keeps account scopes as JSON text in two settings and ties cloud sessions and journal rows to
 * them. set_scope writes the settings, stored_scope reads one back through parse_scope, and
 * current_scope and scope_holding fall back on what is found there. bind_scope copies a scope into
 * the columns of journal rows. Database failures travel up as errors, while absent or unreadable
 * scopes come back as an empty optional.
 */
#include "library/journal/scope.hpp"

#include "base/text.hpp"

namespace velmora::library::journal {

Scope Scope::make(std::string_view base_url, std::string_view account_user_id) {
    // White space goes first, as a blank after the last slash would hide it from the loop:
    // "x/api/v1// " ends as "x/api/v1".
    std::string_view url = text::trim(base_url);
    while (!url.empty() && url.back() == '/') url.remove_suffix(1);
    return Scope{std::string(url), std::string(account_user_id)};
}

std::optional<Scope> parse_scope(std::string_view json) {
    auto scope = record_codec::from_text<Scope>(json);
    if (!scope) return std::nullopt;
    return std::move(*scope);
}

std::string scope_json(const Scope& scope) { return record_codec::to_text(scope); }

db::Result<std::optional<Scope>> stored_scope(db::Connection& conn, std::string_view key) {
    auto text = setting_value(conn, key);
    if (!text) return std::unexpected(text.error());
    if (!*text) return std::optional<Scope>{};
    return parse_scope(**text);
}

db::Result<std::optional<Scope>> current_scope(db::Connection& conn) {
    auto scope = stored_scope(conn, kScopeKey);
    // Returns both a database error and a found scope; just an empty result goes on to the last
    // scope.
    if (!scope || *scope) return scope;
    return stored_scope(conn, kLastScopeKey);
}

db::Result<void> set_scope(db::Connection& conn, const std::optional<Scope>& scope) {
    if (!scope) return remove_setting(conn, kScopeKey);
    const std::string text = scope_json(*scope);
    if (auto done = write_setting(conn, kScopeKey, text); !done) return done;
    return write_setting(conn, kLastScopeKey, text);
}

db::Result<std::optional<Scope>> scope_holding(db::Connection& conn, std::string_view session_cloud_id) {
    // Newest row first, so that front() below is the fallback when the last scope holds no such
    // row.
    static constexpr std::string_view kCandidates =
        "SELECT base_url, account_user_id FROM sync_records WHERE record_type = 'session' AND record_id = ?1 "
        "ORDER BY rowid DESC";
    auto rows = conn.query_rows<std::string, std::string>(kCandidates, session_cloud_id);
    if (!rows) return std::unexpected(rows.error());
    auto last = stored_scope(conn, kLastScopeKey);
    if (!last) return std::unexpected(last.error());
    if (*last) {
        for (const auto& [base_url, user_id] : *rows)
            if (base_url == (*last)->base_url && user_id == (*last)->account_user_id) return *last;
    }
    if (rows->empty()) return std::optional<Scope>{};
    auto& [base_url, user_id] = rows->front();
    return std::optional<Scope>(Scope{std::move(base_url), std::move(user_id)});
}

db::Result<void> bind_scope(db::Connection& conn, std::span<const std::string> edit_ids, const Scope& scope) {
    // A NULL base_url marks an unbound edit, so binding twice keeps the first scope, and an update
    // that matches no row still counts as success.
    static constexpr std::string_view kBind =
        "UPDATE sync_journal SET base_url = ?1, account_user_id = ?2 WHERE edit_id = ?3 AND base_url IS NULL";
    for (const auto& id : edit_ids) {
        if (auto done = conn.execute(kBind, scope.base_url, scope.account_user_id, id); !done)
            return std::unexpected(done.error());
    }
    return {};
}

}  // namespace velmora::library::journal
