#pragma once
// Builders of library files as older builds left them, for migration tests and benchmarks.
// Failures throw std::runtime_error: a builder that cannot build is a broken test.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "library/store/db.hpp"

namespace velmora::test_support {

// A fresh folder under the system's temporary folder, removed with its contents.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// The whole of a file, byte for byte; empty when it cannot be read.
std::string read_text(const std::filesystem::path& path);

// A library file at `version`: migrations 1..version applied on a bare connection, with
// no repair and no fix-ups, as the build of that version left it.
library::db::Connection library_at_version(const std::filesystem::path& path, std::uint32_t version);

// A version-9 file of the older schema line: migrations 1..8, then the gates table (and,
// when given, its index) in the texts given, then user_version 9.
library::db::Connection gates_line_version_9(const std::filesystem::path& path, std::string_view gates_table_sql,
                                             std::string_view gates_index_sql);
// The older line's own texts, laid out as its build wrote them.
extern const std::string_view kGatesLineTableSql;
extern const std::string_view kGatesLineIndexSql;

// Runs a script, throwing with the engine's text on failure.
void run(library::db::Connection& conn, std::string_view sql);

// Inserts `count` live sessions (with `laps_per_session` laps each) into a version-35
// library, in one transaction.
void insert_sessions(library::db::Connection& conn, std::size_t count, std::size_t laps_per_session);

// The first column of the first row (none without a row); throws on a database error.
template <class T, class... Args>
std::optional<T> sql_value(library::db::Connection& conn, std::string_view sql, const Args&... args) {
    auto v = conn.query_value<T>(sql, args...);
    if (!v) throw std::runtime_error(v.error().text() + " in: " + std::string(sql));
    return *v;
}

// Every schema object as "type name tbl_name: normalised sql", sorted, sqlite_sequence and
// automatic indexes included, so that two files compare by their schema alone.
std::vector<std::string> schema_dump(library::db::Connection& conn);

}  // namespace velmora::test_support
