/*
 * Writes rows into sync_history and sync_conflicts, one INSERT per call, and turns the two enums
 * into the texts those rows hold. Both inserts bind their scope columns through the same two
 * helpers and store JSON values as dumped text. A failed statement comes back as the error of the
 * result. No transaction is opened here, so a caller that needs several rows to stand or fall
 * together must hold one.
 */
#include "library/journal/history.hpp"

#include "base/json_text.hpp"
#include "base/uuid.hpp"

namespace velmora::library::journal {
namespace {

// The view points into the caller's Scope and copies nothing, so the scope must outlive the
// statement that binds it.
std::optional<std::string_view> base_url_of(const std::optional<Scope>& scope) {
    if (!scope) return std::nullopt;
    return std::string_view(scope->base_url);
}

std::optional<std::string_view> user_of(const std::optional<Scope>& scope) {
    if (!scope) return std::nullopt;
    return std::string_view(scope->account_user_id);
}

}  // namespace

// These texts end up in stored rows, so changing one leaves older rows with the former spelling.
// The last enumerator breaks out to the final return, which gives the function a value on every
// path.
std::string_view history_reason_text(HistoryReason reason) {
    switch (reason) {
        case HistoryReason::LocalEdit: return "local_edit";
        case HistoryReason::Pull: return "pull";
        case HistoryReason::Lost: return "lost";
        case HistoryReason::Refused: return "refused";
        case HistoryReason::ReplacedRemote: return "replaced_remote";
        case HistoryReason::UnmatchedLap: break;
    }
    return "unmatched_lap";
}

std::string_view conflict_kind_text(ConflictKind kind) {
    switch (kind) {
        case ConflictKind::Replaced: return "replaced";
        case ConflictKind::UnmatchedLap: return "unmatched_lap";
        case ConflictKind::Refused: return "refused";
        case ConflictKind::DeletedElsewhere: break;
    }
    return "deleted_elsewhere";
}

db::Result<void> insert_history(db::Connection& conn, const std::optional<Scope>& scope, std::string_view session_id,
                                std::string_view group, const nlohmann::json& value,
                                const std::optional<nlohmann::json>& stamp, HistoryReason reason,
                                std::optional<std::string_view> edit_id, std::optional<std::string_view> note) {
    static constexpr std::string_view kSql =
        "INSERT INTO sync_history (base_url, account_user_id, session_id, group_name, value, stamp, reason, edit_id, "
        "note) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";
    std::optional<std::string> stamp_text;
    // A stamp holding JSON null counts as absent; dumping it would store the text null instead of
    // an SQL NULL.
    if (stamp && !stamp->is_null()) stamp_text = json_text::dump(*stamp);
    auto done = conn.execute(kSql, base_url_of(scope), user_of(scope), session_id, group, json_text::dump(value),
                             stamp_text, history_reason_text(reason), edit_id, note);
    if (!done) return std::unexpected(done.error());
    return {};
}

db::Result<void> insert_conflict(db::Connection& conn, const std::optional<Scope>& scope, std::string_view session_id,
                                 std::string_view group, ConflictKind kind, const std::optional<Side>& kept,
                                 const Side& replaced, std::optional<std::int64_t> lap_number) {
    static constexpr std::string_view kSql =
        "INSERT INTO sync_conflicts (id, base_url, account_user_id, session_id, group_name, kind, kept_value, "
        "kept_source, kept_time, replaced_value, replaced_source, replaced_time, lap_number) VALUES (?1, ?2, ?3, ?4, "
        "?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)";
    // All three stay empty without a kept side, and a kept side without a time leaves just
    // kept_time empty.
    std::optional<std::string> kept_value;
    std::optional<std::string_view> kept_source;
    std::optional<std::string_view> kept_time;
    if (kept) {
        kept_value = json_text::dump(kept->value);
        kept_source = kept->source;
        if (kept->time) kept_time = *kept->time;
    }
    auto done = conn.execute(kSql, uuid::v4().to_string(), base_url_of(scope), user_of(scope), session_id, group,
                             conflict_kind_text(kind), kept_value, kept_source, kept_time,
                             json_text::dump(replaced.value), replaced.source, replaced.time, lap_number);
    if (!done) return std::unexpected(done.error());
    return {};
}

}  // namespace velmora::library::journal
