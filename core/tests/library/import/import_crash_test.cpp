// An import killed at any point of its transaction leaves the library holding the whole
// session or nothing of it: the child process is killed with SIGKILL from inside the
// statement hook, as a power cut or a crash would stop it, and the parent reopens the file.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <optional>
#include <string>

#include "base/clock.hpp"
#include "library/import/import.hpp"
#include "library/store/library.hpp"
#include "support/fresh_library.hpp"
#include "support/killed_library.hpp"
#include "support/library_builder.hpp"
#include "support/logger_files.hpp"

namespace velmora::library::import {
namespace {

namespace fs = std::filesystem;
using test_support::sql_value;
using test_support::TempDir;

// Row counts of four tables that an import fills. A default Counts, all zeros, stands for a
// library that holds nothing of a session.
struct Counts {
    std::int64_t sessions = 0, laps = 0, telemetry = 0, channels = 0;
    bool operator==(const Counts&) const = default;
};

Counts counts_of(db::Connection& conn) {
    return {*sql_value<std::int64_t>(conn, "SELECT COUNT(*) FROM sessions"),
            *sql_value<std::int64_t>(conn, "SELECT COUNT(*) FROM laps"),
            *sql_value<std::int64_t>(conn, "SELECT COUNT(*) FROM lap_telemetry"),
            *sql_value<std::int64_t>(conn, "SELECT COUNT(*) FROM session_channels")};
}

// Handed to killed_at and also the needle of the last case, which lets that case ask for a kill
// later than the COMMIT.
constexpr std::string_view kAfterImport = "SELECT 'the import returned'";

std::expected<ImportOutcome, ImportError> run_import(Library& lib, const test_support::ByteVec& bytes) {
    const ManualClock clock = ManualClock::at_unix_ms(1'717'243'200'000);
    return import_file_hashed(lib.connection(), bytes, sha256_hex(bytes), {"run.xrk", "/s/run.xrk", std::nullopt},
                              clock);
}

TEST(ImportCrash, AKilledImportLeavesTheWholeSessionOrNothing) {
    TempDir dir;
    const auto bytes = test_support::synthetic_xrk({});
    Counts whole;
    {
        // The import that nobody kills runs first, because the case table below needs its
        // telemetry count.
        auto lib = test_support::fresh_library(dir / "reference.sqlite");
        auto r = run_import(lib, bytes);
        ASSERT_TRUE(r) << r.error().text();
        whole = counts_of(lib.connection());
        ASSERT_EQ(whole.sessions, 1);
        // More telemetry rows than laps means at least one lap has several, so half of them is a
        // point well inside the writing: 12 rows would put the kill at the 6th.
        ASSERT_GT(whole.telemetry, whole.laps);
    }
    const struct {
        const char* name;
        std::string needle;
        std::int64_t nth;
        bool stored;
    } cases[] = {
        {"the session row", "INSERT INTO sessions", 1, false},
        {"the third lap", "INSERT INTO laps", 3, false},
        {"packed telemetry half-way", "INTO lap_telemetry", whole.telemetry / 2, false},
        {"lap validity", "UPDATE laps SET is_valid", 1, false},
        {"the device clock", "UPDATE sessions SET time_sync_fidelity", 1, false},
        {"just before the commit", "COMMIT", 1, false},
        {"after the commit", std::string(kAfterImport), 1, true},
    };
    for (const auto& c : cases) {
        // The loop variable is a reference into the array, so the subtraction gives the case's
        // index: the third case uses killed-2.sqlite. With a file of its own, no case sees what an
        // earlier kill left.
        const fs::path path = dir / (std::string("killed-") + std::to_string(&c - cases) + ".sqlite");
        { auto lib = test_support::fresh_library(path); }
        const int status = test_support::killed_at(path, c.needle, c.nth, kAfterImport, [&](Library& lib) { (void)run_import(lib, bytes); });
        // A child that exits normally was not killed, and the counts below would then prove
        // nothing about a crash.
        ASSERT_TRUE(WIFSIGNALED(status)) << c.name << ": exit " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        // An abort or a segmentation fault also counts as signaled, so the signal itself is
        // checked.
        ASSERT_EQ(WTERMSIG(status), SIGKILL) << c.name;
        auto reopened = Library::open(path);
        ASSERT_TRUE(reopened) << c.name << ": " << reopened.error().text();
        EXPECT_EQ(counts_of(reopened->connection()), c.stored ? whole : Counts{}) << c.name;
        auto again = run_import(*reopened, bytes);
        // The same bytes go in again after a kill that left nothing, which shows that the reopened
        // library still takes writes. Where the session was stored, the second import must fail.
        EXPECT_EQ(again.has_value(), !c.stored) << c.name << " (a stored session keeps its hash)";
    }
}

}  // namespace
}  // namespace velmora::library::import
