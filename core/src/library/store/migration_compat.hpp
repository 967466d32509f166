#pragma once
// Two schema lines both stored user_version 9: this one, whose migration 9 added the GPS
// shift columns, and an older one that reached 9 by creating the timing-gates table (our
// migration 11). The repair tells them apart before any migration runs.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/store/db.hpp"

namespace velmora::library::migration_compat {

// One row of PRAGMA table_info.
struct ColumnInfo {
    std::string name;
    std::string declared_type;
    bool not_null = false;
    std::optional<std::string> default_value;
    bool primary_key = false;
};

// The gates table and index as the older line's version 9 and our migration 11 create them,
// in normalised form.
inline constexpr std::string_view kExpectedGatesTableSql =
    "CREATE TABLE gates ( id TEXT PRIMARY KEY, track_id TEXT NOT NULL, name TEXT NOT NULL CHECK "
    "(length(trim(name)) > 0), lat REAL NOT NULL CHECK (lat BETWEEN -90 AND 90), lon REAL NOT NULL CHECK (lon "
    "BETWEEN -180 AND 180), heading_deg REAL NOT NULL CHECK (heading_deg >= 0 AND heading_deg < 360), width_m REAL "
    "NOT NULL CHECK (width_m >= 1 AND width_m <= 200), created_at TEXT NOT NULL DEFAULT "
    "(strftime('%Y-%m-%dT%H:%M:%fZ','now')), updated_at TEXT NOT NULL DEFAULT "
    "(strftime('%Y-%m-%dT%H:%M:%fZ','now')) )";
inline constexpr std::string_view kExpectedGatesIndexSql = "CREATE INDEX idx_gates_track ON gates (track_id)";

// The stored SQL text of the schema object of `type` ("table", "index", ...) and `name`;
// none when there is no such object or it has no text (automatic indexes).
db::Result<std::optional<std::string>> schema_sql(db::Connection& conn, std::string_view type, std::string_view name);

// Every run of blanks, tabs and line breaks becomes one blank; none at either end.
std::string normalized_sql(std::string_view sql);

db::Result<std::vector<ColumnInfo>> table_info(db::Connection& conn, std::string_view table);

// On a version-9 file: leaves one of this line alone, brings one of the gates line to
// version 11 (running migrations 9 and 10 in one transaction) and refuses every other with
// a Schema error, changing nothing. Other versions are never examined. Answers whether the
// schema changed.
db::Result<bool> repair_version_9(db::Connection& conn, std::uint32_t version);

}  // namespace velmora::library::migration_compat
