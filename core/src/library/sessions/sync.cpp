/*
 * Reads the upload queue out of the sessions table and writes upload results back to it. The list
 * and lookup queries first fetch the signed-in scope and bind it, so that each row carries the
 * cloud id of its kart profile in that scope. The rows are then decoded by column position, which
 * ties the SELECT texts to the readers below them. States travel as text in the database and as an
 * enum in code, with one array translating both ways. No state is kept between calls; everything
 * lives in the connection's database.
 */
#include "library/sessions/sync.hpp"

#include <nlohmann/json.hpp>

#include "library/journal/scope.hpp"
#include "library/store/value_readers.hpp"

namespace velmora::library::sync {
namespace {

// The position of a text is the numeric value of its SyncState, so NeedsReview = 3 reads
// "needs_review". Reordering one side alone would silently relabel stored sessions.
constexpr std::array<std::string_view, kSyncStateCount> kStateTexts{"pending", "uploaded", "duplicate",
                                                                    "needs_review", "failed"};

// ?1 and ?2 are the signed-in scope (NULL without one, which matches no profile).
#define VELMORA_KART_CLOUD_ID                                                                       \
    "(SELECT k.cloud_id FROM kart_profiles k WHERE k.base_url = ?1 AND k.account_user_id = ?2 "     \
    "AND k.id = s.kart_profile_id AND k.listed = 1 AND k.cloud_id IS NOT NULL LIMIT 1)"
// These six columns take positions 0 to 5 in every query that uses them, and read_upload relies on
// that. A column added here also shifts the ones read_review takes from 6 onward.
#define VELMORA_UPLOAD_COLUMNS \
    "s.id, s.file_path, s.original_filename, s.pilot, s.pilot_source, " VELMORA_KART_CLOUD_ID

// Sessions with the same created_at fall back to rowid, which keeps the order of the queue stable
// between calls.
constexpr std::string_view kPendingSql = "SELECT " VELMORA_UPLOAD_COLUMNS
                                         " FROM sessions s WHERE s.deleted_at IS NULL AND s.sync_state = 'pending' "
                                         "ORDER BY s.created_at ASC, s.rowid ASC";
// The session id is ?3 because the kart subquery inside the column list already uses ?1 and ?2.
constexpr std::string_view kOneSql =
    "SELECT " VELMORA_UPLOAD_COLUMNS " FROM sessions s WHERE s.deleted_at IS NULL AND s.id = ?3";
// The LEFT JOIN keeps a session whose track is not in tracks, with a NULL short_name. Without laps
// the COUNT gives 0, and without a lap marked best the MIN gives NULL, so best_lap_ms stays empty.
constexpr std::string_view kReviewSql =
    "SELECT " VELMORA_UPLOAD_COLUMNS
    ", s.name, s.track_name, s.session_date, s.sync_payload, s.device_id, s.metadata, "
    "(SELECT COUNT(*) FROM laps l WHERE l.session_id = s.id), "
    "(SELECT MIN(l.lap_time_ms) FROM laps l WHERE l.session_id = s.id AND l.is_best_lap = 1), t.short_name "
    "FROM sessions s LEFT JOIN tracks t ON t.id = s.track_id "
    "WHERE s.deleted_at IS NULL AND s.sync_state = 'needs_review' ORDER BY s.created_at ASC, s.rowid ASC";

#undef VELMORA_UPLOAD_COLUMNS
#undef VELMORA_KART_CLOUD_ID

// Both fields are set together or both are absent. Absent ones bind as NULL, and in SQL a
// comparison with NULL is never true, so the kart subquery yields NULL while the session itself is
// still listed.
struct ScopeParams {
    std::optional<std::string> base_url;
    std::optional<std::string> account_user_id;
};

// Having no stored scope is a normal result here, not an error; only a failed read is passed on.
db::Result<ScopeParams> signed_in_scope(db::Connection& conn) {
    auto scope = journal::stored_scope(conn, journal::kScopeKey);
    if (!scope) return std::unexpected(scope.error());
    if (!*scope) return ScopeParams{};
    return ScopeParams{(*scope)->base_url, (*scope)->account_user_id};
}

// Decodes the current row, so the caller must have stepped the statement onto one. Every column is
// checked before any is moved into the result, and the first failure in column order is the one
// returned.
db::Result<UploadRow> read_upload(const db::Statement& st) {
    UploadRow row;
    auto id = st.get<std::string>(0);
    auto path = st.get<std::string>(1);
    auto original = st.get<std::optional<std::string>>(2);
    auto pilot = st.get<std::optional<std::string>>(3);
    auto source = st.get<std::optional<std::string>>(4);
    auto kart = st.get<std::optional<std::string>>(5);
    if (!id) return std::unexpected(id.error());
    if (!path) return std::unexpected(path.error());
    if (!original) return std::unexpected(original.error());
    if (!pilot) return std::unexpected(pilot.error());
    if (!source) return std::unexpected(source.error());
    if (!kart) return std::unexpected(kart.error());
    row.id = std::move(*id);
    row.file_path = std::move(*path);
    row.original_filename = std::move(*original);
    row.pilot = std::move(*pilot);
    row.pilot_source = std::move(*source);
    row.kart_profile_cloud_id = std::move(*kart);
    return row;
}

// A stored payload that is absent, or is no text, reads as the empty text.
std::string payload_text(const db::Statement& st, int column) {
    auto text = st.get<std::optional<std::string>>(column);
    if (!text || !*text) return {};
    return std::move(**text);
}

// Takes positions 0 to 5 through read_upload and the rest itself. Position 9, the payload, is left
// out of the error checks because payload_text turns a failed read into empty text, so it cannot
// cost the session its place in the list.
db::Result<ReviewRow> read_review(const db::Statement& st) {
    auto upload = read_upload(st);
    if (!upload) return std::unexpected(upload.error());
    auto name = st.get<std::string>(6);
    auto track_name = st.get<std::string>(7);
    auto date = st.get<std::string>(8);
    auto device = st.get<std::optional<std::string>>(10);
    auto metadata = st.get<std::optional<std::string>>(11);
    auto laps = st.get<std::int64_t>(12);
    auto best = st.get<std::optional<std::int64_t>>(13);
    auto short_name = st.get<std::optional<std::string>>(14);
    if (!name) return std::unexpected(name.error());
    if (!track_name) return std::unexpected(track_name.error());
    if (!date) return std::unexpected(date.error());
    if (!device) return std::unexpected(device.error());
    if (!metadata) return std::unexpected(metadata.error());
    if (!laps) return std::unexpected(laps.error());
    if (!best) return std::unexpected(best.error());
    if (!short_name) return std::unexpected(short_name.error());
    ReviewRow row;
    row.upload = std::move(*upload);
    row.name = std::move(*name);
    row.track_name = std::move(*track_name);
    row.session_date = std::move(*date);
    row.sync_payload = payload_text(st, 9);
    row.device_id = std::move(*device);
    std::optional<nlohmann::json> parsed;
    if (*metadata) parsed = read_json(**metadata);
    // metadata_fields gets a null pointer when the column is NULL, so a session without metadata
    // still produces a row.
    row.metadata = session_detail::metadata_fields(parsed ? &*parsed : nullptr);
    row.lap_count = *laps;
    row.best_lap_ms = *best;
    row.track_short_name = std::move(*short_name);
    return row;
}

}  // namespace

// The value indexes the array directly, so it must be one of the five enumerators.
std::string_view sync_state_text(SyncState state) { return kStateTexts[static_cast<std::size_t>(state)]; }

// The match is exact, including case; any other text gives none, which sync_state_counts uses to
// skip such groups.
std::optional<SyncState> sync_state_from_text(std::string_view text) {
    for (std::size_t i = 0; i < kStateTexts.size(); ++i)
        if (kStateTexts[i] == text) return static_cast<SyncState>(i);
    return std::nullopt;
}

// Unlike needs_review_sessions, one unreadable row fails the whole list.
db::Result<std::vector<UploadRow>> pending_sessions(db::Connection& conn) {
    auto scope = signed_in_scope(conn);
    if (!scope) return std::unexpected(scope.error());
    auto st = conn.prepare(kPendingSql);
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind(scope->base_url, scope->account_user_id); !b) return std::unexpected(b.error());
    std::vector<UploadRow> rows;
    for (;;) {
        auto more = st->step();
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        auto row = read_upload(*st);
        if (!row) return std::unexpected(row.error());
        rows.push_back(std::move(*row));
    }
    return rows;
}

// The sync state is not checked, so a session already uploaded is returned as well; one in the
// trash gives none.
db::Result<std::optional<UploadRow>> session_for_upload(db::Connection& conn, std::string_view session_id) {
    auto scope = signed_in_scope(conn);
    if (!scope) return std::unexpected(scope.error());
    auto st = conn.prepare(kOneSql);
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind(scope->base_url, scope->account_user_id, session_id); !b) return std::unexpected(b.error());
    auto more = st->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return std::optional<UploadRow>{};
    auto row = read_upload(*st);
    if (!row) return std::unexpected(row.error());
    return std::optional<UploadRow>(std::move(*row));
}

db::Result<void> write_outcome(db::Connection& conn, const UploadOutcome& outcome) {
    auto tx = conn.transaction(db::TransactionBehavior::Deferred);
    if (!tx) return std::unexpected(tx.error());
    // All four columns are overwritten, so an outcome holding just a cloud_id also clears the
    // error and payload of an earlier attempt.
    auto changed = conn.execute(
        "UPDATE sessions SET sync_state = ?1, cloud_id = ?2, sync_error = ?3, sync_payload = ?4 WHERE id = ?5",
        sync_state_text(outcome.state), outcome.cloud_id, outcome.error, outcome.payload, outcome.session_id);
    if (!changed) return std::unexpected(changed.error());
    return tx->commit();
}

db::Result<SyncStateCounts> sync_state_counts(db::Connection& conn) {
    auto rows = conn.query_rows<std::string, std::int64_t>(
        "SELECT sync_state, COUNT(*) FROM sessions WHERE deleted_at IS NULL GROUP BY sync_state");
    if (!rows) return std::unexpected(rows.error());
    // Counts start at zero, so a state without sessions reads 0: groups ("pending", 3) and
    // ("failed", 1) give 3, 0, 0, 0, 1.
    SyncStateCounts counts;
    for (const auto& [text, n] : *rows)
        if (auto state = sync_state_from_text(text)) counts.counts[static_cast<std::size_t>(*state)] += n;
    return counts;
}

db::Result<std::vector<ReviewRow>> needs_review_sessions(db::Connection& conn) {
    auto scope = signed_in_scope(conn);
    if (!scope) return std::unexpected(scope.error());
    auto st = conn.prepare(kReviewSql);
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind(scope->base_url, scope->account_user_id); !b) return std::unexpected(b.error());
    std::vector<ReviewRow> rows;
    for (;;) {
        auto more = st->step();
        // A failed step still ends the call with an error; only a row that was reached but could
        // not be decoded is skipped.
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        // One row that cannot be read never hides the others: it is left out of the list.
        if (auto row = read_review(*st)) rows.push_back(std::move(*row));
    }
    return rows;
}

db::Result<std::int64_t> reset_failed_to_pending(db::Connection& conn) {
    // The old sync_error stays beside the new state until write_outcome next replaces it.
    return conn.execute("UPDATE sessions SET sync_state = 'pending' WHERE sync_state = 'failed'");
}

}  // namespace velmora::library::sync
