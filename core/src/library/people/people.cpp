/*
 * Works out which account scope applies and matches the several keys of a people record to its
 * local row. resolve_hit goes from a key to a row, record_keys from a row's id to its keys, and
 * the deletion checks build on these two. Record and alias lookups are bound to base_url and
 * account_user_id, so an equal key under another account does not match. Failed queries come back
 * as errors, kept apart from an empty answer. The clause builders put key matching into SQL text
 * for larger queries and look through one level of aliases only.
 */
#include "library/people/people.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/text.hpp"

namespace velmora::library::people {
namespace {

// Bounds both alias walks: levels in record_keys, links in resolve_hit. It also ends the walk in
// resolve_hit when stored aliases form a loop, since that walk keeps no list of visited keys.
constexpr int kMaxAliasSteps = 8;

}  // namespace

// The names are literals of this function, so record_keys and resolve_hit can format them into
// SQL, where a table name cannot be a bound parameter.
std::optional<std::string_view> table_of(std::string_view record_type) {
    if (record_type == "driver") return "drivers";
    if (record_type == "kart_profile") return "kart_profiles";
    if (record_type == "driver_weight") return "driver_weight_readings";
    if (record_type == "track_log_entry") return "track_log_entries";
    return std::nullopt;
}

db::Result<std::optional<Scope>> scope_in_force(db::Connection& conn) { return journal::current_scope(conn); }

db::Result<std::optional<Scope>> create_scope(db::Connection& conn) { return journal::current_scope(conn); }

db::Result<std::optional<Scope>> edit_scope(db::Connection& conn, std::string_view session_id) {
    auto signed_in = journal::stored_scope(conn, journal::kScopeKey);
    // Both an error and a scope that was found leave here; only a successful read without a scope
    // goes on to the session.
    if (!signed_in || *signed_in) return signed_in;
    auto cloud_id = conn.query_value<std::optional<std::string>>("SELECT cloud_id FROM sessions WHERE id = ?1", session_id);
    if (!cloud_id) return std::unexpected(cloud_id.error());
    // The outer optional is empty when the session has no row, the inner one when its cloud_id is
    // NULL. Either way the last scope decides.
    if (*cloud_id && **cloud_id) {
        auto holding = journal::scope_holding(conn, ***cloud_id);
        if (!holding || *holding) return holding;
    }
    return journal::stored_scope(conn, journal::kLastScopeKey);
}

db::Result<std::vector<std::string>> record_keys(db::Connection& conn, const Scope& scope,
                                                 std::string_view record_type, std::string_view id) {
    std::vector<std::string> keys{std::string(id)};
    const auto table = table_of(record_type);
    // An unknown type still yields the id itself, so deleted_edits can search the journal for it.
    if (!table) return keys;
    const auto contains = [&](std::string_view k) { return std::ranges::find(keys, k) != keys.end(); };

    auto cloud_id = conn.query_value<std::optional<std::string>>(
        fmt::format("SELECT cloud_id FROM {} WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3", *table),
        scope.base_url, scope.account_user_id, id);
    if (!cloud_id) return std::unexpected(cloud_id.error());
    if (*cloud_id && **cloud_id && !contains(***cloud_id)) keys.push_back(***cloud_id);

    static constexpr std::string_view kAliases =
        "SELECT alias_id FROM people_aliases WHERE base_url = ?1 AND account_user_id = ?2 AND record_type = ?3 AND "
        "id = ?4 ORDER BY alias_id";
    std::vector<std::string> frontier{std::string(id)};
    // Walks outward from the local id, one level per round. With B and C merged into A, and D
    // merged into B, the aliases of A are added as B, C and then D.
    for (int level = 0; level < kMaxAliasSteps && !frontier.empty(); ++level) {
        std::vector<std::string> next;
        for (const auto& key : frontier) {
            auto aliases = conn.query_rows<std::string>(kAliases, scope.base_url, scope.account_user_id, record_type, key);
            if (!aliases) return std::unexpected(aliases.error());
            for (auto& [alias] : *aliases) {
                // A key already listed is neither added nor queried again, so a loop of aliases
                // runs out of new keys and empties the frontier.
                if (contains(alias)) continue;
                keys.push_back(alias);
                next.push_back(std::move(alias));
            }
        }
        frontier = std::move(next);
    }
    return keys;
}

// The table name is formatted into the SQL while the other values are bound, so it must be a name
// that table_of gives.
db::Result<bool> record_exists(db::Connection& conn, const Scope& scope, std::string_view table, std::string_view id) {
    auto row = conn.query_value<std::int64_t>(
        fmt::format("SELECT 1 FROM {} WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3", table),
        scope.base_url, scope.account_user_id, id);
    if (!row) return std::unexpected(row.error());
    return row->has_value();
}

db::Result<std::optional<RecordHit>> resolve_hit(db::Connection& conn, const Scope& scope,
                                                 std::string_view record_type, std::string_view key) {
    const auto table = table_of(record_type);
    if (!table) return std::optional<RecordHit>{};
    // The order of the three lookups settles a key that fits in several ways: a row's own id wins
    // over another row's cloud id, and both win over an alias.
    auto own = record_exists(conn, scope, *table, key);
    if (!own) return std::unexpected(own.error());
    if (*own) return std::optional<RecordHit>(RecordHit{std::string(key), HitVia::LocalId});

    auto by_cloud = conn.query_value<std::string>(
        fmt::format("SELECT id FROM {} WHERE base_url = ?1 AND account_user_id = ?2 AND cloud_id = ?3", *table),
        scope.base_url, scope.account_user_id, key);
    if (!by_cloud) return std::unexpected(by_cloud.error());
    if (*by_cloud) return std::optional<RecordHit>(RecordHit{std::move(**by_cloud), HitVia::CloudId});

    static constexpr std::string_view kAlias =
        "SELECT id FROM people_aliases WHERE base_url = ?1 AND account_user_id = ?2 AND record_type = ?3 AND "
        "alias_id = ?4";
    std::string current(key);
    // Moves to the record the alias was merged into and stops at the first one with a row. With X
    // merged into Y, Y into Z, and no row for Y, the key X reaches Z on the second step.
    for (int step = 0; step < kMaxAliasSteps; ++step) {
        auto next = conn.query_value<std::string>(kAlias, scope.base_url, scope.account_user_id, record_type, current);
        if (!next) return std::unexpected(next.error());
        if (!*next) return std::optional<RecordHit>{};
        // Alias targets are tested as local ids only; a target that matches just a cloud_id does
        // not end the walk.
        auto exists = record_exists(conn, scope, *table, **next);
        if (!exists) return std::unexpected(exists.error());
        if (*exists) return std::optional<RecordHit>(RecordHit{std::move(**next), HitVia::Alias});
        current = std::move(**next);
    }
    return std::optional<RecordHit>{};
}

db::Result<std::optional<std::string>> resolve(db::Connection& conn, const Scope& scope, std::string_view record_type,
                                               std::string_view key) {
    auto hit = resolve_hit(conn, scope, record_type, key);
    if (!hit) return std::unexpected(hit.error());
    if (!*hit) return std::optional<std::string>{};
    return std::optional<std::string>(std::move((*hit)->id));
}

db::Result<std::optional<RecordHit>> resolve_kart_or_driver(db::Connection& conn, const std::optional<Scope>& scope,
                                                            std::string_view record_type, std::string_view key) {
    // A missing scope or another type is a successful empty answer, not an error, so callers need
    // not test for it first.
    if (!scope || (record_type != "kart_profile" && record_type != "driver")) return std::optional<RecordHit>{};
    return resolve_hit(conn, *scope, record_type, key);
}

db::Result<bool> resolve_kart_or_driver_hit(db::Connection& conn, const std::optional<Scope>& scope,
                                            std::string_view record_type, std::string_view key) {
    auto hit = resolve_kart_or_driver(conn, scope, record_type, key);
    if (!hit) return std::unexpected(hit.error());
    return hit->has_value();
}

db::Result<std::optional<bool>> deleted_edits(db::Connection& conn, const Scope& scope, std::string_view record_type,
                                              std::string_view id) {
    // The edits are read newest first by seq and compared here with the key list, whose length
    // varies. The first match decides, and older edits are not read.
    auto keys = record_keys(conn, scope, record_type, id);
    if (!keys) return std::unexpected(keys.error());
    static constexpr std::string_view kEdits =
        "SELECT record_id, value FROM sync_journal WHERE record_type = ?1 AND base_url = ?2 AND account_user_id = ?3 "
        "AND group_name = 'deleted' ORDER BY seq DESC";
    auto st = conn.prepare(kEdits);
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind(record_type, scope.base_url, scope.account_user_id); !b) return std::unexpected(b.error());
    for (;;) {
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        // An empty answer means that no edit names the record, which differs from false, where the
        // newest edit says it is not deleted.
        if (!*row) return std::optional<bool>{};
        auto record_id = st->get<std::optional<std::string>>(0);
        if (!record_id) return std::unexpected(record_id.error());
        if (!*record_id || std::ranges::find(*keys, **record_id) == keys->end()) continue;
        auto value = st->get<std::string>(1);
        if (!value) return std::unexpected(value.error());
        // The value is stored text, so space around it is ignored; anything other than true counts
        // as not deleted.
        return std::optional<bool>(text::trim(*value) == "true");
    }
}

db::Result<bool> kart_profile_deleted(db::Connection& conn, const std::optional<Scope>& scope, std::string_view key) {
    if (!scope) return false;
    auto hit = resolve_hit(conn, *scope, "kart_profile", key);
    if (!hit) return std::unexpected(hit.error());
    if (!*hit) return false;
    // The key is resolved first because the flag is read by local id. Only the row's own column
    // counts here; waiting journal edits are the concern of deleted_edits.
    auto deleted = conn.query_value<bool>(
        "SELECT deleted FROM kart_profiles WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3", scope->base_url,
        scope->account_user_id, (*hit)->id);
    if (!deleted) return std::unexpected(deleted.error());
    return deleted->value_or(false);
}

// The clause refers to a row of the surrounding query, so row_name must have the columns base_url,
// account_user_id, id and cloud_id there. It must not be j or a, which the clause uses itself. No
// parameters are bound, so the numbering of the outer query is unaffected.
std::string waiting_edit_clause(std::string_view record_type, std::string_view row_name) {
    return fmt::format(
        "EXISTS (SELECT 1 FROM sync_journal j WHERE j.record_type = '{0}' AND j.base_url = {1}.base_url AND "
        "j.account_user_id = {1}.account_user_id AND (j.record_id = {1}.id OR j.record_id = {1}.cloud_id OR "
        "j.record_id IN (SELECT a.alias_id FROM people_aliases a WHERE a.base_url = {1}.base_url AND "
        "a.account_user_id = {1}.account_user_id AND a.record_type = '{0}' AND a.id = {1}.id)))",
        record_type, row_name);
}

// The outer query must bind the base URL as ?1 and the account id as ?2. The key expression is
// evaluated inside the subqueries, so it must not rely on outer tables called h or a, which are
// hidden there.
std::string known_record_clause(std::string_view table, std::string_view key_expression, std::string_view record_type) {
    return fmt::format(
        "EXISTS (SELECT 1 FROM {0} h WHERE h.base_url = ?1 AND h.account_user_id = ?2 AND (h.id = {1} OR "
        "h.cloud_id = {1} OR h.id IN (SELECT a.id FROM people_aliases a WHERE a.base_url = ?1 AND "
        "a.account_user_id = ?2 AND a.record_type = '{2}' AND a.alias_id = {1})))",
        table, key_expression, record_type);
}

// A session held only by another account keeps its unbound edits out of this scope. A session with
// a NULL cloud_id equals no record_id, so NOT EXISTS holds and its unbound edits count for
// whichever scope is bound. The outer parentheses keep the OR together when the clause is joined
// with AND.
std::string_view session_scope_clause() {
    return "((j.base_url = ?1 AND j.account_user_id = ?2) OR (j.base_url IS NULL AND ( EXISTS (SELECT 1 FROM "
           "sync_records r WHERE r.base_url = ?1 AND r.account_user_id = ?2 AND r.record_type = 'session' AND "
           "r.record_id = s.cloud_id) OR NOT EXISTS (SELECT 1 FROM sync_records r WHERE r.record_type = 'session' "
           "AND r.record_id = s.cloud_id))))";
}

}  // namespace velmora::library::people
