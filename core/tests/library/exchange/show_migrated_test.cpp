/*
 * Tests that server images of groups an old library had no place for reach its sessions after an
 * upgrade. A file is built at an older version and opened, which migrates it, and then
 * show_migrated_groups gets the version it came from and picks the groups to show: set-up groups
 * from 30 or lower, labels from 34 or lower. One suite counts the settings reads as a sign of
 * which lists were tried, another compares the shown values and the log, and the last test makes
 * the reads fail.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "library/exchange/show_migrated.hpp"
#include "library/store/library.hpp"
#include "library/store/migrations.hpp"
#include "support/library_builder.hpp"
#include "support/log_capture.hpp"

namespace velmora::library::exchange {
namespace {

using test_support::LogCapture;
using test_support::sql_value;
using test_support::TempDir;

// Throws on failure because an ASSERT cannot be used in a function that returns a value.
Library open_library(const std::filesystem::path& path) {
    auto lib = Library::open(path);
    if (!lib) throw std::runtime_error(lib.error().text());
    return std::move(*lib);
}

struct ReadsCase {
    std::uint32_t from;  // 0: a new file
    int settings_reads;  // two per group list shown: "sync_scope", then "sync_last_scope"
};

class ShowMigratedReads : public ::testing::TestWithParam<ReadsCase> {};

TEST_P(ShowMigratedReads, SetupGroupsOnlyFromVersion30OrLowerLabelsFromVersion34OrLower) {
    TempDir dir;
    auto path = dir / "library.sqlite";
    // Version 0 builds nothing, so the open below creates a new file.
    if (GetParam().from > 0) test_support::library_at_version(path, GetParam().from);
    auto lib = open_library(path);
    int reads = 0;
    // The hook only watches, as nullopt lets the statement run. It is set after opening, so reads
    // made by the open do not count. It compares the full text, so a reworded query would bring
    // the count to 0.
    lib.connection().set_fault_hook([&](std::string_view sql) -> std::optional<std::string> {
        if (sql == "SELECT value FROM settings WHERE key = ?1") ++reads;
        return std::nullopt;
    });
    show_migrated_groups(lib.connection(), lib.migrated_from());
    // The hook refers to reads, which is destroyed before lib, so it is taken off here.
    lib.connection().set_fault_hook({});
    EXPECT_EQ(reads, GetParam().settings_reads);
}

// The pairs 30 and 31, then 34 and 35, sit on either side of the two limits: four reads for both
// lists, two for the label alone, none after that.
INSTANTIATE_TEST_SUITE_P(Versions, ShowMigratedReads,
                         ::testing::Values(ReadsCase{0, 4}, ReadsCase{30, 4}, ReadsCase{31, 2}, ReadsCase{34, 2},
                                           ReadsCase{35, 0}, ReadsCase{36, 0},
                                           ReadsCase{migrations::kLatestVersion, 0}),
                         [](const auto& info) { return "from_" + std::to_string(info.param.from); });

// A signed-in library as the build of `from` left it: one synced session whose server images
// hold a label and set-up notes, which the session gets only once the migrations added them.
struct ShownCase {
    std::uint32_t from;
    const char* label;
    const char* notes;
    const char* log;
};

class ShowMigratedValues : public ::testing::TestWithParam<ShownCase> {};

TEST_P(ShowMigratedValues, AnOldLibraryShowsTheStoredValuesOfTheGroupsItGained) {
    const auto& c = GetParam();
    TempDir dir;
    auto path = dir / "library.sqlite";
    {
        // Lives in its own block so that this connection is closed before the library opens and
        // migrates the file.
        auto conn = test_support::library_at_version(path, c.from);
        test_support::run(conn, R"sql(
INSERT INTO settings (key, value)
VALUES ('sync_scope', '{"base_url":"https://cloud.example/api/v1","account_user_id":"user-1"}');
INSERT INTO sessions (id, name, track_name, session_date, file_path, file_type, file_hash, cloud_id)
VALUES ('s', 'S', 'T', 'd', 'p', 'xrk', 'h', 'cloud-s');
INSERT INTO sync_server_images (base_url, account_user_id, record_type, record_id, session_cloud_id, group_name,
                                value, record_revision)
VALUES ('https://cloud.example/api/v1', 'user-1', 'session', 'cloud-s', 'cloud-s', 'label', '"Heat"', 1),
       ('https://cloud.example/api/v1', 'user-1', 'session', 'cloud-s', 'cloud-s', 'setup_notes',
        '{"notes":"soft"}', 1);
)sql");
    }
    LogCapture log("velmora::library");
    auto lib = open_library(path);
    auto& conn = lib.connection();
    // A session without a set-up row also reads as NULL for the notes, because the inner query
    // then gives no value.
    const auto shown = [&] {
        return sql_value<std::string>(conn, "SELECT coalesce(label, 'NULL') || ' ' || coalesce((SELECT notes FROM "
                                            "session_setups WHERE session_id = 's'), 'NULL') FROM sessions WHERE id = 's'")
            .value_or("<no row>");
    };
    EXPECT_EQ(shown(), "NULL NULL");  // opening alone shows nothing

    show_migrated_groups(conn, lib.migrated_from());
    EXPECT_EQ(shown(), std::string(c.label) + " " + c.notes);
    EXPECT_EQ(log.text(), c.log);
}

// From 35 on nothing is shown although both images are stored, since a library of that version
// already had both groups. From 30 the set-up line is logged before the label line.
INSTANTIATE_TEST_SUITE_P(
    Versions, ShowMigratedValues,
    ::testing::Values(ShownCase{30, "Heat", "soft",
                                "info showed the stored setup images count=1\n"
                                "info showed the stored label images count=1\n"},
                      ShownCase{31, "Heat", "NULL", "info showed the stored label images count=1\n"},
                      ShownCase{34, "Heat", "NULL", "info showed the stored label images count=1\n"},
                      ShownCase{35, "NULL", "NULL", ""}),
    [](const auto& info) { return "from_" + std::to_string(info.param.from); });

// A new file tries both lists. The two warnings show that a failure in the first does not keep the
// second from being tried.
TEST(ShowMigrated, FailuresAreOnlyLogged) {
    TempDir dir;
    auto lib = open_library(dir / "library.sqlite");
    LogCapture log("velmora::library");
    lib.connection().set_fault_hook([](std::string_view sql) -> std::optional<std::string> {
        if (sql.starts_with("SELECT value FROM settings")) return "no scope today";
        return std::nullopt;
    });
    show_migrated_groups(lib.connection(), lib.migrated_from());
    lib.connection().set_fault_hook({});
    EXPECT_EQ(log.text(),
              "warning the stored setup images were not shown error=sqlite: no scope today\n"
              "warning the stored label images were not shown error=sqlite: no scope today\n");
}

}  // namespace
}  // namespace velmora::library::exchange
