#pragma once
// Rows of a version-35 library written straight through SQL: sessions, laps, channels,
// tracks and people, as the import and the cloud passes would leave them. Failures throw
// std::runtime_error with the engine's text.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "library/store/db.hpp"
#include "library/store/library.hpp"

namespace velmora::test_support {

using SqlValue = std::variant<std::nullptr_t, std::int64_t, double, std::string>;
// Column name to value, in the order given; the names are the test's own text.
using Columns = std::vector<std::pair<std::string, SqlValue>>;

// A new library (migrated to the current version) at `path`.
library::Library open_library(const std::filesystem::path& path);

void insert_row(library::db::Connection& conn, std::string_view table, const Columns& columns);

// A live session; the required columns (name, track_name, session_date "2024-05-01",
// file_path, file_type "xrk", file_hash from the id) are filled unless `columns` names them.
void insert_session(library::db::Connection& conn, std::string_view id, Columns columns = {});

// A racing lap unless `columns` says otherwise.
void insert_lap(library::db::Connection& conn, std::string_view id, std::string_view session_id,
                std::int64_t lap_number, std::int64_t lap_time_ms, Columns columns = {});

void insert_channel(library::db::Connection& conn, std::string_view session_id, std::string_view key,
                    SqlValue original_name = nullptr, SqlValue unit = nullptr);

// A track at (45.0, 10.0) unless `columns` says otherwise.
void insert_track(library::db::Connection& conn, std::string_view id, std::string_view name, Columns columns = {});

// A listed driver or kart profile of the scope.
void insert_driver(library::db::Connection& conn, std::string_view base_url, std::string_view user_id,
                   std::string_view id, std::string_view name, Columns columns = {});
void insert_kart_profile(library::db::Connection& conn, std::string_view base_url, std::string_view user_id,
                         std::string_view id, std::string_view name, Columns columns = {});

// The account scope's settings value under `key` ("sync_scope", "sync_last_scope").
void store_scope(library::db::Connection& conn, std::string_view key, std::string_view base_url,
                 std::string_view user_id);

// "00000000-0000-4000-8000-" and `n` as twelve hex digits: ids that sort as their numbers do.
std::string numbered_id(std::uint64_t n);

// `count` live sessions for list benchmarks: a few tracks, pilots, vehicles and drivers
// spread over them, `laps` laps each, in one transaction.
void insert_list_library(library::db::Connection& conn, std::size_t count, std::size_t laps);

}  // namespace velmora::test_support
