#pragma once
// People records (drivers, kart profiles, weight readings) and track-log readings are kept per
// account scope. One record can be named by several keys: its local id, the cloud's id of it,
// and the ids of records merged into it (aliases). This module says which scope is in force,
// which keys name a record, and how any key finds the local row.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/journal/scope.hpp"
#include "library/store/db.hpp"

namespace velmora::library::people {

using journal::Scope;

// The table of a record type ("driver", "kart_profile", "driver_weight", "track_log_entry");
// none for any other text.
std::optional<std::string_view> table_of(std::string_view record_type);

// The scope that reads and lists of people use: the signed-in scope, else the last one.
db::Result<std::optional<Scope>> scope_in_force(db::Connection& conn);
// The scope a new people record is created in; the same rule.
db::Result<std::optional<Scope>> create_scope(db::Connection& conn);
// The scope in which edits of a session's people are journaled: the signed-in scope; else the
// scope holding the session's cloud record; else the last scope.
db::Result<std::optional<Scope>> edit_scope(db::Connection& conn, std::string_view session_id);

// The keys that name a record: its id, its cloud id when it differs, then its aliases level
// by level (at most 8 levels, sorted within a level), each key once.
db::Result<std::vector<std::string>> record_keys(db::Connection& conn, const Scope& scope,
                                                 std::string_view record_type, std::string_view id);

enum class HitVia { LocalId, CloudId, Alias };

struct RecordHit {
    std::string id;  // the local id of the row the key names
    HitVia via = HitVia::LocalId;
    bool operator==(const RecordHit&) const = default;
};

// The row a key names in the scope: a row with that id; else the row with that cloud id; else
// the row an alias chain of at most 8 steps reaches. None for an unknown type.
db::Result<std::optional<RecordHit>> resolve_hit(db::Connection& conn, const Scope& scope,
                                                 std::string_view record_type, std::string_view key);
db::Result<std::optional<std::string>> resolve(db::Connection& conn, const Scope& scope, std::string_view record_type,
                                               std::string_view key);
// resolve_hit for drivers and kart profiles only, and only with a scope.
db::Result<std::optional<RecordHit>> resolve_kart_or_driver(db::Connection& conn, const std::optional<Scope>& scope,
                                                            std::string_view record_type, std::string_view key);
db::Result<bool> resolve_kart_or_driver_hit(db::Connection& conn, const std::optional<Scope>& scope,
                                            std::string_view record_type, std::string_view key);

// Whether `table` (one of the four record tables) has a row with that id in the scope.
db::Result<bool> record_exists(db::Connection& conn, const Scope& scope, std::string_view table, std::string_view id);

// The verdict of the newest waiting "deleted" edit that names the record by any of its keys.
db::Result<std::optional<bool>> deleted_edits(db::Connection& conn, const Scope& scope, std::string_view record_type,
                                              std::string_view id);

// True when the kart profile the key names in the scope is marked deleted; false without a
// scope or a row.
db::Result<bool> kart_profile_deleted(db::Connection& conn, const std::optional<Scope>& scope, std::string_view key);

// SQL clauses shared by the people queries. The record type, table and row names are our own
// fixed words, never outside text.
// True when a waiting journal edit names the row `row_name` by its id, cloud id or an alias.
std::string waiting_edit_clause(std::string_view record_type, std::string_view row_name);
// True when the key expression names a row of `table` in the scope bound as ?1, ?2.
std::string known_record_clause(std::string_view table, std::string_view key_expression, std::string_view record_type);
// For session edits (sync_journal j joined to sessions s): the edit counts for the scope bound
// as ?1, ?2 when journaled in it, or unbound with its session held in this scope or in none.
std::string_view session_scope_clause();

}  // namespace velmora::library::people
