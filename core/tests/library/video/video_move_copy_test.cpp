/*
 * Runs the copy, finish and roll-back steps of a video move against real files in a temporary
 * folder and checks what is left on disk. A test writes old files with put, gathers them into a
 * plan with plan_of, hands the plan to copy_video_files, then looks at the names, bytes and inodes
 * in the new folder and at the progress reports the sink collected. The marker file in the new
 * folder ties the steps together: the copy writes it, and the finishing and roll-back calls act on
 * it only when it names the same old folder. Two hooks are process-wide, the folder flush and the
 * file rule, so a test that sets one also clears it before its checks.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fstream>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/sha256.hpp"
#include "library/files/file_rule.hpp"
#include "library/video/video_move_copy.hpp"
#include "library/video/video_move_finish.hpp"
#include "library/video/video_move_plan.hpp"
#include "support/library_builder.hpp"

namespace velmora::library::video_move {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a missing file and an empty one look
// the same here.
std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
std::string hash_of(const std::string& bytes) {
    sha256::Hasher h;
    h.update(std::string_view(bytes));
    return h.finish_hex();
}
// The struct starts zeroed, so a path that cannot be read gives inode 0.
ino_t inode(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_ino;
}
// Paths come back relative to the folder and sorted, because directory iteration has no fixed
// order. A missing folder gives an empty list, and a symlink to a folder is listed but not
// entered.
std::vector<std::string> names_below(const fs::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    if (!fs::exists(folder, ec)) return out;
    for (const auto& e : fs::recursive_directory_iterator(folder)) out.push_back(fs::relative(e.path(), folder).string());
    std::sort(out.begin(), out.end());
    return out;
}

// The old and new folders are built from t, so t must stay declared before them. The new folder is
// only a path at first; a test that needs it on disk beforehand creates it itself.
class MoveCopy : public ::testing::Test {
public:
    test_support::TempDir t;
    fs::path from = t / "old";
    fs::path to = t / "new";
    std::atomic<bool> stop{false};
    std::vector<MoveProgress> reports;
    // Captures this and appends to reports, so it must not outlive the fixture. Tests may swap it
    // for another sink.
    MoveProgressSink sink = [this](const MoveProgress& p) { reports.push_back(p); };

    // Writes the file under the old folder and returns the matching plan entry. Size and hash come
    // from the bytes in memory, so a test that changes the file afterwards makes disk and plan
    // disagree. With chapter false the entry carries no hash.
    PlannedFile put(const std::string& rel, const std::string& bytes, bool chapter = true) {
        const fs::path p = from / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
        PlannedFile f{rel, std::nullopt, bytes.size(), false};
        if (chapter) f.chapter = ChapterKind{"rec", hash_of(bytes)};
        return f;
    }
    // Adds up the sizes of the files that still have to be copied. The list fields stay empty, so
    // a test that needs top_names fills it in itself.
    MovePlan plan_of(std::vector<PlannedFile> files) {
        MovePlan plan{from, to, std::move(files), {}, {}, {}, {}, 0, 0, 0, 0};
        for (const auto& f : plan.files)
            if (!f.already_there) plan.bytes += f.size;
        // With no files put has never run, and the old folder would not exist yet.
        fs::create_directories(from);
        return plan;
    }
};

TEST_F(MoveCopy, AnEmptyPlanWritesTheMarkerAndReportsOnce) {
    auto copies = copy_video_files(plan_of({}), true, stop, sink);
    ASSERT_TRUE(copies) << copies.error().text();
    EXPECT_TRUE(copies->files.empty());
    // Even with nothing to copy the marker records the old folder, beside an empty file list.
    EXPECT_EQ(read_all(to / ".velmora-move.json"), R"({"from":")" + from.string() + R"(","files":[]})");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].phase, "copying");
}

TEST_F(MoveCopy, ByteCopiesAreCheckedAndNamedOnlyWhenWhole) {
    auto plan = plan_of({put("r1/GX010001.MP4", std::string(3000, 'a')), put("r1/notes.txt", "mine", false),
                         put("r2/GX010002.MP4", "bbbb")});
    plan.files[2].chapter->file_hash = hash_of("bbbb");
    std::transform(plan.files[2].chapter->file_hash.begin(), plan.files[2].chapter->file_hash.end(),
                   plan.files[2].chapter->file_hash.begin(), ::toupper);  // upper-case hex still verifies
    auto copies = copy_video_files(plan, true, stop, sink);
    ASSERT_TRUE(copies) << copies.error().text();
    EXPECT_EQ(names_below(to), (std::vector<std::string>{".velmora-move.json", "r1", "r1/GX010001.MP4",
                                                         "r1/notes.txt", "r2", "r2/GX010002.MP4"}));
    EXPECT_EQ(read_all(to / "r1/GX010001.MP4"), std::string(3000, 'a'));
    // A different inode shows a real second file rather than a hard link, for a file that is no
    // chapter too.
    EXPECT_NE(inode(to / "r1/notes.txt"), inode(from / "r1/notes.txt"));
    // The created folders are listed in plan order, and the new folder itself is not among them.
    EXPECT_EQ(copies->folders, (std::vector<fs::path>{to / "r1", to / "r2"}));
    EXPECT_EQ(reports.back().files_done, 3u);
    // Files that are no chapters count towards the bytes: 3000 + 4 + 4 = 3008.
    EXPECT_EQ(reports.back().bytes_done, plan.bytes);
    bool checked = false;
    // The check counts its own bytes per file: the total looked for is the 3000 of the first
    // chapter, not the 3008 of the plan.
    for (const auto& r : reports) checked |= r.phase == "checking" && r.check_total == 3000 && r.check_done == 3000;
    EXPECT_TRUE(checked) << "a byte-copied chapter is read back";
    EXPECT_EQ(read_marker(to)->files, (std::vector<std::string>{"r1/GX010001.MP4", "r1/notes.txt", "r2/GX010002.MP4"}));
}

// With copy_bytes false a target shares its inode with the original, so there are no second bytes
// to read back, yet the file's size still counts as done.
TEST_F(MoveCopy, OnOneVolumeFilesAreLinkedAndNothingIsHashed) {
    auto plan = plan_of({put("r1/GX010001.MP4", "aaaa")});
    auto copies = copy_video_files(plan, false, stop, sink);
    ASSERT_TRUE(copies);
    EXPECT_EQ(inode(to / "r1/GX010001.MP4"), inode(from / "r1/GX010001.MP4"));
    for (const auto& r : reports) EXPECT_NE(r.phase, "checking");
    EXPECT_EQ(reports.back().bytes_done, reports.back().bytes_total);
}

struct FailCase {
    std::string name;
    // Runs after the files are written and the plan is made, so it can change the disk, the plan
    // or the sink behind the plan's back.
    std::function<void(MoveCopy&, MovePlan&)> arrange;
    std::string error;
};

TEST_F(MoveCopy, EveryFailureLeavesNothingButTheNewFolder) {
    // The failures strike at different depths, so earlier files must be undone as well. The grown
    // source holds 9 bytes, "threemore", against 5 in the plan; the wrong hash sits on the second
    // file, when the first is already copied.
    const std::vector<FailCase> cases{
        {"a_stop_during_the_third_file",
         [](MoveCopy& m, MovePlan&) {
             // Raises the stop flag from inside a progress report, once two files are done and one
             // is left.
             m.sink = [&m](const MoveProgress& p) {
                 if (p.files_done == 2) m.stop = true;
             };
         },
         "the move was stopped"},
        {"a_source_that_grew", [](MoveCopy& m, MovePlan&) { std::ofstream(m.from / "c/3.MP4", std::ios::app) << "more"; },
         "the copy of c/3.MP4 does not match the original"},
        {"a_copy_whose_hash_differs", [](MoveCopy&, MovePlan& p) { p.files[1].chapter->file_hash = hash_of("x"); },
         "the copy of b/2.MP4 does not match the original"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(from);
        fs::remove_all(to);
        reports.clear();
        // The first case leaves the stop flag set and its own sink in place; without these resets
        // the later cases would stop early as well.
        stop = false;
        sink = [this](const MoveProgress& p) { reports.push_back(p); };
        auto plan = plan_of({put("a/1.MP4", "one"), put("b/2.MP4", "two"), put("c/3.MP4", "three")});
        c.arrange(*this, plan);
        auto copies = copy_video_files(plan, true, stop, sink);
        ASSERT_FALSE(copies);
        EXPECT_EQ(copies.error().text(), c.error);
        // Asked separately, since names_below also returns an empty list for a folder that is
        // missing.
        EXPECT_TRUE(fs::is_directory(to));
        EXPECT_EQ(names_below(to), std::vector<std::string>{});
        EXPECT_EQ(read_all(from / "a/1.MP4"), "one");
    }
}

TEST_F(MoveCopy, ANewFolderThatIsTheOldOneUnderAnotherNameIsTaken) {
    auto plan = plan_of({put("a/1.MP4", "one")});
    // The alias leads back to the old folder, which holds no marker beforehand. The copy must
    // still refuse, with the error of a taken marker name, and leave no marker among the
    // originals.
    fs::create_directory_symlink(from, t / "alias");
    plan.to = t / "alias";
    auto copies = copy_video_files(plan, true, stop, sink);
    ASSERT_FALSE(copies);
    EXPECT_EQ(copies.error().text(), "the new folder already holds .velmora-move.json");
    EXPECT_EQ(names_below(from), (std::vector<std::string>{"a", "a/1.MP4"}));
}

TEST_F(MoveCopy, ADriveThatRefusesAFolderFlushFallsBackAndGoesOn) {
    set_folder_flush_for_tests([](int) {
        errno = EINVAL;
        return -1;
    });
    auto copies = copy_video_files(plan_of({put("a/1.MP4", "one")}), true, stop, sink);
    // Cleared before the assertions, because a failing ASSERT leaves the test at once and the hook
    // would stay on for later tests.
    set_folder_flush_for_tests({});
    ASSERT_TRUE(copies) << copies.error().text();
    EXPECT_EQ(read_all(to / "a/1.MP4"), "one");
}

// Every folder that received a name reaches the drive before the copy answers, each once
// however many names it received, and a created folder before the folder that holds it.
TEST_F(MoveCopy, EachFolderThatReceivedANameIsFlushedOnceInnerFirst) {
    auto plan = plan_of({put("a/1.MP4", "one"), put("a/2.MP4", "two"), put("b/c/1.MP4", "three")});
    // The new folder exists beforehand, so the expected flushes name nothing above it.
    fs::create_directories(to);
    for (bool copy_bytes : {true, false}) {
        std::vector<fs::path> flushed;
        set_folder_flush_for_tests([&](int fd) {
            // Turns the descriptor back into a path through /proc, which gives the resolved path.
            // The comparison with the expected folders therefore needs a temporary folder reached
            // without symlinks.
            flushed.push_back(fs::read_symlink("/proc/self/fd/" + std::to_string(fd)));
            return ::fsync(fd);
        });
        auto copies = copy_video_files(plan, copy_bytes, stop, sink);
        set_folder_flush_for_tests({});
        ASSERT_TRUE(copies) << copies.error().text();
        // The first flush puts the marker's name in the new folder.
        ASSERT_FALSE(flushed.empty());
        EXPECT_EQ(flushed.front(), to);
        const std::vector<fs::path> after_marker(flushed.begin() + 1, flushed.end());
        // Folder a received two names but appears once. b/c comes before b, which holds it, and
        // the new folder comes last because it received a and b.
        EXPECT_EQ(after_marker, (std::vector<fs::path>{to / "b/c", to / "a", to / "b", to})) << copy_bytes;
        // Takes the copies back, so the second round finds its targets free; a file still there
        // would make it fail.
        EXPECT_TRUE(std::move(*copies).discard());
    }
}

TEST_F(MoveCopy, AFileThatAppearedAtATargetIsNeverReplaced) {
    auto plan = plan_of({put("a/1.MP4", "one")});
    // The file appears after the plan was made, so the plan still counts the target as free and
    // the copy itself has to notice.
    fs::create_directories(to / "a");
    std::ofstream(to / "a/1.MP4") << "the user's";
    for (bool copy_bytes : {true, false}) {
        auto copies = copy_video_files(plan, copy_bytes, stop, sink);
        ASSERT_FALSE(copies);
        EXPECT_EQ(copies.error().text(),
                  (to / "a/1.MP4").string() + ": " + std::make_error_code(std::errc::file_exists).message());
        EXPECT_EQ(read_all(to / "a/1.MP4"), "the user's");
        // The refused copy also takes back its own part file and marker.
        EXPECT_FALSE(fs::exists(to / "a/1.MP4.velmora-part"));
        EXPECT_FALSE(fs::exists(to / ".velmora-move.json"));
    }
}

// The marker's name in the new folder holds a file of the user's: it is never written over, and
// nothing is made. An earlier move's marker there is replaced.
TEST_F(MoveCopy, AFileOfTheUsersAtTheMarkersNameIsNeverWrittenOver) {
    auto plan = plan_of({put("a/1.MP4", "one")});
    fs::create_directories(to);
    std::ofstream(to / ".velmora-move.json") << "the user's notes";
    auto refused = copy_video_files(plan, true, stop, sink);
    ASSERT_FALSE(refused);
    // The error carries the name relative to the new folder, not the full path.
    EXPECT_EQ(refused.error().kind, MoveError::Kind::Taken);
    EXPECT_EQ(refused.error().path, fs::path(".velmora-move.json"));
    EXPECT_EQ(read_all(to / ".velmora-move.json"), "the user's notes");
    EXPECT_EQ(names_below(to), std::vector<std::string>{".velmora-move.json"});

    // Opening the stream truncates the notes, so the name now holds a well-formed marker, though
    // of a move from another folder. That is enough for it to be replaced.
    std::ofstream(to / ".velmora-move.json") << R"({"from":"/elsewhere","files":["x.MP4"]})";
    // The result is dropped without discard(), and the marker stays for the next line to read.
    // Later tests rely on the same: only discard() takes copies back.
    ASSERT_TRUE(copy_video_files(plan, true, stop, sink));
    EXPECT_EQ(read_all(to / ".velmora-move.json"), R"({"from":")" + from.string() + R"(","files":["a/1.MP4"]})");
}

TEST(MoveNames, MarkerNamesAndSystemNames) {
    const MoveMarker m{"/x", {"a/b.mp4", "../x", "/etc/y", "", "./c.mp4", "d//e.mp4"}};
    // Names that climb out, are absolute, are empty or start with a dot element are dropped. Paths
    // compare element by element, so d//e.mp4 equals d/e.mp4 here.
    EXPECT_EQ(safe_marker_names(m), (std::vector<fs::path>{"a/b.mp4", "d/e.mp4"}));
    // The upper-case entry shows that letter case does not matter for that name.
    for (const char* yes : {"THUMBS.DB", "._", ".Trash-501", ".DS_Store", "Icon\r"}) EXPECT_TRUE(is_system_name(yes)) << yes;
    // .Trash needs a suffix such as -501 to count as a system name.
    for (const char* no : {".Trash", ".", "GX010001.MP4"}) EXPECT_FALSE(is_system_name(no)) << no;
    // The suffix follows the whole name, extension included, so a part file never ends in .MP4.
    EXPECT_EQ(part_path("/v/GX010042.MP4"), fs::path("/v/GX010042.MP4.velmora-part"));
}

// A kill at any step of a copy, then the roll-back a later move into that folder makes: the
// old files are intact, no name in the new folder holds a partial file, and the leftovers go.
TEST_F(MoveCopy, AKillAtAnyStepLeavesOnlyWholeFilesThatTheRollBackRemoves) {
    const std::string big(9'000'000, 'z');  // two blocks
    // Each round kills the child at a later progress report. If the copy sends fewer reports than
    // kill_at, it runs to its end and the kill after it leaves a complete copy that was never
    // switched.
    for (int kill_at = 1; kill_at <= 8; ++kill_at) {
        SCOPED_TRACE(kill_at);
        fs::remove_all(from);
        fs::remove_all(to);
        auto plan = plan_of({put("a/1.MP4", big), put("b/2.MP4", "two")});
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child must never return into the test runner. SIGKILL also skips destructors, so the
        // child does not delete the temporary folder the parent still checks.
        if (child == 0) {
            int seen = 0;
            std::atomic<bool> never{false};
            (void)copy_video_files(plan, true, never, [&](const MoveProgress&) {
                if (++seen == kill_at) ::raise(SIGKILL);
            });
            ::raise(SIGKILL);
        }
        int status = 0;
        // Waiting first makes sure the child has stopped writing before the folders are read.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_EQ(read_all(from / "a/1.MP4"), big);
        for (const auto& name : names_below(to)) {
            // Part files may be partial, and the marker and the folders hold no video; what
            // remains are the final names, which must be whole.
            if (name.ends_with(".velmora-part") || name == ".velmora-move.json" || !name.ends_with(".MP4")) continue;
            const std::string bytes = read_all(to / name);
            EXPECT_TRUE(bytes == big || bytes == "two") << name;
        }
        // The third argument is the old folder the marker has to name; with another one nothing
        // would be removed.
        remove_leftovers(to, {}, from);
        EXPECT_EQ(names_below(to), std::vector<std::string>{});
    }
}

TEST_F(MoveCopy, TheOldFilesGoButTheUsersOwnAndSparedFilesStay) {
    auto plan = plan_of({put("r1/1.MP4", "one"), put("r1/doc.txt", "mine", false)});
    // Both files are written after the plan was made, so neither has an entry in it.
    std::ofstream(from / "r1/.DS_Store") << "x";
    std::ofstream(from / "letter.txt") << "not planned";
    plan.top_names = {"r1"};
    ASSERT_TRUE(copy_video_files(plan, true, stop, sink));
    auto report = remove_old_files(plan);
    EXPECT_TRUE(report.failures.empty());
    // The two are 1.MP4 and doc.txt: a planned file goes even when it is no chapter. The .DS_Store
    // goes with its folder but is not counted.
    EXPECT_EQ(report.removed, 2u);
    EXPECT_EQ(names_below(from), std::vector<std::string>{"letter.txt"}) << "a folder of system files goes";
    EXPECT_FALSE(fs::exists(to / ".velmora-move.json"));
}

TEST_F(MoveCopy, AnInterruptedSwitchIsFinishedOnlyFromItsOwnMarker) {
    auto plan = plan_of({put("r1/1.MP4", "one"), put("r1/2.MP4", "two")});
    ASSERT_TRUE(copy_video_files(plan, true, stop, sink));
    // Both calls with the wrong old folder must leave the marker and the files alone, or the real
    // finish below would have nothing to work from.
    EXPECT_FALSE(finish_interrupted_move_sparing(to, t / "elsewhere", {}));
    EXPECT_EQ(remove_leftovers(to, {}, t / "elsewhere"), 0u) << "a marker of another move is not trusted";
    // A chapter the switch did not cover still points at its old file: that one stays.
    const std::vector<ChapterPath> chapters{{"c2", "rec", (from / "r1/2.MP4").string(), hash_of("two")}};
    auto report = finish_interrupted_move_sparing(to, from, chapters);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->removed, 1u);
    EXPECT_FALSE(fs::exists(from / "r1/1.MP4"));
    EXPECT_TRUE(fs::exists(from / "r1/2.MP4"));
    EXPECT_FALSE(fs::exists(to / ".velmora-move.json"));
}

// What a move that was cut short before its switch may have left in the new folder, and the
// roll-back of the next start: the move's own names go, the user's files and every original
// stay, and a marker of another move is not trusted.
struct LeftCase {
    std::string name;
    // Runs once the plan is made and the user's own note is in the new folder.
    std::function<void(MoveCopy&, const MovePlan&)> leave;
    std::vector<std::string> after;  // below the new folder, beside the user's own file
    // The rows fill these fields by position, so a row that differs only in marker_removed has to
    // spell out the three zeros before it.
    std::uint64_t copies = 0;
    std::uint64_t parts = 0;
    std::uint64_t probes = 0;
    bool marker_removed = true;
    std::size_t failures = 0;
};

TEST_F(MoveCopy, ARollBackRemovesWhatTheMoveMadeAndNothingElse) {
    // A failed ASSERT in here leaves only the lambda, not the test, so the checks after it still
    // run.
    const auto copied = [](bool bytes) {
        return [bytes](MoveCopy& m, const MovePlan& plan) { ASSERT_TRUE(copy_video_files(plan, bytes, m.stop, m.sink)); };
    };
    const std::vector<LeftCase> cases{
        {"links_and_their_marker", copied(false), {}, 3},
        {"byte_copies_and_their_marker", copied(true), {}, 3},
        {"one_copy_and_the_part_file_of_the_next",
         [](MoveCopy& m, const MovePlan& plan) {
             ASSERT_TRUE(copy_video_files(plan, true, m.stop, m.sink));
             // The finished copy gets its part name back and grows, so its bytes match no original
             // and it can only be known by name. With r1/2.MP4 gone, one copy and one part remain
             // to be counted.
             fs::rename(m.to / "r2/3.MP4", m.to / "r2/3.MP4.velmora-part");
             std::ofstream(m.to / "r2/3.MP4.velmora-part", std::ios::app) << "more";
             fs::remove(m.to / "r1/2.MP4");
         },
         {}, 1, 1},
        {"probes_beside_a_marker_cut_short",
         [](MoveCopy& m, const MovePlan&) {
             fs::create_directories(m.to / "r8");
             // An empty file plays the marker of which nothing was written. It is still removed,
             // and the probes are found without any list from it.
             std::ofstream(m.to / ".velmora-move.json");
             // The link probes are named apart and noted in the library: this name is the user's.
             std::ofstream(m.to / ".velmora-link-probe") << "x";
             std::ofstream(m.to / ".velmora-alias-probe-12-34-0");
             std::ofstream(m.to / "r8/.velmora-alias-probe-12-34-1");
             // Keeps r8 alive: its probe goes, but a folder that holds a user's file stays.
             std::ofstream(m.to / "r8/mine.MP4") << "the user's";
         },
         {".velmora-link-probe", "r8", "r8/mine.MP4"}, 0, 0, 2},
        // The copy that stays keeps the marker, which still lists it for a later roll-back.
        {"a_copy_that_cannot_be_removed",
         [](MoveCopy& m, const MovePlan& plan) {
             ASSERT_TRUE(copy_video_files(plan, true, m.stop, m.sink));
             // r2 is left out, so removing r2/3.MP4 fails. The marker's own path is allowed, which
             // shows that it stays because a copy is left, not because its removal was refused.
             const std::vector<fs::path> allowed{m.to / ".velmora-move.json", m.to / "r1", m.from};
             file_rule::confine_to(allowed);
         },
         {".velmora-move.json", "r2", "r2/3.MP4"}, 2, 0, 0, false, 1},
        {"nothing_but_the_record", [](MoveCopy&, const MovePlan&) {}, {}, 0, 0, 0, false},
        {"a_marker_of_another_move",
         [](MoveCopy& m, const MovePlan& plan) {
             ASSERT_TRUE(copy_video_files(plan, false, m.stop, m.sink));
             std::ofstream(m.to / ".velmora-move.json") << R"({"from":"/elsewhere","files":["r1/1.MP4"]})";
         },
         {".velmora-move.json", "r1", "r1/1.MP4", "r1/2.MP4", "r2", "r2/3.MP4"}, 0, 0, 0, false},
        {"a_name_the_user_took_after_the_plan",
         [](MoveCopy& m, const MovePlan& plan) {
             ASSERT_TRUE(copy_video_files(plan, false, m.stop, m.sink));
             // The copy is a hard link here, so writing to it would also overwrite the original.
             // Removing the name first makes the next line create a separate file.
             fs::remove(m.to / "r2/3.MP4");
             std::ofstream(m.to / "r2/3.MP4") << "the user's own, longer";
         },
         {"r2", "r2/3.MP4"}, 2},
        {"a_copy_whose_original_is_gone",
         [](MoveCopy& m, const MovePlan& plan) {
             ASSERT_TRUE(copy_video_files(plan, true, m.stop, m.sink));
             // The copy is now the only one left of this video, so the roll-back must keep it and
             // count just the other two.
             fs::remove(m.from / "r2/3.MP4");
         },
         {"r2", "r2/3.MP4"}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(from);
        fs::remove_all(to);
        auto plan = plan_of({put("r1/1.MP4", "one"), put("r1/2.MP4", "two"), put("r2/3.MP4", "three")});
        fs::create_directories(to);
        std::ofstream(to / "my notes.txt") << "the user's";
        c.leave(*this, plan);
        const auto report = roll_back_unfinished_move(to, from, {});
        // Lifted before any check, so the confinement one case sets cannot reach the next case or
        // another test.
        file_rule::reset_for_tests();
        EXPECT_EQ(report.failures.size(), c.failures);
        EXPECT_EQ(report.copies, c.copies);
        EXPECT_EQ(report.parts, c.parts);
        EXPECT_EQ(report.probes, c.probes);
        EXPECT_EQ(report.marker_removed, c.marker_removed);
        std::vector<std::string> after = c.after;
        after.push_back("my notes.txt");
        // names_below returns sorted names, and the note may belong in the middle, as between
        // .velmora-link-probe and r8.
        std::sort(after.begin(), after.end());
        EXPECT_EQ(names_below(to), after);
        EXPECT_EQ(read_all(from / "r1/1.MP4"), "one");
        // r2/3.MP4 is not checked among the originals, because the last case deletes it on
        // purpose.
        EXPECT_EQ(read_all(from / "r1/2.MP4"), "two");
    }
}

// A folder of the new one that is the old one's under another path shows the originals at
// the names the marker lists; they are no copies and stay, as does a file the library names.
TEST_F(MoveCopy, ARollBackNeverRemovesAnOriginalSeenThroughTheNewFolder) {
    auto plan = plan_of({put("r1/1.MP4", "one"), put("r2/2.MP4", "two")});
    fs::create_directories(to);
    // The marker is written by hand, since no copy could lay out the new folder this way.
    std::ofstream(to / ".velmora-move.json") << R"({"from":")" + from.string() + R"(","files":["r1/1.MP4","r2/2.MP4"]})";
    // Removing r1/1.MP4 through this link would delete the original itself.
    fs::create_directory_symlink(from / "r1", to / "r1");
    fs::create_directories(to / "r2");
    // On disk this looks just like a linked copy, which a roll-back normally removes; only the
    // chapter below, which names its path, keeps it.
    fs::create_hard_link(from / "r2/2.MP4", to / "r2/2.MP4");
    const std::vector<ChapterPath> chapters{{"c2", "rec", (to / "r2/2.MP4").string(), hash_of("two")}};
    const auto report = roll_back_unfinished_move(to, from, chapters);
    EXPECT_EQ(report.copies, 0u);
    // The kept entries follow the order of the marker's list, each with its reason as the second
    // part.
    ASSERT_EQ(report.kept.size(), 2u);
    EXPECT_EQ(report.kept[0].second, "it is the original itself");
    EXPECT_EQ(report.kept[1].second, "the library names it");
    EXPECT_EQ(read_all(from / "r1/1.MP4"), "one");
    EXPECT_EQ(read_all(to / "r2/2.MP4"), "two");
}

}  // namespace
}  // namespace velmora::library::video_move
