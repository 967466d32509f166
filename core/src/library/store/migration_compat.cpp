/*
 * Tells apart two different schemas that both call themselves version 9: one with the GPS shift
 * columns, one with a gates table. repair_version_9 runs before the ordinary migrations, gathers
 * its evidence with read-only queries, and refuses any shape or mixture it does not recognise.
 * Only a pure gates file is changed: it is brought to version 11 in one transaction. Table and
 * index definitions are compared as normalized text, so differences in the amount of white space
 * do not count.
 */
#include "library/store/migration_compat.hpp"

#include <array>
#include <set>

#include <fmt/format.h>

#include "library/store/migrations.hpp"

namespace velmora::library::migration_compat {
namespace {

struct ShiftColumn {
    std::string_view table;
    std::string_view column;
};

// The columns of this line's migration 9, in the order they are examined.
constexpr std::array<ShiftColumn, 8> kShiftColumns{{
    {"tracks", "gps_shift_lat"},
    {"tracks", "gps_shift_lon"},
    {"sessions", "gps_offset_lat"},
    {"sessions", "gps_offset_lon"},
    {"sessions", "gps_offset_updated_at"},
    {"laps", "gps_offset_lat"},
    {"laps", "gps_offset_lon"},
    {"laps", "gps_offset_updated_at"},
}};

LibraryError refusal(std::string message) { return LibraryError::schema(std::move(message)); }

// Whether the file carries exactly the gates schema of the older line; a refusal when it
// carries gates objects of any other shape.
db::Result<bool> is_gates_line(db::Connection& conn) {
    auto table = schema_sql(conn, "table", "gates");
    if (!table) return std::unexpected(table.error());
    if (!*table) {
        // Without the table, an object that bears its name or belongs to it is still refused,
        // rather than read as no gates at all.
        auto objects = conn.query_value<std::int64_t>(
            "SELECT count(*) FROM sqlite_schema WHERE name = 'gates' OR tbl_name = 'gates'");
        if (!objects) return std::unexpected(objects.error());
        if (objects->value_or(0) != 0) return std::unexpected(refusal("schema version 9 contains unrecognized gates objects"));
        return false;
    }
    auto index = schema_sql(conn, "index", "idx_gates_track");
    if (!index) return std::unexpected(index.error());
    // Indexes SQLite makes itself for UNIQUE or PRIMARY KEY have a null sql and are left out, so
    // the set holds only those created by a statement.
    auto index_names = conn.query_rows<std::string>(
        "SELECT name FROM sqlite_schema WHERE type = 'index' AND tbl_name = 'gates' AND sql IS NOT NULL");
    if (!index_names) return std::unexpected(index_names.error());
    auto triggers = conn.query_value<std::int64_t>(
        "SELECT count(*) FROM sqlite_schema WHERE type = 'trigger' AND tbl_name = 'gates'");
    if (!triggers) return std::unexpected(triggers.error());

    std::set<std::string> names;
    for (auto& [name] : *index_names) names.insert(name);
    // The test of *index must precede **index, which would otherwise read an empty optional. The
    // name set also rejects additional indexes, which the text comparison alone would miss.
    bool recognised = normalized_sql(**table) == kExpectedGatesTableSql && *index &&
                      normalized_sql(**index) == kExpectedGatesIndexSql &&
                      names == std::set<std::string>{"idx_gates_track"} && triggers->value_or(0) == 0;
    if (!recognised) return std::unexpected(refusal("schema version 9 contains an unrecognized gates schema"));
    return true;
}

// How many of the GPS shift columns exist, each in exactly the form migration 9 gives it.
db::Result<int> count_shift_columns(db::Connection& conn) {
    // A missing column is no error here; the caller judges the total, from 0 to 8. A column that
    // exists with another type, a NOT NULL, a default or a primary key is refused at once.
    int found = 0;
    for (const auto& wanted : kShiftColumns) {
        auto columns = table_info(conn, wanted.table);
        if (!columns) return std::unexpected(columns.error());
        for (const auto& column : *columns) {
            if (column.name != wanted.column) continue;
            std::string_view type = wanted.column.ends_with("updated_at") ? "TEXT" : "REAL";
            if (column.declared_type != type || column.not_null || column.default_value || column.primary_key)
                return std::unexpected(refusal(
                    fmt::format("schema version 9 has an unrecognized {}.{} column", wanted.table, wanted.column)));
            ++found;
            break;
        }
    }
    return found;
}

// Adds what scripts 9 and 10 bring, then sets version 11 without running script 11, so migrate
// goes on with 12. An early return drops tx, which rolls back both scripts and the version
// together.
db::Result<void> bring_gates_line_to_11(db::Connection& conn) {
    auto tx = conn.transaction(db::TransactionBehavior::Deferred);
    if (!tx) return std::unexpected(tx.error());
    if (auto done = conn.execute_batch(migrations::script(9)); !done) return done;
    if (auto done = conn.execute_batch(migrations::script(10)); !done) return done;
    if (auto done = conn.execute_batch("PRAGMA user_version = 11"); !done) return done;
    return tx->commit();
}

}  // namespace

// An empty optional means either that no such object exists or that its sql is null, as for an
// automatic index; callers cannot tell the two apart.
db::Result<std::optional<std::string>> schema_sql(db::Connection& conn, std::string_view type, std::string_view name) {
    auto row = conn.query_row<std::optional<std::string>>(
        "SELECT sql FROM sqlite_schema WHERE type = ?1 AND name = ?2", type, name);
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<std::string>{};
    return std::get<0>(**row);
}

// Turns each run of blanks into one space and drops those at both ends: "  a \n b " becomes "a b".
// Letter case and blanks next to punctuation still matter, so "(a)" and "( a )" differ.
std::string normalized_sql(std::string_view sql) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    std::string out;
    out.reserve(sql.size());
    bool pending_blank = false;
    for (char c : sql) {
        if (blank(c)) {
            // A blank is only remembered here and written before the next other character, so
            // leading and trailing ones never reach the output.
            pending_blank = !out.empty();
            continue;
        }
        if (pending_blank) out.push_back(' ');
        pending_blank = false;
        out.push_back(c);
    }
    return out;
}

db::Result<std::vector<ColumnInfo>> table_info(db::Connection& conn, std::string_view table) {
    auto rows = conn.query_rows<std::string, std::string, std::int64_t, std::optional<std::string>, std::int64_t>(
        "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?1)", table);
    if (!rows) return std::unexpected(rows.error());
    std::vector<ColumnInfo> columns;
    columns.reserve(rows->size());
    // pk is the column's place in the primary key, counted from 1, so any value but 0 means it is
    // part of the key.
    for (auto& [name, type, not_null, default_value, pk] : *rows)
        columns.push_back({std::move(name), std::move(type), not_null != 0, std::move(default_value), pk != 0});
    return columns;
}

// True means the file was changed and its version must be read again, as migrate does; false means
// the ordinary migrations can go on from the version given. At version 9, all 8 columns without
// gates give false, 0 columns with gates lead to the repair, and 3 columns are refused with or
// without gates.
db::Result<bool> repair_version_9(db::Connection& conn, std::uint32_t version) {
    if (version != 9) return false;
    auto gates_line = is_gates_line(conn);
    if (!gates_line) return std::unexpected(gates_line.error());
    auto links = schema_sql(conn, "table", "track_cloud_links");
    if (!links) return std::unexpected(links.error());
    if (*links) return std::unexpected(refusal("schema version 9 unexpectedly contains a track identity table"));
    auto found = count_shift_columns(conn);
    if (!found) return std::unexpected(found.error());

    if (*found == 0 && !*gates_line)
        return std::unexpected(refusal("schema version 9 is neither the primary GPS schema nor the legacy gates schema"));
    if (*found > 0 && *found < static_cast<int>(kShiftColumns.size()))
        return std::unexpected(refusal("schema version 9 has only part of the GPS shift migration"));
    if (*found == static_cast<int>(kShiftColumns.size()))
        return *gates_line ? db::Result<bool>(std::unexpected(refusal("schema version 9 contains both gates and GPS columns")))
                           : db::Result<bool>(false);
    // Reached only with the gates schema recognised and none of the shift columns present, so
    // script 9 cannot meet a column it is about to add.
    if (auto done = bring_gates_line_to_11(conn); !done) return std::unexpected(done.error());
    return true;
}

}  // namespace velmora::library::migration_compat
