#include <gtest/gtest.h>

#include <csignal>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "program/library_store.hpp"
#include "commands/library/library_dir.hpp"
#include "library/files/relocate.hpp"
#include "commands/library_fixture.hpp"
#include "library/store/settings.hpp"
#include "library/store/library_activity.hpp"
#include "media/media_roots.hpp"
#include "support/log_capture.hpp"

namespace velmora::commands::library {
namespace {

namespace fs = std::filesystem;
using testing::LibraryFixture;
using testing::read_all;

constexpr std::uint64_t kGiB = 1ull << 30;

FreeSpaceProbe free_space(std::uint64_t free) {
    return [free](const fs::path&) -> std::expected<paths::FreeSpace, paths::IoError> {
        return paths::FreeSpace{free, free};
    };
}

class LibraryDirChanges : public ::testing::Test {
protected:
    LibraryDirChanges() {
        fs::create_directories(old_sessions());
        hooks.free_space = free_space(100 * kGiB);
    }

    fs::path old_dir() const { return f.library_dir; }
    fs::path old_sessions() const { return f.library_dir / "sessions"; }
    fs::path new_dir() const { return f.tmp / "drive/Library"; }

    // A session whose stored file lies in the old "sessions" folder (written unless `content`
    // is empty), or at `path` when that is absolute.
    void add(const std::string& id, const std::string& name, bool trashed, const std::string& content = "bytes") {
        const fs::path path = fs::path(name).is_absolute() ? fs::path(name) : old_sessions() / name;
        if (!content.empty()) {
            fs::create_directories(path.parent_path());
            std::ofstream(path, std::ios::binary) << content;
        }
        auto done = f.conn().execute(
            "INSERT INTO sessions (id, name, track_name, session_date, file_path, file_type, file_hash, deleted_at, "
            "sync_state) VALUES (?1, 'S', 'Lonato', '2024-05-01', ?2, 'xrk', ?3, ?4, 'failed')",
            id, path.string(), "hash-" + id,
            trashed ? std::optional<std::string>("2024-05-02T00:00:00.000Z") : std::nullopt);
        ASSERT_TRUE(done) << done.error().text();
    }
    std::string file_path_of(const std::string& id) {
        return *f.conn().query_value<std::string>("SELECT file_path FROM sessions WHERE id = ?1", id).value();
    }
    std::optional<std::string> setting(std::string_view key) {
        return ::velmora::library::setting_value(f.conn(), key).value();
    }

    std::expected<LibraryDirChange, std::string> change(const fs::path& to) {
        return set_library_dir(*f.lib, *f.paths, roots, activity, variant, to.string(), hooks);
    }

    LibraryFixture f;
    media::MediaRoots roots;
    app::LibraryActivity activity;
    app::BuildVariant variant;
    LibraryDirHooks hooks;
    testing::LogCapture log;
};

TEST_F(LibraryDirChanges, MovesEveryStoredFileAndRewritesThePaths) {
    add("live-a", "aaa_a.xrk", false, "A");
    add("live-b", "bbb_b.csv", false, "B");
    add("trash-present", "ccc_c.xrk", true, "C");
    add("trash-gone", "ddd_d.xrk", true, "");
    add("outside", (f.tmp / "elsewhere/e.xrk").string(), false, "E");
    auto changed = change(new_dir());
    ASSERT_TRUE(changed) << changed.error();
    EXPECT_EQ(changed->moved, 3u);
    EXPECT_EQ(changed->info.library_dir, new_dir());
    EXPECT_EQ(changed->info.session_count, 3);
    const fs::path new_sessions = new_dir() / "sessions";
    EXPECT_EQ(file_path_of("live-a"), (new_sessions / "aaa_a.xrk").string());
    EXPECT_EQ(read_all(new_sessions / "aaa_a.xrk"), "A");
    EXPECT_EQ(read_all(new_sessions / "bbb_b.csv"), "B");
    EXPECT_EQ(file_path_of("trash-present"), (new_sessions / "ccc_c.xrk").string());
    EXPECT_EQ(file_path_of("trash-gone"), (old_sessions() / "ddd_d.xrk").string()) << "left out of the plan";
    EXPECT_EQ(file_path_of("outside"), (f.tmp / "elsewhere/e.xrk").string());
    EXPECT_TRUE(fs::exists(f.tmp / "elsewhere/e.xrk"));
    EXPECT_TRUE(fs::is_empty(old_sessions())) << "the old files go after the commit";
    EXPECT_EQ(setting("library_dir"), new_dir().string());
    EXPECT_EQ(setting("sessions_dir"), new_sessions.string());
    EXPECT_EQ(setting("video_dir"), std::nullopt) << "an empty default video folder follows the library";
    const auto now = f.paths->snapshot();
    EXPECT_EQ(now.library_dir, new_dir());
    EXPECT_EQ(now.sessions_dir, new_sessions);
    EXPECT_TRUE(now.library_dir_chosen);
    EXPECT_EQ(roots.list(), std::vector<fs::path>{new_dir()});
    EXPECT_EQ(*f.conn().query_value<std::int64_t>("SELECT count(*) FROM sessions WHERE sync_state = 'failed'").value(),
              0)
        << "failed uploads are offered again";
    EXPECT_TRUE(log.has("the library folder changed old_dir="));
    EXPECT_EQ(changed->to_value()["moved"], 3);
}

TEST_F(LibraryDirChanges, ARelativePathIsRefusedBeforeAnythingIsCreated) {
    auto r = set_library_dir(*f.lib, *f.paths, roots, activity, variant, "relative-library", hooks);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "choose a folder by its full path");
    EXPECT_FALSE(fs::exists("relative-library"));
    EXPECT_TRUE(log.has("refused a library folder change: not a full path new_dir="));
}

TEST_F(LibraryDirChanges, TheCurrentFolderAgainChangesNothing) {
    add("a", "aaa_a.xrk", false);
    fs::create_directory_symlink(old_dir(), f.tmp / "link");
    for (const fs::path& same : {old_dir(), f.tmp / "link"}) {
        auto r = change(same);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->moved, 0u) << same;
        EXPECT_EQ(setting("library_dir"), std::nullopt) << same;
        EXPECT_EQ(file_path_of("a"), (old_sessions() / "aaa_a.xrk").string());
        EXPECT_FALSE(f.paths->snapshot().library_dir_chosen);
    }
    EXPECT_TRUE(log.has("the library folder did not change"));
}

TEST_F(LibraryDirChanges, ADefaultVideoFolderHoldingARecordingIsPinned) {
    struct Case {
        const char* name;
        std::vector<const char*> folders;
        std::vector<const char*> files;
        bool pinned;
    } cases[] = {
        {"a recording folder", {"rec-1"}, {}, true},
        {"files only", {}, {"notes.txt"}, false},
        {"only hidden folders", {".staging", ".cache"}, {}, false},
        {"no recordings folder at all", {}, {}, false},
    };
    for (const auto& c : cases) {
        LibraryFixture g;
        fs::create_directories(g.library_dir / "sessions");
        for (const char* d : c.folders) fs::create_directories(g.library_dir / "recordings" / d);
        for (const char* file : c.files) {
            fs::create_directories(g.library_dir / "recordings");
            std::ofstream(g.library_dir / "recordings" / file) << "x";
        }
        const fs::path to = g.tmp / "moved";
        auto r = set_library_dir(*g.lib, *g.paths, roots, activity, variant, to.string(), hooks);
        ASSERT_TRUE(r) << c.name << ": " << r.error();
        const fs::path old_recordings = g.library_dir / "recordings";
        EXPECT_EQ(::velmora::library::setting_value(g.conn(), "video_dir").value(),
                  c.pinned ? std::optional(old_recordings.string()) : std::nullopt)
            << c.name;
        EXPECT_EQ(r->info.video_dir, c.pinned ? old_recordings : to / "recordings") << c.name;
    }
}

TEST_F(LibraryDirChanges, AChapterInTheDefaultVideoFolderPinsIt) {
    ASSERT_TRUE(
        f.conn().execute_batch("INSERT INTO recordings (id, codec, width, height, frame_rate, duration_s, size_bytes) "
                               "VALUES ('r1', 'h264', 1920, 1080, 60, 10, 100);"));
    ASSERT_TRUE(f.conn().execute(
        "INSERT INTO recording_chapters (id, recording_id, chapter_no, file_hash, original_filename, library_path, "
        "offset_s, duration_s, size_bytes, on_disk) VALUES ('c1', 'r1', 1, 'aa', 'GX.MP4', ?1, 0, 10, 50, 1)",
        (old_dir() / "recordings/r1/GX.MP4").string()));
    auto pin = video_dir_to_pin(f.library(), f.paths->snapshot());
    ASSERT_TRUE(pin);
    EXPECT_EQ(*pin, old_dir() / "recordings");
}

TEST_F(LibraryDirChanges, AFolderInsideTheVideoFolderIsRefused) {
    for (const fs::path& to : {old_dir() / "recordings", old_dir() / "recordings/library"}) {
        auto r = change(to);
        ASSERT_FALSE(r) << to;
        EXPECT_EQ(r.error(), "The library folder cannot be inside the video folder.");
    }
    f.paths->set_video_dir(f.tmp / "videos");
    auto r = change(f.tmp / "videos/lib");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "The library folder cannot be inside the video folder.");
    EXPECT_FALSE(fs::exists(f.tmp / "videos/lib"));
}

TEST_F(LibraryDirChanges, AChosenFolderOnADisconnectedDriveOnlyRecordsTheChange) {
    LibraryFixture g(true);  // its library folder was never created
    ASSERT_TRUE(
        g.conn().execute_batch("INSERT INTO recordings (id, codec, width, height, frame_rate, duration_s, size_bytes) "
                               "VALUES ('r1', 'h264', 1920, 1080, 60, 10, 100);"));
    ASSERT_TRUE(g.conn().execute(
        "INSERT INTO recording_chapters (id, recording_id, chapter_no, file_hash, original_filename, library_path, "
        "offset_s, duration_s, size_bytes, on_disk) VALUES ('c1', 'r1', 1, 'aa', 'GX.MP4', ?1, 0, 10, 50, 1)",
        (g.library_dir / "recordings/r1/GX.MP4").string()));
    ASSERT_TRUE(
        g.conn().execute("INSERT INTO sessions (id, name, track_name, session_date, file_path, file_type, file_hash) "
                         "VALUES ('s', 'S', 'Lonato', '2024-05-01', ?1, 'xrk', 'h')",
                         (g.library_dir / "sessions/a.xrk").string()));
    const fs::path to = g.tmp / "new";
    auto r = set_library_dir(*g.lib, *g.paths, roots, activity, variant, to.string(), hooks);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->moved, std::nullopt);
    EXPECT_TRUE(r->to_value()["moved"].is_null());
    auto value = [&](std::string_view key) { return ::velmora::library::setting_value(g.conn(), key).value(); };
    EXPECT_EQ(value("library_dir"), to.string());
    EXPECT_EQ(value("sessions_dir"), (to / "sessions").string());
    EXPECT_EQ(value("video_dir"), (g.library_dir / "recordings").string());
    EXPECT_EQ(*g.conn().query_value<std::string>("SELECT file_path FROM sessions").value(),
              (g.library_dir / "sessions/a.xrk").string());
    EXPECT_EQ(g.paths->snapshot().library_dir, to);
    EXPECT_EQ(g.paths->snapshot().video_dir, g.library_dir / "recordings");
}

TEST_F(LibraryDirChanges, TheNewVolumeKeepsTheFilesAndOneGibibyteFree) {
    add("a", "aaa_a.xrk", false, std::string(4096, 'a'));
    const std::uint64_t need = 4096;
    hooks.free_space = free_space(need + kGiB - 1);
    auto refused = change(new_dir());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "the new folder has 1.0 GiB free and the session files need 0.0 MiB; keep at least 1 GiB free");
    EXPECT_TRUE(log.has("refused a library folder change: not enough free space"));
    EXPECT_EQ(setting("library_dir"), std::nullopt);
    hooks.free_space = free_space(need + kGiB);
    auto passed = change(new_dir());
    ASSERT_TRUE(passed) << passed.error();
    EXPECT_EQ(passed->moved, 1u);
}

TEST_F(LibraryDirChanges, ANameTakenInTheNewFolderRefusesTheChange) {
    add("a", "aaa_a.xrk", false);
    fs::create_directories(new_dir() / "sessions");
    std::ofstream(new_dir() / "sessions/aaa_a.xrk") << "someone's";
    auto r = change(new_dir());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "the files could not be moved: schema: a file named aaa_a.xrk already exists in the new folder");
    EXPECT_EQ(read_all(new_dir() / "sessions/aaa_a.xrk"), "someone's");
    EXPECT_TRUE(log.has("refused a library folder change: the files could not be moved"));
}

TEST_F(LibraryDirChanges, AMissingSessionFileRefusesTheChangeAndChangesNothing) {
    add("a", "aaa_a.xrk", false);
    add("b", "bbb_b.xrk", false, "");
    auto r = change(new_dir());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "the files could not be moved: io: " +
                             std::make_error_code(std::errc::no_such_file_or_directory).message());
    EXPECT_TRUE(fs::is_empty(new_dir() / "sessions"));
    EXPECT_TRUE(fs::exists(old_sessions() / "aaa_a.xrk"));
    EXPECT_EQ(file_path_of("a"), (old_sessions() / "aaa_a.xrk").string());
    EXPECT_EQ(setting("library_dir"), std::nullopt);
    EXPECT_EQ(f.paths->snapshot().library_dir, old_dir());
    EXPECT_TRUE(roots.list().empty());
}

TEST_F(LibraryDirChanges, AFailedCommitKeepsTheOldFilesAndRemovesTheCopies) {
    add("a", "aaa_a.xrk", false);
    f.conn().set_fault_hook([](std::string_view sql) -> std::optional<std::string> {
        if (sql == "COMMIT") return "disk I/O error";
        return std::nullopt;
    });
    auto r = change(new_dir());
    f.conn().set_fault_hook({});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "the files could not be moved: sqlite: disk I/O error");
    EXPECT_TRUE(fs::is_empty(new_dir() / "sessions")) << "a retry does not find its names taken";
    EXPECT_EQ(file_path_of("a"), (old_sessions() / "aaa_a.xrk").string());
    EXPECT_EQ(setting("library_dir"), std::nullopt);
    auto retried = change(new_dir());
    ASSERT_TRUE(retried) << retried.error();
    EXPECT_EQ(retried->moved, 1u);
}

TEST_F(LibraryDirChanges, AVideoMoveOrAPoisonedLockRefusesTheChange) {
    {
        auto moving = activity.begin_move();
        ASSERT_TRUE(moving);
        auto r = change(new_dir());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "The videos are moving to another folder. Try again when the move has finished.");
    }
    (*f.lib->lock()).poison();
    auto r = change(new_dir());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "library lock");
}

// A target is taken as its normal form, so "a/../b" creates only "b"; one inside the current
// library folder, its own sessions folder among them, is refused before anything is created.
TEST_F(LibraryDirChanges, ATargetIsNormalisedAndOneInsideTheLibraryIsRefused) {
    add("a", "aaa_a.xrk", false, "A");
    const std::string inside = "The library folder cannot be inside the current library folder.";
    struct Case {
        std::string name;
        fs::path target;
        std::optional<std::string> refusal;
        std::vector<fs::path> absent;  // never created
        std::string stored = {};       // the library folder stored after a change
    } cases[] = {
        {"the sessions folder", old_sessions(), inside, {old_sessions() / "sessions"}},
        {"a folder inside", old_dir() / "Sub", inside, {old_dir() / "Sub"}},
        {"inside through dots", f.tmp / "drive/../home/Velmora/./Deeper", inside, {old_dir() / "Deeper"}},
        {"dots that leave", f.tmp / "drive/a/../b", std::nullopt, {f.tmp / "drive/a"}, (f.tmp / "drive/b").string()},
        {"a trailing separator", f.tmp / "drive/c/", std::nullopt, {}, (f.tmp / "drive/c").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = change(c.target);
        if (c.refusal) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), *c.refusal);
            EXPECT_EQ(file_path_of("a"), (old_sessions() / "aaa_a.xrk").string());
            EXPECT_EQ(setting("library_dir"), std::nullopt);
        } else {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(setting("library_dir"), c.stored);
            EXPECT_EQ(f.paths->snapshot().library_dir.string(), c.stored);
            EXPECT_EQ(file_path_of("a"), c.stored + "/sessions/aaa_a.xrk");
        }
        for (const auto& p : c.absent) EXPECT_FALSE(fs::exists(p)) << p;
    }
    EXPECT_TRUE(log.has("refused a library folder change: inside the current library folder"));
}

// A NUL byte would cut the path where the system reads it, and the change would act on
// another folder; no control character gets that far, and the library stays in use.
TEST_F(LibraryDirChanges, APathWithAControlCharacterIsRefusedBeforeAnythingIsMade) {
    add("a", "aaa_a.xrk", false, "A");
    const struct {
        const char* name;
        std::string tail;
    } cases[] = {
        {"a NUL byte", std::string("x\0y", 3)},
        {"a NUL byte at the end", std::string("x\0", 2)},
        {"a tab", "x\ty"},
        {"a line break", "x\ny"},
        {"DEL", "x\x7Fy"},
        {"U+0080, the first of the C1 controls", "x\xC2\x80y"},
        {"U+0085", "x\xC2\x85y"},
        {"U+0090", "x\xC2\x90y"},
        {"U+009F, the last of the C1 controls", "x\xC2\x9Fy"},
        {"U+2028, the line separator", "x\xE2\x80\xA8y"},
        {"U+2029, the paragraph separator", "x\xE2\x80\xA9y"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = set_library_dir(*f.lib, *f.paths, roots, activity, variant, (f.tmp / "drive").string() + "/" + c.tail,
                                 hooks);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "A path cannot hold control characters such as NUL bytes, tabs or line breaks.");
        EXPECT_FALSE(fs::exists(f.tmp / "drive")) << "nothing is made";
        EXPECT_EQ(setting("library_dir"), std::nullopt);
        EXPECT_EQ(file_path_of("a"), (old_sessions() / "aaa_a.xrk").string());
        EXPECT_FALSE(f.lib->is_poisoned());
    }
    auto next = change(new_dir());
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(next->moved, 1u);
    EXPECT_EQ(file_path_of("a"), (new_dir() / "sessions/aaa_a.xrk").string());
}

// A target that cannot be a folder says what stands in the way, in the video folder's words:
// the check the page asks before its question and the change answer the same, and neither
// makes or moves anything. A folder that cannot be made for another reason still answers
// with the system's words, from the change alone.
TEST_F(LibraryDirChanges, ATargetThatCannotBeAFolderIsRefusedAsTheVideoFolderRefusesIt) {
    add("a", "aaa_a.xrk", false, "A");
    const fs::path drive = f.tmp / "drive";
    fs::create_directories(drive / "with-sessions-file");
    std::ofstream(drive / "a-file") << "the user's";
    std::ofstream(drive / "with-sessions-file/sessions") << "not a folder";
    fs::create_symlink(drive / "loop", drive / "loop");
    const auto is_a_file = [](const fs::path& p) { return p.string() + " is a file, not a folder. Choose another folder."; };
    const std::string control = "A path cannot hold control characters such as NUL bytes, tabs or line breaks.";
    const struct {
        const char* name;
        std::string path;
        std::string refusal;
    } cases[] = {
        {"a file", (drive / "a-file").string(), is_a_file(drive / "a-file")},
        {"a folder below a file", (drive / "a-file/Library").string(), is_a_file(drive / "a-file")},
        {"a sessions file in the folder", (drive / "with-sessions-file").string(),
         is_a_file(drive / "with-sessions-file/sessions")},
        {"a symbolic link loop", (drive / "loop").string(),
         (drive / "loop").string() + " is a symbolic link that leads back to itself. Choose another folder."},
        {"a folder below a link loop", (drive / "loop/Library").string(),
         (drive / "loop").string() + " is a symbolic link that leads back to itself. Choose another folder."},
        {"a relative path", "Library", "choose a folder by its full path"},
        {"inside the video folder", (old_dir() / "recordings/lib").string(),
         "The library folder cannot be inside the video folder."},
        {"inside the library folder", (old_dir() / "Sub").string(),
         "The library folder cannot be inside the current library folder."},
        {"a NUL byte", drive.string() + std::string("/x\0y", 4), control},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto checked = check_library_dir(*f.paths, activity, variant, c.path);
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error(), c.refusal);
        auto changed = set_library_dir(*f.lib, *f.paths, roots, activity, variant, c.path, hooks);
        ASSERT_FALSE(changed);
        EXPECT_EQ(changed.error(), c.refusal);
        EXPECT_EQ(setting("library_dir"), std::nullopt);
        EXPECT_EQ(file_path_of("a"), (old_sessions() / "aaa_a.xrk").string());
    }
    EXPECT_FALSE(fs::exists(drive / "x"));
    EXPECT_FALSE(fs::exists(old_dir() / "Sub"));
    EXPECT_TRUE(fs::is_regular_file(drive / "with-sessions-file/sessions"));
    EXPECT_TRUE(log.has("refused a library folder change: the folder cannot be made there"));

    // The check makes nothing for a target it lets through; a name longer than a folder's name
    // may be is no file in the way, so only the change, making it, finds the system's reason.
    EXPECT_TRUE(check_library_dir(*f.paths, activity, variant, new_dir().string()));
    EXPECT_FALSE(fs::exists(new_dir()));
    const fs::path too_long = drive / std::string(300, 'n');
    EXPECT_TRUE(check_library_dir(*f.paths, activity, variant, too_long.string()));
    auto r = change(too_long);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "cannot create " + (too_long / "sessions").string() + ": File name too long");
    auto moved = change(new_dir());
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(moved->moved, 1u);
}

// While the videos move, the check refuses as the change does.
TEST_F(LibraryDirChanges, TheCheckRefusesWhileTheVideosMove) {
    auto move = activity.begin_move();
    ASSERT_TRUE(move);
    auto checked = check_library_dir(*f.paths, activity, variant, new_dir().string());
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), "The videos are moving to another folder. Try again when the move has finished.");
    EXPECT_FALSE(fs::exists(new_dir()));
}

// An exception thrown while the library is locked goes to the caller, which answers with an
// error; the lock rolls back what the failed work left open and lets the next holder in.
TEST_F(LibraryDirChanges, AnExceptionThrownWhileTheLibraryIsLockedLeavesItInUse) {
    try {
        auto guard = f.lib->lock();
        ASSERT_TRUE(guard);
        auto begun = (***guard).connection().execute_batch(
            "BEGIN; INSERT INTO settings (key, value) VALUES ('half_done', 'x')");
        ASSERT_TRUE(begun) << begun.error().text();
        throw std::runtime_error("Is a directory");
    } catch (const std::runtime_error&) {
    }
    ASSERT_FALSE(f.lib->is_poisoned()) << "the next command finds the library locked out";
    EXPECT_FALSE(f.conn().in_transaction());
    EXPECT_EQ(setting("half_done"), std::nullopt) << "what the failed work left open is rolled back";
    EXPECT_TRUE(log.has("a library operation failed; the library was checked and stays in use rolled_back=true"));
    add("a", "aaa_a.xrk", false, "A");
    auto next = change(new_dir());
    ASSERT_TRUE(next) << next.error();

    // A library the lock cannot check stays locked out, as before.
    app::AppLibrary unchecked(app::LibraryBox(&f.library(), app::LibraryDeleter{}));
    try {
        auto guard = unchecked.lock();
        throw std::runtime_error("x");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(unchecked.is_poisoned());
}

TEST_F(LibraryDirChanges, ChangingAndChangingBack) {
    add("a", "aaa_a.xrk", false, "A");
    ASSERT_TRUE(change(new_dir()));
    auto back = change(old_dir());
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->moved, 1u);
    EXPECT_EQ(file_path_of("a"), (old_sessions() / "aaa_a.xrk").string());
    EXPECT_EQ(read_all(old_sessions() / "aaa_a.xrk"), "A");
    EXPECT_TRUE(fs::is_empty(new_dir() / "sessions"));
    EXPECT_EQ(setting("library_dir"), old_dir().string());
}

// The change runs in a child process that is killed at one of its steps; the library it
// leaves must open with every session naming a file that is there, in the folder that the
// stored settings name, and after the next start's clean-up no file of the library lives in
// both folders: whichever folder the library does not name holds only the user's own files.
class LibraryDirCrash : public ::testing::TestWithParam<const char*> {};

TEST_P(LibraryDirCrash, AKilledChangeLeavesOneCopyOfEveryFileAfterTheNextStart) {
    testing::TempDir tmp;
    const fs::path database = tmp / "data/library.sqlite";
    const fs::path old_dir = tmp / "home/Velmora";
    const fs::path new_dir = tmp / "drive/Library";
    fs::create_directories(database.parent_path());
    fs::create_directories(old_dir / "sessions");
    fs::create_directories(new_dir / "sessions");
    // The user's own files, in both folders: never the library's to remove.
    std::ofstream(old_dir / "sessions/notes.txt") << "old notes";
    std::ofstream(new_dir / "sessions/notes.txt") << "new notes";
    {
        auto lib = test_support::fresh_library(database);
        for (int i = 0; i < 5; ++i) {
            const fs::path file = old_dir / "sessions" / ("h" + std::to_string(i) + "_lap.xrk");
            std::ofstream(file, std::ios::binary) << std::string(200'000, static_cast<char>('a' + i));
            ASSERT_TRUE(lib.connection().execute(
                "INSERT INTO sessions (id, name, track_name, session_date, file_path, file_type, file_hash) "
                "VALUES (?1, 'S', 'Lonato', '2024-05-01', ?2, 'xrk', ?1)",
                "s" + std::to_string(i), file.string()));
        }
    }
    const std::string point = GetParam();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto opened = ::velmora::library::Library::open(database);
        if (!opened) ::_exit(3);
        if (point == "COMMIT") {
            opened->connection().set_fault_hook([](std::string_view sql) -> std::optional<std::string> {
                if (sql == "COMMIT") ::raise(SIGKILL);
                return std::nullopt;
            });
        }
        app::AppLibrary lib(program::box_library(std::move(*opened)));
        app::AppPaths paths(app::LibraryPaths{database, old_dir, old_dir / "sessions", std::nullopt, false});
        media::MediaRoots roots;
        app::LibraryActivity activity;
        LibraryDirHooks hooks;
        hooks.free_space = free_space(100 * kGiB);
        hooks.at = [&](std::string_view step) {
            if (step == point) ::raise(SIGKILL);
        };
        auto r = set_library_dir(lib, paths, roots, activity, app::BuildVariant{}, new_dir.string(), hooks);
        ::_exit(r ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child reached no kill at " << point;

    // The next start: the library folder as the settings name it, then the start-up's clean-up.
    fs::path folder = old_dir;
    {
        auto reopened = ::velmora::library::Library::open(database);
        ASSERT_TRUE(reopened) << reopened.error().text();
        const auto stored = ::velmora::library::setting_value(reopened->connection(), "library_dir").value();
        if (stored) folder = fs::path(*stored);
    }
    testing::LogCapture log;
    auto services = program::library_store_services([] { return std::int64_t{0}; });
    auto opened = services.open_library(database);
    ASSERT_TRUE(opened) << opened.error().display;
    services.remove_unfinished_session_copies(**opened, folder / "sessions");
    auto& conn = *(*opened)->connection();

    auto rows = conn.query_rows<std::string, std::string>("SELECT id, file_path FROM sessions ORDER BY id");
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 5u);
    for (const auto& [id, path] : *rows) {
        const int i = id[1] - '0';
        EXPECT_EQ(fs::path(path).parent_path(), folder / "sessions") << id << " after a kill at " << point;
        EXPECT_EQ(read_all(path), std::string(200'000, static_cast<char>('a' + i))) << id << " at " << point;
    }
    const fs::path other = (folder == old_dir ? new_dir : old_dir) / "sessions";
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(other)) left.insert(entry.path().filename());
    EXPECT_EQ(left, std::set<std::string>{"notes.txt"}) << "after a kill at " << point;
    std::set<std::string> named;
    for (const auto& entry : fs::directory_iterator(folder / "sessions")) named.insert(entry.path().filename());
    EXPECT_EQ(named, (std::set<std::string>{"h0_lap.xrk", "h1_lap.xrk", "h2_lap.xrk", "h3_lap.xrk", "h4_lap.xrk",
                                            "notes.txt"}))
        << "no part file and no marker stay, after a kill at " << point;
    EXPECT_EQ(::velmora::library::relocate::read_move_record(conn).value(), std::nullopt);
    const std::string_view step = point;
    if (step == "committed" || step == "old_removed") {
        EXPECT_TRUE(log.has("finished an unfinished library folder move: the old copies were removed"));
    }
    if (step == "copied" || step == "COMMIT") {
        EXPECT_TRUE(log.has("removed the copies of a library folder move that did not finish"));
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, LibraryDirCrash,
                         ::testing::Values("planned", "copied", "COMMIT", "committed", "old_removed", "removed",
                                           "switched"),
                         [](const auto& info) { return std::string(info.param); });

// A change killed before its commit (during a copy, after the copies, at the commit) leaves
// copies and a part file in the new folder; the same change made again removes them first
// instead of finding their names taken.
class LibraryDirRetry : public ::testing::TestWithParam<const char*> {};

TEST_P(LibraryDirRetry, AChangeKilledBeforeItsCommitCanBeMadeAgainToTheSameFolder) {
    testing::TempDir tmp;
    const fs::path database = tmp / "data/library.sqlite";
    const fs::path old_dir = tmp / "home/Velmora";
    const fs::path new_dir = tmp / "drive/Library";
    const std::string point = GetParam();
    const bool mid_copy = point == "mid-copy";
    auto content = [](int i) { return std::string(200'000, static_cast<char>('a' + i)); };
    auto file_of = [&](int i) { return old_dir / "sessions" / ("h" + std::to_string(i) + "_lap.xrk"); };
    fs::create_directories(database.parent_path());
    fs::create_directories(old_dir / "sessions");
    {
        auto lib = test_support::fresh_library(database);
        for (int i = 0; i < 5; ++i) {
            // The third file is a pipe that the copy reads from until it is killed.
            if (mid_copy && i == 2) ASSERT_EQ(::mkfifo(file_of(i).c_str(), 0644), 0);
            else std::ofstream(file_of(i), std::ios::binary) << content(i);
            ASSERT_TRUE(lib.connection().execute(
                "INSERT INTO sessions (id, name, track_name, session_date, file_path, file_type, file_hash) "
                "VALUES (?1, 'S', 'Lonato', '2024-05-01', ?2, 'xrk', ?1)",
                "s" + std::to_string(i), file_of(i).string()));
        }
    }
    auto change = [&](app::AppLibrary& lib, LibraryDirHooks hooks) {
        app::AppPaths paths(app::LibraryPaths{database, old_dir, old_dir / "sessions", std::nullopt, false});
        media::MediaRoots roots;
        app::LibraryActivity activity;
        hooks.free_space = free_space(100 * kGiB);
        return set_library_dir(lib, paths, roots, activity, app::BuildVariant{}, new_dir.string(), hooks);
    };
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto opened = ::velmora::library::Library::open(database);
        if (!opened) ::_exit(3);
        if (point == "COMMIT") {
            opened->connection().set_fault_hook([](std::string_view sql) -> std::optional<std::string> {
                if (sql == "COMMIT") ::raise(SIGKILL);
                return std::nullopt;
            });
        }
        app::AppLibrary lib(program::box_library(std::move(*opened)));
        LibraryDirHooks hooks;
        hooks.at = [&](std::string_view step) {
            if (step == point) ::raise(SIGKILL);
        };
        auto r = change(lib, hooks);
        ::_exit(r ? 0 : 4);
    }
    const fs::path part = new_dir / "sessions/h2_lap.part";
    if (mid_copy) {
        // Half of the third file goes down the pipe; once the copy holds it, the child dies.
        const int pipe = ::open(file_of(2).c_str(), O_WRONLY);
        ASSERT_GE(pipe, 0);
        const std::string half = content(2).substr(0, 100'000);
        ASSERT_EQ(::write(pipe, half.data(), half.size()), static_cast<ssize_t>(half.size()));
        std::error_code ec;
        for (int i = 0; i < 2000 && !(fs::exists(part, ec) && fs::file_size(part, ec) == half.size()); ++i)
            ::usleep(5'000);
        ::kill(child, SIGKILL);
        ::close(pipe);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child reached no kill at " << point;
    EXPECT_TRUE(fs::exists(new_dir / "sessions/h0_lap.xrk")) << "the kill left a copy behind";
    if (mid_copy) {
        EXPECT_EQ(fs::file_size(part), 100'000u) << "the kill came during the copy";
        fs::remove(file_of(2));
        std::ofstream(file_of(2), std::ios::binary) << content(2);
    }

    std::ofstream(new_dir / "sessions/notes.txt") << "the user's";
    auto reopened = ::velmora::library::Library::open(database);
    ASSERT_TRUE(reopened) << reopened.error().text();
    app::AppLibrary lib(program::box_library(std::move(*reopened)));
    testing::LogCapture log;
    auto again = change(lib, {});
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->moved, 5u);
    EXPECT_TRUE(log.has("removed the copies of a library folder move that did not finish"));
    auto guard = lib.lock();
    auto& conn = (***guard).connection();
    for (int i = 0; i < 5; ++i) {
        const auto path = conn.query_value<std::string>("SELECT file_path FROM sessions WHERE id = ?1",
                                                        "s" + std::to_string(i));
        ASSERT_TRUE(path && *path);
        EXPECT_EQ(fs::path(**path), new_dir / "sessions" / file_of(i).filename());
        EXPECT_EQ(read_all(**path), content(i)) << i;
    }
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(new_dir / "sessions")) left.insert(entry.path().filename());
    EXPECT_EQ(left, (std::set<std::string>{"h0_lap.xrk", "h1_lap.xrk", "h2_lap.xrk", "h3_lap.xrk", "h4_lap.xrk",
                                           "notes.txt"}))
        << "no part file and no marker stay, and the user's file does";
    EXPECT_TRUE(fs::is_empty(old_dir / "sessions"));
}

INSTANTIATE_TEST_SUITE_P(Steps, LibraryDirRetry, ::testing::Values("mid-copy", "copied", "COMMIT"),
                         [](const auto& info) {
                             std::string name = info.param;
                             std::erase(name, '-');
                             return name;
                         });

}  // namespace
}  // namespace velmora::commands::library
