#pragma once
// Stand-in until the people reads land in main, with their names and contract: a record
// key (local id, cloud id or alias) resolved to the local row of a scope.
#include <optional>
#include <string>
#include <string_view>

#include "library/db.hpp"
#include "library/journal/scope.hpp"

namespace velmora::library::people {

enum class HitVia { LocalId, CloudId, Alias };

struct RecordHit {
    std::string id;
    HitVia via = HitVia::LocalId;
    bool operator==(const RecordHit&) const = default;
};

// Record types "driver" and "kart_profile"; any other type finds nothing.
db::Result<std::optional<RecordHit>> resolve_hit(db::Connection& conn, const journal::Scope& scope,
                                                 std::string_view record_type, std::string_view key);

// True when the kart profile the key names in the scope is marked deleted; false without a
// scope, a record or a row.
db::Result<bool> kart_profile_deleted(db::Connection& conn, const std::optional<journal::Scope>& scope,
                                      std::string_view key);

}  // namespace velmora::library::people
