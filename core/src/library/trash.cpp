/*
 * Answers with a single query that joins the sessions table to itself on the file hash, so a
 * missing session simply yields no row.
 */
#include "library/trash.hpp"

namespace velmora::library::trash {

db::Result<std::optional<std::string>> live_twin_of(db::Connection& conn, std::string_view session_id) {
    // Rows with a NULL file_hash never join, as NULL equals nothing in SQL.
    static constexpr std::string_view kSql =
        "SELECT t.id FROM sessions s JOIN sessions t ON t.file_hash = s.file_hash AND t.id <> s.id AND "
        "t.deleted_at IS NULL WHERE s.id = ?1 ORDER BY t.created_at DESC LIMIT 1";
    return conn.query_value<std::string>(kSql, session_id);
}

}  // namespace velmora::library::trash
