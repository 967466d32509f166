/*
 * Exercises the pass that compares the start time stored for a session with the anchor read from
 * its recording file and rewrites those that differ by more than a second. A real library in a
 * temporary folder is filled with rows and files, the pass runs through a callback that lends it
 * the library, and the tests then read back its outcome, the session rows and two version
 * settings. The pass reports being already up to date, or an unreachable folder, as ordinary
 * outcomes; a failure of the callback is an error.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "base/rfc3339.hpp"
#include "library/store/library.hpp"
#include "library/import/reanchor.hpp"
#include "support/case_names.hpp"
#include "support/fresh_library.hpp"
#include "support/logger_files.hpp"
#include "support/session_rows.hpp"
#include "support/library_builder.hpp"
#include "support/zlib_builder.hpp"

namespace velmora::library::reanchor {
namespace {

namespace fs = std::filesystem;
namespace ts = test_support;

// Text that is not a version reads as 0, the same as an absent setting. Surrounding spaces and one
// leading plus are accepted. The range ends at 4294967295, and 4294967296 gives 0 instead of
// wrapping or clamping.
TEST(AnchorRuleVersion, OnlyAnUnsigned32BitNumberCounts) {
    const std::vector<std::pair<std::optional<std::string>, std::uint32_t>> cases{
        {std::nullopt, 0}, {"1", 1},  {" 1 ", 1}, {"+7", 7},   {"abc", 0},          {"-1", 0},
        {"+", 0},          {"", 0},   {"++1", 0}, {"1x", 0},   {"4294967295", 4294967295u},
        {"4294967296", 0}};
    for (const auto& [text, want] : cases) EXPECT_EQ(read_rule_version(text), want) << text.value_or("<none>");
}

class ReanchorPass : public ::testing::Test {
protected:
    // Declaration order matters here: the folder must exist before the library opens a file in it,
    // and members are destroyed in reverse, so the library closes before the folder goes.
    ts::TempDir t;
    Library lib = ts::fresh_library(t / "library.sqlite");
    // Stands in for the shared lock by running the step directly on the fixture's library. It
    // captures this, so it must not outlive the fixture.
    WithLibrary with = [this](const std::function<db::Result<void>(Library&)>& step) { return step(lib); };

    fs::path write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        const fs::path p = t / name;
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before a test hands the path to the pass.
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
        return p;
    }
    // The first value() unwraps the query result and the second the row, so an unknown id throws,
    // while a NULL column comes back as an empty optional.
    std::optional<std::string> stored(std::string_view id) {
        return lib.connection()
            .query_value<std::optional<std::string>>("SELECT gps_start_utc FROM sessions WHERE id = ?1", id)
            .value()
            .value();
    }
    // Here an empty optional means that the row is absent, which is how the tests see that a
    // setting was deleted or never written.
    std::optional<std::string> setting(std::string_view key) {
        return lib.connection().query_value<std::string>("SELECT value FROM settings WHERE key = ?1", key).value();
    }
    // The file's own anchor text, as a pass over a session without one writes it.
    std::string file_anchor(const fs::path& p) {
        auto a = anchor_from_file({"x", p.string(), "xrk", std::nullopt});
        return std::get<NewAnchor>(a).gps_start_utc;
    }
};

struct StoredCase {
    std::string name;
    std::function<std::optional<std::string>(const std::string& file_anchor)> stored;
    bool rewritten;
};

// Shifts an anchor by a signed number of nanoseconds, so that the cases can sit just on either
// side of the one-second limit.
std::string moved(const std::string& text, std::int64_t ns) {
    auto t = rfc3339::parse(text).value();
    return rfc3339::format(add_nanoseconds(t.utc, ns).value(), rfc3339::Fraction::Trimmed).value();
}

TEST_F(ReanchorPass, AStoredAnchorMoreThanASecondAwayIsRewritten) {
    const fs::path xrk = write("a.xrk", ts::synthetic_xrk({}));
    const std::string anchor = file_anchor(xrk);
    // The difference is compared in whole milliseconds and must exceed 1000. A shift of
    // 1,000,900,000 ns is 1000.9 ms, counts as 1000 and leaves the row alone, while 1001 ms causes
    // a rewrite. A missing or unparsable anchor has no difference to measure and is replaced.
    const std::vector<StoredCase> cases{
        {"same", [](const std::string& a) { return a; }, false},
        {"1000_ms_later", [](const std::string& a) { return moved(a, 1'000'000'000); }, false},
        {"1000_9_ms_earlier_is_1000_ms", [](const std::string& a) { return moved(a, -1'000'900'000); }, false},
        {"1001_ms_later", [](const std::string& a) { return moved(a, 1'001'000'000); }, true},
        {"null", [](const std::string&) { return std::nullopt; }, true},
        {"not_rfc3339", [](const std::string&) { return std::string("yesterday"); }, true},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        ts::insert_session(lib.connection(), cases[i].name,
                           {{"file_path", xrk.string()},
                            {"gps_start_utc", cases[i].stored(anchor) ? ts::SqlValue(*cases[i].stored(anchor))
                                                                       : ts::SqlValue(nullptr)}});
    // This row points at the same good recording, so its file type alone keeps it out of the
    // scanned count.
    ts::insert_session(lib.connection(), "csv", {{"file_path", xrk.string()}, {"file_type", "csv"}});
    // Planted so that its removal by a pass with rewrites, or its survival without them, can be
    // observed.
    lib.connection().execute("INSERT INTO settings (key, value) VALUES ('clock_rule_version', '3')").value();

    auto outcome = run_anchor_rule_pass_shared(with, t.path());
    ASSERT_TRUE(outcome) << outcome.error().text();
    const auto& checked = std::get<Checked>(*outcome);
    EXPECT_EQ(checked.scanned, cases.size()) << "only XRK and XRZ sessions are candidates";
    EXPECT_EQ(checked.reanchored, 3u);
    EXPECT_EQ(checked.unchanged, 3u);
    // A rewritten row takes the file's anchor text exactly; an unchanged row keeps its own text,
    // even where that is up to a second off.
    for (const auto& c : cases) {
        if (c.rewritten)
            EXPECT_EQ(stored(c.name), anchor) << c.name;
        else
            EXPECT_EQ(stored(c.name), c.stored(anchor)) << c.name;
    }
    EXPECT_EQ(setting("anchor_rule_version"), "1");
    EXPECT_FALSE(setting("clock_rule_version")) << "a rewrite makes the clock rule run again";

    // The first pass stored its rule version, so the second answers Current instead of checking
    // the sessions again.
    auto again = run_anchor_rule_pass_shared(with, t.path());
    ASSERT_TRUE(again);
    EXPECT_TRUE(std::holds_alternative<Current>(*again));
}

// Four ways for a file to yield no anchor: it is absent, it is three bytes long, it is
// uncompressed data under the compressed type, or it inflates to eleven zero bytes. Each adds to
// the skipped count without ending the pass, and with no rewrite the clock rule's version stays.
TEST_F(ReanchorPass, BadFilesAreSkippedAndAPassWithoutRewritesKeepsTheClockRule) {
    const auto xrk = ts::synthetic_xrk({});
    ts::insert_session(lib.connection(), "missing", {{"file_path", (t / "none.xrk").string()}});
    ts::insert_session(lib.connection(), "short", {{"file_path", write("s.xrk", {1, 2, 3}).string()}});
    ts::insert_session(lib.connection(), "raw-xrz", {{"file_path", write("r.xrz", xrk).string()}, {"file_type", "xrz"}});
    ts::insert_session(lib.connection(), "zipped",
                       {{"file_path", write("z.xrz", ts::zlib_compress(std::vector<std::uint8_t>(11, 0))).string()},
                        {"file_type", "xrz"}});
    lib.connection().execute("INSERT INTO settings (key, value) VALUES ('clock_rule_version', '3')").value();
    auto outcome = run_anchor_rule_pass_shared(with, t.path());
    ASSERT_TRUE(outcome);
    EXPECT_EQ(std::get<Checked>(*outcome), (Checked{4, 0, 0, 4}));
    EXPECT_EQ(setting("clock_rule_version"), "3");
    // The two compressed files fail at different stages: the first cannot be inflated, while the
    // second inflates and is then refused for its content.
    EXPECT_EQ(std::get<Skipped>(anchor_from_file({"x", (t / "r.xrz").string(), "xrz", std::nullopt})).reason,
              Skipped::Reason::DoesNotInflate);
    EXPECT_EQ(std::get<Skipped>(anchor_from_file({"x", (t / "z.xrz").string(), "xrz", std::nullopt})).reason,
              Skipped::Reason::NotChunked);
}

// The folder is never created. The rule version must stay unset in this case, or a later pass with
// the folder present would take the library for up to date.
TEST_F(ReanchorPass, AnUnreachableLibraryFolderWritesNothing) {
    auto outcome = run_anchor_rule_pass_shared(with, t / "not-mounted");
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(std::holds_alternative<LibraryUnreachable>(*outcome));
    EXPECT_FALSE(setting("anchor_rule_version"));
}

TEST_F(ReanchorPass, APoisonedLockEndsThePass) {
    // Never calls the step, so the pass gets an error where it expected access to the library. The
    // folder passed below does exist, so the error cannot come from the folder check.
    WithLibrary poisoned = [](const std::function<db::Result<void>(Library&)>&) -> db::Result<void> {
        return std::unexpected(LibraryError::schema("the library lock is poisoned"));
    };
    auto outcome = run_anchor_rule_pass_shared(poisoned, t.path());
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().text(), "schema: the library lock is poisoned");
}

}  // namespace
}  // namespace velmora::library::reanchor
