/*
 * Answers how local sessions and laps relate to their cloud records, by reading the sessions,
 * laps, sync_records and sync_acked_edits tables without writing to them. The revision queries
 * first find the current scope and the session's cloud id, then look up the record under both.
 * unseen_change builds on that and sets the known revision against the edits this computer had
 * acknowledged.
 */
#include "library/journal/revisions.hpp"

#include <limits>

#include "library/journal/laps.hpp"

namespace velmora::library::journal {
namespace {

struct RevisionContext {
    std::optional<Scope> scope;
    std::optional<std::string> cloud_id;
};

// An unknown session is no error here: it leaves cloud_id empty, just like a session without a
// cloud id. Only a failed query is passed on as an error.
db::Result<RevisionContext> revision_context(db::Connection& conn, std::string_view session_id) {
    auto scope = current_scope(conn);
    if (!scope) return std::unexpected(scope.error());
    auto cloud_id = conn.query_value<std::optional<std::string>>("SELECT cloud_id FROM sessions WHERE id = ?1", session_id);
    if (!cloud_id) return std::unexpected(cloud_id.error());
    RevisionContext out{std::move(*scope), std::nullopt};
    if (*cloud_id && **cloud_id) out.cloud_id = std::move(***cloud_id);
    return out;
}

// Maps the row to the three kinds: no row is NoSession, a null cloud id NoCloudId, the rest
// Linked. Callers turn an empty cloud id into null in their SQL, as it is not tested here.
db::Result<CloudLink> link_of(db::Result<std::optional<std::tuple<std::string, std::optional<std::string>>>> row) {
    if (!row) return std::unexpected(row.error());
    if (!*row) return CloudLink{};
    auto& [id, cloud_id] = **row;
    if (!cloud_id) return CloudLink{CloudLink::Kind::NoCloudId, std::move(id), {}};
    return CloudLink{CloudLink::Kind::Linked, std::move(id), std::move(*cloud_id)};
}

}  // namespace

db::Result<std::optional<std::int64_t>> record_revision(db::Connection& conn, const Scope& scope,
                                                        std::string_view record_type, std::string_view record_id) {
    return conn.query_value<std::int64_t>(
        "SELECT record_revision FROM sync_records WHERE base_url = ?1 AND account_user_id = ?2 AND record_type = ?3 AND "
        "record_id = ?4",
        scope.base_url, scope.account_user_id, record_type, record_id);
}

db::Result<std::int64_t> session_sync_revision(db::Connection& conn, std::string_view session_id) {
    auto context = revision_context(conn, session_id);
    if (!context) return std::unexpected(context.error());
    if (!context->scope || !context->cloud_id) return std::int64_t{0};
    auto revision = record_revision(conn, *context->scope, "session", *context->cloud_id);
    if (!revision) return std::unexpected(revision.error());
    return revision->value_or(0);
}

// Compares the number of revisions since the seen one with how many of them are this computer's
// own. With 5 seen and 8 known the gap is 3: own edits at 6, 7 and 8 answer none, own edits at 6
// and 8 only answer 8, because one revision came from elsewhere.
db::Result<std::optional<std::int64_t>> unseen_change(db::Connection& conn, std::string_view session_id,
                                                      std::int64_t seen_revision) {
    auto known = session_sync_revision(conn, session_id);
    if (!known) return std::unexpected(known.error());
    if (*known <= seen_revision) return std::optional<std::int64_t>{};
    auto context = revision_context(conn, session_id);
    if (!context) return std::unexpected(context.error());
    std::int64_t own = 0;
    // Without a scope or cloud id the known revision is 0, so this point is reached only with a
    // negative seen revision; own then stays 0 and the answer is 0.
    if (context->scope && context->cloud_id) {
        // DISTINCT because several acknowledged edits can share one revision; counting rows would
        // make own too large and hide a foreign change.
        auto count = conn.query_value<std::int64_t>(
            "SELECT count(DISTINCT record_revision) FROM sync_acked_edits WHERE base_url = ?1 AND account_user_id = ?2 "
            "AND session_cloud_id = ?3 AND record_revision > ?4 AND record_revision <= ?5",
            context->scope->base_url, context->scope->account_user_id, *context->cloud_id, seen_revision, *known);
        if (!count) return std::unexpected(count.error());
        own = count->value_or(0);
    }
    // Saturating: a seen revision far below zero must not overflow the gap.
    std::int64_t gap = 0;
    if (__builtin_sub_overflow(*known, seen_revision, &gap)) gap = std::numeric_limits<std::int64_t>::max();
    if (own < gap) return std::optional<std::int64_t>(*known);
    return std::optional<std::int64_t>{};
}

db::Result<CloudLink> session_in_cloud(db::Connection& conn, std::string_view session_id) {
    return link_of(conn.query_row<std::string, std::optional<std::string>>(
        "SELECT id, NULLIF(cloud_id, '') FROM sessions WHERE id = ?1", session_id));
}

// The inner join drops a lap whose session row is missing, so that case also answers NoSession.
db::Result<CloudLink> lap_session_in_cloud(db::Connection& conn, std::string_view lap_id) {
    return link_of(conn.query_row<std::string, std::optional<std::string>>(
        "SELECT s.id, NULLIF(s.cloud_id, '') FROM laps l JOIN sessions s ON s.id = l.session_id WHERE l.id = ?1",
        lap_id));
}

// The IS NOT NULL test sorts as 0 before 1, which puts live sessions ahead of those in the trash;
// created_at orders only within each half.
db::Result<std::vector<LocalSessionOfCloud>> session_of_cloud_id(db::Connection& conn, std::string_view cloud_id) {
    auto rows = conn.query_rows<std::string, bool>(
        "SELECT id, deleted_at IS NOT NULL FROM sessions WHERE cloud_id = ?1 ORDER BY deleted_at IS NOT NULL, "
        "created_at DESC",
        cloud_id);
    if (!rows) return std::unexpected(rows.error());
    std::vector<LocalSessionOfCloud> out;
    out.reserve(rows->size());
    for (auto& [id, in_trash] : *rows) out.push_back({std::move(id), in_trash});
    return out;
}

db::Result<std::optional<std::string>> cloud_lap_id(db::Connection& conn, const Scope& scope,
                                                    std::string_view session_cloud_id, std::string_view session_id,
                                                    std::string_view lap_id) {
    return laps::cloud_lap_of(conn, scope, session_cloud_id, session_id, lap_id);
}

}  // namespace velmora::library::journal
