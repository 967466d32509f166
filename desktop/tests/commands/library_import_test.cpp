#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/library/import_files.hpp"
#include "commands/library_fixture.hpp"
#include "library/file_rule.hpp"
#include "base/sha256.hpp"
#include "support/log_capture.hpp"

namespace velmora::commands::library {
namespace {

namespace fs = std::filesystem;
using testing::FakeImport;
using testing::LibraryFixture;
using testing::read_all;

constexpr std::uint64_t kGiB = 1ull << 30;

// A volume with this many bytes free.
FreeSpaceProbe free_space(std::uint64_t free) {
    return [free](const fs::path&) -> std::expected<paths::FreeSpace, paths::IoError> {
        return paths::FreeSpace{free, free * 2};
    };
}

std::string hash12(const std::string& content) { return sha256::hex(content).substr(0, 12); }

class ImportPaths : public ::testing::Test {
protected:
    ~ImportPaths() override { ::velmora::library::file_rule::reset_for_tests(); }

    std::vector<ImportReport> run(const std::vector<std::string>& files, std::optional<std::string> driver = {},
                                  std::uint64_t free = 100 * kGiB) {
        auto r = import_paths(*f.lib, *f.paths, files, driver, free_space(free), fake);
        EXPECT_TRUE(r) << r.error();
        return r.value_or(std::vector<ImportReport>{});
    }
    fs::path sessions() const { return f.library_dir / "sessions"; }

    LibraryFixture f;
    FakeImport fake;
    testing::LogCapture log;
};

TEST_F(ImportPaths, AFileBecomesASessionWithItsCopyNamedByItsHash) {
    const auto picked = f.file("Lonato 12.xrk", "xrk bytes");
    auto reports = run({picked.string()}, "Ana");
    ASSERT_EQ(reports.size(), 1u);
    const auto& r = reports[0];
    EXPECT_EQ(r.outcome, "imported");
    EXPECT_EQ(r.lap_count, 7u);
    EXPECT_EQ(r.device_id, "6001234");
    EXPECT_EQ(r.error, std::nullopt);
    ASSERT_TRUE(r.session_id);
    const fs::path copy = sessions() / (hash12("xrk bytes") + "_Lonato 12.xrk");
    EXPECT_EQ(read_all(copy), "xrk bytes") << "the default library folder is created on the first write";
    EXPECT_FALSE(fs::exists(sessions() / (hash12("xrk bytes") + "_Lonato 12.xrk.part")));
    EXPECT_EQ(read_all(picked), "xrk bytes") << "the user's own file is only read";
    ASSERT_EQ(fake.calls.size(), 1u);
    EXPECT_EQ(fake.calls[0].file_name, "Lonato 12.xrk");
    EXPECT_EQ(fake.calls[0].stored_path, copy);
    EXPECT_EQ(fake.calls[0].driver_name, "Ana");
    EXPECT_EQ(r.to_value().dump(), nlohmann::ordered_json({{"path", picked.string()},
                                                           {"outcome", "imported"},
                                                           {"session_id", *r.session_id},
                                                           {"lap_count", 7},
                                                           {"error", nullptr},
                                                           {"device_id", "6001234"}})
                                       .dump());
    EXPECT_TRUE(log.has("import finished path="));
}

TEST_F(ImportPaths, TheSameFileTwiceIsADuplicateOfTheFirst) {
    const auto picked = f.file("a.xrk", "same bytes");
    auto reports = run({picked.string(), picked.string()});
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].outcome, "imported");
    EXPECT_EQ(reports[1].outcome, "duplicate");
    EXPECT_EQ(reports[1].session_id, reports[0].session_id);
    EXPECT_EQ(reports[1].lap_count, 0u);
    EXPECT_EQ(reports[1].device_id, std::nullopt);
    EXPECT_EQ(fake.calls.size(), 1u) << "a hash already in the library writes nothing";
    EXPECT_TRUE(log.has("the file was already in the library path="));
}

TEST_F(ImportPaths, FilesOfOneNameAreKeptApartByTheirHashPrefix) {
    const auto a = f.file("one/lap.xrk", "first");
    const auto b = f.file("two/lap.xrk", "second");
    auto reports = run({a.string(), b.string()});
    EXPECT_EQ(reports[0].outcome, "imported");
    EXPECT_EQ(reports[1].outcome, "imported");
    EXPECT_EQ(read_all(sessions() / (hash12("first") + "_lap.xrk")), "first");
    EXPECT_EQ(read_all(sessions() / (hash12("second") + "_lap.xrk")), "second");
}

TEST_F(ImportPaths, AnExistingCopyOfTheSameNameIsUsedUnchanged) {
    fs::create_directories(sessions());
    const fs::path copy = sessions() / (hash12("new") + "_a.xrk");
    std::ofstream(copy) << "kept";
    auto reports = run({f.file("a.xrk", "new").string()});
    EXPECT_EQ(reports[0].outcome, "imported");
    EXPECT_EQ(read_all(copy), "kept");
}

TEST_F(ImportPaths, ANameThatIsNotUtf8IsStoredAsUpload) {
    const auto picked = f.file("\xff\xfe.xrk", "bytes");
    auto reports = run({picked.string()});
    EXPECT_EQ(reports[0].outcome, "imported");
    EXPECT_TRUE(fs::exists(sessions() / (hash12("bytes") + "_upload")));
    EXPECT_EQ(fake.calls.at(0).file_name, "upload");
}

TEST_F(ImportPaths, TheReserveIsTheFileSizePlusOneGibibyte) {
    const std::string content(1000, 'x');
    auto at_need = run({f.file("a.xrk", content).string()}, {}, kGiB + 1000);
    EXPECT_EQ(at_need[0].outcome, "imported");
    auto short_by_one = run({f.file("b.xrk", content + "y").string()}, {}, kGiB + 1000);
    EXPECT_EQ(short_by_one[0].outcome, "failed");
    EXPECT_EQ(short_by_one[0].error,
              "the volume has 1.0 GiB free; importing this 0.0 MiB file would leave less than the 1 GiB reserve");
    EXPECT_EQ(short_by_one[0].session_id, std::nullopt);
    EXPECT_EQ(fake.calls.size(), 1u);
    EXPECT_TRUE(log.has("import failed path="));
}

TEST_F(ImportPaths, AFreeSpaceReadingThatFailsFailsTheFile) {
    auto r =
        check_import_reserve(sessions(), 10, [](const fs::path&) -> std::expected<paths::FreeSpace, paths::IoError> {
            return std::unexpected(paths::IoError::from(std::make_error_code(std::errc::io_error)));
        });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::make_error_code(std::errc::io_error).message());
}

TEST_F(ImportPaths, EachProblemIsAReportOfItsOwn) {
    const auto good = f.file("good.xrk", "good");
    auto reports = run({(f.tmp / "missing.xrk").string(), (f.tmp / "picked").string(), good.string()});
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0].outcome, "failed");
    EXPECT_EQ(reports[0].error, std::make_error_code(std::errc::no_such_file_or_directory).message());
    EXPECT_EQ(reports[1].outcome, "failed") << "a folder does not read as a file";
    EXPECT_EQ(reports[2].outcome, "imported");
}

TEST_F(ImportPaths, AFailedOrRedundantCoreImportRemovesItsCopy) {
    struct Case {
        const char* name;
        std::optional<std::string> fail_with;
        std::optional<std::string> already_held;
        const char* outcome;
    } cases[] = {
        {"unreadable", "This recording could not be read.", std::nullopt, "failed"},
        {"held meanwhile", std::nullopt, "2f0c7a8e-7d5e-4a39-9a43-0f0b8a4e2f11", "duplicate"},
    };
    for (const auto& c : cases) {
        fake.fail_with = c.fail_with;
        fake.already_held = c.already_held;
        const std::string content = std::string("content of ") + c.name;
        auto reports = run({f.file(std::string(c.name) + ".xrk", content).string()});
        EXPECT_EQ(reports[0].outcome, c.outcome) << c.name;
        EXPECT_EQ(reports[0].error, c.fail_with) << c.name;
        EXPECT_EQ(reports[0].session_id, c.already_held) << c.name;
        EXPECT_FALSE(fs::exists(sessions() / (hash12(content) + "_" + c.name + ".xrk"))) << c.name;
    }
}

TEST_F(ImportPaths, ACopyThatCannotBeWrittenFailsAndLeavesNoCopy) {
    const std::string content = "blocked";
    // Something that is no file stands where the part file goes.
    fs::create_directories(sessions() / (hash12(content) + "_a.xrk.part") / "x");
    auto reports = run({f.file("a.xrk", content).string()});
    EXPECT_EQ(reports[0].outcome, "failed");
    EXPECT_EQ(reports[0].error, std::make_error_code(std::errc::is_a_directory).message());
    EXPECT_FALSE(fs::exists(sessions() / (hash12(content) + "_a.xrk")));
    EXPECT_TRUE(fake.calls.empty());
}

TEST_F(ImportPaths, APoisonedLockFailsEveryFileAndTheCommandStillAnswers) {
    (*f.lib->lock()).poison();
    auto reports = run({f.file("a.xrk", "a").string(), f.file("b.xrk", "b").string()});
    ASSERT_EQ(reports.size(), 2u);
    for (const auto& r : reports) {
        EXPECT_EQ(r.outcome, "failed");
        EXPECT_EQ(r.error, "The library is not available.");
    }
}

TEST_F(ImportPaths, AnUnreachableChosenFolderRefusesTheWholeImport) {
    LibraryFixture chosen(true);
    auto r = import_paths(*chosen.lib, *chosen.paths, {}, std::nullopt, free_space(100 * kGiB), fake);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "The library folder " + chosen.library_dir.string() +
                             " is not reachable. Connect the drive or choose another folder.");
    EXPECT_TRUE(log.has("the library folder is not reachable library_dir="));
    fs::create_directories(chosen.library_dir);
    auto empty = import_paths(*chosen.lib, *chosen.paths, {}, std::nullopt, free_space(100 * kGiB), fake);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST_F(ImportPaths, TheFileRuleGuardsTheSessionsFolder) {
    ::velmora::library::file_rule::confine_to(std::vector<fs::path>{f.tmp / "elsewhere"});
    auto r =
        import_paths(*f.lib, *f.paths, {f.file("a.xrk", "a").string()}, std::nullopt, free_space(100 * kGiB), fake);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Velmora Dev does not change the files of the installed Velmora.");
}

TEST(HumanBytes, OneDigitInMebibytesBelowAGibibyteAndInGibibytesFromThere) {
    struct Case {
        std::uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0.0 MiB"},
        {1'048'576, "1.0 MiB"},
        {1'073'741'823, "1024.0 MiB"},
        {1'073'741'824, "1.0 GiB"},
        {1'610'612'736, "1.5 GiB"},
        {262'144, "0.3 MiB"},  // exactly 0.25: half away from zero
        {18'446'744'073'709'551'615ull, "17179869184.0 GiB"},
    };
    for (const auto& c : cases) EXPECT_EQ(human_bytes(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace velmora::commands::library
