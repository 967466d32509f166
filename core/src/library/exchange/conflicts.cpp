/*
 * Reads the open rows of sync_conflicts as views, closes refused ones, and turns a replaced or
 * deleted value back into a journaled edit. Listing, dismissing and restoring share one idea of
 * the current account, taken from listing_scope: session and lap conflicts show whatever the
 * account, while other record types need a matching base_url and account_user_id. A restore leaves
 * its conflict open and stores the new edit's id in restore_edit_id, which the listing then
 * reports as restoring. No state is held here between calls; everything lives in the database
 * behind the connection.
 */
#include "library/exchange/conflicts.hpp"

#include <fmt/format.h>

#include "base/json_text.hpp"
#include "library/edits/record_rows.hpp"
#include "library/edits/edits.hpp"
#include "library/journal/session_groups.hpp"
#include "library/edits/record_transactions.hpp"
#include "library/exchange/records.hpp"
#include "library/journal/scope.hpp"
#include "session/session_detail.hpp"

namespace velmora::library::exchange {
namespace {

using journal::JournalError;
using journal::refusal;
using journal::storage_failure;

using nlohmann::json;
using nlohmann::ordered_json;

ordered_json optional_text(const std::optional<std::string>& v) { return v ? ordered_json(*v) : ordered_json(nullptr); }

ordered_json side_json(const journal::Side& side) {
    ordered_json out = ordered_json::object();
    // The side holds a plain json and the result is an ordered_json, a different type, so the
    // value crosses over as text.
    out["value"] = ordered_json::parse(json_text::dump(side.value));
    out["source"] = side.source;
    out["time"] = optional_text(side.time);
    return out;
}

json parsed_or_null(const std::optional<std::string>& text) {
    return text ? journal::value_of_text(*text) : json(nullptr);
}

// The 9 is the length of kLapRolePrefix: the comparison can only succeed while the two agree, so a
// longer or shorter prefix needs this number changed as well.
std::string shown_group(const std::string& group) {
    if (group.size() > 8 && group.compare(0, 9, journal::kLapRolePrefix) == 0) return "lap_role";
    return group;
}

// The signed-in scope, else the last one; none binds NULL so only session and lap conflicts match.
db::Result<std::optional<Scope>> listing_scope(db::Connection& conn) {
    auto scope = journal::stored_scope(conn, journal::kScopeKey);
    // Returns early both on a read failure and on a scope that was found; only a successful read
    // that found nothing goes on to the last scope.
    if (!scope || *scope) return scope;
    return journal::stored_scope(conn, journal::kLastScopeKey);
}

// The view points into the scope's own string, so the scope must outlive the query it is bound to.
std::optional<std::string_view> base_of(const std::optional<Scope>& s) {
    if (!s) return std::nullopt;
    return std::string_view(s->base_url);
}
std::optional<std::string_view> user_of(const std::optional<Scope>& s) {
    if (!s) return std::nullopt;
    return std::string_view(s->account_user_id);
}

}  // namespace

ordered_json conflict_view_json(const ConflictView& v) {
    ordered_json out = ordered_json::object();
    out["id"] = v.id;
    out["session_id"] = v.session_id;
    out["track_name"] = optional_text(v.track_name);
    out["track_city"] = optional_text(v.track_city);
    out["track_short_name"] = optional_text(v.track_short_name);
    out["session_date"] = optional_text(v.session_date);
    out["session_time"] = optional_text(v.session_time);
    out["group"] = v.group;
    out["kept"] = v.kept ? side_json(*v.kept) : ordered_json(nullptr);
    out["replaced"] = side_json(v.replaced);
    out["kind"] = v.kind;
    out["lap_number"] = v.lap_number ? ordered_json(*v.lap_number) : ordered_json(nullptr);
    out["restoring"] = v.restoring;
    out["record_type"] = v.record_type;
    out["record_id"] = optional_text(v.record_id);
    out["record_title"] = optional_text(v.record_title);
    out["reason"] = optional_text(v.reason);
    return out;
}

db::Result<std::vector<ConflictView>> conflicts(db::Connection& conn) {
    auto scope = listing_scope(conn);
    if (!scope) return std::unexpected(scope.error());
    // Both joins are LEFT joins so that a conflict without a session row, such as a record kind
    // with session_id '', is still listed, with its track and session columns null.
    static constexpr std::string_view kSql =
        "SELECT c.id, c.session_id, c.group_name, c.kind, c.kept_value, c.kept_source, c.kept_time, c.replaced_value, "
        "c.replaced_source, c.replaced_time, c.lap_number, c.restore_edit_id, s.track_name, t.city, s.session_date, "
        "s.metadata, c.record_type, c.record_id, c.record_title, c.reason, t.short_name FROM sync_conflicts c LEFT "
        "JOIN sessions s ON s.id = c.session_id LEFT JOIN tracks t ON t.id = s.track_id WHERE c.resolved_at IS NULL "
        "AND (c.record_type IN ('session', 'lap') OR (c.base_url = ?1 AND c.account_user_id = ?2)) ORDER BY "
        "c.created_at DESC, c.rowid DESC";
    using Text = std::optional<std::string>;
    // These types, the SELECT list and the names bound in the loop below are matched by position
    // alone. A new column has to be added at the same place in all three, as short_name is at the
    // end.
    auto rows = conn.query_rows<std::string, std::string, std::string, std::string, Text, Text, Text, Text, std::string,
                                Text, std::optional<std::int64_t>, Text, Text, Text, Text, Text, std::string, Text,
                                Text, Text, Text>(kSql, base_of(*scope), user_of(*scope));
    if (!rows) return std::unexpected(rows.error());
    std::vector<ConflictView> out;
    out.reserve(rows->size());
    for (auto& [id, session_id, group, kind, kept_value, kept_source, kept_time, replaced_value, replaced_source,
                replaced_time, lap_number, restore_edit_id, track_name, city, session_date, metadata, record_type,
                record_id, record_title, reason, short_name] : *rows) {
        ConflictView v;
        v.id = std::move(id);
        v.session_id = std::move(session_id);
        v.track_name = std::move(track_name);
        v.track_city = std::move(city);
        v.track_short_name = std::move(short_name);
        v.session_date = std::move(session_date);
        if (metadata) {
            // Parsing with exceptions off gives a discarded value for malformed metadata, so a bad
            // row loses only its session time and the conflict is still listed.
            json parsed = json::parse(*metadata, nullptr, false);
            if (!parsed.is_discarded()) v.session_time = session_detail::metadata_fields(&parsed).time;
        }
        v.group = shown_group(group);
        // The source decides whether there is a kept side, not the value: a row with kept_source
        // set and kept_value NULL yields a side whose value is JSON null, while a NULL kept_source
        // yields no side.
        if (kept_source)
            v.kept = journal::Side{std::move(*kept_source), std::move(kept_time), parsed_or_null(kept_value)};
        v.replaced =
            journal::Side{std::move(replaced_source), std::move(replaced_time), parsed_or_null(replaced_value)};
        v.kind = std::move(kind);
        v.lap_number = lap_number;
        v.restoring = restore_edit_id.has_value();
        v.record_type = std::move(record_type);
        v.record_id = std::move(record_id);
        v.record_title = std::move(record_title);
        v.reason = std::move(reason);
        out.push_back(std::move(v));
    }
    return out;
}

JournalResult<void> dismiss_conflict(db::Connection& conn, std::string_view conflict_id) {
    auto scope = listing_scope(conn);
    if (!scope) return storage_failure(scope.error());
    // The conditions sit in the UPDATE itself, so the check and the change are one statement. An
    // unknown id, a resolved conflict, another kind and another account's record all change zero
    // rows and get the same answer, as does a second dismissal of the same conflict.
    auto changed = conn.execute(
        "UPDATE sync_conflicts SET resolved_at = strftime('%Y-%m-%dT%H:%M:%fZ','now') WHERE id = ?1 AND resolved_at IS "
        "NULL AND kind = 'refused' AND (record_type IN ('session', 'lap') OR (base_url = ?2 AND account_user_id = ?3))",
        conflict_id, base_of(*scope), user_of(*scope));
    if (!changed) return storage_failure(changed.error());
    if (*changed == 0) return std::unexpected(JournalError::session_not_found());
    return {};
}

JournalResult<std::string> restore_conflict(db::Connection& conn, std::string_view conflict_id,
                                            const TimeEvidence& evidence) {
    using Text = std::optional<std::string>;
    auto row = conn.query_row<std::string, std::string, std::string, Text, Text, std::string, Text, Text, Text>(
        "SELECT session_id, group_name, kind, replaced_value, restore_edit_id, record_type, record_id, base_url, "
        "account_user_id FROM sync_conflicts WHERE id = ?1 AND resolved_at IS NULL",
        conflict_id);
    if (!row) return storage_failure(row.error());
    if (!*row) return std::unexpected(JournalError::session_not_found());
    auto& [session_id, group, kind, replaced_value, restore_edit_id, record_type, record_id, base_url, user_id] = **row;
    // Session and lap conflicts are listed for every account, so the account check applies to the
    // record kinds alone.
    const bool record_kind = edits::records::is_record_type(record_type);
    if (record_kind) {
        // A conflict of another account is not listed, and is refused like an unknown one.
        auto scope = listing_scope(conn);
        if (!scope) return storage_failure(scope.error());
        if (!*scope || !base_url || !user_id || (*scope)->base_url != *base_url ||
            (*scope)->account_user_id != *user_id)
            return std::unexpected(JournalError::session_not_found());
    }
    std::string restore_group;
    json value;
    if (kind == "replaced" || kind == "deleted_elsewhere") {
        // Answering the stored id before anything is written keeps a repeated request from
        // journaling the value twice.
        if (restore_edit_id) return *restore_edit_id;
        if (kind == "replaced") {
            restore_group = group;
            value = parsed_or_null(replaced_value);
        } else {
            // Undoing a deletion is journaled as an edit that sets the group "deleted" to false;
            // the row's own group and replaced value are not used.
            restore_group = "deleted";
            value = false;
        }
    } else if (kind == "refused") {
        return std::unexpected(JournalError::session_not_found());
    } else {
        return refusal("Choose a lap on the session page.");
    }

    // The new edit and its link to the conflict are written together or not at all. An edit left
    // without the link would let the next restore journal a second one.
    auto sp = conn.savepoint("journal_restore");
    if (!sp) return storage_failure(sp.error());
    auto journaled = [&]() -> JournalResult<std::string> {
        if (!record_kind)
            return record_edit(conn, session_id, restore_group, value, evidence, edits::EditSource::Restore);
        // A record-kind conflict is restored in the account it was recorded for.
        if (!record_id || !base_url || !user_id) return std::unexpected(JournalError::session_not_found());
        // The check above already matched this account to the listing scope, so of the three
        // values tested only record_id can still be missing here.
        return edits::records::restore_record_conflict(conn, Scope{*base_url, *user_id}, record_type, *record_id,
                                                       restore_group, value, evidence);
    }();
    if (!journaled) {
        (void)sp->rollback();
        // The rollback's own result is dropped so that the caller gets the error that caused it.
        return journaled;
    }
    if (auto linked = conn.execute("UPDATE sync_conflicts SET restore_edit_id = ?1 WHERE id = ?2", *journaled, conflict_id);
        !linked) {
        (void)sp->rollback();
        return storage_failure(linked.error());
    }
    if (auto released = sp->release(); !released) return storage_failure(released.error());
    return journaled;
}

}  // namespace velmora::library::exchange
