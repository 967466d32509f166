/*
 * Resolves a record key to a local row id within one scope by trying the local id, then the cloud
 * id, then a chain of aliases. The record type picks the table through fixed SQL texts, so
 * resolve_hit runs the same steps for drivers and kart profiles. kart_profile_deleted builds on
 * that lookup and reads the flag from the row it found. Database errors are passed up and kept
 * apart from an empty result, which means nothing matched.
 */
#include "stand_in/library_people.hpp"

namespace velmora::library::people {
namespace {

struct Queries {
    std::string_view exists;
    std::string_view by_cloud_id;
};

// Only these fixed statements reach the database; the record type is compared and never pasted
// into SQL.
std::optional<Queries> queries_for(std::string_view record_type) {
    if (record_type == "kart_profile")
        return Queries{"SELECT 1 FROM kart_profiles WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3",
                       "SELECT id FROM kart_profiles WHERE base_url = ?1 AND account_user_id = ?2 AND cloud_id = ?3"};
    if (record_type == "driver")
        return Queries{"SELECT 1 FROM drivers WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3",
                       "SELECT id FROM drivers WHERE base_url = ?1 AND account_user_id = ?2 AND cloud_id = ?3"};
    return std::nullopt;
}

}  // namespace

db::Result<std::optional<RecordHit>> resolve_hit(db::Connection& conn, const journal::Scope& scope,
                                                 std::string_view record_type, std::string_view key) {
    const auto q = queries_for(record_type);
    if (!q) return std::optional<RecordHit>{};
    const auto exists = [&](std::string_view id) -> db::Result<bool> {
        auto v = conn.query_value<std::int64_t>(q->exists, scope.base_url, scope.account_user_id, id);
        if (!v) return std::unexpected(v.error());
        return v->has_value();
    };
    // The local id goes first, so a key that is one row's local id and another row's cloud id
    // resolves to the former.
    auto own = exists(key);
    if (!own) return std::unexpected(own.error());
    if (*own) return std::optional<RecordHit>(RecordHit{std::string(key), HitVia::LocalId});
    auto by_cloud = conn.query_value<std::string>(q->by_cloud_id, scope.base_url, scope.account_user_id, key);
    if (!by_cloud) return std::unexpected(by_cloud.error());
    if (*by_cloud) return std::optional<RecordHit>(RecordHit{std::move(**by_cloud), HitVia::CloudId});
    std::string current(key);
    // Follows at most 8 aliases, so a cycle such as a to b to a ends with no hit. With a to b to
    // c, where only c has a row, the first pass moves on to b and the second returns c with
    // HitVia::Alias. Alias targets are tested as local ids only, not as cloud ids.
    for (int step = 0; step < 8; ++step) {
        auto next = conn.query_value<std::string>(
            "SELECT id FROM people_aliases WHERE base_url = ?1 AND account_user_id = ?2 AND record_type = ?3 AND "
            "alias_id = ?4",
            scope.base_url, scope.account_user_id, record_type, current);
        if (!next) return std::unexpected(next.error());
        if (!*next) return std::optional<RecordHit>{};
        auto found = exists(**next);
        if (!found) return std::unexpected(found.error());
        if (*found) return std::optional<RecordHit>(RecordHit{std::move(**next), HitVia::Alias});
        current = std::move(**next);
    }
    return std::optional<RecordHit>{};
}

db::Result<bool> kart_profile_deleted(db::Connection& conn, const std::optional<journal::Scope>& scope,
                                      std::string_view key) {
    if (!scope) return false;
    auto hit = resolve_hit(conn, *scope, "kart_profile", key);
    if (!hit) return std::unexpected(hit.error());
    if (!*hit) return false;
    // Queries with the resolved id rather than the caller's key, which may be a cloud id or an
    // alias.
    auto deleted = conn.query_value<bool>(
        "SELECT deleted FROM kart_profiles WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3", scope->base_url,
        scope->account_user_id, (*hit)->id);
    if (!deleted) return std::unexpected(deleted.error());
    return deleted->value_or(false);
}

}  // namespace velmora::library::people
