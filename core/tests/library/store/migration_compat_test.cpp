/*
 * Checks how a file stamped version 9 is told apart, since two lines of the schema used that
 * number for different changes. A file of this line goes on to the normal migrations, one of the
 * gates line is first repaired to version 11, and any other shape is refused and left as it was.
 * The first tests cover the helpers that read and normalise schema texts. A table of built files
 * then goes through a full Library::open, and the last tests cover the stamps written, a failing
 * repair and files at other versions.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library/store/library.hpp"
#include "library/store/migration_compat.hpp"
#include "library/store/migrations.hpp"
#include "support/library_builder.hpp"

namespace velmora::library::migration_compat {
namespace {

using test_support::schema_dump;
using test_support::sql_value;
using test_support::TempDir;

TEST(NormalizedSql, CollapsesEveryRunOfWhiteSpace) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"CREATE  TABLE\tt\n(\r\n  a )", "CREATE TABLE t ( a )"},
        {"  \n lead and trail \t ", "lead and trail"},
        {"", ""},
        {"'a  b'", "'a b'"},  // inside literals too: the stored texts are compared as texts
    };
    for (const auto& c : cases) EXPECT_EQ(normalized_sql(c.in), c.out) << c.in;
}

// SQLite stores the CREATE text as it was written, and the repair recognises the gates table by
// that text. If the script of migration 11 changes, the two expected constants have to change with
// it.
TEST(MigrationCompat, TheExpectedGatesTextsAreThoseOfMigration11) {
    TempDir dir;
    auto conn = test_support::library_at_version(dir / "library.sqlite", 11);
    auto table = schema_sql(conn, "table", "gates");
    auto index = schema_sql(conn, "index", "idx_gates_track");
    // Each lookup has two layers: whether the query worked, and whether it found a text. Both must
    // hold before the double dereference below.
    ASSERT_TRUE(table && *table && index && *index);
    EXPECT_EQ(normalized_sql(**table), kExpectedGatesTableSql);
    EXPECT_EQ(normalized_sql(**index), kExpectedGatesIndexSql);
    // An index that SQLite makes itself for a PRIMARY KEY or UNIQUE constraint has no SQL text, so
    // it reads the same as an object that does not exist.
    EXPECT_EQ(schema_sql(conn, "index", "sqlite_autoindex_gates_1").value(), std::nullopt);
    EXPECT_EQ(schema_sql(conn, "table", "no_such").value(), std::nullopt);
}

TEST(MigrationCompat, TableInfoReadsEveryColumnFact) {
    TempDir dir;
    auto conn = test_support::library_at_version(dir / "library.sqlite", 0);
    test_support::run(conn, "CREATE TABLE t (id TEXT PRIMARY KEY, n REAL NOT NULL DEFAULT 0, u)");
    auto columns = table_info(conn, "t");
    ASSERT_TRUE(columns);
    ASSERT_EQ(columns->size(), 3u);
    EXPECT_EQ((*columns)[0].name, "id");
    EXPECT_TRUE((*columns)[0].primary_key);
    EXPECT_EQ((*columns)[1].declared_type, "REAL");
    EXPECT_TRUE((*columns)[1].not_null);
    // The default comes back as SQL text, so it is the string 0 and not a number.
    EXPECT_EQ((*columns)[1].default_value, std::optional<std::string>("0"));
    // A column declared without a type gives an empty string here, not a missing value.
    EXPECT_EQ((*columns)[2].declared_type, "");
    EXPECT_FALSE((*columns)[2].default_value);
}

// The older line's version 9: our migrations 1 to 8, then the gates table.
constexpr const char* kGatesLine = "gates line";
// This line's version 9.
constexpr const char* kThisLine = "this line";
// Migrations 1 to 8 plus the statements of the case, stamped 9 although neither line's own ninth
// step has run.
constexpr const char* kEightOnly = "version 8 stamped 9";

struct RepairCase {
    const char* name;
    const char* base;   // kGatesLine, kThisLine or kEightOnly
    // A null value has its own meaning: on the gates line it adds this line's migration 9 on top,
    // and for the lap offset case the altered script stands in for it. Rows based on kEightOnly
    // need a non-null text, because the builder dereferences it unchecked.
    const char* extra;  // further statements before the version is stamped 9
    const char* refusal;  // nullptr: the file opens and migrates
};

// The messages also fix the order of the checks. The row with a default adds only one shift
// column, yet expects the complaint about that column and not the one about a partial migration,
// so the form of a column is judged before completeness. Refusals are given without the "schema: "
// prefix, which the test adds.
const RepairCase kCases[] = {
    {"this line", kThisLine, "", nullptr},
    {"gates line", kGatesLine, "", nullptr},
    {"gates line with gate rows", kGatesLine,
     "INSERT INTO gates (id, track_id, name, lat, lon, heading_deg, width_m) VALUES ('g', 't', 'Pit', 1, 2, 3, 4)",
     nullptr},
    {"gates line with an extra gates index", kGatesLine, "CREATE INDEX idx_gates_name ON gates (name)",
     "schema version 9 contains an unrecognized gates schema"},
    {"gates line with a gates trigger", kGatesLine,
     "CREATE TRIGGER gates_t BEFORE DELETE ON gates BEGIN SELECT 1; END",
     "schema version 9 contains an unrecognized gates schema"},
    {"gates line with another gates index definition", kGatesLine,
     "DROP INDEX idx_gates_track; CREATE INDEX idx_gates_track ON gates (track_id, name)",
     "schema version 9 contains an unrecognized gates schema"},
    {"gates line without its index", kGatesLine, "DROP INDEX idx_gates_track",
     "schema version 9 contains an unrecognized gates schema"},
    {"gates line with a column of its own", kGatesLine, "ALTER TABLE gates ADD COLUMN colour TEXT",
     "schema version 9 contains an unrecognized gates schema"},
    {"gates line with a track identity table", kGatesLine, "CREATE TABLE track_cloud_links (x)",
     "schema version 9 unexpectedly contains a track identity table"},
    {"gates line that also has the GPS columns", kGatesLine, nullptr,
     "schema version 9 contains both gates and GPS columns"},
    {"a view named gates", kEightOnly, "CREATE VIEW gates AS SELECT 1",
     "schema version 9 contains unrecognized gates objects"},
    {"an index named gates", kEightOnly, "CREATE INDEX gates ON tracks (name)",
     "schema version 9 contains unrecognized gates objects"},
    {"neither line", kEightOnly, "", "schema version 9 is neither the primary GPS schema nor the legacy gates schema"},
    {"only the track shift columns", kEightOnly,
     "ALTER TABLE tracks ADD COLUMN gps_shift_lat REAL; ALTER TABLE tracks ADD COLUMN gps_shift_lon REAL",
     "schema version 9 has only part of the GPS shift migration"},
    {"a shift latitude declared TEXT", kEightOnly,
     "ALTER TABLE tracks ADD COLUMN gps_shift_lat TEXT; ALTER TABLE tracks ADD COLUMN gps_shift_lon REAL",
     "schema version 9 has an unrecognized tracks.gps_shift_lat column"},
    {"an update time declared REAL", kEightOnly,
     "ALTER TABLE tracks ADD COLUMN gps_shift_lat REAL; ALTER TABLE tracks ADD COLUMN gps_shift_lon REAL;"
     "ALTER TABLE sessions ADD COLUMN gps_offset_lat REAL; ALTER TABLE sessions ADD COLUMN gps_offset_lon REAL;"
     "ALTER TABLE sessions ADD COLUMN gps_offset_updated_at REAL",
     "schema version 9 has an unrecognized sessions.gps_offset_updated_at column"},
    {"a shift column with a default", kEightOnly,
     "ALTER TABLE tracks ADD COLUMN gps_shift_lat REAL DEFAULT 0",
     "schema version 9 has an unrecognized tracks.gps_shift_lat column"},
    {"a shift column not null", kEightOnly,
     "ALTER TABLE tracks ADD COLUMN gps_shift_lat REAL NOT NULL DEFAULT 0",
     "schema version 9 has an unrecognized tracks.gps_shift_lat column"},
    {"a lap offset declared DOUBLE", kThisLine, nullptr,
     "schema version 9 has an unrecognized laps.gps_offset_lon column"},
};

// Writes the file for one case and closes it on return, so the test can open it afresh. The base
// is compared by its text, and the one case with an altered script is picked by its name, so
// renaming that row means changing this function too.
void build_version_9(const std::filesystem::path& path, const RepairCase& c) {
    std::string name = c.name;
    if (std::string_view(c.base) == kThisLine) {
        // The altered case stops at 8 because its ninth migration is run by hand below, with one
        // column type changed.
        auto conn = test_support::library_at_version(path, name == "a lap offset declared DOUBLE" ? 8 : 9);
        if (name == "a lap offset declared DOUBLE") {
            std::string script(migrations::script(9));
            auto at = script.find("laps ADD COLUMN gps_offset_lon REAL");
            // If the script no longer holds this exact text, find returns npos and replace throws
            // std::out_of_range, so the case cannot pass on an unaltered script.
            script.replace(at, std::string("laps ADD COLUMN gps_offset_lon REAL").size(),
                           "laps ADD COLUMN gps_offset_lon DOUBLE");
            test_support::run(conn, script);
            test_support::run(conn, "PRAGMA user_version = 9");
        }
        if (c.extra && *c.extra) test_support::run(conn, c.extra);
        return;
    }
    if (std::string_view(c.base) == kGatesLine) {
        auto conn = test_support::gates_line_version_9(path, test_support::kGatesLineTableSql,
                                                       test_support::kGatesLineIndexSql);
        // The gates file is already stamped 9. Running this line's script over it leaves both the
        // gates table and the GPS columns, a mix that neither line produces.
        if (!c.extra) test_support::run(conn, migrations::script(9));
        else if (*c.extra) test_support::run(conn, c.extra);
        return;
    }
    auto conn = test_support::library_at_version(path, 8);
    if (*c.extra) test_support::run(conn, c.extra);
    test_support::run(conn, "PRAGMA user_version = 9");
}

class RepairOfVersion9 : public ::testing::TestWithParam<RepairCase> {};

TEST_P(RepairOfVersion9, RecognisesExactlyTheTwoLines) {
    const auto& c = GetParam();
    TempDir dir;
    auto path = dir / "library.sqlite";
    build_version_9(path, c);
    std::vector<std::string> before;
    {
        auto conn = test_support::library_at_version(path, 0);
        // The repair looks only at version 9, so a builder that left another number would make the
        // case prove nothing.
        ASSERT_EQ(sql_value<std::int64_t>(conn, "PRAGMA user_version"), 9);
        before = schema_dump(conn);
    }

    auto lib = Library::open(path);
    if (c.refusal) {
        ASSERT_FALSE(lib);
        EXPECT_EQ(lib.error().kind, LibraryError::Kind::Schema);
        EXPECT_EQ(lib.error().text(), std::string("schema: ") + c.refusal);
        auto conn = test_support::library_at_version(path, 0);
        // A refusal must not change the file: the version is still 9 and the schema dump equals
        // the one taken before the open.
        EXPECT_EQ(sql_value<std::int64_t>(conn, "PRAGMA user_version"), 9);
        EXPECT_EQ(schema_dump(conn), before);
        return;
    }
    ASSERT_TRUE(lib) << lib.error().text();
    auto& conn = lib->connection();
    EXPECT_EQ(sql_value<std::int64_t>(conn, "PRAGMA user_version"), migrations::kLatestVersion);
    TempDir fresh_dir;
    auto fresh = Library::open(fresh_dir / "fresh.sqlite");
    ASSERT_TRUE(fresh);
    // Whichever line a file came from, it has to end with the same schema as a library created
    // from nothing.
    EXPECT_EQ(schema_dump(conn), schema_dump(fresh->connection()));
    // The repair has to keep the existing gates table with its rows; an emptied or rebuilt table
    // would give the right schema and still lose data.
    if (std::string_view(c.name) == "gates line with gate rows") {
        EXPECT_EQ(sql_value<std::string>(conn, "SELECT name FROM gates WHERE id = 'g'"), "Pit");
    }
}

// GoogleTest accepts only letters, digits and underscores in these names, so "gates line" becomes
// gates_line. Names must stay distinct after the replacement. The cast is needed because
// std::isalnum is undefined for negative char values.
INSTANTIATE_TEST_SUITE_P(Files, RepairOfVersion9, ::testing::ValuesIn(kCases), [](const auto& info) {
    std::string name = info.param.name;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
});

TEST(MigrationCompat, TheRepairLeavesVersion11AndTheRunnerGoesOnAt12) {
    TempDir dir;
    auto path = dir / "library.sqlite";
    test_support::gates_line_version_9(path, test_support::kGatesLineTableSql, test_support::kGatesLineIndexSql);
    std::vector<std::string> applied;
    auto failed = Library::open(path, {.fault_hook = [&](std::string_view sql) -> std::optional<std::string> {
                                           // A stamp is recorded before the next line makes it
                                           // fail, so 12 is in the list although the file never
                                           // reaches it.
                                           if (sql.starts_with("PRAGMA user_version = ")) applied.emplace_back(sql);
                                           if (sql == "PRAGMA user_version = 12") return "stop here";
                                           return std::nullopt;
                                       }});
    ASSERT_FALSE(failed);
    // There is no stamp for 10: the repair goes from 9 to 11 in one step, and the normal
    // migrations start at 12.
    EXPECT_EQ(applied, (std::vector<std::string>{"PRAGMA user_version = 11", "PRAGMA user_version = 12"}));
    auto conn = test_support::library_at_version(path, 0);
    EXPECT_EQ(sql_value<std::int64_t>(conn, "PRAGMA user_version"), 11);
    // The repaired file must hold the GPS columns that the gates line never had, as well as the
    // track identity table checked below.
    EXPECT_EQ(sql_value<std::int64_t>(conn, "SELECT count(*) FROM pragma_table_info('laps') "
                                            "WHERE name = 'gps_offset_updated_at'"),
              1);
    EXPECT_TRUE(schema_sql(conn, "table", "track_cloud_links").value());
}

TEST(MigrationCompat, AFailedRepairLeavesTheGatesLineAtVersion9) {
    TempDir dir;
    auto path = dir / "library.sqlite";
    std::vector<std::string> before;
    {
        auto conn = test_support::gates_line_version_9(path, test_support::kGatesLineTableSql,
                                                       test_support::kGatesLineIndexSql);
        before = schema_dump(conn);
    }
    auto failed = Library::open(path, {.fault_hook = [](std::string_view sql) -> std::optional<std::string> {
                                           // The failure comes in the middle of the repair, so the
                                           // repair has to be all or nothing. If GPS columns were
                                           // left behind at version 9, the next open would find
                                           // them beside the gates table and refuse the file.
                                           if (sql.starts_with("CREATE TABLE track_cloud_links")) return "disk I/O error";
                                           return std::nullopt;
                                       }});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "sqlite: disk I/O error");
    auto conn = test_support::library_at_version(path, 0);
    EXPECT_EQ(sql_value<std::int64_t>(conn, "PRAGMA user_version"), 9);
    EXPECT_EQ(schema_dump(conn), before);
}

TEST(MigrationCompat, OtherVersionsAreNeverExamined) {
    TempDir dir;
    auto conn = test_support::library_at_version(dir / "library.sqlite", 8);
    // At version 9 this view would be refused as an unrecognized gates object. Passing other
    // version numbers must therefore return before any statement looks at the schema.
    test_support::run(conn, "CREATE VIEW gates AS SELECT 1");
    auto before = schema_dump(conn);
    for (std::uint32_t version : {0u, 8u, 10u, 11u, 35u}) {
        std::vector<std::string> statements;
        conn.set_fault_hook([&](std::string_view sql) -> std::optional<std::string> {
            statements.emplace_back(sql);
            return std::nullopt;
        });
        // Comparing with false checks the value inside a successful result. EXPECT_FALSE would ask
        // whether the call failed.
        EXPECT_EQ(repair_version_9(conn, version), false) << version;
        EXPECT_TRUE(statements.empty()) << version;
    }
    // The hook holds a reference to the `statements` of the last loop round, which is gone by now.
    // It has to be cleared before the dump runs SQL on this connection.
    conn.set_fault_hook({});
    EXPECT_EQ(schema_dump(conn), before);
}

}  // namespace
}  // namespace velmora::library::migration_compat
