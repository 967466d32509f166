/*
 * Writes test rows with plain SQL, so a test can set up states directly, and reads tables back as
 * text. Inserts go through exec, which turns a database error into an exception that carries the
 * statement. The session and lap builders fill in a missing id and return it, so a test inserts a
 * session first and passes its id on to insert_lap. A dump taken with journal_state before and
 * after an operation shows what it changed in the listed tables.
 */
#include "support/journal_builder.hpp"

#include <bit>
#include <stdexcept>

#include "base/sha256.hpp"
#include "base/uuid.hpp"

namespace velmora::test_support {
namespace {

namespace db = library::db;

template <class... Args>
void exec(db::Connection& conn, std::string_view sql, const Args&... args) {
    auto done = conn.execute(sql, args...);
    if (!done) throw std::runtime_error(done.error().text() + " in: " + std::string(sql));
}

// Packs the two values as consecutive 8-byte doubles, lowest byte first. Shifting instead of
// copying memory fixes that order whatever the host's own byte order: 1.0 has the bits
// 0x3FF0000000000000 and becomes six zero bytes, then F0 and 3F.
std::vector<std::uint8_t> f8_bytes(double first, double last) {
    std::vector<std::uint8_t> out;
    for (double v : {first, last}) {
        const auto bits = std::bit_cast<std::uint64_t>(v);
        for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
    }
    return out;
}

// Same layout with 4-byte floats, so 1.0 becomes 00 00 80 3F. The cast to float rounds first: a
// time such as 0.1 does not read back as the same double.
std::vector<std::uint8_t> f4_bytes(double first, double last) {
    std::vector<std::uint8_t> out;
    for (double v : {first, last}) {
        const auto bits = std::bit_cast<std::uint32_t>(static_cast<float>(v));
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
    }
    return out;
}

// The table name is spliced into the text because SQL parameters cannot stand for identifiers.
// Without with_deleted, row.deleted is never written, which is how drivers are inserted.
void insert_person(db::Connection& conn, std::string_view table, const library::journal::Scope& scope,
                   const PersonRow& row, bool with_deleted) {
    const std::string sql =
        with_deleted ? "INSERT INTO " + std::string(table) +
                           " (id, cloud_id, base_url, account_user_id, name, refused, deleted) VALUES (?1, ?2, ?3, "
                           "?4, ?5, ?6, ?7)"
                     : "INSERT INTO " + std::string(table) +
                           " (id, cloud_id, base_url, account_user_id, name, refused) VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
    if (with_deleted)
        exec(conn, sql, row.id, row.cloud_id, scope.base_url, scope.account_user_id, row.name, row.refused, row.deleted);
    else
        exec(conn, sql, row.id, row.cloud_id, scope.base_url, scope.account_user_id, row.name, row.refused);
}

}  // namespace

void TempLibrary::reopen() {
    // The old connection must be gone before the same file is opened again, or the test would not
    // see a real close and open. If the open throws, lib_ stays empty and library() and conn()
    // must not be used.
    lib_.reset();
    auto opened = library::Library::open(path());
    if (!opened) throw std::runtime_error(opened.error().text());
    // The synchronous setting belongs to the connection, not to the file, so it has to be set
    // again after each reopen.
    lib_.emplace(std::move(*opened));
    // Tests never lose power; skipping the syncs keeps them fast.
    auto fast = lib_->connection().execute_batch("PRAGMA synchronous = OFF");
    if (!fast) throw std::runtime_error(fast.error().text());
}

std::string insert_session(db::Connection& conn, SessionRow row) {
    // The id has to be settled first, because the default hash and the file path are both derived
    // from it. Sessions with different ids therefore get different hashes unless the test sets
    // them itself.
    if (row.id.empty()) row.id = uuid::v4().to_string();
    if (row.file_hash.empty()) row.file_hash = sha256::hex(row.id);
    // Missing metadata is stored as an empty JSON object, while the other optional fields are
    // stored as SQL NULL.
    exec(conn,
         "INSERT INTO sessions (id, name, track_name, session_date, file_path, file_type, file_hash, cloud_id, "
         "deleted_at, device_id, rcr_name, metadata, content_summary, track_id, track_confidence) VALUES (?1, "
         "'Session', ?2, ?3, ?4, 'xrk', ?5, ?6, ?7, ?8, ?9, COALESCE(?10, '{}'), ?11, ?12, ?13)",
         row.id, row.track_name, row.session_date, "sessions/" + row.id + ".xrk", row.file_hash, row.cloud_id,
         row.deleted_at, row.device_id, row.rcr_name, row.metadata, row.content_summary, row.track_id,
         row.track_confidence);
    // A separate update lets the column default stand when no time is given; binding an empty
    // string in the insert would replace that default.
    if (!row.created_at.empty()) exec(conn, "UPDATE sessions SET created_at = ?1 WHERE id = ?2", row.created_at, row.id);
    return row.id;
}

std::string insert_lap(db::Connection& conn, std::string_view session_id, LapRow row) {
    if (row.id.empty()) row.id = uuid::v4().to_string();
    exec(conn,
         "INSERT INTO laps (id, session_id, lap_number, lap_time_ms, lap_type, lap_type_source) VALUES (?1, ?2, ?3, ?4, "
         "?5, ?6)",
         row.id, session_id, row.lap_number, row.lap_time_ms, row.lap_type, row.lap_type_source);
    // A lap without times gets no telemetry row at all, rather than an empty one.
    if (row.times_s) {
        // The channel row is shared by the laps, so later calls find it there and the insert is
        // ignored. It must exist before the next insert, whose subselect looks up its id.
        exec(conn, "INSERT OR IGNORE INTO telemetry_channels (key) VALUES ('time')");
        const auto [first, last] = *row.times_s;
        const auto bytes = row.times_as_f4 ? f4_bytes(first, last) : f8_bytes(first, last);
        // Just one of the two value columns is filled. The sample count of 2 matches the blob: 16
        // bytes for doubles, 8 for floats.
        const std::string sql = row.times_as_f4
                                    ? "INSERT INTO lap_telemetry (lap_id, channel_id, n_samples, values_f4) VALUES (?1, "
                                      "(SELECT id FROM telemetry_channels WHERE key = 'time'), 2, ?2)"
                                    : "INSERT INTO lap_telemetry (lap_id, channel_id, n_samples, values_f8) VALUES (?1, "
                                      "(SELECT id FROM telemetry_channels WHERE key = 'time'), 2, ?2)";
        exec(conn, sql, row.id, db::Blob(bytes));
    }
    return row.id;
}

void insert_track(db::Connection& conn, std::string_view id, std::string_view name, double lat, double lon,
                  std::optional<std::string_view> alias_of) {
    exec(conn, "INSERT INTO tracks (id, name, lat, lon, alias_of) VALUES (?1, ?2, ?3, ?4, ?5)", id, name, lat, lon,
         alias_of);
}

void insert_driver(db::Connection& conn, const library::journal::Scope& scope, const PersonRow& row) {
    insert_person(conn, "drivers", scope, row, false);
}

void insert_kart_profile(db::Connection& conn, const library::journal::Scope& scope, const PersonRow& row) {
    insert_person(conn, "kart_profiles", scope, row, true);
}

void insert_alias(db::Connection& conn, const library::journal::Scope& scope, std::string_view record_type,
                  std::string_view alias_id, std::string_view id) {
    exec(conn,
         "INSERT INTO people_aliases (base_url, account_user_id, record_type, alias_id, id) VALUES (?1, ?2, ?3, ?4, ?5)",
         scope.base_url, scope.account_user_id, record_type, alias_id, id);
}

std::vector<std::string> table_rows(db::Connection& conn, std::string_view table) {
    auto columns = conn.query_rows<std::string>("SELECT name FROM pragma_table_info(?1) ORDER BY cid", table);
    if (!columns) throw std::runtime_error(columns.error().text());
    std::string select;
    // For columns id and name this builds quote(id) || '|' || quote(name). Without quote, one NULL
    // would make the whole joined row NULL; with it, NULL, the number 1 and the text '1' also stay
    // distinct.
    for (const auto& [name] : *columns) select += (select.empty() ? "quote(" : " || '|' || quote(") + name + ")";
    // Sorting by the joined text makes two dumps comparable whatever order the rows were inserted
    // in. It is text order, so a row starting with 10 comes before one starting with 9.
    auto rows = conn.query_rows<std::string>("SELECT " + select + " FROM " + std::string(table) + " ORDER BY 1");
    if (!rows) throw std::runtime_error(rows.error().text());
    std::vector<std::string> out;
    out.reserve(rows->size());
    for (auto& [row] : *rows) out.push_back(std::move(row));
    return out;
}

std::vector<std::string> journal_state(db::Connection& conn) {
    std::vector<std::string> out;
    // The sqlite_sequence table is included so that a consumed AUTOINCREMENT number shows up as a
    // change even if its row has since been deleted.
    for (std::string_view table : {"sessions", "laps", "session_setups", "settings", "sync_journal", "sync_local_stamps",
                                   "sync_history", "sync_conflicts", "sync_server_images", "sync_records",
                                   "sync_aliases", "sync_acked_edits", "sync_pull_state", "sync_lap_keys",
                                   "sqlite_sequence"}) {
        // The heading keeps equal rows of different tables apart and leaves a trace of empty
        // tables too.
        out.push_back(std::string("== ") + std::string(table));
        for (auto& row : table_rows(conn, table)) out.push_back(std::move(row));
    }
    return out;
}

void sign_in(db::Connection& conn, const std::optional<library::journal::Scope>& scope) {
    auto done = library::journal::set_scope(conn, scope);
    if (!done) throw std::runtime_error(done.error().text());
}

}  // namespace velmora::test_support
