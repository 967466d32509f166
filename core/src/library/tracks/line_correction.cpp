/*
 * Keeps correction drafts and carries line proposals through their sync states. queue_proposal
 * files a proposal as pending when an account is given and as awaiting_sign_in otherwise;
 * pending_proposals lists what is due to be sent. From pending, acknowledge_proposal moves a row
 * to submitted, fail_proposal moves it to failed, and hold_proposal notes a reason without moving
 * it. Those three touch only pending rows, so a late or repeated answer changes nothing. Queueing
 * again can bring a waiting or failed proposal back to pending.
 */
#include "library/tracks/line_correction.hpp"

#include <tuple>

namespace velmora::library::line_correction {
namespace {

using Row = std::tuple<std::string, std::optional<std::string>, std::string, std::string, std::optional<std::string>,
                       std::string, std::string, std::optional<std::string>, std::optional<std::string>,
                       std::optional<std::string>, std::optional<std::string>>;

// The order here must match the Row tuple, the binding in proposal_from_row and the type lists
// given to query_row and query_rows. Several neighbours are of the same text type, so a swap would
// compile and fill the wrong fields.
constexpr std::string_view kColumns =
    "id, recording_id, session_id, track_id, source_session_cloud_id, proposal_json, sync_state, "
    "submitted_user_id, submitted_base_url, remote_state, sync_error";

// The stored text keeps the fraction as the evidence wrote it ("…00.5Z" beside "…00Z"), so
// the order is by the instant it names, then by row order.
constexpr std::string_view kNewestFirst = "ORDER BY julianday(created_at) DESC, rowid DESC";

LibraryError schema(std::string text) { return LibraryError::schema(std::move(text)); }

// Takes the row by value so its strings can be moved into the record. A malformed id, track id,
// cloud id or evidence text makes the whole row an error that names the part; a NULL cloud id is
// allowed and stays empty.
db::Result<LineProposalRecord> proposal_from_row(Row row) {
    auto& [id, recording, session, track, cloud, json, state, user, base, remote, error] = row;
    const auto pid = uuid::parse(id);
    if (!pid) return std::unexpected(schema("line proposal id: invalid UUID " + id));
    const auto tid = uuid::parse(track);
    if (!tid) return std::unexpected(schema("line proposal track id: invalid UUID " + track));
    std::optional<Uuid> cid;
    if (cloud) {
        cid = uuid::parse(*cloud);
        if (!cid) return std::unexpected(schema("line proposal cloud session id: invalid UUID " + *cloud));
    }
    auto evidence = read_evidence_json(json);
    if (!evidence) return std::unexpected(schema("line proposal evidence: " + evidence.error()));
    return LineProposalRecord{*pid,
                              std::move(recording),
                              std::move(session),
                              *tid,
                              cid,
                              std::move(*evidence),
                              std::move(state),
                              std::move(user),
                              std::move(base),
                              std::move(remote),
                              std::move(error)};
}

// Runs a query that must select kColumns and keeps three outcomes apart: a database or decoding
// error, no row, and a decoded record.
template <class... Args>
db::Result<std::optional<LineProposalRecord>> one_proposal(db::Connection& conn, const std::string& sql,
                                                           const Args&... args) {
    auto row = conn.query_row<std::string, std::optional<std::string>, std::string, std::string,
                              std::optional<std::string>, std::string, std::string, std::optional<std::string>,
                              std::optional<std::string>, std::optional<std::string>, std::optional<std::string>>(
        sql, args...);
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<LineProposalRecord>{};
    auto record = proposal_from_row(std::move(**row));
    if (!record) return std::unexpected(record.error());
    return std::optional<LineProposalRecord>{std::move(*record)};
}

// Turns an affected-row count into a yes or no. With the state guards in the updates below, false
// means that the id is unknown or that its row is no longer pending.
db::Result<bool> changed(db::Result<std::int64_t> n) {
    if (!n) return std::unexpected(n.error());
    return *n > 0;
}

}  // namespace

// A second save for the same recording and session replaces the draft text and renews updated_at,
// so no earlier draft is kept.
db::Result<void> save_draft(db::Connection& conn, std::string_view recording_id, std::string_view session_id,
                            const CorrectionDraft& d) {
    auto n = conn.execute(
        "INSERT INTO line_correction_drafts (recording_id, session_id, draft) VALUES (?1, ?2, ?3) "
        "ON CONFLICT(recording_id, session_id) DO UPDATE SET draft = excluded.draft, "
        "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ','now')",
        recording_id, session_id, draft_json(d));
    if (!n) return std::unexpected(n.error());
    return {};
}

// No stored draft gives none, while a stored draft that cannot be read gives an error, so the
// caller can tell nothing saved from something damaged.
db::Result<std::optional<CorrectionDraft>> draft(db::Connection& conn, std::string_view recording_id,
                                                 std::string_view session_id) {
    auto text = conn.query_value<std::string>(
        "SELECT draft FROM line_correction_drafts WHERE recording_id = ?1 AND session_id = ?2", recording_id,
        session_id);
    if (!text) return std::unexpected(text.error());
    if (!*text) return std::optional<CorrectionDraft>{};
    auto read = read_draft_json(**text);
    if (!read) return std::unexpected(schema("correction draft: " + read.error()));
    return std::optional<CorrectionDraft>{std::move(*read)};
}

db::Result<std::optional<LineProposalRecord>> find_proposal(db::Connection& conn, std::string_view session_id,
                                                            std::string_view evidence_key) {
    return one_proposal(conn,
                        "SELECT " + std::string(kColumns) +
                            " FROM line_proposals WHERE session_id = ?1 AND evidence_key = ?2",
                        session_id, evidence_key);
}

// Queues a correction once per session and evidence key. A new key is inserted; a known one keeps
// its stored id, evidence and creation time, and at most its state, account, error and cloud
// session id are updated. Either way the returned record is read from the database after the
// write.
db::Result<LineProposalRecord> queue_proposal(db::Connection& conn, std::string_view recording_id,
                                              std::string_view session_id, const Uuid& track_id,
                                              const std::optional<Uuid>& source_session_cloud_id,
                                              const LineProposalEvidence& evidence,
                                              const std::optional<ProposalSubmitter>& submitter) {
    // The key comes from the track and the evidence alone, so the same correction finds its
    // earlier row whoever submits it.
    const std::string key = evidence_key(track_id, evidence);
    const std::optional<std::string> cloud =
        source_session_cloud_id ? std::optional<std::string>(source_session_cloud_id->to_string()) : std::nullopt;
    auto existing = find_proposal(conn, session_id, key);
    if (!existing) return std::unexpected(existing.error());

    if (!*existing) {
        const std::optional<std::string> user =
            submitter ? std::optional<std::string>(submitter->user_id) : std::nullopt;
        const std::optional<std::string> base =
            submitter ? std::optional<std::string>(submitter->base_url) : std::nullopt;
        // Without a submitter the row is stored as awaiting_sign_in with NULL account columns,
        // which keeps it out of pending_proposals until a later call brings an account.
        auto n = conn.execute(
            "INSERT INTO line_proposals (id, recording_id, session_id, track_id, source_session_cloud_id, "
            "evidence_key, proposal_json, created_at, sync_state, submitted_user_id, submitted_base_url) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
            evidence.id.to_string(), recording_id, session_id, track_id.to_string(), cloud, key,
            evidence_json(evidence), evidence.created_at, std::string(submitter ? "pending" : "awaiting_sign_in"),
            user, base);
        if (!n) return std::unexpected(n.error());
        // Reading the row back returns what the table holds, decoded the same way as for later
        // readers; a row missing here is an error, not an empty result.
        auto back = find_proposal(conn, session_id, key);
        if (!back) return std::unexpected(back.error());
        if (!*back) return std::unexpected(schema("the queued line proposal was not read back"));
        return std::move(**back);
    }

    const auto& row = **existing;
    // Both the user and the base URL must match. A NULL column is an empty optional and never
    // equals a given value, so a row without an account is not taken as the same one.
    const bool same_account = submitter && row.submitted_user_id == submitter->user_id &&
                              row.submitted_base_url == submitter->base_url;
    // A proposal awaiting sign-in is taken over by whichever account comes first, but a failed one
    // is retried only for the account it was queued for. If it failed for user A and user B queues
    // it, it stays failed. Pending and submitted rows are not re-queued.
    if (submitter && (row.sync_state == "awaiting_sign_in" || (row.sync_state == "failed" && same_account))) {
        // Clears the old error, and COALESCE lets the new cloud id fill only an empty column.
        // created_at is left alone, so a re-queued proposal keeps its original place in the order
        // of pending_proposals.
        auto n = conn.execute(
            "UPDATE line_proposals SET sync_state = 'pending', submitted_user_id = ?3, submitted_base_url = ?4, "
            "sync_error = NULL, source_session_cloud_id = COALESCE(source_session_cloud_id, ?5) "
            "WHERE session_id = ?1 AND evidence_key = ?2",
            session_id, key, submitter->user_id, submitter->base_url, cloud);
        if (!n) return std::unexpected(n.error());
    } else if (!row.source_session_cloud_id && cloud && row.sync_state != "submitted") {
        // Reached when the row is not re-queued: a cloud id that has become known is still filled
        // in, with state and account unchanged. Submitted rows are left as they were.
        auto n = conn.execute(
            "UPDATE line_proposals SET source_session_cloud_id = ?3 WHERE session_id = ?1 AND evidence_key = ?2",
            session_id, key, cloud);
        if (!n) return std::unexpected(n.error());
    }
    // The record read at the start predates the updates above, so the row is fetched again before
    // it is returned.
    auto back = find_proposal(conn, session_id, key);
    if (!back) return std::unexpected(back.error());
    if (!*back) return std::unexpected(schema("the existing line proposal was not read back"));
    return std::move(**back);
}

// Picks the newest row's evidence key first, then lets find_proposal load the full record by
// session and key. Without a recording id, all proposals of the session compete.
db::Result<std::optional<LineProposalRecord>> latest_proposal(db::Connection& conn,
                                                              const std::optional<std::string>& recording_id,
                                                              std::string_view session_id) {
    auto key = recording_id
                   ? conn.query_value<std::string>(
                         "SELECT evidence_key FROM line_proposals WHERE session_id = ?1 AND (recording_id = ?2 OR "
                         "recording_id IS NULL) " + std::string(kNewestFirst) + " LIMIT 1",
                         session_id, *recording_id)
                   : conn.query_value<std::string>("SELECT evidence_key FROM line_proposals WHERE session_id = ?1 " +
                                                       std::string(kNewestFirst) + " LIMIT 1",
                                                   session_id);
    if (!key) return std::unexpected(key.error());
    if (!*key) return std::optional<LineProposalRecord>{};
    return find_proposal(conn, session_id, **key);
}

// Oldest first, the reverse of latest_proposal, with row order settling equal instants. One row
// that cannot be decoded fails the whole call, so no partial queue is returned.
db::Result<std::vector<LineProposalRecord>> pending_proposals(db::Connection& conn) {
    auto rows = conn.query_rows<std::string, std::optional<std::string>, std::string, std::string,
                                std::optional<std::string>, std::string, std::string, std::optional<std::string>,
                                std::optional<std::string>, std::optional<std::string>, std::optional<std::string>>(
        "SELECT " + std::string(kColumns) +
        " FROM line_proposals WHERE sync_state = 'pending' ORDER BY julianday(created_at), rowid");
    if (!rows) return std::unexpected(rows.error());
    std::vector<LineProposalRecord> out;
    out.reserve(rows->size());
    for (auto& row : *rows) {
        auto record = proposal_from_row(std::move(row));
        if (!record) return std::unexpected(record.error());
        out.push_back(std::move(*record));
    }
    return out;
}

// Copies the cloud id of the session into pending proposals queued before it was known. The EXISTS
// test limits the update to live sessions that have a cloud id; without it, rows with nothing to
// copy would be rewritten with NULL and counted in the result.
db::Result<std::int64_t> resolve_pending_proposal_sources(db::Connection& conn) {
    return conn.execute(
        "UPDATE line_proposals SET source_session_cloud_id = (SELECT s.cloud_id FROM sessions s WHERE s.id = "
        "line_proposals.session_id) WHERE sync_state = 'pending' AND source_session_cloud_id IS NULL AND EXISTS "
        "(SELECT 1 FROM sessions s WHERE s.id = line_proposals.session_id AND s.deleted_at IS NULL AND s.cloud_id IS "
        "NOT NULL)");
}

// An unknown remote state is refused before anything is written. COALESCE keeps a cloud track id
// stored earlier when none is given. A second acknowledgement finds the row already submitted and
// returns false.
db::Result<bool> acknowledge_proposal(db::Connection& conn, const Uuid& id, std::string_view remote_state,
                                      const std::optional<Uuid>& cloud_track_id) {
    if (remote_state != "open" && remote_state != "applied" && remote_state != "dismissed")
        return std::unexpected(schema("invalid remote line proposal state: " + std::string(remote_state)));
    const std::optional<std::string> cloud_track =
        cloud_track_id ? std::optional<std::string>(cloud_track_id->to_string()) : std::nullopt;
    return changed(conn.execute(
        "UPDATE line_proposals SET sync_state = 'submitted', remote_state = ?2, cloud_track_id = COALESCE(?3, "
        "cloud_track_id), sync_error = NULL WHERE id = ?1 AND sync_state = 'pending'",
        id.to_string(), remote_state, cloud_track));
}

// Records why a proposal cannot go out yet and leaves it pending, so pending_proposals returns it
// again next time. A later acknowledgement clears the text.
db::Result<bool> hold_proposal(db::Connection& conn, const Uuid& id, std::string_view error) {
    return changed(conn.execute("UPDATE line_proposals SET sync_error = ?2 WHERE id = ?1 AND sync_state = 'pending'",
                                id.to_string(), error));
}

// Takes the proposal out of the pending queue and keeps the reason. It stays failed until
// queue_proposal is called again for the same correction by the same account.
db::Result<bool> fail_proposal(db::Connection& conn, const Uuid& id, std::string_view error) {
    return changed(conn.execute(
        "UPDATE line_proposals SET sync_state = 'failed', remote_state = NULL, sync_error = ?2 WHERE id = ?1 AND "
        "sync_state = 'pending'",
        id.to_string(), error));
}

}  // namespace velmora::library::line_correction
