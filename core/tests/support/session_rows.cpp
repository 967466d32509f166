/*
 * Writes test rows into a library through plain SQL, turning a failed database call into an
 * exception so that a test stops at the row that failed. The typed insert functions put their key
 * columns in front of the caller's, most add defaults for the columns the caller left out, and
 * then hand the list to insert_row, which builds, binds and runs one statement.
 * insert_list_library puts these together into a large data set inside one transaction. A
 * connection normally comes from a library made by open_library, which copies a migrated template
 * instead of migrating each time.
 */
#include "support/session_rows.hpp"

#include <stdexcept>

#include "support/library_builder.hpp"

#include <fmt/format.h>

namespace velmora::test_support {
namespace db = library::db;

namespace {

// Turns a failed result into an exception that carries the engine's text and the statement, since
// the error alone would not show which insert of a test failed.
void check(const db::Result<void>& done, std::string_view what) {
    if (!done) throw std::runtime_error(done.error().text() + " in: " + std::string(what));
}

// Compares names exactly, case included, so "Name" does not count as "name".
bool has(const Columns& columns, std::string_view name) {
    for (const auto& [n, v] : columns)
        if (n == name) return true;
    return false;
}

// The caller's entry wins even when its value is null, so a test can write a null where a default
// would otherwise go. The default is appended at the end, which is harmless because names and
// values stay paired.
void with_default(Columns& columns, std::string name, SqlValue value) {
    if (!has(columns, name)) columns.emplace_back(std::move(name), std::move(value));
}

}  // namespace

// Gives each caller its own file, so tests can change their libraries without seeing each other's
// rows.
library::Library open_library(const std::filesystem::path& path) {
    // Migrating a new file takes most of a test's time: migrate once, then copy the result.
    static const TempDir templates;
    // Runs once per process, on the first call. The template library is a local of the lambda and
    // is destroyed before the path is returned, so no copy is taken while this code still holds it
    // open. If opening throws, the static stays uninitialised and the next call tries again.
    static const std::filesystem::path migrated = [] {
        const auto file = templates / "library.sqlite";
        auto lib = library::Library::open(file);
        if (!lib) throw std::runtime_error(lib.error().text());
        return file;
    }();
    std::filesystem::create_directories(path.parent_path());
    // An existing file at the path is replaced, so opening the same path twice gives a fresh
    // library and drops the earlier rows.
    std::filesystem::copy_file(migrated, path, std::filesystem::copy_options::overwrite_existing);
    auto lib = library::Library::open(path);
    if (!lib) throw std::runtime_error(lib.error().text());
    return std::move(*lib);
}

// The table and column names become part of the SQL text and the values are bound, so values may
// hold quotes but names must be valid SQL. Columns id and name give "INSERT INTO t (id, name)
// VALUES (?1, ?2)".
void insert_row(db::Connection& conn, std::string_view table, const Columns& columns) {
    std::string names, marks;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        names += (i ? ", " : "") + columns[i].first;
        marks += fmt::format("{}?{}", i ? ", " : "", i + 1);
    }
    const std::string sql = fmt::format("INSERT INTO {} ({}) VALUES ({})", table, names, marks);
    auto st = conn.prepare(sql);
    if (!st) throw std::runtime_error(st.error().text() + " in: " + sql);
    for (std::size_t i = 0; i < columns.size(); ++i) {
        // SQL parameters count from 1, the vector from 0.
        const int index = static_cast<int>(i + 1);
        // The visit hands bind_any the type the variant holds, so an integer, a real, a text and a
        // null each reach the overload for their own type.
        check(std::visit([&](const auto& v) { return st->bind_any(index, v); }, columns[i].second), sql);
    }
    auto ran = st->run();
    if (!ran) throw std::runtime_error(ran.error().text() + " in: " + sql);
}

// The id goes in front without a check, so columns must not name it again. File path and hash are
// built from the whole id and differ between sessions, while the default name takes its first 8
// characters: ids from numbered_id all give "Session 00000000" for n below 2^48.
void insert_session(db::Connection& conn, std::string_view id, Columns columns) {
    columns.insert(columns.begin(), {"id", std::string(id)});
    with_default(columns, "name", std::string("Session ") + std::string(id.substr(0, 8)));
    with_default(columns, "track_name", std::string("Lonato"));
    with_default(columns, "session_date", std::string("2024-05-01"));
    with_default(columns, "file_path", "sessions/" + std::string(id) + ".xrk");
    with_default(columns, "file_type", std::string("xrk"));
    with_default(columns, "file_hash", "hash-" + std::string(id));
    insert_row(conn, "sessions", columns);
}

// The four columns from the arguments are added unchecked, so the extra columns must not repeat
// them.
void insert_lap(db::Connection& conn, std::string_view id, std::string_view session_id, std::int64_t lap_number,
                std::int64_t lap_time_ms, Columns columns) {
    columns.insert(columns.begin(), {{"id", std::string(id)},
                                     {"session_id", std::string(session_id)},
                                     {"lap_number", lap_number},
                                     {"lap_time_ms", lap_time_ms}});
    insert_row(conn, "laps", columns);
}

// Both optional columns are named in the statement even when null, so a null is written explicitly
// and a default of the table does not apply.
void insert_channel(db::Connection& conn, std::string_view session_id, std::string_view key, SqlValue original_name,
                    SqlValue unit) {
    insert_row(conn, "session_channels",
               {{"session_id", std::string(session_id)},
                {"channel_key", std::string(key)},
                {"original_name", std::move(original_name)},
                {"unit", std::move(unit)}});
}

void insert_track(db::Connection& conn, std::string_view id, std::string_view name, Columns columns) {
    columns.insert(columns.begin(), {{"id", std::string(id)}, {"name", std::string(name)}});
    with_default(columns, "lat", 45.0);
    with_default(columns, "lon", 10.0);
    insert_row(conn, "tracks", columns);
}

// The base URL and user id tie the row to an account scope; they must equal the pair given to
// store_scope for the row to belong to that scope.
void insert_driver(db::Connection& conn, std::string_view base_url, std::string_view user_id, std::string_view id,
                   std::string_view name, Columns columns) {
    columns.insert(columns.begin(), {{"base_url", std::string(base_url)},
                                     {"account_user_id", std::string(user_id)},
                                     {"id", std::string(id)},
                                     {"name", std::string(name)}});
    with_default(columns, "listed", std::int64_t{1});
    insert_row(conn, "drivers", columns);
}

void insert_kart_profile(db::Connection& conn, std::string_view base_url, std::string_view user_id,
                         std::string_view id, std::string_view name, Columns columns) {
    columns.insert(columns.begin(), {{"base_url", std::string(base_url)},
                                     {"account_user_id", std::string(user_id)},
                                     {"id", std::string(id)},
                                     {"name", std::string(name)}});
    with_default(columns, "listed", std::int64_t{1});
    insert_row(conn, "kart_profiles", columns);
}

void store_scope(db::Connection& conn, std::string_view key, std::string_view base_url, std::string_view user_id) {
    // Doubled braces are the format library's way to write one brace. Both texts go in without
    // JSON escaping, so they must hold no quotes or backslashes.
    const std::string value = fmt::format(R"({{"base_url":"{}","account_user_id":"{}"}})", base_url, user_id);
    auto done = conn.execute("INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)", key, value);
    if (!done) throw std::runtime_error(done.error().text());
}

// Zero padding makes text order equal number order as long as n fits twelve hex digits, that is
// below 2^48; 255 ends in 0000000000ff.
std::string numbered_id(std::uint64_t n) { return fmt::format("00000000-0000-4000-8000-{:012x}", n); }

void insert_list_library(db::Connection& conn, std::size_t count, std::size_t laps) {
    static constexpr std::string_view kPilots[] = {"Ayrton Senna", "Max Verstappen", "Lewis Hamilton", "Charles Leclerc",
                                                   "Lando Norris", "Oscar Piastri", "Élodie Durand", "Zoë Müller"};
    static constexpr std::string_view kVehicles[] = {"Tony Kart", "CRG", "Birel ART", "Kosmic", "OTK"};
    static constexpr std::string_view kTracks[] = {"Lonato", "Franciacorta", "Adria", "Genk", "Le Mans"};
    static constexpr std::string_view kWeather[] = {"dry", "wet", "mixed"};
    const std::string base = "https://cloud.example/api/v1";
    // One transaction around all inserts spares a commit per row, which would dominate the time
    // for thousands of sessions.
    auto tx = conn.transaction(db::TransactionBehavior::Immediate);
    if (!tx) throw std::runtime_error(tx.error().text());
    store_scope(conn, "sync_scope", base, "user-1");
    for (std::size_t t = 0; t < std::size(kTracks); ++t)
        insert_track(conn, numbered_id(0x100000 + t), kTracks[t], {{"short_name", std::string(kTracks[t].substr(0, 3))}});
    for (std::size_t d = 0; d < std::size(kPilots); ++d)
        insert_driver(conn, base, "user-1", numbered_id(0x200000 + d), kPilots[d]);
    for (std::size_t i = 0; i < count; ++i) {
        const std::string id = numbered_id(i);
        // The remainders make the data repeatable and varied. Days stop at 28, so each date exists
        // in its month; i = 8 gives 2022-09-09, and dates repeat after 84 sessions. The racer in
        // the metadata is the same as the pilot column.
        Columns c = {
            {"session_date", fmt::format("20{:02}-{:02}-{:02}", 20 + i % 6, 1 + i % 12, 1 + i % 28)},
            {"created_at", fmt::format("2025-01-01T00:00:{:02}.{:03}Z", i % 60, i % 1000)},
            {"track_name", std::string(kTracks[i % std::size(kTracks)])},
            {"pilot", std::string(kPilots[i % std::size(kPilots)])},
            {"weather", std::string(kWeather[i % std::size(kWeather)])},
            {"device_id", fmt::format("device-{}", i % 4)},
            {"metadata", fmt::format(R"({{"duration":1800.5,"racer":"{}","time":"10:{:02}:00","vehicle":"{}"}})",
                                     kPilots[i % std::size(kPilots)], i % 60, kVehicles[i % std::size(kVehicles)])},
        };
        // Sessions 0, 7, 14 and so on keep a track name but get no track id, so the list holds
        // linked and unlinked sessions. The remainder matches the one for track_name, so id and
        // name agree.
        if (i % 7 != 0) c.emplace_back("track_id", numbered_id(0x100000 + i % std::size(kTracks)));
        if (i % 3 != 0) c.emplace_back("driver_id", numbered_id(0x200000 + i % std::size(kPilots)));
        insert_session(conn, id, std::move(c));
        // Lap ids stay distinct while a session has at most 1000 laps. Times run from 60000 to
        // 60899 ms: lap index 2 of session 5 gets 60000 + 79.
        for (std::size_t lap = 0; lap < laps; ++lap)
            insert_lap(conn, fmt::format("00000000-0000-4000-9000-{:012x}", i * 1000 + lap), id,
                       static_cast<std::int64_t>(lap + 1), static_cast<std::int64_t>(60'000 + (lap * 37 + i) % 900));
    }
    if (auto done = tx->commit(); !done) throw std::runtime_error(done.error().text());
}

}  // namespace velmora::test_support
