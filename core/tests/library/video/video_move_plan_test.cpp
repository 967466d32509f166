/*
 * Checks the steps around a video move that can be judged on a temporary tree: the move record in
 * the settings table, the plan of what to copy and what stands in the way, the hard link probe,
 * and the folder chosen for a pick. The planning tests share a fixture whose chapter() fills the
 * disk, the chapter list and the recording ids together, which plan_video_move() then compares.
 * Where linking is in question, the finished plan goes on to links_work(). Probe notes and the
 * move record are kept in the same settings table under separate keys.
 */
#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>

#include "base/sha256.hpp"
#include "library/video/video_move_finish.hpp"
#include "library/video/video_move_plan.hpp"
#include "library/video/video_move_record.hpp"
#include "support/library_builder.hpp"
#include "support/session_rows.hpp"

namespace velmora::library::video_move {
namespace {

namespace fs = std::filesystem;
using test_support::read_text;

std::string hash_of(const std::string& bytes) {
    sha256::Hasher h;
    h.update(std::string_view(bytes));
    return h.finish_hex();
}
// The stream is a temporary, closed at the end of the statement, so the bytes are written out
// before the next step reads them. An existing file is replaced whole.
void write(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

TEST(MoveRecordStore, ReadsTolerantFormsAndTreatsOthersAsAbsent) {
    test_support::TempDir dir;
    Library lib = test_support::open_library(dir / "library.sqlite");
    auto& conn = lib.connection();
    auto put = [&](const std::string& v) { ASSERT_TRUE(conn.execute("INSERT OR REPLACE INTO settings (key, value) VALUES ('video_move', ?1)", v)); };

    put("{}");
    EXPECT_EQ(read_move_record(conn).value(), std::nullopt);
    put("not json");
    EXPECT_EQ(read_move_record(conn).value(), std::nullopt);
    put(R"({"phase":"copying","to":"/b","from":"/a","extra":3})");
    EXPECT_EQ(read_move_record(conn).value(), (MoveRecord{"/a", "/b", "copying"}));
    // The list form has no keys, so the position decides: from, to, phase.
    put(R"(["/a","/b","committed"])");
    EXPECT_EQ(read_move_record(conn).value(), (MoveRecord{"/a", "/b", "committed"}));

    ASSERT_TRUE(write_move_record(conn, MoveRecord::copying("/x", "/y")));
    ASSERT_TRUE(write_move_record(conn, MoveRecord{"/x", "/y", "committed"}));
    EXPECT_EQ(test_support::sql_value<std::string>(conn, "SELECT value FROM settings WHERE key = 'video_move'"),
              R"({"from":"/x","to":"/y","phase":"committed"})");
    EXPECT_EQ(test_support::sql_value<std::int64_t>(conn, "SELECT count(*) FROM settings WHERE key = 'video_move'"), 1);
    ASSERT_TRUE(clear_move_record(conn));
    // The second call finds no row and still succeeds, so clearing can be repeated.
    ASSERT_TRUE(clear_move_record(conn));
    EXPECT_EQ(read_move_record(conn).value(), std::nullopt);
}

TEST(MoveRecordStore, IsComparesPhaseExactlyAndTheFolderResolved) {
    test_support::TempDir dir;
    fs::create_directories(dir / "real" / "sub");
    fs::create_directory_symlink(dir / "real", dir / "link");
    const MoveRecord copying{"/old", (dir / "real" / "videos").string(), "copying"};
    EXPECT_FALSE(copying.is("committed", dir / "real" / "videos"));
    const MoveRecord committed{"/old", (dir / "real" / "videos").string(), "committed"};
    // Nothing named videos exists under real, so the comparison has to resolve link to real and
    // then keep the missing tail.
    EXPECT_TRUE(committed.is("committed", dir / "link" / "videos"));
    EXPECT_TRUE(committed.is("committed", dir / "real" / "sub" / ".." / "." / "videos"));
    EXPECT_FALSE(committed.is("Committed", dir / "real" / "videos"));
}

class MovePlanning : public ::testing::Test {
public:
    test_support::TempDir t;
    fs::path from = t / "old";
    fs::path to = t / "new";
    std::vector<ChapterPath> chapters;
    std::vector<std::string> ids;

    // Keeps disk and rows in step: the hash is taken from the same bytes that were written. The
    // chapter id comes from the length of the list, so the first one is c0, and each call adds rec
    // to ids again even if it is there already.
    void chapter(const std::string& rec, const std::string& rel, const std::string& bytes) {
        write(from / rel, bytes);
        chapters.push_back({"c" + std::to_string(chapters.size()), rec, (from / rel).string(), hash_of(bytes)});
        ids.push_back(rec);
    }
};

TEST_F(MovePlanning, PlansOnlyRecordingFoldersAndSkipsSystemAndOwnNames) {
    chapter("rec1", "rec1/GX010001.MP4", "abc");
    write(from / "rec1" / "notes.txt", "n");
    write(from / ".DS_Store", "x");
    write(from / "._clip.mp4", "x");
    write(from / ".staging" / "part", "x");
    write(from / "Holiday" / "photo.jpg", "x");
    // create_symlink does not check its target, so the link can be made even where that file is
    // absent; the plan lists the link in non_files and does not count it as a file.
    fs::create_symlink("/etc/hostname", from / "rec1" / "link.mp4");
    auto plan = plan_video_move(chapters, ids, from, to, false);
    ASSERT_TRUE(plan) << plan.error().text();
    ASSERT_EQ(plan->files.size(), 2u);
    EXPECT_EQ(plan->files[0].path, fs::path("rec1/GX010001.MP4"));
    EXPECT_TRUE(plan->files[0].chapter.has_value());
    EXPECT_EQ(plan->files[1].path, fs::path("rec1/notes.txt"));
    EXPECT_FALSE(plan->files[1].chapter.has_value());
    EXPECT_EQ(plan->top_names, std::vector<fs::path>{"rec1"});
    EXPECT_EQ(plan->non_files, std::vector<fs::path>{"rec1/link.mp4"});
    // Three bytes of "abc" and the one in notes.txt; Holiday adds nothing, as its name is not
    // among the recording ids.
    EXPECT_EQ(plan->bytes, 4u);
    EXPECT_EQ(plan->videos, 1u);
    EXPECT_EQ(plan->chapter_files, 1u);
    EXPECT_EQ(plan->other_files, 1u);
}

TEST_F(MovePlanning, NestedFoldersAreRefused) {
    fs::create_directories(from);
    fs::create_directory_symlink(from, t / "alias");
    // The pairs are new inside old, old inside new, and one folder under two names. The folder
    // inner is not on disk, so nesting has to be judged from the paths.
    for (const auto& [a, b] : std::vector<std::pair<fs::path, fs::path>>{
             {from, from / "inner"}, {from / "inner", from}, {from, t / "alias"}}) {
        auto plan = plan_video_move(chapters, ids, a, b, false);
        ASSERT_FALSE(plan) << a << " " << b;
        EXPECT_EQ(plan.error().kind, MoveError::Kind::Nested);
    }
}

TEST_F(MovePlanning, MissingOutsideAndLinkedChapters) {
    chapter("rec1", "rec1/a.MP4", "a");
    chapters.push_back({"c9", "rec1", (from / "rec1" / "gone.MP4").string(), "00"});
    // This path is not on disk either, yet it must be listed under outside alone: lying out of the
    // old folder takes precedence over being missing.
    chapters.push_back({"c8", "rec2", (t / "elsewhere" / "b.MP4").string(), "00"});
    auto plan = plan_video_move(chapters, ids, from, to, false);
    ASSERT_TRUE(plan) << plan.error().text();
    EXPECT_EQ(plan->missing, std::vector<std::string>{(from / "rec1" / "gone.MP4").string()});
    EXPECT_EQ(plan->outside, std::vector<std::string>{(t / "elsewhere" / "b.MP4").string()});

    write(t / "real" / "c.MP4", "c");
    // A link that merely lies in a recording folder is listed in non_files, but here a chapter's
    // own path runs through one. That refuses the whole plan, and the error names the link, not
    // the chapter.
    fs::create_directory_symlink(t / "real", from / "rec1" / "linked");
    chapters.push_back({"c7", "rec1", (from / "rec1" / "linked" / "c.MP4").string(), hash_of("c")});
    auto linked = plan_video_move(chapters, ids, from, to, false);
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().text(), "the video folder holds a link: " + (from / "rec1" / "linked").string());
}

TEST_F(MovePlanning, IdenticalTargetIsAlreadyThereAChangedOneIsTakenAndAResumeCopiesAgain) {
    chapter("rec1", "rec1/a.MP4", "abcdef");
    write(to / "rec1" / "a.MP4", "abcdef");
    auto plan = plan_video_move(chapters, ids, from, to, false);
    ASSERT_TRUE(plan) << plan.error().text();
    EXPECT_TRUE(plan->files[0].already_there);
    // A target with equal content leaves nothing to copy, but the file still counts as a chapter
    // and its recording as a video.
    EXPECT_EQ(plan->bytes, 0u);
    EXPECT_EQ(plan->chapter_files, 1u);
    EXPECT_EQ(plan->videos, 1u);

    // Same length as the source with only the last byte changed, so an equal size must not pass
    // for the same file.
    write(to / "rec1" / "a.MP4", "abcdeX");
    auto taken = plan_video_move(chapters, ids, from, to, false);
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().text(), "the new folder already holds rec1/a.MP4");

    // With the resume flag set and a marker that names this file, the differing target no longer
    // blocks the plan: it is to be copied again, all 6 bytes of it.
    std::ofstream(to / ".velmora-move.json") << R"({"from":")" + from.string() + R"(","files":["rec1/a.MP4"]})";
    auto resumed = plan_video_move(chapters, ids, from, to, true);
    ASSERT_TRUE(resumed) << resumed.error().text();
    EXPECT_FALSE(resumed->files[0].already_there);
    EXPECT_EQ(resumed->bytes, 6u);
}

// The move writes its marker into the new folder: a file of the user's at that name is in the
// way, an earlier move's marker is not.
TEST_F(MovePlanning, AFileOfTheUsersAtTheMarkersNameIsTaken) {
    chapter("rec1", "rec1/a.MP4", "abcdef");
    write(to / ".velmora-move.json", "the user's notes");
    auto taken = plan_video_move(chapters, ids, from, to, false);
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().text(), "the new folder already holds .velmora-move.json");
    EXPECT_EQ(read_text(to / ".velmora-move.json"), "the user's notes");
    write(to / ".velmora-move.json", R"({"from":"/elsewhere","files":[]})");
    EXPECT_TRUE(plan_video_move(chapters, ids, from, to, false));
}

TEST_F(MovePlanning, AnOldFolderThatDoesNotExistGivesAnEmptyPlan) {
    chapters.push_back({"c1", "rec1", (from / "rec1" / "a.MP4").string(), "00"});
    auto plan = plan_video_move(chapters, {"rec1"}, from, to, false);
    ASSERT_TRUE(plan) << plan.error().text();
    EXPECT_TRUE(plan->files.empty());
    EXPECT_EQ(plan->missing.size(), 1u);
}

// The probe is a link of a name of its own in the nearest folder there, noted while it stands
// and forgotten once it is gone; the user's file of the old probe name is neither in the way
// nor touched.
TEST_F(MovePlanning, LinksWorkOnOneVolumeOnlyWithFiles) {
    // The old folder is created below, so the false answer comes from the plan having no file to
    // link.
    MovePlan empty;
    empty.from = from;
    empty.to = to;
    fs::create_directories(from);
    EXPECT_FALSE(links_work(empty, {}));
    chapter("rec1", "rec1/a.MP4", "a");
    write(t / ".velmora-link-probe", "the user's");
    // Neither new nor deeper exists, so the nearest folder that does is t, and that is where the
    // probe's parent is expected below.
    auto plan = plan_video_move(chapters, ids, from, to / "deeper", false);
    ASSERT_TRUE(plan);
    std::vector<LinkProbe> noted, forgotten;
    bool stood = false;
    LinkProbeBook book;
    book.note = [&](const LinkProbe& p) {
        noted.push_back(p);
        return true;
    };
    book.forget = [&](const LinkProbe& p) { forgotten.push_back(p); };
    // Runs while the link is there, and the size check shows that the note came first.
    // fs::equivalent compares the files behind the names, so a mere copy of the chapter would not
    // do.
    book.standing = [&] {
        ASSERT_EQ(noted.size(), 1u);
        stood = fs::equivalent(noted[0].path, from / "rec1/a.MP4");
    };
    EXPECT_TRUE(links_work(*plan, book));
    EXPECT_TRUE(stood) << "the noted probe is a link of the first file";
    ASSERT_EQ(noted.size(), 1u);
    EXPECT_EQ(forgotten, noted);
    EXPECT_EQ(fs::path(noted[0].path).parent_path(), t.path());
    EXPECT_TRUE(is_link_probe(fs::path(noted[0].path).filename().native()));
    EXPECT_FALSE(fs::exists(noted[0].path));
    EXPECT_EQ(read_text(t / ".velmora-link-probe"), "the user's");

    // A probe that cannot be noted is not made.
    book.note = [&](const LinkProbe& p) {
        noted.push_back(p);
        return false;
    };
    stood = false;
    EXPECT_FALSE(links_work(*plan, book));
    EXPECT_FALSE(stood);
    EXPECT_EQ(forgotten.size(), 1u);
    EXPECT_FALSE(fs::exists(noted.back().path));
}

// A probe a kill left is removed by its note at the next start, and only when the file at its
// name is still that link.
TEST_F(MovePlanning, ANotedLinkProbeIsRemovedOnlyWhileItIsTheLink) {
    chapter("rec1", "rec1/a.MP4", "a");
    struct stat st {};
    ASSERT_EQ(::stat((from / "rec1/a.MP4").c_str(), &st), 0);
    // The note holds the device and inode next to the path, since a name alone cannot tell whether
    // another file has taken the link's place.
    const LinkProbe probe{(t / ".velmora-link-probe-1-2-3").string(), static_cast<std::int64_t>(st.st_dev),
                          static_cast<std::int64_t>(st.st_ino)};
    fs::create_hard_link(from / "rec1/a.MP4", probe.path);
    EXPECT_EQ(remove_link_probe(probe), ProbeLeft::Removed);
    EXPECT_FALSE(fs::exists(probe.path));
    EXPECT_EQ(read_text(from / "rec1/a.MP4"), "a");
    EXPECT_EQ(remove_link_probe(probe), ProbeLeft::Gone);
    // The chapter still holds the old inode, so this new file cannot have the same number, and the
    // mismatch is what keeps it from being deleted.
    write(probe.path, "the user's, made since");
    EXPECT_EQ(remove_link_probe(probe), ProbeLeft::Gone);
    EXPECT_EQ(read_text(probe.path), "the user's, made since");
    // Here the folder is missing as well, so nothing can be said about the link yet; the answer is
    // Waits, where a missing file in a folder that exists gives Gone.
    const LinkProbe away{(t / "unplugged" / ".velmora-link-probe-1-2-3").string(), probe.device, probe.inode};
    EXPECT_EQ(remove_link_probe(away), ProbeLeft::Waits);

    // The notes in the library: one per path, the key gone with the last.
    Library lib = test_support::open_library(t / "library.sqlite");
    auto& conn = lib.connection();
    ASSERT_TRUE(note_link_probe(conn, probe));
    ASSERT_TRUE(note_link_probe(conn, away));
    // Noting the same path again replaces its entry and puts it last, so the list reads away, then
    // probe.
    ASSERT_TRUE(note_link_probe(conn, probe));
    EXPECT_EQ(read_link_probes(conn).value(), (std::vector<LinkProbe>{away, probe}));
    ASSERT_TRUE(forget_link_probe(conn, away));
    ASSERT_TRUE(forget_link_probe(conn, probe));
    EXPECT_EQ(read_link_probes(conn).value(), std::vector<LinkProbe>{});
    EXPECT_EQ(test_support::sql_value<std::int64_t>(conn, "SELECT count(*) FROM settings WHERE key = 'video_link_probes'"), 0);
}

TEST_F(MovePlanning, VideoFolderForPick) {
    const fs::path picked = t / "picked";
    EXPECT_EQ(video_folder_for_pick(picked, {"r1"}), picked);
    fs::create_directories(picked);
    EXPECT_EQ(video_folder_for_pick(picked, {"r1"}), picked);
    write(picked / ".DS_Store", "x");
    EXPECT_EQ(video_folder_for_pick(picked, {"r1"}), picked);
    // The move's own names count as nothing; a file of the user's at the marker's name does.
    write(picked / ".velmora-move.json", R"({"from":"/old","files":[]})");
    write(picked / ".velmora-link-probe-1-2-3", "");
    EXPECT_EQ(video_folder_for_pick(picked, {"r1"}), picked);
    write(picked / ".velmora-move.json", "the user's notes");
    EXPECT_EQ(video_folder_for_pick(picked, {"r1"}), picked / "Velmora Videos");
    fs::remove(picked / ".velmora-move.json");
    write(picked / "doc.txt", "x");
    EXPECT_EQ(video_folder_for_pick(picked, {"r1"}), picked / "Velmora Videos");
    // Equal counts go by name in byte order: "C" before "b".
    fs::create_directories(picked / "b" / "r1");
    fs::create_directories(picked / "C" / "r1");
    EXPECT_EQ(video_folder_for_pick(picked, {"r1", "r2", "r3"}), picked / "C");
    // A now holds two of the known recordings and B three, so B wins over A and over the folders
    // with one each.
    fs::create_directories(picked / "A" / "r1");
    fs::create_directories(picked / "A" / "r2");
    fs::create_directories(picked / "B" / "r1");
    fs::create_directories(picked / "B" / "r2");
    fs::create_directories(picked / "B" / "r3");
    EXPECT_EQ(video_folder_for_pick(picked, {"r1", "r2", "r3"}), picked / "B");
    // A recording folder directly in the pick comes before the subfolders: this single match
    // outweighs the three in B.
    fs::create_directories(picked / "r2");
    EXPECT_EQ(video_folder_for_pick(picked, {"r1", "r2", "r3"}), picked);
}

TEST(SystemNames, Rules) {
    // Letter case is ignored for this name, the prefix "._" is enough with nothing after it, and
    // the trash name needs its dash and suffix.
    EXPECT_TRUE(is_system_name("THUMBS.DB"));
    EXPECT_TRUE(is_system_name("._"));
    EXPECT_TRUE(is_system_name(".Trash-501"));
    EXPECT_FALSE(is_system_name(".Trash"));
    EXPECT_FALSE(is_system_name("."));
}

}  // namespace
}  // namespace velmora::library::video_move
