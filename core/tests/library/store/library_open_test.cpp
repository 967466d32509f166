/*
 * Opens library files in many starting states and checks what is left on disk. The usual path is
 * to build a file at some version, close it, run Library::open, and then compare version and
 * schema dump. A fault hook passed to open is handed the SQL texts; it can record them, or make a
 * statement fail by returning an error text. After a failure the file is looked at through a plain
 * test connection, and most failure tests then open it again to see that the migrations finish.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "library/store/library.hpp"
#include "library/store/migrations.hpp"
#include "library/store/settings.hpp"
#include "base/logging.hpp"
#include "support/library_builder.hpp"
#include "support/log_capture.hpp"

namespace velmora::library {
namespace {

using test_support::schema_dump;
using test_support::LogCapture;
using test_support::sql_value;
using test_support::TempDir;

constexpr std::uint32_t kLatest = migrations::kLatestVersion;

std::int64_t version_of(db::Connection& conn) { return sql_value<std::int64_t>(conn, "PRAGMA user_version").value(); }

// The schema a build of `version` left, built once per version.
const std::vector<std::string>& schema_at(std::uint32_t version) {
    // The cache lives for the whole test process, because the parameterised tests ask for the same
    // versions again and again. References handed out stay valid when more versions are added,
    // since inserting into a std::map does not move its elements.
    static std::map<std::uint32_t, std::vector<std::string>> cache;
    auto it = cache.find(version);
    if (it == cache.end()) {
        TempDir dir;
        auto conn = test_support::library_at_version(dir / "reference.sqlite", version);
        it = cache.emplace(version, schema_dump(conn)).first;
    }
    return it->second;
}

TEST(LibraryOpen, CreatesItsFoldersAndAFullLibrary) {
    TempDir dir;
    LogCapture log("velmora::library");
    // Two missing folder levels show that open creates the whole path and not just the last
    // folder.
    auto lib = Library::open(dir / "not" / "yet" / "library.sqlite");
    ASSERT_TRUE(lib) << lib.error().text();
    auto& conn = lib->connection();
    EXPECT_EQ(version_of(conn), kLatest);
    // sqlite_schema also lists tables that SQLite makes for itself, such as sqlite_sequence, so
    // they are part of this number. A migration that adds or drops a table has to change it.
    EXPECT_EQ(sql_value<std::int64_t>(conn, "SELECT count(*) FROM sqlite_schema WHERE type = 'table'"), 44);
    EXPECT_EQ(sql_value<std::string>(conn, "PRAGMA journal_mode"), "wal");
    // WAL mode is stored in the file, but foreign key enforcement and the busy timeout belong to a
    // connection. They have to be set at every open, so they are read from the connection that
    // open returned.
    EXPECT_EQ(sql_value<std::int64_t>(conn, "PRAGMA foreign_keys"), 1);
    EXPECT_EQ(sql_value<std::int64_t>(conn, "PRAGMA busy_timeout"), 5000);
    EXPECT_EQ(log.text(), "");
}

TEST(LibraryOpen, AReopenedLibraryRunsNothing) {
    TempDir dir;
    auto path = dir / "library.sqlite";
    // The library returned here is a temporary that is closed at the end of the statement, so the
    // second open finds a finished file that nobody else holds.
    ASSERT_TRUE(Library::open(path));
    std::vector<std::string> statements;
    // Returning nullopt lets the statement run, so this hook only records.
    auto lib = Library::open(path, {.fault_hook = [&](std::string_view sql) -> std::optional<std::string> {
                                        statements.emplace_back(sql);
                                        return std::nullopt;
                                    }});
    ASSERT_TRUE(lib) << lib.error().text();
    // Only the version is read: no repair, no migration.
    EXPECT_EQ(statements, std::vector<std::string>{"PRAGMA user_version"});
}

struct MigratedFromCase {
    const char* name;
    // A plain function pointer is enough because the builders capture nothing, and it can be null
    // for the case without a file.
    void (*build)(const std::filesystem::path&);  // the file before the open; none: a new file
    std::uint32_t migrated_from;
};

class MigratedFrom : public ::testing::TestWithParam<MigratedFromCase> {};

TEST_P(MigratedFrom, IsTheVersionBeforeTheFirstMigrationAndOpeningShowsNothing) {
    TempDir dir;
    auto path = dir / "library.sqlite";
    if (GetParam().build) GetParam().build(path);
    int settings_reads = 0;
    auto lib = Library::open(path, {.fault_hook = [&](std::string_view sql) -> std::optional<std::string> {
                                        // The match is on the start of the text, so a read of any
                                        // setting key counts.
                                        if (sql.starts_with("SELECT value FROM settings")) ++settings_reads;
                                        return std::nullopt;
                                    }});
    ASSERT_TRUE(lib) << lib.error().text();
    EXPECT_EQ(lib->migrated_from(), GetParam().migrated_from);
    EXPECT_EQ(version_of(lib->connection()), kLatest);
    // The stored values of the groups the migrations added are the exchange's to show.
    EXPECT_EQ(settings_reads, 0);
}

// Each row's number is the version found before any migration ran: a file at 30 reports 30
// although it ends at the latest version. A file already at the latest reports that version, and a
// new file reports 0.
INSTANTIATE_TEST_SUITE_P(
    Files, MigratedFrom,
    ::testing::Values(
        MigratedFromCase{"new_file", nullptr, 0},
        MigratedFromCase{"version_30", [](const std::filesystem::path& p) { test_support::library_at_version(p, 30); },
                         30},
        MigratedFromCase{"version_36", [](const std::filesystem::path& p) { test_support::library_at_version(p, 36); },
                         36},
        MigratedFromCase{"latest", [](const std::filesystem::path& p) { test_support::library_at_version(p, kLatest); },
                         kLatest},
        // The repair of the older line's version 9 leaves it at 11, where the migrations start.
        MigratedFromCase{"gates_line_version_9",
                         [](const std::filesystem::path& p) {
                             test_support::gates_line_version_9(p, test_support::kGatesLineTableSql,
                                                                test_support::kGatesLineIndexSql);
                         },
                         11}),
    [](const auto& info) { return std::string(info.param.name); });

struct NewerCase {
    const char* name;
    const char* set_version;
    const char* message;
};

class NewerVersion : public ::testing::TestWithParam<NewerCase> {};

TEST_P(NewerVersion, IsRefusedAndLeftUntouched) {
    TempDir dir;
    auto path = dir / "library.sqlite";
    // The dump is taken inside the block and kept outside it, so the connection is closed before
    // open runs and the later comparison still has the state from before.
    std::vector<std::string> schema;
    {
        // A divergent version-9 shape would be refused by the repair; the version check comes first.
        auto conn = test_support::gates_line_version_9(path, test_support::kGatesLineTableSql, "");
        test_support::run(conn, GetParam().set_version);
        test_support::run(conn, "INSERT INTO settings VALUES ('kept', 'yes')");
        schema = schema_dump(conn);
    }
    auto lib = Library::open(path);
    ASSERT_FALSE(lib);
    EXPECT_EQ(lib.error().kind, LibraryError::Kind::Schema);
    EXPECT_EQ(lib.error().text(), GetParam().message);

    // Asking for version 0 opens the existing file without migrating it, which is how these tests
    // look at a file that open refused.
    auto conn = test_support::library_at_version(path, 0);
    EXPECT_EQ(schema_dump(conn), schema);
    EXPECT_EQ(sql_value<std::string>(conn, "SELECT value FROM settings WHERE key = 'kept'"), "yes");
    // The version 9 repair creates this table, so its absence shows that the repair did not run
    // before the refusal.
    EXPECT_EQ(sql_value<std::int64_t>(conn, "SELECT count(*) FROM sqlite_schema WHERE name = 'track_cloud_links'"), 0);
}

// SQLite keeps user_version as a signed 32-bit number. Stored as -1 and read as unsigned it is
// 4294967295, so it counts as newer and not as below 0. The messages spell out 37 and 38, so a new
// migration has to change these rows.
INSTANTIATE_TEST_SUITE_P(
    Versions, NewerVersion,
    ::testing::Values(
        NewerCase{"v38", "PRAGMA user_version = 38", "schema: database is at schema version 38, this build knows 37"},
        NewerCase{"v4294967295", "PRAGMA user_version = -1",
                  "schema: database is at schema version 4294967295, this build knows 37"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LibraryOpen, AFolderThatCannotBeMadeIsAnIoError) {
    TempDir dir;
    // A regular file stands where a folder is needed, so creating `sub` below it fails. The text
    // after the prefix is the system's own wording for that error.
    std::ofstream(dir / "plain-file") << "x";
    auto lib = Library::open(dir / "plain-file" / "sub" / "library.sqlite");
    ASSERT_FALSE(lib);
    EXPECT_EQ(lib.error().kind, LibraryError::Kind::Io);
    EXPECT_EQ(lib.error().text(), "io: Not a directory");
}

TEST(LibraryOpen, AFileThatCannotBeOpenedIsAnEngineError) {
    TempDir dir;
    std::filesystem::create_directories(dir / "library.sqlite");
    auto lib = Library::open(dir / "library.sqlite");
    ASSERT_FALSE(lib);
    EXPECT_EQ(lib.error().text(), "sqlite: unable to open database file");

    // SQLite opens a file without reading it and looks at the header on first use. The open call
    // itself can therefore succeed here, and the error comes from the first statement that needs
    // the content.
    std::ofstream(dir / "garbage.sqlite") << std::string(4096, 'x');
    auto garbage = Library::open(dir / "garbage.sqlite");
    ASSERT_FALSE(garbage);
    EXPECT_EQ(garbage.error().text(), "sqlite: file is not a database");
}

TEST(LibraryOpen, TransactionRollsBackUnlessCommitted) {
    TempDir dir;
    auto lib = Library::open(dir / "library.sqlite");
    ASSERT_TRUE(lib);
    {
        // The write goes through the library's own connection and so falls inside this
        // transaction. Leaving the block without a commit has to undo it.
        auto tx = lib->transaction();
        ASSERT_TRUE(tx);
        ASSERT_TRUE(write_setting(lib->connection(), "a", "1"));
    }
    // There are two layers here: value() unwraps the result of the read, which succeeded, and the
    // nullopt inside it means that the key has no row.
    EXPECT_EQ(setting_value(lib->connection(), "a").value(), std::nullopt);
    auto tx = lib->transaction();
    ASSERT_TRUE(tx);
    ASSERT_TRUE(write_setting(lib->connection(), "a", "2"));
    ASSERT_TRUE(tx->commit());
    EXPECT_EQ(setting_value(lib->connection(), "a")->value_or(""), "2");
}

// A migration that fails after its whole script ran (at its version stamp) leaves the file
// exactly as the previous build left it; the next open runs it again and succeeds.
class FailingMigration : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(FailingMigration, LeavesTheLastCommittedVersionAndOpensAgain) {
    const std::uint32_t n = GetParam();
    TempDir dir;
    auto path = dir / "library.sqlite";
    const std::string stamp = fmt::format("PRAGMA user_version = {}", n);
    auto failed = Library::open(path, {.fault_hook = [&](std::string_view sql) -> std::optional<std::string> {
                                           // The comparison is on the whole text. A prefix test
                                           // for version 3 would also hit the stamps of 30 to 37.
                                           if (sql == stamp) return "injected failure";
                                           return std::nullopt;
                                       }});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "sqlite: injected failure");
    {
        auto conn = test_support::library_at_version(path, 0);
        // Every earlier migration has its own commit, so a failure at 5 leaves 4, and a failure at
        // 1 leaves an empty file at 0. user_version is stored in the database itself and is rolled
        // back with the rest.
        EXPECT_EQ(version_of(conn), n - 1);
        EXPECT_EQ(schema_dump(conn), schema_at(n - 1));
    }
    auto reopened = Library::open(path);
    ASSERT_TRUE(reopened) << reopened.error().text();
    EXPECT_EQ(version_of(reopened->connection()), kLatest);
    EXPECT_EQ(schema_dump(reopened->connection()), schema_at(kLatest));
}

// Range leaves out its end value, hence the + 1 that brings in the latest migration.
INSTANTIATE_TEST_SUITE_P(EveryMigration, FailingMigration, ::testing::Range<std::uint32_t>(1, kLatest + 1),
                         [](const auto& info) { return "migration_" + std::to_string(info.param); });

// One statement inside a migration's script that is made to fail, with rows already in the file.
// The rows are inserted at the version before the migration, so their column lists must fit that
// older schema.
struct MidScriptCase {
    std::uint32_t migration;
    const char* failing;  // the start of the statement that fails
    const char* rows;     // rows of the version before it, which must survive unchanged
    const char* check;
};

class FailingStatement : public ::testing::TestWithParam<MidScriptCase> {};

TEST_P(FailingStatement, HalfWayThroughAMigrationChangesNothing) {
    const auto& c = GetParam();
    TempDir dir;
    auto path = dir / "library.sqlite";
    std::string before;
    {
        auto conn = test_support::library_at_version(path, c.migration - 1);
        test_support::run(conn, c.rows);
        // The check query folds the rows into one text, so a lost, changed or renumbered row shows
        // up as a different string.
        before = sql_value<std::string>(conn, c.check).value_or("");
    }
    int failures = 0;
    auto failed = Library::open(path, {.fault_hook = [&](std::string_view sql) -> std::optional<std::string> {
                                           if (!sql.starts_with(c.failing)) return std::nullopt;
                                           ++failures;
                                           return "disk I/O error";
                                       }});
    ASSERT_FALSE(failed);
    // Exactly one hit shows that the prefix picks out a single statement and that open stops at
    // the first error. If a script no longer held such a statement, open would succeed and the
    // assertion above would fail.
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(failed.error().text(), "sqlite: disk I/O error");
    {
        auto conn = test_support::library_at_version(path, 0);
        EXPECT_EQ(version_of(conn), c.migration - 1);
        EXPECT_EQ(schema_dump(conn), schema_at(c.migration - 1));
        EXPECT_EQ(sql_value<std::string>(conn, c.check).value_or(""), before);
    }
    auto reopened = Library::open(path);
    ASSERT_TRUE(reopened) << reopened.error().text();
    EXPECT_EQ(version_of(reopened->connection()), kLatest);
}

// The check for migration 26 gives 5e5: the row 5e, then the AUTOINCREMENT counter, which the
// explicit seq of 5 has set to 5. For 32 it gives 9c; a copy that numbered its rows afresh would
// give 1c.
INSTANTIATE_TEST_SUITE_P(
    Scripts, FailingStatement,
    ::testing::Values(
        MidScriptCase{4, "DROP TABLE alignments",
                      "INSERT INTO sessions (id, name, track_name, session_date, file_path, file_type, file_hash) "
                      "VALUES ('s', 'S', 'T', 'd', 'p', 'xrk', 'h');"
                      "INSERT INTO recordings (id, codec, width, height, frame_rate, duration_s, size_bytes) "
                      "VALUES ('r', 'h264', 1, 1, 1, 1, 1);"
                      "INSERT INTO alignments (id, recording_id, session_id, anchors, method) "
                      "VALUES ('a', 'r', 's', '[]', 'gps_speed');",
                      "SELECT group_concat(id || method) FROM alignments"},
        MidScriptCase{15, "INSERT INTO sync_local_stamps",
                      "INSERT INTO sessions (id, name, track_name, session_date, file_path, file_type, file_hash, "
                      "class, class_sync_pending) VALUES ('s', 'S', 'T', 'd', 'p', 'xrk', 'h', 'KZ', 1);",
                      "SELECT class || class_sync_pending FROM sessions"},
        MidScriptCase{26, "CREATE TABLE people_aliases",
                      "INSERT INTO sessions (id, name, track_name, session_date, file_path, file_type, file_hash) "
                      "VALUES ('s', 'S', 'T', 'd', 'p', 'xrk', 'h');"
                      "INSERT INTO sync_journal (seq, edit_id, session_id, group_name, value, evidence, source, "
                      "created_at) VALUES (5, 'e', 's', 'class', 'null', '{}', 'edit', 't');",
                      "SELECT group_concat(seq || edit_id) || (SELECT seq FROM sqlite_sequence WHERE name = "
                      "'sync_journal') FROM sync_journal"},
        MidScriptCase{32, "CREATE TABLE track_log_entries",
                      "INSERT INTO sync_conflicts (rowid, id, session_id, group_name, kind, replaced_value, "
                      "replaced_source) VALUES (9, 'c', '', 'g', 'k', 'null', 'web');",
                      "SELECT group_concat(rowid || id) FROM sync_conflicts"}),
    [](const auto& info) { return "migration_" + std::to_string(info.param.migration); });

TEST(LibraryOpen, AFailedCommitOfAMigrationIsRetriedNextOpen) {
    TempDir dir;
    auto path = dir / "library.sqlite";
    int commits = 0;
    auto failed = Library::open(path, {.fault_hook = [&](std::string_view sql) -> std::optional<std::string> {
                                           // The counter moves only on a COMMIT, because && skips
                                           // the second half for other statements. On a new file
                                           // each migration commits once, so the fifth commit is
                                           // that of migration 5 and the file has to stay at 4.
                                           if (sql == "COMMIT" && ++commits == 5) return "database or disk is full";
                                           return std::nullopt;
                                       }});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "sqlite: database or disk is full");
    {
        auto conn = test_support::library_at_version(path, 0);
        EXPECT_EQ(version_of(conn), 4);
        EXPECT_EQ(schema_dump(conn), schema_at(4));
    }
    EXPECT_TRUE(Library::open(path));
}

}  // namespace
}  // namespace velmora::library
