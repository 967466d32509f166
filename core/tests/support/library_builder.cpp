/*
 * Creates temporary folders and builds library files by running the migration scripts directly,
 * bypassing Library::open. The version builders return the open connection, so a test can add rows
 * with run or insert_sessions before it closes the file. Schemas are read back with schema_dump
 * for comparison.
 */
#include "library_builder.hpp"

#include <atomic>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>
#include <unistd.h>

#include "library/store/migration_compat.hpp"
#include "library/store/migrations.hpp"

namespace velmora::test_support {

namespace db = library::db;

TempDir::TempDir() {
    static std::atomic<unsigned> counter{0};
    std::random_device seed;
    // An existing folder makes create_directory return false without an error, so a name clash and
    // a real failure both lead to another attempt under a new name.
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = std::filesystem::temp_directory_path() /
                         fmt::format("velmora-test-{}-{}-{:08x}", ::getpid(), counter++, seed());
        std::error_code ec;
        if (std::filesystem::create_directory(candidate, ec)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("could not create a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ec;
    // The overload with an error code is used because a destructor must not throw; a folder that
    // cannot be removed is left behind.
    std::filesystem::remove_all(path_, ec);
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    // An empty file and an unreadable one both give an empty string, so a test that must tell them
    // apart has to check that the file exists.
    text << in.rdbuf();
    return text.str();
}

void run(db::Connection& conn, std::string_view sql) {
    if (auto done = conn.execute_batch(sql); !done)
        throw std::runtime_error(fmt::format("{} in: {}", done.error().text(), sql.substr(0, 200)));
}

namespace {

db::Connection open_bare(const std::filesystem::path& path) {
    auto conn = db::Connection::open(path);
    if (!conn) throw std::runtime_error(conn.error().text());
    return std::move(*conn);
}

}  // namespace

db::Connection library_at_version(const std::filesystem::path& path, std::uint32_t version) {
    auto conn = open_bare(path);
    // Fixtures need no durability; the library's own connection keeps the engine's default.
    run(conn, "PRAGMA synchronous = OFF");
    // Each script commits together with its version number, so a failing script cannot leave the
    // file claiming a version it did not reach. Version 0 runs no script at all.
    for (std::uint32_t n = 1; n <= version; ++n) {
        run(conn, "BEGIN");
        run(conn, library::migrations::script(n));
        run(conn, fmt::format("PRAGMA user_version = {}; COMMIT", n));
    }
    return conn;
}

// SQLite keeps the text of a CREATE statement in sqlite_schema, so line breaks and spacing here
// end up in the file; reformatting this string changes the fixture.
const std::string_view kGatesLineTableSql = R"sql(CREATE TABLE gates (
  id TEXT PRIMARY KEY,
  track_id TEXT NOT NULL,
  name TEXT NOT NULL CHECK (length(trim(name)) > 0),
  lat REAL NOT NULL CHECK (lat BETWEEN -90 AND 90),
  lon REAL NOT NULL CHECK (lon BETWEEN -180 AND 180),
  heading_deg REAL NOT NULL CHECK (heading_deg >= 0 AND heading_deg < 360),
  width_m REAL NOT NULL CHECK (width_m >= 1 AND width_m <= 200),
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now'))
))sql";
const std::string_view kGatesLineIndexSql = "CREATE INDEX idx_gates_track\n  ON gates (track_id)";

db::Connection gates_line_version_9(const std::filesystem::path& path, std::string_view gates_table_sql,
                                    std::string_view gates_index_sql) {
    // Stops at 8 so that the gates table takes the place of migration 9, which never runs here
    // although the file ends up claiming version 9.
    auto conn = library_at_version(path, 8);
    run(conn, "BEGIN");
    run(conn, gates_table_sql);
    if (!gates_index_sql.empty()) run(conn, gates_index_sql);
    run(conn, "PRAGMA user_version = 9; COMMIT");
    return conn;
}

void insert_sessions(db::Connection& conn, std::size_t count, std::size_t laps_per_session) {
    // A single transaction saves a commit for each row, which matters for large counts.
    auto tx = conn.transaction(db::TransactionBehavior::Immediate);
    if (!tx) throw std::runtime_error(tx.error().text());
    for (std::size_t i = 0; i < count; ++i) {
        // Ids depend only on the index, so runs are repeatable, but a second call on the same
        // library would produce the same ids again. Dates wrap after 28 days: session 27 falls on
        // 2024-05-28 and session 28 on 2024-05-01.
        auto id = fmt::format("00000000-0000-4000-8000-{:012x}", i);
        auto done = conn.execute(
            "INSERT INTO sessions (id, name, track_name, session_date, file_path, file_type, file_hash, file_size) "
            "VALUES (?1, ?2, 'Lonato', ?3, ?4, 'xrk', ?5, 1048576)",
            id, fmt::format("Session {}", i), fmt::format("2024-05-{:02}T10:00:00.000Z", 1 + i % 28),
            fmt::format("sessions/{}.xrk", i), fmt::format("{:064x}", i));
        if (!done) throw std::runtime_error(done.error().text());
        for (std::size_t lap = 0; lap < laps_per_session; ++lap) {
            // Lap numbers start at 1 and times grow by 17 ms: 60000, 60017, 60034.
            auto lap_done = conn.execute(
                "INSERT INTO laps (id, session_id, lap_number, lap_time_ms) VALUES (?1, ?2, ?3, ?4)",
                fmt::format("{}-{}", id, lap), id, static_cast<std::int64_t>(lap + 1),
                static_cast<std::int64_t>(60'000 + lap * 17));
            if (!lap_done) throw std::runtime_error(lap_done.error().text());
        }
    }
    if (auto done = tx->commit(); !done) throw std::runtime_error(done.error().text());
}

std::vector<std::string> schema_dump(db::Connection& conn) {
    auto rows = conn.query_rows<std::string, std::string, std::string, std::optional<std::string>>(
        "SELECT type, name, tbl_name, sql FROM sqlite_schema ORDER BY type, name");
    if (!rows) throw std::runtime_error(rows.error().text());
    std::vector<std::string> out;
    // Automatic indexes have no SQL text of their own, hence the optional column and the "(none)"
    // entry.
    for (auto& [type, name, table, sql] : *rows)
        out.push_back(fmt::format("{} {} {}: {}", type, name, table,
                                  sql ? library::migration_compat::normalized_sql(*sql) : "(none)"));
    return out;
}

}  // namespace velmora::test_support
