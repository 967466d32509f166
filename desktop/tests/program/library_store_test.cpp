/*
 * Opens real SQLite files through the store's services and checks what the rest of the program
 * gets to see. open_library creates or migrates the file and hands back a set-up view; release
 * then turns that view into the box the start checks work on. Raw SQL on the connection plants
 * rows beforehand and reads them back afterwards. The last tests cover a library that is withheld,
 * either because a holder threw and could not be rolled back or because the file's schema version
 * is above the one this build knows.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include <fmt/format.h>

#include "program/library_store.hpp"
#include "library/store/library.hpp"
#include "library/store/migrations.hpp"
#include "library/store/settings.hpp"
#include "support/fresh_library.hpp"
#include "support/library_builder.hpp"
#include "support/temp_dir.hpp"

namespace velmora::program {
namespace {

namespace fs = std::filesystem;

TEST(LibraryStore, OpensTheDatabaseAndServesTheSetUpStep) {
    testing::TempDir t;
    const auto services = library_store_services([] { return std::int64_t{0}; });
    auto opened = services.open_library(t / "data/library.sqlite");
    ASSERT_TRUE(opened) << opened.error().display;
    SetupLibrary& lib = **opened;
    EXPECT_TRUE(fs::exists(t / "data/library.sqlite")) << "the missing folder is created";
    EXPECT_TRUE(lib.holds_no_session());
    EXPECT_EQ(lib.setting_text("library_dir"), std::nullopt);
    ASSERT_TRUE(lib.store_library_dir("/media/u/Drive/Velmora"));
    // A second store under the same key has to replace the first, so the read below must give
    // Other and not Drive.
    ASSERT_TRUE(lib.store_library_dir("/media/u/Other/Velmora"));
    EXPECT_EQ(lib.setting_text("library_dir"), "/media/u/Other/Velmora");
    ASSERT_TRUE(lib.set_sessions_dir("/media/u/Other/Velmora/sessions"));
    EXPECT_EQ(lib.setting_text("sessions_dir"), "/media/u/Other/Velmora/sessions");
    auto chapters = lib.chapter_roots();
    ASSERT_TRUE(chapters);
    EXPECT_TRUE(chapters->empty());
    EXPECT_TRUE(lib.reset_failed_to_pending());

    app::LibraryBox box = lib.release();
    ASSERT_TRUE(box);
    // Row b has fidelity none and evidence that does not parse as JSON, row a is gps with no
    // evidence at all. Only b may be reported, and its unreadable evidence must still lead to a
    // reason text instead of failing the whole check.
    ASSERT_TRUE(box->connection().execute_batch(
        "INSERT INTO sessions (id, name, track_name, session_date, file_path, file_type, file_hash, "
        "time_sync_fidelity, sync_offset_evidence) VALUES "
        "('b', 'S', 'T', '2024-05-01', '/x', 'xrk', 'h1', 'none', 'not json'),"
        "('a', 'S', 'T', '2024-05-01', '/y', 'xrk', 'h2', 'gps', NULL);"));
    auto unknown = services.start_checks.sessions_without_known_start(box);
    ASSERT_TRUE(unknown) << unknown.error();
    ASSERT_EQ(unknown->size(), 1u) << "a GPS-anchored session is known to the second";
    EXPECT_EQ((*unknown)[0].session_id, "b");
    EXPECT_FALSE((*unknown)[0].clock_reason.empty());
}

// A library of version 34 could not hold a session's label, while the cloud's images kept it.
TEST(LibraryStore, AMigratedLibraryShowsTheStoredValuesOfTheGroupsItGained) {
    testing::TempDir t;
    {
        // The connection lives only in this block, so the version 34 file is closed before
        // open_library opens and migrates it.
        auto conn = test_support::library_at_version(t / "library.sqlite", 34);
        // The rows have to line up: the scope names the same base URL and account as the image,
        // and the image's record_id cloud-s is the session's cloud_id. The value is JSON text, so
        // "Heat" with its quotes must reach the label column as Heat without them.
        test_support::run(conn, R"sql(
INSERT INTO settings (key, value)
VALUES ('sync_scope', '{"base_url":"https://cloud.example/api/v1","account_user_id":"user-1"}');
INSERT INTO sessions (id, name, track_name, session_date, file_path, file_type, file_hash, cloud_id)
VALUES ('s', 'S', 'T', 'd', 'p', 'xrk', 'h', 'cloud-s');
INSERT INTO sync_server_images (base_url, account_user_id, record_type, record_id, session_cloud_id, group_name,
                                value, record_revision)
VALUES ('https://cloud.example/api/v1', 'user-1', 'session', 'cloud-s', 'cloud-s', 'label', '"Heat"', 1);
)sql");
    }
    auto opened = library_store_services({}).open_library(t / "library.sqlite");
    ASSERT_TRUE(opened) << opened.error().display;
    auto* conn = (**opened).connection();
    ASSERT_NE(conn, nullptr);
    EXPECT_EQ(test_support::sql_value<std::string>(*conn, "SELECT label FROM sessions WHERE id = 's'"), "Heat");
}

// Work that throws with the library locked: the lock hands the library on only once what the
// work left open is rolled back and the library still answers; otherwise it stays locked out,
// since the next holder would write into a transaction it never began.
TEST(LibraryStore, AFailedHolderHandsTheLibraryOnOnlyOnceItIsRolledBack) {
    const struct {
        const char* name;
        std::string failing;  // the statement the recovery meets with an error
        bool in_use;
    } cases[] = {
        {"the rollback works", "", true},
        {"the rollback fails", "ROLLBACK", false},
        {"the library no longer answers", "SELECT 1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir t;
        app::AppLibrary lib(box_library(test_support::fresh_library(t / "library.sqlite")));
        try {
            // The guard is declared inside the try, so the throw destroys it during unwinding,
            // before the catch is entered. The recovery happens at that moment, and the checks
            // after the catch see its result.
            auto guard = lib.lock();
            ASSERT_TRUE(guard);
            auto& conn = (***guard).connection();
            // No COMMIT follows, so the half_done row sits in an open transaction when the
            // exception leaves the block.
            ASSERT_TRUE(conn.execute_batch("BEGIN; INSERT INTO settings (key, value) VALUES ('half_done', 'x')"));
            // Goes in after the batch and compares the whole statement text, so it hits only the
            // recovery's own ROLLBACK or SELECT 1. A recovery worded differently, even by a
            // semicolon, would slip past it.
            conn.set_fault_hook([failing = c.failing](std::string_view sql) -> std::optional<std::string> {
                if (!failing.empty() && sql == failing) return std::string("disk I/O error");
                return std::nullopt;
            });
            throw std::runtime_error("the work failed");
        } catch (const std::runtime_error&) {
        }
        EXPECT_EQ(lib.is_poisoned(), !c.in_use);
        if (!c.in_use) continue;
        auto guard = lib.lock();
        ASSERT_TRUE(guard);
        auto& conn = (***guard).connection();
        conn.set_fault_hook({});
        // Both checks are needed: the next holder must not start inside a transaction, and the
        // missing row shows that it ended in a rollback and not a commit.
        EXPECT_FALSE(conn.in_transaction());
        EXPECT_EQ(test_support::sql_value<std::int64_t>(conn, "SELECT COUNT(*) FROM settings WHERE key = 'half_done'"), 0);
    }
}

TEST(LibraryStore, ADatabaseOfANewerBuildIsASchemaFailure) {
    testing::TempDir t;
    {
        auto lib = test_support::fresh_library(t / "library.sqlite");
        test_support::run(lib.connection(),
                          fmt::format("PRAGMA user_version = {}", library::migrations::kLatestVersion + 1));
    }
    auto opened = library_store_services({}).open_library(t / "library.sqlite");
    ASSERT_FALSE(opened);
    EXPECT_TRUE(opened.error().schema_kind);
    EXPECT_EQ(opened.error().display, fmt::format("schema: database is at schema version {}, this build knows {}",
                                                  library::migrations::kLatestVersion + 1,
                                                  library::migrations::kLatestVersion));
}

}  // namespace
}  // namespace velmora::program
