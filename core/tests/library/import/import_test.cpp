/*
 * Imports recordings built in memory into a fresh library and checks what is stored, both by
 * direct SQL and through the session and telemetry readers. The fixture's import helper hashes the
 * bytes and hands them to import_file_hashed with a source and a fixed clock, so names and dates
 * come out the same at each run. Imports within one test share a connection, so rows and hashes
 * left by one are there for the next. Refusal is tested from two sides: files that the import
 * cannot take, and statements made to fail by a fault hook, after which the tables must be empty.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "library/import/import.hpp"
#include "library/sessions/sessions.hpp"
#include "library/sessions/telemetry.hpp"
#include "library/store/library.hpp"
#include "support/aim_csv_builder.hpp"
#include "support/alfano_builder.hpp"
#include "support/drk_rrk_builder.hpp"
#include "support/fresh_library.hpp"
#include "support/library_builder.hpp"
#include "support/log_capture.hpp"
#include "support/logger_files.hpp"
#include "support/zip_builder.hpp"
#include "support/zlib_builder.hpp"

namespace velmora::library::import {
namespace {

using test_support::ByteVec;
using test_support::sql_value;
using test_support::TempDir;

constexpr std::int64_t kNowMs = 1'717'243'200'000;  // 2024-06-01T12:00:00Z

class Import : public ::testing::Test {
protected:
    void SetUp() override { lib_.emplace(test_support::fresh_library(path())); }
    std::filesystem::path path() const { return dir_ / "library.sqlite"; }
    db::Connection& conn() { return lib_->connection(); }
    // The old library is closed before the file is opened again, so what is read afterwards comes
    // from the file and not from the state of the first connection.
    void reopen() {
        lib_.reset();
        auto opened = Library::open(path());
        ASSERT_TRUE(opened) << opened.error().text();
        lib_.emplace(std::move(*opened));
    }
    // The hash is taken from the very bytes that are imported, so equal bytes meet as the same
    // file whatever their name. The path below sessions is only passed along; the helper writes no
    // file there.
    std::expected<ImportOutcome, ImportError> import(const ByteVec& bytes, std::string name,
                                                     std::optional<std::string> driver = std::nullopt) {
        ImportSource source{name, dir_ / "sessions" / name, std::move(driver)};
        return import_file_hashed(conn(), bytes, sha256_hex(bytes), source, clock_);
    }
    // A table name cannot be bound as an SQL parameter, so it is joined into the text; the callers
    // pass literals.
    std::int64_t count(std::string_view table) {
        return *sql_value<std::int64_t>(conn(), "SELECT COUNT(*) FROM " + std::string(table));
    }

    // Declared before lib_ and so destroyed after it: the library is closed before its folder's
    // owner goes.
    TempDir dir_;
    std::optional<Library> lib_;
    ManualClock clock_ = ManualClock::at_unix_ms(kNowMs);
};

// The bytes and the name they are imported under, with the file_type the session row must then
// hold.
struct KindCase {
    const char* name;
    ByteVec bytes;
    const char* file_name;
    const char* file_type;
};

// The stored type is not just the extension: both archives end in .zip, but the .drk/.rrk pair is
// stored as drk_rrk and the Alfano one as zip. The upper-case .XRZ must be taken like a lower-case
// one.
TEST_F(Import, EveryKindIsStoredAndReadsBackAfterReopening) {
    const ByteVec xrk = test_support::synthetic_xrk({});
    const KindCase cases[] = {
        {"xrk", xrk, "run 1.xrk", "xrk"},
        {"xrz", test_support::zlib_compress(test_support::synthetic_xrk({.serial = 8})), "run 2.XRZ", "xrz"},
        {"drk/rrk zip", test_support::synthetic_drk_rrk_zip(), "legacy.zip", "drk_rrk"},
        {"aim csv", test_support::synthetic_aim_csv(), "export.csv", "csv"},
        {"generic csv", test_support::synthetic_generic_csv(), "log.csv", "csv"},
        {"alfano zip", test_support::AlfanoBuilder().lap(1, 640, 64012).lap(2, 602, 60234).lap(3, 598, 59876).bytes(),
         "alfano.zip", "zip"},
    };
    // Filled in the order of the cases, and a failed import ends the test, so done[i] belongs to
    // cases[i] in the second loop.
    std::vector<std::pair<std::string, ImportOutcome>> done;
    for (const auto& c : cases) {
        auto r = import(c.bytes, c.file_name);
        ASSERT_TRUE(r) << c.name << ": " << r.error().text();
        EXPECT_GT(r->lap_count, 0u) << c.name;
        done.emplace_back(c.name, *r);
    }
    reopen();
    auto rows = sessions::all_session_rows(conn());
    ASSERT_TRUE(rows) << rows.error().text();
    ASSERT_EQ(rows->size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& [name, outcome] = done[i];
        // Rows are matched by session id, so the order in which all_session_rows returns them
        // plays no part.
        const auto row = std::find_if(rows->begin(), rows->end(), [&](const auto& r) { return r.id == outcome.session_id; });
        ASSERT_NE(row, rows->end()) << name;
        EXPECT_EQ(row->file_type, cases[i].file_type) << name;
        EXPECT_EQ(row->lap_count, static_cast<std::int64_t>(outcome.lap_count)) << name;
        // The lap ids are read from the reopened library, so the telemetry is fetched by what was
        // stored and not by anything kept in memory.
        auto ids = conn().query_rows<std::string>("SELECT id FROM laps WHERE session_id = ?1 ORDER BY lap_number",
                                                 outcome.session_id);
        ASSERT_TRUE(ids);
        std::vector<Uuid> lap_ids;
        for (const auto& [id] : *ids) lap_ids.push_back(*uuid::parse(id));
        auto channels = telemetry::fetch_lap_channels(conn(), lap_ids, std::nullopt);
        ASSERT_TRUE(channels) << name;
        EXPECT_FALSE(channels->empty()) << name;
        // Whatever the source format, each lap that is read back must have a time column.
        for (const auto& lap : *channels) EXPECT_TRUE(lap.columns.contains("time")) << name;
    }
}

// Only the part after the last dot counts, in any case of letters, and it must match whole:
// a.xrk.bak, a.xr and a.xrkk have no type. The name .xrk has one, although std::filesystem would
// see no extension in it. The ending hrz is an alias of xrz.
TEST(ImportFileType, ByExtensionAlone) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"run.XRK", "xrk"},     {"run.hrz", "xrz"},      {"run.Xrz", "xrz"},  {"a.drk", "drk"},
        {"a.CSV", "csv"},       {"a.zip", "zip"},        {"a.xrk.bak", std::nullopt},
        {"a.", std::nullopt},   {"noext", std::nullopt}, {"a.xr", std::nullopt}, {"a.xrkk", std::nullopt},
        {".xrk", "xrk"},
    };
    for (const auto& [name, type] : cases) EXPECT_EQ(file_type_for(name), type) << name;
}

constexpr std::string_view kUnreadable =
    "This recording could not be read. It is either damaged or in a format that is not supported yet. Uploading the "
    "same file again will give the same result.";

TEST_F(Import, RefusedFilesAnswerTheirTextAndWriteNothing) {
    test_support::DrkBuilder many_channels;
    // One channel more than the limit of 1024, the smallest file that must be refused.
    for (int i = 0; i < 1025; ++i) many_channels.channel({.name = "c"});
    struct Case {
        const char* name;
        ByteVec bytes;
        std::string file_name;
        std::string text;
        bool unreadable;  // the fixed sentence for the user
    };
    // An error that begins with "parse:" is not always shown as the fixed sentence. A CSV without
    // a time column tells the user what is missing, while a file that is not chunked or is past a
    // limit gets the fixed sentence and keeps its detail in text().
    const Case cases[] = {
        {"no type", {1, 2, 3}, "notes.xrk.bak", "unsupported file type: notes.xrk.bak", false},
        {"dot at the end", {1}, "run.", "unsupported file type: run.", false},
        {"only a .drk in the zip", test_support::ZipBuilder().stored("a.drk", {1, 2}).bytes(), "old.zip",
         "unsupported file type: legacy AiM import needs both the .drk and .rrk in the zip - add the missing file and "
         "import the zip again",
         false},
        {"a zip of something else", test_support::ZipBuilder().stored("readme.txt", {1, 2}).bytes(), "other.zip",
         "unsupported file type: zip without a known .drk+.rrk pair or Alfano contents", false},
        {"csv without time", test_support::to_bytes(test_support::generic_csv({"lat", "lon"}, {{"1", "2"}})),
         "log.csv", "parse: Missing required column: time", false},
        {"not a chunked file", test_support::to_bytes("hello"), "run.xrk",
         "parse: Invalid data format: Invalid XRK file: not a chunked file", true},
        {"past a parse limit",
         test_support::ZipBuilder().stored("s.drk", many_channels.bytes()).stored("s.rrk", test_support::RrkBuilder().bytes()).bytes(),
         "old.zip", "parse: file exceeds a parse limit: MAX_PARSE_CHANNELS is 1024, the file has at least 1025", true},
    };
    for (const auto& c : cases) {
        auto r = import(c.bytes, c.file_name);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().text(), c.text) << c.name;
        EXPECT_EQ(r.error().user_text(), c.unreadable ? std::string(kUnreadable) : c.text) << c.name;
    }
    // Counted once after all the cases, so a row left by any one of them would show here.
    EXPECT_EQ(count("sessions"), 0);
    EXPECT_EQ(count("telemetry_channels"), 0);
}

// The user sees the same sentence for both files, so the log is where the reason can be found:
// which limit was passed, or why the data did not inflate.
TEST_F(Import, UnreadableFilesAreLoggedWithTheirReason) {
    test_support::LogCapture log("velmora::library::import");
    test_support::DrkBuilder many_channels;
    for (int i = 0; i < 1025; ++i) many_channels.channel({.name = "c"});
    auto limit = import(test_support::ZipBuilder()
                            .stored("s.drk", many_channels.bytes())
                            .stored("s.rrk", test_support::RrkBuilder().bytes())
                            .bytes(),
                        "old.zip");
    ASSERT_FALSE(limit);
    auto inflate = import(test_support::to_bytes("not zlib at all"), "run.xrz");
    ASSERT_FALSE(inflate);
    EXPECT_EQ(inflate.error().kind, ImportError::Kind::Inflate);
    EXPECT_EQ(inflate.error().user_text(), kUnreadable);
    const std::string text = log.text();
    EXPECT_NE(text.find("warning the import refused a file past a parse limit file=old.zip limit=MAX_PARSE_CHANNELS is "
                        "1024, the file has at least 1025"),
              std::string::npos)
        << text;
    // The expected reason is taken from the returned error, so the test holds the log and the
    // error to the same text without fixing the wording of the inflater.
    EXPECT_NE(text.find("warning the import refused a compressed file that did not inflate file=run.xrz reason=" +
                        inflate.error().inflate->text()),
              std::string::npos)
        << text;
}

// The prefix is velmora-mychron-, a UUID and a hyphen. Only AUG12_003.xrk remains, and the
// composed session name must use that short form too.
TEST_F(Import, WifiDownloadPrefixIsStrippedFromTheStoredName) {
    auto r = import(test_support::synthetic_xrk({}),
                    "velmora-mychron-0f8c2e1a-3b4d-4c5e-8f90-a1b2c3d4e5f6-AUG12_003.xrk");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(sql_value<std::string>(conn(), "SELECT original_filename FROM sessions"), "AUG12_003.xrk");
    EXPECT_EQ(sql_value<std::string>(conn(), "SELECT name FROM sessions"), "2024-05-06_1000_Ring_Ana_AUG12_003.xrk");
}

// The lookup by hash ignores a session in the trash, and the import does as well: the same bytes
// then make a second session with a new id, while the trashed row still holds its hash.
TEST_F(Import, TheSameBytesAreFoundByHashUntilTheSessionIsTrashed) {
    const ByteVec bytes = test_support::synthetic_xrk({});
    auto first = import(bytes, "run.xrk");
    ASSERT_TRUE(first) << first.error().text();
    auto found = sessions::existing_session_for_hash(conn(), sha256_hex(bytes));
    ASSERT_TRUE(found);
    // Two layers are checked: the outer one says that the query ran, the inner one that a session
    // was found.
    ASSERT_TRUE(*found);
    EXPECT_EQ((*found)->to_string(), first->session_id);

    test_support::run(conn(), "UPDATE sessions SET deleted_at = '2024-06-01T12:00:00.000Z'");
    auto gone = sessions::existing_session_for_hash(conn(), sha256_hex(bytes));
    ASSERT_TRUE(gone);
    EXPECT_FALSE(*gone);
    auto again = import(bytes, "run.xrk");
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_NE(again->session_id, first->session_id);
}

// Fails the first statement whose text holds `needle` once `after` statements that start
// with `counted` have run.
db::FaultHook fail_at(std::string needle, std::string counted = {}, int after = 0) {
    // The count is held through a shared pointer, so copies of the hook go on counting together.
    // It never goes back to zero, so each hook serves a single import.
    auto seen = std::make_shared<int>(0);
    return [=](std::string_view sql) -> std::optional<std::string> {
        // Counting comes before the check, so a statement counts itself. With "INSERT INTO laps "
        // and 4, the telemetry of the first three laps passes and the first telemetry statement
        // after the fourth lap row fails. Without a counted text the count stays 0, which already
        // satisfies an `after` of 0.
        if (!counted.empty() && sql.starts_with(counted)) ++*seen;
        if (*seen >= after && sql.find(needle) != std::string_view::npos) return "injected failure";
        return std::nullopt;
    };
}

TEST_F(Import, AFailureInsideTheTransactionLeavesNoRowBehind) {
    const ByteVec bytes = test_support::synthetic_xrk({});  // four laps
    struct Case {
        const char* name;
        db::FaultHook hook;
        ImportError::Kind kind;
        std::string text;
    };
    // The same injected failure arrives as Sqlite or as Library, depending on the step that ran
    // the statement, and only the Library kind puts "library: " before the text.
    const Case cases[] = {
        {"packed telemetry of the last lap", fail_at("INTO lap_telemetry", "INSERT INTO laps ", 4),
         ImportError::Kind::Library, "library: sqlite: injected failure"},
        {"lap validity", fail_at("UPDATE laps SET is_valid"), ImportError::Kind::Sqlite, "sqlite: injected failure"},
        {"the device clock", fail_at("UPDATE sessions SET time_sync_fidelity"), ImportError::Kind::Library,
         "library: sqlite: injected failure"},
        {"commit", fail_at("COMMIT"), ImportError::Kind::Sqlite, "sqlite: injected failure"},
    };
    for (const auto& c : cases) {
        conn().set_fault_hook(c.hook);
        auto r = import(bytes, "run.xrk");
        // The hook is taken off before the checks, so that the counts below run as ordinary
        // statements.
        conn().set_fault_hook(nullptr);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().kind, c.kind) << c.name;
        EXPECT_EQ(r.error().text(), c.text) << c.name;
        // In SQLite a COMMIT that fails can leave the transaction open, so the import itself must
        // end it; otherwise the next case would start inside it.
        EXPECT_FALSE(conn().in_transaction()) << c.name;
        for (const char* table : {"sessions", "laps", "lap_telemetry", "session_channels", "sync_journal"})
            EXPECT_EQ(count(table), 0) << c.name << ": " << table;
    }
    // After four failures on the same connection the same bytes still go in, so no hash and no
    // open transaction was left behind.
    auto r = import(bytes, "run.xrk");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(count("sessions"), 1);
}

// The typed driver is trimmed and takes the place of the file's Ana, both in the pilot column and
// in the composed name.
TEST_F(Import, TheListShowsTheImportedSession) {
    auto r = import(test_support::synthetic_xrk({}), "run.xrk", "  Bea  ");
    ASSERT_TRUE(r) << r.error().text();
    auto rows = sessions::list_sessions(conn());
    ASSERT_TRUE(rows) << rows.error().text();
    ASSERT_EQ(rows->size(), 1u);
    const auto& row = rows->front();
    EXPECT_EQ(row.id, r->session_id);
    EXPECT_EQ(row.name, "2024-05-06_1000_Ring_Bea_run.xrk");
    EXPECT_EQ(row.session_date, "2024-05-06");
    EXPECT_EQ(row.track_name, "Ring");
    EXPECT_EQ(row.sync_state, "pending");
    EXPECT_EQ(row.video_state, "none");
    EXPECT_EQ(row.time, "10:00:00");
    EXPECT_EQ(row.pilot, "Bea");
    EXPECT_EQ(row.device_id, "00000007");
    EXPECT_EQ(row.lap_count, 4);
    EXPECT_EQ(row.best_lap_ms, 61000);
}

}  // namespace
}  // namespace velmora::library::import
