// What the start-up removes of the imports a kill cut short: only the part files an import
// recorded before it made them, and only the copies that no session names by any path.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "base/sha256.hpp"
#include "library/files/file_rule.hpp"
#include "library/import/import_parts.hpp"
#include "support/fresh_library.hpp"
#include "support/library_builder.hpp"

namespace velmora::library::import {
namespace {

namespace fs = std::filesystem;
using test_support::read_text;
using test_support::TempDir;

class ImportLeftovers : public ::testing::Test {
protected:
    void SetUp() override {
        file_rule::reset_for_tests();
        base_ = fs::canonical(dir_.path());
        fs::create_directories(sessions());
        lib_.emplace(test_support::fresh_library(base_ / "library.sqlite"));
    }
    void TearDown() override { file_rule::reset_for_tests(); }

    fs::path sessions() const { return base_ / "sessions"; }
    db::Connection& conn() { return lib_->connection(); }
    fs::path write(const fs::path& p, const std::string& content) {
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    void name_in_a_session(const std::string& id, const fs::path& path) {
        auto done = conn().execute(
            "INSERT INTO sessions (id, name, track_name, session_date, file_path, file_type, file_hash) "
            "VALUES (?1, 'S', 'Lonato', '2024-05-01', ?2, 'xrk', ?3)",
            id, path.string(), "hash-" + id);
        ASSERT_TRUE(done) << done.error().text();
    }

    TempDir dir_;
    fs::path base_;
    std::optional<Library> lib_;
};

TEST_F(ImportLeftovers, OnlyTheRecordedPartFilesGo) {
    const fs::path killed = sessions() / "0123456789ab_run.xrk.part";
    const fs::path logger = sessions() / "00000000000a_logger.part";
    ASSERT_TRUE(record_part(killed));
    ASSERT_TRUE(record_part(logger));
    ASSERT_TRUE(record_part(sessions() / "00000000000b_gone.part")) << "recorded, then killed before it was made";
    write(killed, "half a copy");
    // A logger file called "….part" is stored as it is; a session names it.
    write(logger, "a logger's file");
    name_in_a_session("s1", logger);
    const fs::path users = write(sessions() / "abcdef012345_draft.part", "the user's");
    // A record names only what an import makes; a name of another form in it is not taken.
    ASSERT_TRUE(record_part(sessions() / "draft.part"));
    const fs::path draft = write(sessions() / "draft.part", "the user's own draft");

    auto removed = remove_import_parts(conn(), sessions());
    ASSERT_TRUE(removed) << removed.error().text();
    EXPECT_EQ(*removed, std::vector<fs::path>{killed});
    EXPECT_FALSE(fs::exists(killed));
    EXPECT_EQ(read_text(logger), "a logger's file");
    EXPECT_EQ(read_text(users), "the user's") << "a look-alike the record does not name stays";
    EXPECT_EQ(read_text(draft), "the user's own draft") << "a recorded name not of the import's form stays";
    EXPECT_FALSE(fs::exists(sessions() / kPartRecordName)) << "the record goes once it is settled";

    auto again = remove_import_parts(conn(), sessions());
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->empty());
    EXPECT_EQ(read_text(users), "the user's") << "nor at any later start";
}

TEST_F(ImportLeftovers, AForgottenPartIsNoLongerRecordedButOneStillThereIs) {
    const fs::path first = sessions() / "0123456789ab_a.part";
    const fs::path second = sessions() / "0123456789ac_b.part";
    ASSERT_TRUE(record_part(first));
    ASSERT_TRUE(record_part(second));
    write(first, "still being written");
    forget_part(first);  // still there: the next start must still know it
    forget_part(second);
    write(second, "made after it was forgotten");
    auto removed = remove_import_parts(conn(), sessions());
    ASSERT_TRUE(removed) << removed.error().text();
    EXPECT_EQ(*removed, std::vector<fs::path>{first});
    EXPECT_TRUE(fs::exists(second));
}

// A part file that cannot be removed keeps its name in the record, so that a later start still
// knows it as the import's own and removes it then.
TEST_F(ImportLeftovers, APartThatCannotBeRemovedNowStaysRecordedForALaterStart) {
    const fs::path part = sessions() / "0123456789ab_run.xrk.part";
    ASSERT_TRUE(record_part(part));
    ASSERT_TRUE(record_part(sessions() / "00000000000b_gone.part")) << "recorded, then killed before it was made";
    write(part, "half a copy");
    // The rule lets the record be rewritten and refuses the part file.
    const fs::path record = sessions() / kPartRecordName;
    const std::vector<fs::path> own{record, sessions() / ".velmora-import-parts.json.tmp"};
    write(own[1], "");
    file_rule::confine_to(own);
    auto first = remove_import_parts(conn(), sessions());
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_TRUE(first->empty());
    EXPECT_EQ(read_text(part), "half a copy");
    ASSERT_TRUE(fs::exists(record)) << "the record still knows the part file";
    EXPECT_NE(read_text(record).find(part.filename().string()), std::string::npos);
    EXPECT_EQ(read_text(record).find("00000000000b_gone.part"), std::string::npos) << "a name without a file goes";

    file_rule::reset_for_tests();
    auto later = remove_import_parts(conn(), sessions());
    ASSERT_TRUE(later) << later.error().text();
    EXPECT_EQ(*later, std::vector<fs::path>{part});
    EXPECT_FALSE(fs::exists(part));
    EXPECT_FALSE(fs::exists(record));
}

// A kill while the record is replaced leaves its temporary, which the start removes; the
// record itself is whole and is read as it is.
TEST_F(ImportLeftovers, TheRecordsTemporaryGoesAtTheStart) {
    const fs::path temporary = sessions() / ".velmora-import-parts.json.tmp";
    for (const bool with_record : {false, true}) {
        SCOPED_TRACE(with_record ? "beside a record" : "alone");
        const fs::path part = sessions() / "0123456789ab_run.xrk.part";
        if (with_record) {
            ASSERT_TRUE(record_part(part));
            write(part, "half a copy");
        }
        write(temporary, R"({"files":["0123456789ab_run.xrk.part","0123456789ac_next.xrk.part"]})");
        auto removed = remove_import_parts(conn(), sessions());
        ASSERT_TRUE(removed) << removed.error().text();
        EXPECT_EQ(*removed, with_record ? std::vector<fs::path>{part} : std::vector<fs::path>{});
        EXPECT_FALSE(fs::exists(temporary));
        EXPECT_FALSE(fs::exists(sessions() / kPartRecordName));
    }
}

// A copy whose bytes hash to its name goes when no session names it, by any path to it.
TEST_F(ImportLeftovers, ACopyASessionNamesThroughALinkedFolderStays) {
    const std::string named_bytes = "named through a link";
    const std::string unnamed_bytes = "named by nobody";
    const fs::path named = write(sessions() / (sha256::hex(named_bytes).substr(0, 12) + "_a.xrk"), named_bytes);
    const fs::path unnamed = write(sessions() / (sha256::hex(unnamed_bytes).substr(0, 12) + "_b.xrk"), unnamed_bytes);
    fs::create_directory_symlink(sessions(), base_ / "linked");
    name_in_a_session("s1", base_ / "linked" / named.filename());

    auto removed = remove_unnamed_copies(conn(), sessions());
    ASSERT_TRUE(removed) << removed.error().text();
    EXPECT_EQ(*removed, std::vector<fs::path>{unnamed});
    EXPECT_EQ(read_text(named), named_bytes);
}

}  // namespace
}  // namespace velmora::library::import
