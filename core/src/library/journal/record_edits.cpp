/*
 * Turns edits and pulled values of records into rows of the journal tables, and keeps two settings
 * that describe the newest local edit. Each function binds the scope's base URL and account user
 * id itself, except the two that work on settings, which take no scope. Pulled history takes a
 * longer path: a batch holds lines, its flush hands them on, and they are cut into chunks that
 * each run as one multi-row INSERT. Errors go back to the caller at the first failing step, and
 * rows written before it stay until the caller rolls its savepoint back.
 */
#include "library/journal/record_edits.hpp"

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/json_text.hpp"
#include "base/uuid.hpp"
#include "library/journal/edit_ids.hpp"
#include "library/store/settings.hpp"

namespace velmora::library::journal::records {
namespace {

using nlohmann::json;

}  // namespace

// The evidence arrives as finished JSON text and is bound as it is, while value and base are
// serialised here. The scope comes last in the column list, as ?10 and ?11, unlike the other
// statements here, which bind it first.
db::Result<void> insert_record_edit(db::Connection& conn, const Scope& scope, std::string_view record_type,
                                    std::string_view record_id, std::string_view group, const json& value,
                                    std::string_view evidence_json, const std::optional<json>& base,
                                    std::string_view source, std::string_view created_at, std::string_view edit_id) {
    // An empty optional is bound as SQL NULL, so "no base" stays distinct from a base that is
    // itself JSON null, which is stored as JSON text. Testing for null here would merge the two.
    std::optional<std::string> base_text;
    if (base) base_text = json_text::compact(*base);
    auto done = conn.execute(
        "INSERT INTO sync_journal (edit_id, record_type, record_id, group_name, value, evidence, base, source, "
        "created_at, base_url, account_user_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
        edit_id, record_type, record_id, group, json_text::compact(value), evidence_json, base_text, source,
        created_at, scope.base_url, scope.account_user_id);
    if (!done) return std::unexpected(done.error());
    return {};
}

db::Result<void> forget_record_key(db::Connection& conn, const Scope& scope, std::string_view record_type,
                                   std::string_view record_key) {
    // All the statements take the same four parameters in the same order, which lets one loop run
    // them. sync_local_stamps names its key column record_key where the others say record_id, but
    // the same key is bound to both. A statement added here must keep ?1 to ?4 in this order.
    static constexpr std::array<std::string_view, 6> kStatements{
        "DELETE FROM sync_journal WHERE base_url = ?1 AND account_user_id = ?2 AND record_type = ?3 AND record_id = ?4",
        "DELETE FROM sync_server_images WHERE base_url = ?1 AND account_user_id = ?2 AND record_type = ?3 AND "
        "record_id = ?4",
        "DELETE FROM sync_records WHERE base_url = ?1 AND account_user_id = ?2 AND record_type = ?3 AND record_id = ?4",
        "DELETE FROM sync_local_stamps WHERE base_url = ?1 AND account_user_id = ?2 AND record_type = ?3 AND "
        "record_key = ?4",
        "DELETE FROM sync_history WHERE base_url = ?1 AND account_user_id = ?2 AND record_type = ?3 AND record_id = ?4",
        "DELETE FROM sync_conflicts WHERE base_url = ?1 AND account_user_id = ?2 AND record_type = ?3 AND "
        "record_id = ?4",
    };
    for (const auto sql : kStatements)
        if (auto done = conn.execute(sql, scope.base_url, scope.account_user_id, record_type, record_key); !done)
            return std::unexpected(done.error());
    return {};
}

db::Result<void> store_local_stamp(db::Connection& conn, const Scope& scope, std::string_view record_type,
                                   std::string_view record_key, std::string_view group, std::string_view edit_id,
                                   std::string_view edit_time) {
    // The conflict target is the whole five-column key, so a group has at most one stamp per
    // record and scope. A repeat overwrites only edit_id and edit_time; a column left out of the
    // SET list keeps its old value.
    auto done = conn.execute(
        "INSERT INTO sync_local_stamps (base_url, account_user_id, record_type, record_key, group_name, edit_id, "
        "edit_time) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT (base_url, account_user_id, record_type, "
        "record_key, group_name) DO UPDATE SET edit_id = excluded.edit_id, edit_time = excluded.edit_time",
        scope.base_url, scope.account_user_id, record_type, record_key, group, edit_id, edit_time);
    if (!done) return std::unexpected(done.error());
    return {};
}

db::Result<void> insert_record_history(db::Connection& conn, const Scope& scope, std::string_view record_type,
                                       std::string_view record_id, std::string_view group, const json& value,
                                       const std::optional<json>& stamp, std::string_view reason,
                                       std::optional<std::string_view> edit_id, std::optional<std::string_view> note) {
    std::optional<std::string> stamp_text;
    // Unlike the base of an edit, a JSON null stamp is treated as absent here, so both forms end
    // up as SQL NULL.
    if (stamp && !stamp->is_null()) stamp_text = json_text::compact(*stamp);
    auto done = conn.execute(
        "INSERT INTO sync_history (base_url, account_user_id, session_id, record_type, record_id, group_name, value, "
        "stamp, reason, edit_id, note) VALUES (?1, ?2, '', ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
        scope.base_url, scope.account_user_id, record_type, record_id, group, json_text::compact(value), stamp_text,
        reason, edit_id, note);
    if (!done) return std::unexpected(done.error());
    return {};
}

namespace {

// The statement cache keys on the SQL text, so each line count keeps its own prepared text;
// writing a count as chunks of powers of two keeps those texts few. Past 32 rows a statement
// saves little more, and a larger text costs more to prepare and to clear after each run.
constexpr std::size_t kMostLinesPerInsert = 32;

std::string pulled_history_sql(std::size_t lines) {
    std::string sql =
        "INSERT INTO sync_history (base_url, account_user_id, session_id, record_type, record_id, group_name, value, "
        "stamp, reason, edit_id, note) VALUES ";
    for (std::size_t i = 0; i < lines; ++i) {
        if (i) sql += ", ";
        // ?1 and ?2 hold the scope and are shared by all rows; each row then takes five numbers of
        // its own. Row 0 uses ?3 to ?7, row 1 uses ?8 to ?12, and row 31, the last of a full
        // chunk, uses ?158 to ?162.
        const std::size_t p = 3 + 5 * i;
        sql += fmt::format("(?1, ?2, ?{}, ?{}, ?{}, ?{}, ?{}, NULL, 'pull', NULL, NULL)", p, p + 1, p + 2, p + 3, p + 4);
    }
    return sql;
}

db::Result<void> insert_history_chunk(db::Connection& conn, const Scope& scope,
                                      std::span<const PulledHistoryLine> lines) {
    // Built once, on the first call, and indexed directly by row count. Entry 0 exists only to
    // keep that index simple: its text ends after VALUES and is no valid statement, so a chunk
    // must hold at least one line.
    static const std::vector<std::string> kTexts = [] {
        std::vector<std::string> texts;
        for (std::size_t rows = 0; rows <= kMostLinesPerInsert; ++rows) texts.push_back(pulled_history_sql(rows));
        return texts;
    }();
    const std::size_t count = lines.size();
    // Filled only for a count above the table's range, and declared outside the prepare call so
    // that the view passed there points at a living string.
    const std::string built = count < kTexts.size() ? std::string() : pulled_history_sql(count);
    auto st = conn.prepare(count < kTexts.size() ? std::string_view(kTexts[count]) : std::string_view(built));
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind_any(1, scope.base_url); !b) return std::unexpected(b.error());
    if (auto b = st->bind_any(2, scope.account_user_id); !b) return std::unexpected(b.error());
    // Runs on across the lines, five steps for each. The binds below must follow the column order
    // of pulled_history_sql: session id, record type, record id, group, value.
    int index = 3;
    static constexpr std::string_view kNoSession = "";
    for (const auto& line : lines) {
        // Decides three of the five binds. A session line gets its session id, a NULL record id
        // (whatever record_id holds) and the dump form; other lines get '' as session id, their
        // record id and the compact form.
        const bool session = line.session_id.has_value();
        const std::optional<std::string_view> record_id =
            session ? std::nullopt : std::optional<std::string_view>(line.record_id);
        if (auto b = st->bind_any(index++, session ? std::string_view(*line.session_id) : kNoSession); !b)
            return std::unexpected(b.error());
        if (auto b = st->bind_any(index++, line.record_type); !b) return std::unexpected(b.error());
        if (auto b = st->bind_any(index++, record_id); !b) return std::unexpected(b.error());
        if (auto b = st->bind_any(index++, line.group); !b) return std::unexpected(b.error());
        if (auto b = st->bind_any(index++, session ? json_text::dump(line.value) : json_text::compact(line.value)); !b)
            return std::unexpected(b.error());
    }
    if (auto done = st->run(); !done) return std::unexpected(done.error());
    return {};
}

}  // namespace

// Every row of sync_history pays for building the reason and record-type CHECK lists and for
// its indexes, and every statement for the AUTOINCREMENT counter (read and written back once)
// and its statement journal. A multi-row INSERT builds the CHECK lists once and clears them
// for each further row, and pays the per-statement part once. Its VALUES rows go in in order,
// so the ids come out as they would from one INSERT per line.
db::Result<void> insert_pulled_history(db::Connection& conn, const Scope& scope,
                                       std::span<const PulledHistoryLine> lines) {
    // Takes the largest power of two that fits, up to 32, from the front each time: 45 lines go in
    // as 32, 8, 4 and 1. The loop condition keeps at least one line, so the halving stops at 1 at
    // the latest and never yields an empty chunk.
    while (!lines.empty()) {
        std::size_t chunk = kMostLinesPerInsert;
        while (chunk > lines.size()) chunk /= 2;
        if (auto done = insert_history_chunk(conn, scope, lines.first(chunk)); !done) return done;
        lines = lines.subspan(chunk);
    }
    return {};
}

db::Result<void> PulledHistoryBatch::flush(db::Connection& conn, const Scope& scope) {
    if (lines_.empty()) return {};
    auto done = insert_pulled_history(conn, scope, lines_);
    // The lines are dropped even when the insert failed, so a second flush would write nothing and
    // report success. The caller has to act on the error returned by the first.
    lines_.clear();
    return done;
}

// Only reads; the stored evidence changes in note_last_edit.
JournalResult<TimeEvidence> last_edit_evidence(db::Connection& conn, const TimeEvidence& evidence) {
    auto text = setting_value(conn, kLastEditEvidenceKey);
    if (!text) return storage_failure(text.error());
    std::optional<TimeEvidence> last;
    // The outer test caught a failed read; this one covers a setting that was never written, which
    // leaves `last` empty.
    if (*text) last = parse_evidence(**text);
    return later_than(evidence, last);
}

// The evidence is stored as passed, with no comparison to the stored one. That comparison is made
// by last_edit_evidence, so its result is the evidence to pass here if the stored one is not to
// move back.
JournalResult<NotedEdit> note_last_edit(db::Connection& conn, const TimeEvidence& evidence) {
    auto text = setting_value(conn, kLastEditIdKey);
    if (!text) return storage_failure(text.error());
    std::optional<Uuid> previous;
    if (*text) previous = uuid::parse(**text);
    // The id is derived from the stored id, the evidence's wall time and a fresh random UUID. A
    // missing stored id gives an empty `previous`, as for the first edit.
    NotedEdit out{next_edit_id(previous, evidence.wall_ms, uuid::v4()).to_string(), evidence_json(evidence)};
    // Id and evidence are two separate writes. If the second fails, the new id is already stored,
    // and only the caller's rollback brings the pair back in step.
    if (auto done = write_setting(conn, kLastEditIdKey, out.edit_id); !done) return storage_failure(done.error());
    if (auto done = write_setting(conn, kLastEditEvidenceKey, out.evidence_json); !done)
        return storage_failure(done.error());
    return out;
}

}  // namespace velmora::library::journal::records
