/*
 * Exercises moving the library's stored session files from one folder to another. plan_moves turns
 * session rows into old and new paths, copy_phase writes the copies and a marker in the new
 * folder, and remove_files and end_move clear away the old files and the marker. Between copying
 * and clearing, the sessions are pointed at the new paths, which the tests do with plain UPDATE
 * statements. If a move stops partway, remove_unfinished_move cleans up by the marker, and
 * settle_unfinished_move finishes a committed move by its record in the database. The fixture
 * provides both folders and a fresh library, with the file rule reset.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "library/files/file_rule.hpp"
#include "library/files/relocate.hpp"
#include "library/store/durable.hpp"
#include "support/fresh_library.hpp"
#include "support/library_builder.hpp"
#include "support/log_capture.hpp"

namespace velmora::library::relocate {
namespace {

namespace fs = std::filesystem;
using test_support::LogCapture;
using test_support::read_text;
using test_support::TempDir;

class Relocate : public ::testing::Test {
protected:
    void SetUp() override {
        // The rule's roots outlive a test. Starting unconfined lets copies and removals go through
        // unless a test sets roots itself.
        file_rule::reset_for_tests();
        base_ = fs::canonical(dir_.path());
        fs::create_directories(old_dir());
        fs::create_directories(new_dir());
        // Emplaced here because the database path depends on base_, which is known only now. The
        // database lies outside both session folders, so it never shows up in a listing of them.
        lib_.emplace(test_support::fresh_library(base_ / "library.sqlite"));
    }
    void TearDown() override { file_rule::reset_for_tests(); }

    // Kept one level below old/ so that a test can rename the parent away, and so that
    // old/sessions-2 can stand beside it as a near match.
    fs::path old_dir() const { return base_ / "old/sessions"; }
    fs::path new_dir() const { return base_ / "new/sessions"; }
    db::Connection& conn() { return lib_->connection(); }

    // A session naming `path`; the file is written unless `content` is empty.
    void add(const std::string& id, const fs::path& path, bool trashed, const std::string& content = "xrk bytes") {
        if (!content.empty()) {
            fs::create_directories(path.parent_path());
            std::ofstream(path, std::ios::binary) << content;
        }
        // A deleted_at value marks the session as trashed and NULL as live. The hash is derived
        // from the id, so rows naming the same file still differ in it.
        auto done = conn().execute(
            "INSERT INTO sessions (id, name, track_name, session_date, file_path, file_type, file_hash, deleted_at) "
            "VALUES (?1, 'S', 'Lonato', '2024-05-01', ?2, 'xrk', ?3, ?4)",
            id, path.string(), "hash-" + id,
            trashed ? std::optional<std::string>("2024-05-02T00:00:00.000Z") : std::nullopt);
        // A failing ASSERT leaves only this helper; the calling test goes on.
        ASSERT_TRUE(done) << done.error().text();
    }

    TempDir dir_;
    fs::path base_;
    std::optional<Library> lib_;
};

// Only the last extension is replaced, so a.b.csv gives a.b.part. Files that differ only in
// extension therefore share a part name, which the planning tests below take into account.
TEST(PartPath, ReplacesOrAddsTheExtension) {
    EXPECT_EQ(part_path("/n/abc_lap.xrk"), fs::path("/n/abc_lap.part"));
    EXPECT_EQ(part_path("/n/abc_lap"), fs::path("/n/abc_lap.part"));
    EXPECT_EQ(part_path("/n/a.b.csv"), fs::path("/n/a.b.part"));
}

// A missing file is dropped only when its session is in the trash: c.xrk is left out, while the
// live d.xrk stays in the plan so that its loss surfaces when copying. Sub-folders are flattened,
// so sub/g.xrk becomes g.xrk in the new folder. The sibling sessions-2 is not inside sessions,
// despite the shared prefix.
TEST_F(Relocate, PlansEachStoredFileInsideTheOldFolderOnce) {
    add("live", old_dir() / "a.xrk", false);
    add("twin", old_dir() / "a.xrk", true, "");  // the same file, also in the trash
    add("trashed-present", old_dir() / "b.xrk", true);
    add("trashed-gone", old_dir() / "c.xrk", true, "");
    add("live-missing", old_dir() / "d.xrk", false, "");
    add("outside", base_ / "elsewhere/e.xrk", false);
    add("sibling", base_ / "old/sessions-2/f.xrk", false);
    add("nested", old_dir() / "sub/g.xrk", false);
    auto plan = plan_moves(conn(), old_dir(), new_dir());
    ASSERT_TRUE(plan) << plan.error().text();
    EXPECT_EQ(*plan, (std::vector<PlannedMove>{{old_dir() / "a.xrk", new_dir() / "a.xrk"},
                                               {old_dir() / "b.xrk", new_dir() / "b.xrk"},
                                               {old_dir() / "d.xrk", new_dir() / "d.xrk"},
                                               {old_dir() / "sub/g.xrk", new_dir() / "g.xrk"}}));
}

// The clash is found while planning, before anything has been written to the new folder.
TEST_F(Relocate, ANameTakenInTheNewFolderRefusesThePlan) {
    add("a", old_dir() / "a.xrk", false);
    std::ofstream(new_dir() / "a.xrk") << "someone else's";
    auto plan = plan_moves(conn(), old_dir(), new_dir());
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().text(), "schema: a file named a.xrk already exists in the new folder");
}

// Flattening brings x/a.xrk and y/a.xrk to one name. In the second case copying h_a.xrk would go
// through h_a.part, which is also the final name of the other stored file.
TEST_F(Relocate, TwoStoredFilesOfOneNameAreRefusedRatherThanOneReplacingTheOther) {
    struct Case {
        const char* name;
        const char* first;
        const char* second;
        const char* text;
    } cases[] = {
        {"the same name in two sub-folders", "x/a.xrk", "y/a.xrk",
         "schema: two stored files would both be named a.xrk in the new folder"},
        {"a name that is another file's part file", "h_a.part", "h_a.xrk",
         "schema: two stored files would both be named h_a.part in the new folder"},
    };
    for (const auto& c : cases) {
        // Files from the previous case stay on disk, but plans are made from session rows, so
        // emptying the table is enough to separate the cases.
        ASSERT_TRUE(conn().execute_batch("DELETE FROM sessions"));
        add(std::string("1") + c.name, old_dir() / c.first, false);
        add(std::string("2") + c.name, old_dir() / c.second, false);
        auto plan = plan_moves(conn(), old_dir(), new_dir());
        ASSERT_FALSE(plan) << c.name;
        EXPECT_EQ(plan.error().text(), c.text) << c.name;
    }
}

TEST_F(Relocate, CopiesContentAndPermissionsAndLeavesTheOldFilesAlone) {
    add("a", old_dir() / "a.xrk", false, "first file");
    // The mode set below differs from what a newly created file usually gets, so a copy that
    // ignored permissions would be noticed.
    add("b", old_dir() / "b.csv", false, "second file");
    ::chmod((old_dir() / "b.csv").c_str(), 0640);
    auto plan = plan_moves(conn(), old_dir(), new_dir());
    ASSERT_TRUE(plan);
    auto written = copy_phase(*plan);
    ASSERT_TRUE(written) << written.error().text();
    EXPECT_EQ(*written, (std::vector<fs::path>{new_dir() / "a.xrk", new_dir() / "b.csv"}));
    EXPECT_EQ(read_text(new_dir() / "a.xrk"), "first file");
    EXPECT_EQ(read_text(new_dir() / "b.csv"), "second file");
    EXPECT_EQ(fs::status(new_dir() / "b.csv").permissions(), fs::status(old_dir() / "b.csv").permissions());
    EXPECT_FALSE(fs::exists(new_dir() / "a.part"));
    // Copying never touches the originals; deleting them is a separate, later step, so a failed
    // copy loses nothing.
    EXPECT_TRUE(fs::exists(old_dir() / "a.xrk"));
    // A path that does not exist is tolerated and does not disturb the removal of the others.
    remove_files({old_dir() / "a.xrk", old_dir() / "never-there.xrk"});
    EXPECT_FALSE(fs::exists(old_dir() / "a.xrk"));
}

TEST_F(Relocate, AFailedCopyRemovesEveryCopyMadeSoFar) {
    add("a", old_dir() / "a.xrk", false);
    add("b", old_dir() / "b.xrk", false, "");  // live, but its file is gone
    add("c", old_dir() / "c.xrk", false);
    auto plan = plan_moves(conn(), old_dir(), new_dir());
    ASSERT_TRUE(plan);
    // The file that fails is the second of three, so a copy of a.xrk already exists when the error
    // comes up and has to be undone.
    ASSERT_EQ(plan->size(), 3u);
    LogCapture log("velmora::library");
    auto written = copy_phase(*plan);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind, LibraryError::Kind::Io);
    // The error's own text follows "io: "; the path is only in the log.
    EXPECT_EQ(written.error().text(), "io: No such file or directory");
    EXPECT_EQ(log.text(), "warning a session file could not be moved path=" + (old_dir() / "b.xrk").string() +
                              " error=No such file or directory\n");
    // Empty also means that the marker is gone, so a move that fails cleanly leaves nothing for
    // remove_unfinished_move to do.
    EXPECT_TRUE(fs::is_empty(new_dir())) << "no copy and no part file stays";
}

// A move that ends before its commit leaves its copies and the marker; the next move into
// the folder removes what the marker lists and no session names, and nothing else.
TEST_F(Relocate, AnUnfinishedMoveLeavesOnlyWhatTheNextMoveRemoves) {
    add("a", old_dir() / "a.xrk", false, "a");
    add("b", old_dir() / "b.xrk", false, "b");
    add("c", old_dir() / "c.xrk", false, "c");
    auto plan = plan_moves(conn(), old_dir(), new_dir());
    ASSERT_TRUE(plan);
    ASSERT_TRUE(copy_phase(*plan));
    ASSERT_TRUE(fs::exists(new_dir() / kMoveMarkerName)) << "the copy marks the folder it writes to";
    // Stands for a copy cut off halfway. It bears the part name of the planned c.xrk, so it is
    // cleared away with that file, while user.xrk belongs to no planned move.
    std::ofstream(new_dir() / "c.part") << "half a copy";
    std::ofstream(new_dir() / "user.xrk") << "the user's";
    // As after a commit: the library names b's copy (by another spelling of its path).
    ASSERT_TRUE(conn().execute("UPDATE sessions SET file_path = ?1 WHERE id = 'b'",
                               (base_ / "new/../new/sessions/b.xrk").string()));
    EXPECT_FALSE(plan_moves(conn(), old_dir(), new_dir())) << "the copies hold their names";

    auto removed = remove_unfinished_move(conn(), new_dir());
    ASSERT_TRUE(removed) << removed.error().text();
    // The count covers a.xrk and c.xrk. The part file and the marker go as well but are not
    // counted.
    EXPECT_EQ(*removed, 2u);
    EXPECT_FALSE(fs::exists(new_dir() / "a.xrk"));
    EXPECT_FALSE(fs::exists(new_dir() / "c.xrk"));
    EXPECT_FALSE(fs::exists(new_dir() / "c.part"));
    EXPECT_FALSE(fs::exists(new_dir() / kMoveMarkerName));
    // The session spells this path with "new/../new", so a plain text comparison would miss the
    // match and delete a file still in use.
    EXPECT_EQ(read_text(new_dir() / "b.xrk"), "b") << "a file the library names stays";
    EXPECT_EQ(read_text(new_dir() / "user.xrk"), "the user's") << "a file the marker does not list stays";
    auto again = plan_moves(conn(), old_dir(), new_dir());
    ASSERT_TRUE(again) << again.error().text();
    // Only a and c are planned again; b's session already points into the new folder and so lies
    // outside the old one.
    EXPECT_EQ(again->size(), 2u);

    auto unmarked = remove_unfinished_move(conn(), new_dir());
    ASSERT_TRUE(unmarked);
    // Both b.xrk and user.xrk are still there at this point, so being in the new folder is not in
    // itself a reason for removal.
    EXPECT_EQ(*unmarked, 0u) << "without a marker nothing is removed";
    EXPECT_TRUE(fs::exists(new_dir() / "b.xrk"));
}

// A folder that stands where the marker goes (as a path cut short by a NUL byte made one) is
// no marker: nothing is claimed and nothing throws.
TEST_F(Relocate, AFolderAtTheMarkersNameIsNoMarker) {
    fs::create_directories(new_dir() / kMoveMarkerName);
    std::ofstream(new_dir() / "a.xrk") << "the user's";
    auto removed = remove_unfinished_move(conn(), new_dir());
    ASSERT_TRUE(removed) << removed.error().text();
    EXPECT_EQ(*removed, 0u);
    EXPECT_EQ(read_text(new_dir() / "a.xrk"), "the user's");
}

// A committed move killed before it removed its old copies, as the next start settles it: an
// old copy goes only where its new copy is there and no session names the old one; a move
// whose old folder cannot be reached waits for a later start with its record and marker.
TEST_F(Relocate, SettlingACommittedMoveRemovesOnlyTheOldCopiesThatAreSecondCopies) {
    // Id, file name and content are the same string, which lets the checks below tell whose copy
    // they are reading.
    for (const char* name : {"a.xrk", "b.xrk", "c.xrk"}) add(name, old_dir() / name, false, name);
    auto plan = plan_moves(conn(), old_dir(), new_dir());
    ASSERT_TRUE(plan);
    ASSERT_TRUE(copy_phase(*plan));
    // The record in the database names both folders and the phase reached, so settling needs no
    // arguments beyond the connection.
    const MoveRecord record{old_dir(), new_dir(), std::string(kPhaseCommitted)};
    ASSERT_TRUE(write_move_record(conn(), record));
    // As the commit leaves it, but for b, whose old copy a session still names; c's new copy
    // has been lost, so its old copy is the only one.
    for (const char* id : {"a.xrk", "c.xrk"})
        ASSERT_TRUE(conn().execute("UPDATE sessions SET file_path = ?1 WHERE id = ?2", (new_dir() / id).string(),
                                   std::string(id)));
    fs::remove(new_dir() / "c.xrk");

    // The old folder's drive is not connected: nothing is settled yet.
    const fs::path away = base_ / "old-away";
    // Renaming the parent makes the whole old folder unreachable, which is different from a
    // reachable folder whose files have already been removed.
    fs::rename(old_dir().parent_path(), away);
    auto waiting = settle_unfinished_move(conn());
    ASSERT_TRUE(waiting) << waiting.error().text();
    // Waiting is a successful result, not an error. Clearing the record here would leave a.xrk's
    // second copy behind for good once the folder came back.
    EXPECT_EQ(waiting->kind, SettledMove::Kind::Waiting);
    EXPECT_EQ(read_move_record(conn()).value(), record) << "the record waits for the next start";
    EXPECT_TRUE(fs::exists(new_dir() / kMoveMarkerName)) << "so does the marker";
    fs::rename(away, old_dir().parent_path());

    auto settled = settle_unfinished_move(conn());
    ASSERT_TRUE(settled) << settled.error().text();
    EXPECT_EQ(settled->kind, SettledMove::Kind::Finished);
    // Only a.xrk qualifies: its new copy exists and no session names the old one. b fails the
    // second condition and c the first.
    EXPECT_EQ(settled->removed, 1u);
    EXPECT_FALSE(fs::exists(old_dir() / "a.xrk")) << "a second copy goes";
    EXPECT_EQ(read_text(old_dir() / "b.xrk"), "b.xrk") << "an old copy a session names stays";
    EXPECT_EQ(read_text(old_dir() / "c.xrk"), "c.xrk") << "the only copy stays";
    EXPECT_EQ(read_text(new_dir() / "a.xrk"), "a.xrk");
    // The move counts as finished although two old files remain. They were kept on purpose, and
    // with the record gone no later start looks at them again.
    EXPECT_EQ(read_move_record(conn()).value(), std::nullopt);
    EXPECT_FALSE(fs::exists(new_dir() / kMoveMarkerName));
}

TEST_F(Relocate, AMoveThatEndsRemovesItsMarker) {
    add("a", old_dir() / "a.xrk", false);
    auto plan = plan_moves(conn(), old_dir(), new_dir());
    ASSERT_TRUE(plan);
    ASSERT_TRUE(copy_phase(*plan));
    end_move(new_dir());
    // The whole listing is compared, so a leftover marker or part file would fail the test. With a
    // single entry expected, the unspecified order of directory iteration does not matter.
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(new_dir()), fs::directory_iterator()),
              std::vector<fs::path>{new_dir() / "a.xrk"});
}

TEST_F(Relocate, AFileThatAppearedAfterThePlanIsNeverReplaced) {
    add("a", old_dir() / "a.xrk", false, "ours");
    add("b", old_dir() / "b.xrk", false, "ours too");
    auto plan = plan_moves(conn(), old_dir(), new_dir());
    ASSERT_TRUE(plan);
    // Arrives after planning, so the plan's own check cannot see it; the copy has to refuse an
    // occupied name again when it puts the file in place.
    std::ofstream(new_dir() / "b.xrk") << "arrived meanwhile";
    auto written = copy_phase(*plan);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().text(), "io: a file named b.xrk appeared in the new folder during the move");
    // Undoing the failed move covers only the files it wrote itself. The file that got in the way
    // stays, while the copy of a.xrk is removed.
    EXPECT_EQ(read_text(new_dir() / "b.xrk"), "arrived meanwhile");
    EXPECT_FALSE(fs::exists(new_dir() / "a.xrk")) << "the copy made before is removed";
    EXPECT_FALSE(fs::exists(new_dir() / "b.part"));
}

TEST_F(Relocate, AFileRuleRefusalCarriesTheRulesSentence) {
    add("a", old_dir() / "a.xrk", false);
    auto plan = plan_moves(conn(), old_dir(), new_dir());
    ASSERT_TRUE(plan);
    file_rule::confine_to(std::vector<fs::path>{old_dir()});
    auto written = copy_phase(*plan);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().text(), "io: Velmora Dev does not change the files of the installed Velmora.");
    // Each confine_to call replaces the previous roots, so the old folder is now outside them and
    // its file may not be deleted.
    file_rule::confine_to(std::vector<fs::path>{new_dir()});
    remove_files({old_dir() / "a.xrk"});
    EXPECT_TRUE(fs::exists(old_dir() / "a.xrk")) << "a refused removal is skipped";
    // With the old folder allowed again the same call succeeds, which shows that the rule alone
    // held the removal back before.
    file_rule::confine_to(std::vector<fs::path>{old_dir()});
    remove_files({old_dir() / "a.xrk"});
    EXPECT_FALSE(fs::exists(old_dir() / "a.xrk"));
}

// An ordinary rename silently replaces an existing file. This variant must fail instead and leave
// both names as they were.
TEST(RenameNoReplace, RefusesAnExistingTargetOfAnyKind) {
    TempDir dir;
    const fs::path base = fs::canonical(dir.path());
    std::ofstream(base / "from") << "new";
    std::ofstream(base / "file") << "old";
    fs::create_directory(base / "folder");
    // An existence check that follows links reports a dangling link as absent, so this case
    // catches an implementation that merely looks before renaming.
    fs::create_symlink(base / "nowhere", base / "dangling");
    for (const char* target : {"file", "folder", "dangling"}) {
        auto r = durable::rename_no_replace(base / "from", base / target);
        ASSERT_FALSE(r) << target;
        EXPECT_EQ(r.error(), std::errc::file_exists) << target;
    }
    EXPECT_EQ(read_text(base / "file"), "old");
    // Works only if the three refusals above left "from" in place.
    ASSERT_TRUE(durable::rename_no_replace(base / "from", base / "to"));
    EXPECT_EQ(read_text(base / "to"), "new");
    EXPECT_FALSE(fs::exists(base / "from"));
}

}  // namespace
}  // namespace velmora::library::relocate
