/*
 * Inserts one journal row exactly as the test describes it, with no journal logic in between, and
 * reads single columns back by edit id. The source column is fixed to 'edit'.
 */
#include "support/journal_rows.hpp"

#include <stdexcept>

#include <fmt/format.h>

#include "support/library_builder.hpp"

namespace velmora::test_support {

std::int64_t insert_journal_row(library::db::Connection& conn, const JournalRow& row) {
    // Both scope columns are set together or both stay NULL. The views point into row, which
    // outlives the statement.
    std::optional<std::string_view> base_url, user_id;
    if (row.scope) {
        base_url = row.scope->base_url;
        user_id = row.scope->account_user_id;
    }
    auto done = conn.execute(
        "INSERT INTO sync_journal (edit_id, session_id, record_type, record_id, group_name, value, evidence, base, "
        "delete_base, source, created_at, base_url, account_user_id, sent_evidence, sent_base_stamp, lap) VALUES (?1, "
        "?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 'edit', ?10, ?11, ?12, ?13, ?14, ?15)",
        row.edit_id, row.session_id, row.record_type, row.record_id, row.group, row.value, row.evidence, row.base,
        row.delete_base, row.created_at, base_url, user_id, row.sent_evidence, row.sent_base_stamp, row.lap);
    if (!done) throw std::runtime_error(done.error().text());
    return conn.last_insert_rowid();
}

std::string journal_column(library::db::Connection& conn, std::string_view column, std::string_view edit_id) {
    auto v = sql_value<std::string>(
        conn, fmt::format("SELECT coalesce(CAST({} AS TEXT), 'NULL') FROM sync_journal WHERE edit_id = ?1", column),
        edit_id);
    // The query has already turned SQL NULL into the text NULL, so an empty result here can only
    // mean that no row matched.
    return v.value_or("<no row>");
}

// Zero padding makes text order follow number order: 10 ends in 00000000000a, after 9. This holds
// for values from 0 that fit in twelve hex digits.
std::string edit_id_n(std::int64_t n) { return fmt::format("01900000-0000-7000-8000-{:012x}", n); }

}  // namespace velmora::test_support
