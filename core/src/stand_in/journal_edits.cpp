/*
 * Writes session edits to the sync_journal table and later attaches a scope to rows that were
 * stored without one. record_edit checks the session, takes the stored scope if there is one,
 * inserts the row and notes its id in the settings, all inside one savepoint. Rows written without
 * a scope hold a null base_url, and bind_scope looks for exactly that null.
 */
#include "stand_in/journal_edits.hpp"

#include "library/journal/time_text.hpp"
#include "library/settings.hpp"
#include "uuid.hpp"

namespace velmora::library::journal {

std::string JournalError::text() const {
    switch (kind) {
        case Kind::Invalid: return message;
        case Kind::SessionNotFound: return "session not found";
        case Kind::Storage: return storage.text();
    }
    return message;
}

std::expected<std::string, JournalError> record_edit(db::Connection& conn, std::string_view session_id,
                                                     std::string_view group, const nlohmann::json& value,
                                                     const TimeEvidence& evidence) {
    const auto storage = [](LibraryError e) {
        return std::unexpected(JournalError{JournalError::Kind::Storage, {}, std::move(e)});
    };
    auto sp = conn.savepoint("journal_edit");
    if (!sp) return storage(sp.error());
    // A deleted session still has its row, so the deleted_at test makes it answer SessionNotFound
    // just like an unknown id.
    auto live = conn.query_value<std::int64_t>("SELECT 1 FROM sessions WHERE id = ?1 AND deleted_at IS NULL",
                                               session_id);
    if (!live) return storage(live.error());
    if (!*live) return std::unexpected(JournalError{JournalError::Kind::SessionNotFound, {}, {}});
    auto scope = stored_scope(conn, kScopeKey);
    if (!scope) return storage(scope.error());
    std::optional<std::string> base_url, account;
    if (*scope) {
        base_url = (*scope)->base_url;
        account = (*scope)->account_user_id;
    }
    // The ordered JSON type keeps the keys in insertion order, so the stored text reads wall_ms,
    // monotonic_ms, boot_id; an absent optional is written as null rather than left out.
    nlohmann::ordered_json ev;
    ev["wall_ms"] = evidence.wall_ms;
    ev["monotonic_ms"] = evidence.monotonic_ms ? nlohmann::ordered_json(*evidence.monotonic_ms) : nullptr;
    ev["boot_id"] = evidence.boot_id ? nlohmann::ordered_json(*evidence.boot_id) : nullptr;
    const std::string edit_id = uuid::v7(evidence.wall_ms).to_string();
    auto w = conn.execute(
        "INSERT INTO sync_journal (edit_id, session_id, record_type, group_name, value, evidence, source, created_at, "
        "base_url, account_user_id) VALUES (?1, ?2, 'session', ?3, ?4, ?5, 'edit', ?6, ?7, ?8)",
        edit_id, session_id, group, value.dump(), ev.dump(), ms_to_rfc3339(evidence.wall_ms), base_url, account);
    if (!w) return storage(w.error());
    // Runs before the release so that the row and the setting naming it belong to the same
    // savepoint.
    if (auto s = write_setting(conn, "sync_last_edit_id", edit_id); !s) return storage(s.error());
    if (auto r = sp->release(); !r) return storage(r.error());
    return edit_id;
}

db::Result<void> bind_scope(db::Connection& conn, std::span<const std::string> edit_ids, const Scope& scope) {
    for (const auto& id : edit_ids) {
        // The null test makes a repeated call harmless: a row bound once no longer matches, and an
        // id without a row updates nothing.
        auto w = conn.execute(
            "UPDATE sync_journal SET base_url = ?1, account_user_id = ?2 WHERE edit_id = ?3 AND base_url IS NULL",
            scope.base_url, scope.account_user_id, id);
        if (!w) return std::unexpected(w.error());
    }
    return {};
}

}  // namespace velmora::library::journal
