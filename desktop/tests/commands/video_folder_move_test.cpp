#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <optional>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "base/sha256.hpp"
#include "commands/video/video_rows.hpp"
#include "commands/video_folder/move_commit.hpp"
#include "commands/video_folder/move_plan.hpp"
#include "commands/video_folder/move_run.hpp"
#include "commands/video_folder/move_start.hpp"
#include "commands/video_folder/video_folder_rows.hpp"
#include "library/store/library.hpp"
#include "library/store/settings.hpp"
#include "library/video/video_move_plan.hpp"
#include "library/video/video_move_reads.hpp"
#include "library/video/video_move_record.hpp"
#include "support/program_fixture.hpp"
#include "support/temp_dir.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
namespace vm = library::video_move;
using nlohmann::json;

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
std::string hash_of(const std::string& bytes) {
    sha256::Hasher h;
    h.update(std::string_view(bytes));
    return h.finish_hex();
}
void write(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// Two recordings of two and one chapters in the library's default video folder, entered as
// the import leaves them.
void put_recordings(library::db::Connection& conn, const fs::path& videos) {
    struct Chapter {
        std::string id, rec, name, bytes;
    };
    const std::vector<Chapter> chapters = {{"c1", "r1", "GX010001.MP4", std::string(300000, 'a')},
                                           {"c2", "r1", "GX020001.MP4", std::string(200000, 'b')},
                                           {"c3", "r2", "GX010002.MP4", std::string(100000, 'c')}};
    for (const char* rec : {"r1", "r2"})
        ASSERT_TRUE(conn.execute("INSERT INTO recordings (id, codec, width, height, frame_rate, duration_s, size_bytes) "
                                 "VALUES (?1, 'hvc1', 1, 1, 30, 10, 1)",
                                 std::string(rec)));
    std::int64_t no = 0;
    for (const auto& c : chapters) {
        const fs::path file = videos / c.rec / c.name;
        write(file, c.bytes);
        ASSERT_TRUE(conn.execute("INSERT INTO recording_chapters (id, recording_id, chapter_no, file_hash, "
                                 "original_filename, offset_s, duration_s, size_bytes, library_path, on_disk) "
                                 "VALUES (?1, ?2, ?3, ?4, ?5, 0, 1, ?6, ?7, 1)",
                                 c.id, c.rec, ++no, hash_of(c.bytes), c.name, static_cast<std::int64_t>(c.bytes.size()),
                                 file.string()));
    }
    write(videos / "r1" / "notes.txt", "mine");
}

class VideoFolderMove : public testing::ProgramFixture {
protected:
    void begin(commands::video_folder::MoveHooks hooks = {}) {
        start();
        commands::video::add_video_commands(*dispatcher);
        hooks.free_bytes = [this](const fs::path&) -> std::expected<std::uint64_t, std::string> { return free; };
        commands::video_folder::add_video_folder_commands(*dispatcher, hooks);
    }
    std::uint64_t free = 100'000'000'000ULL;
    library::db::Connection& conn() { return (***shared->lib.get()->lock()).connection(); }
    fs::path videos() { return shared->paths.get()->snapshot().videos(); }
    void set_video_dir_in_memory(const fs::path& p) { commands::video_folder::set_video_dir_in_memory(*shared->paths.get(), p); }
    // Written by the process that moved, read by the next start.
    fs::path old_videos() { return fs::path(read_all(t / "old_dir.txt")); }

    // Every chapter row names a file with its own bytes; nothing of the library lives twice.
    void expect_consistent() {
        auto chapters = vm::read_chapter_paths(conn());
        ASSERT_TRUE(chapters);
        ASSERT_EQ(chapters->size(), 3u);
        for (const auto& c : *chapters) {
            ASSERT_TRUE(fs::is_regular_file(c.library_path)) << c.library_path;
            EXPECT_EQ(hash_of(read_all(c.library_path)), c.file_hash) << c.library_path;
        }
    }
};

TEST_F(VideoFolderMove, PlanThenMoveSwitchesEveryChapterAndEmptiesTheOldFolder) {
    begin();
    put_recordings(conn(), videos());
    const fs::path old_dir = videos();
    const fs::path target = t / "drive" / "Velmora Videos";
    auto plan = call("plan_video_move", {{"path", target.string()}});
    ASSERT_TRUE(plan) << plan.error();
    EXPECT_EQ((*plan)["kind"], "move");
    EXPECT_EQ((*plan)["videos"], 2);
    EXPECT_EQ((*plan)["files"], 4);
    EXPECT_EQ((*plan)["total_bytes"], 600004);
    EXPECT_EQ((*plan)["same_drive"], true);

    auto changed = call("set_video_dir", {{"path", target.string()}});
    ASSERT_TRUE(changed) << changed.error();
    EXPECT_EQ((*changed)["kind"], "move");
    EXPECT_EQ(videos(), target);
    expect_consistent();
    const auto moved = vm::read_chapter_paths(conn());
    ASSERT_TRUE(moved);
    for (const auto& c : *moved)
        EXPECT_TRUE(vm::rest_after(fs::path(c.library_path), target)) << c.library_path;
    EXPECT_EQ(read_all(target / "r1" / "notes.txt"), "mine");
    EXPECT_FALSE(fs::exists(old_dir / "r1"));
    EXPECT_FALSE(fs::exists(target / ".velmora-move.json"));
    EXPECT_EQ(vm::read_move_record(conn()).value(), std::nullopt);
    const auto final_event = json::parse(events.sent.back().payload);
    EXPECT_EQ(final_event["phase"], "finished");
    EXPECT_EQ(final_event["result"]["kind"], "move");
    EXPECT_TRUE(final_event["error"].is_null());

    auto same = call("set_video_dir", {{"path", target.string()}});
    ASSERT_TRUE(same) << same.error();
    EXPECT_EQ((*same)["kind"], "same");
    auto relative = call("set_video_dir", {{"path", "relative/folder"}});
    ASSERT_FALSE(relative);
    EXPECT_EQ(relative.error(), "Choose a folder by its full path.");
}

TEST_F(VideoFolderMove, PlansRefuseTheLibraryFolderAndCheckSpaceOnlyForCopies) {
    begin();
    put_recordings(conn(), videos());
    const std::string hold = "The video folder cannot hold the library folder. Choose another folder.";
    const auto snapshot = shared->paths.get()->snapshot();
    const commands::video::FreeBytes no_space = [](const fs::path&) -> std::expected<std::uint64_t, std::string> {
        return 0;
    };
    for (const fs::path& holder : {snapshot.library_dir, snapshot.library_dir.parent_path(), snapshot.database_path.parent_path()}) {
        auto held = commands::video_folder::prepare(*shared->lib.get(), snapshot, holder, false, no_space);
        ASSERT_FALSE(held) << holder;
        EXPECT_EQ(held.error(), hold);
    }
    auto relative = call("plan_video_move", {{"path", "videos"}});
    ASSERT_FALSE(relative);
    EXPECT_EQ(relative.error(), "Choose a folder by its full path.");

    struct stat shm {}, tmp {};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(t.path().c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev)
        GTEST_SKIP() << "/dev/shm is no other file system here";
    const fs::path target = fs::path("/dev/shm") / t.path().filename();
    const std::uint64_t needed = 600004 + 1073741824ULL;
    free = needed;
    auto fits = call("plan_video_move", {{"path", target.string()}});
    ASSERT_TRUE(fits) << fits.error();
    EXPECT_EQ((*fits)["kind"], "move");
    EXPECT_EQ((*fits)["same_drive"], false);
    free = needed - 1;
    auto short_of_space = call("plan_video_move", {{"path", target.string()}});
    ASSERT_FALSE(short_of_space);
    EXPECT_EQ(short_of_space.error(),
              "The move needs 1.1 GB free on the drive of " + target.string() + ", and 1.1 GB is free.");
    free = 0;
    EXPECT_TRUE(call("plan_video_move", {{"path", (t / "same-volume").string()}}));  // links need no space
}

// A target that cannot be a folder says what stands in the way, the plan and the change
// alike, and nothing moves; a control character is refused before anything is looked at.
TEST_F(VideoFolderMove, ATargetThatCannotBeAFolderIsRefusedWithItsOwnReason) {
    begin();
    put_recordings(conn(), videos());
    const fs::path old_dir = videos();
    const fs::path drive = t / "drive";
    write(drive / "a-file", "the user's");
    fs::create_symlink(drive / "loop", drive / "loop");
    const std::string file = (drive / "a-file").string() + " is a file, not a folder. Choose another folder.";
    const struct {
        const char* name;
        std::string path;
        std::string sentence;
    } cases[] = {
        {"a file", (drive / "a-file").string(), file},
        {"a folder below a file", (drive / "a-file/Videos").string(), file},
        {"a symbolic link loop", (drive / "loop").string(),
         (drive / "loop").string() + " is a symbolic link that leads back to itself. Choose another folder."},
        {"a NUL byte", drive.string() + std::string("/x\0y", 4),
         "A path cannot hold control characters such as NUL bytes, tabs or line breaks."},
        {"a line break", drive.string() + "/x\ny",
         "A path cannot hold control characters such as NUL bytes, tabs or line breaks."},
    };
    for (const char* command : {"plan_video_move", "set_video_dir"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(command) + ": " + c.name);
            auto r = call(command, {{"path", c.path}});
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.sentence);
        }
    }
    EXPECT_FALSE(fs::exists(drive / "x"));
    EXPECT_EQ(videos(), old_dir);
    expect_consistent();
}

// "a/../b" names "b": the move creates only "b", and the folder and every chapter name it so.
TEST_F(VideoFolderMove, ADottedTargetIsTakenInItsNormalForm) {
    begin();
    put_recordings(conn(), videos());
    const fs::path drive = t / "drive";
    auto changed = call("set_video_dir", {{"path", (drive / "a/../b/").string()}});
    ASSERT_TRUE(changed) << changed.error();
    EXPECT_EQ((*changed)["kind"], "move");
    EXPECT_EQ(videos(), drive / "b");
    EXPECT_FALSE(fs::exists(drive / "a"));
    expect_consistent();
    const auto chapters = vm::read_chapter_paths(conn());
    ASSERT_TRUE(chapters);
    for (const auto& c : *chapters)
        EXPECT_TRUE(c.library_path.starts_with((drive / "b/").string())) << c.library_path;
    EXPECT_EQ(*library::setting_value(conn(), "video_dir").value(), (drive / "b").string());
}

TEST_F(VideoFolderMove, AVideoFolderOnAMissingDriveIsOnlySwitched) {
    begin();
    const fs::path missing = t / "unplugged" / "videos";
    set_video_dir_in_memory(missing);
    const fs::path target = t / "fresh";
    auto plan = call("plan_video_move", {{"path", target.string()}});
    ASSERT_TRUE(plan) << plan.error();
    EXPECT_EQ((*plan)["kind"], "switch");
    auto changed = call("set_video_dir", {{"path", target.string()}});
    ASSERT_TRUE(changed) << changed.error();
    EXPECT_EQ((*changed)["kind"], "switch");
    EXPECT_TRUE(fs::is_directory(target));
    EXPECT_EQ(videos(), target);
}

TEST_F(VideoFolderMove, AStopRequestLeavesEverythingInTheOldFolder) {
    commands::video_folder::MoveHooks hooks;
    hooks.at = [this](std::string_view step) {
        if (step == "recorded") shared->video_move_control.get()->stop.store(true);
    };
    begin(hooks);
    put_recordings(conn(), videos());
    const fs::path old_dir = videos();
    auto changed = call("set_video_dir", {{"path", (t / "other").string()}});
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error(), "The move was stopped. The videos stay in " + old_dir.string() + ".");
    EXPECT_EQ(videos(), old_dir);
    expect_consistent();
    EXPECT_EQ(vm::read_move_record(conn()).value(), std::nullopt);
}

// What the user keeps in the new folder before the move, which no end of the move may touch.
const std::vector<std::string> kUsersOwn = {"my notes.txt", "r7", "r7/GX019999.MP4"};
void put_users_own(const fs::path& folder) {
    write(folder / "my notes.txt", "the user's");
    write(folder / "r7" / "GX019999.MP4", "the user's own clip");
}
std::vector<std::string> names_below(const fs::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        out.push_back(fs::relative(it->path(), folder).string());
    std::sort(out.begin(), out.end());
    return out;
}

// Files of the user's that bear the move's own names are the user's: a move takes and removes
// only what it made, in the chosen folder and in the old one alike.
TEST_F(VideoFolderMove, TheUsersFilesOfTheMovesOwnNamesAreKeptAcrossAMove) {
    begin();
    put_recordings(conn(), videos());
    const fs::path old_dir = videos();
    write(old_dir / ".velmora-move.json", "notes in the old folder");
    const fs::path drive = t / "drive";
    write(drive / ".velmora-move.json", "my own notes");
    write(drive / ".velmora-link-probe", "my own probe");
    auto plan = call("plan_video_move", {{"path", drive.string()}});
    ASSERT_TRUE(plan) << plan.error();
    EXPECT_EQ((*plan)["same_drive"], true);
    auto changed = call("set_video_dir", {{"path", drive.string()}});
    ASSERT_TRUE(changed) << changed.error();
    EXPECT_EQ(videos(), drive / "Velmora Videos") << "the folder holds a file of the user's, so the videos go beside it";
    expect_consistent();
    EXPECT_EQ(read_all(drive / ".velmora-move.json"), "my own notes");
    EXPECT_EQ(read_all(drive / ".velmora-link-probe"), "my own probe");
    EXPECT_EQ(read_all(old_dir / ".velmora-move.json"), "notes in the old folder");
    EXPECT_EQ(names_below(drive / "Velmora Videos"),
              (std::vector<std::string>{"r1", "r1/GX010001.MP4", "r1/GX020001.MP4", "r1/notes.txt", "r2",
                                        "r2/GX010002.MP4"}));

    // A folder picked by its name whose marker name holds a file of the user's is refused.
    const fs::path named = t / "other" / "Velmora Videos";
    write(named / ".velmora-move.json", "my other notes");
    const std::string held = named.string() + " already holds a file named .velmora-move.json. Choose an empty folder.";
    for (const char* command : {"plan_video_move", "set_video_dir"}) {
        SCOPED_TRACE(command);
        auto refused = call(command, {{"path", named.string()}});
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), held);
    }
    EXPECT_EQ(read_all(named / ".velmora-move.json"), "my other notes");
    EXPECT_EQ(videos(), drive / "Velmora Videos");
    EXPECT_EQ(vm::read_move_record(conn()).value(), std::nullopt);
    expect_consistent();
}

// The process ends at one step of the move. The next start alone finishes a move that
// switched and rolls back one that did not: every chapter in one place with the library
// pointing at it, and nothing of the move left in the new folder. Before the switch, the next
// move into the same folder then goes through.
// The new folder on another file system than the test's folder (/dev/shm), where the move
// copies rather than renames; none where /dev/shm is on the same one.
std::optional<fs::path> other_volume_target(const fs::path& temp) {
    struct stat shm {}, tmp {};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(temp.c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev)
        return std::nullopt;
    return fs::path("/dev/shm") / temp.filename() / "Velmora Videos";
}

// Removes what a case left under /dev/shm, which no temporary folder's removal reaches.
struct OtherVolumeCleanup {
    fs::path target;
    ~OtherVolumeCleanup() {
        std::error_code ec;
        if (target.parent_path().parent_path() == "/dev/shm") fs::remove_all(target.parent_path(), ec);
    }
};

struct KillCase {
    std::string name;
    std::string step;
    int count = 1;
    bool switched = false;
    bool other_volume = false;  // bytes are copied and read back instead of linked
    bool target_away = false;   // the new folder's drive is away at the next start
    bool fresh = false;         // the move makes the new folder, in a chosen folder of the user's
};

class VideoFolderMoveKill : public VideoFolderMove, public ::testing::WithParamInterface<KillCase> {};

TEST_P(VideoFolderMoveKill, TheNextStartLeavesOneCopyOfEveryFile) {
    const KillCase& kc = GetParam();
    fs::path target = t / "drive" / "Velmora Videos";
    if (kc.other_volume) {
        const auto other = other_volume_target(t.path());
        if (!other) GTEST_SKIP() << "/dev/shm is no other file system here";
        target = *other;
    }
    const OtherVolumeCleanup cleanup{target};
    // Where the user's own files are: in the new folder, or beside the one the move makes.
    const fs::path chosen = kc.fresh ? target.parent_path() : target;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int seen = 0;
        commands::video_folder::MoveHooks hooks;
        hooks.at = [&](std::string_view step) {
            if (step == kc.step && ++seen == kc.count) ::_exit(0);
        };
        begin(hooks);
        put_recordings(conn(), videos());
        if (kc.fresh)
            write(chosen / "my notes.txt", "the user's");
        else
            put_users_own(target);
        std::ofstream(t / "old_dir.txt") << videos().string();
        auto changed = call("set_video_dir", {{"path", target.string()}});
        ::_exit(changed ? 3 : 4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the move did not reach its step";

    const fs::path away = target.parent_path() / "away";
    if (kc.target_away) fs::rename(target, away);
    begin();  // the next start of the program
    expect_consistent();
    auto record = vm::read_move_record(conn());
    ASSERT_TRUE(record);
    if (kc.switched) {
        EXPECT_EQ(videos(), target);
        EXPECT_EQ(*record, std::nullopt);
        EXPECT_FALSE(fs::exists(old_videos() / "r1" / "GX010001.MP4"));
        EXPECT_FALSE(fs::exists(target / ".velmora-move.json"));
        EXPECT_EQ(read_all(chosen / "my notes.txt"), "the user's");
        return;
    }
    EXPECT_EQ(videos(), old_videos());
    if (kc.target_away) {
        ASSERT_TRUE(*record) << "the record waits for the drive";
        EXPECT_EQ((*record)->phase, "copying");
        fs::rename(away, target);
        commands::video_folder::finish_video_move_at_start(conn(), videos());  // the start after that
        record = vm::read_move_record(conn());
        ASSERT_TRUE(record);
    }
    EXPECT_EQ(*record, std::nullopt);
    if (kc.fresh) {
        EXPECT_FALSE(fs::exists(target)) << "the folder the move made goes with it";
        EXPECT_EQ(names_below(chosen), std::vector<std::string>{"my notes.txt"}) << "and nothing else of it stays";
    } else {
        EXPECT_EQ(names_below(target), kUsersOwn) << "only the user's own files stay in the new folder";
        EXPECT_EQ(read_all(target / "r7" / "GX019999.MP4"), "the user's own clip");
    }
    EXPECT_EQ(read_all(old_videos() / "r1" / "notes.txt"), "mine");
    const auto rows = vm::read_chapter_paths(conn());
    ASSERT_TRUE(rows);
    for (const auto& c : *rows)
        EXPECT_TRUE(vm::rest_after(fs::path(c.library_path), old_videos())) << c.library_path;
    auto again = call("set_video_dir", {{"path", target.string()}});
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(videos(), target);
    expect_consistent();
    EXPECT_FALSE(fs::exists(old_videos() / "r1"));
    EXPECT_EQ(vm::read_move_record(conn()).value(), std::nullopt);
    EXPECT_EQ(read_all(chosen / "my notes.txt"), "the user's");
}

INSTANTIATE_TEST_SUITE_P(Steps, VideoFolderMoveKill,
                         ::testing::Values(KillCase{"after_the_record", "recorded"},
                                           KillCase{"at_the_first_progress", "copying", 1},
                                           KillCase{"during_the_copy", "copying", 3},
                                           KillCase{"after_the_copy", "copied"},
                                           KillCase{"after_the_switch", "switched", 1, true},
                                           KillCase{"after_the_old_files", "old_removed", 1, true},
                                           KillCase{"during_a_byte_copy", "copying", 2, false, true},
                                           KillCase{"after_a_byte_copy", "copied", 1, false, true},
                                           KillCase{"after_the_switch_of_a_byte_copy", "switched", 1, true, true},
                                           KillCase{"after_the_record_with_its_drive_away", "recorded", 1, false, false, true},
                                           KillCase{"after_the_copy_with_its_drive_away", "copied", 1, false, false, true},
                                           KillCase{"after_the_record_of_a_byte_copy", "recorded", 1, false, true},
                                           KillCase{"with_one_byte_copy_and_a_part_file", "copying", 6, false, true},
                                           KillCase{"while_the_link_probe_stands", "probed"},
                                           KillCase{"while_the_link_probe_stands_in_the_chosen_folder", "probed", 1,
                                                    false, false, false, true},
                                           KillCase{"after_the_record_of_a_new_folder", "recorded", 1, false, false,
                                                    false, true},
                                           KillCase{"during_the_copy_into_a_new_folder", "copying", 3, false, false,
                                                    false, true},
                                           KillCase{"during_a_byte_copy_into_a_new_folder", "copying", 2, false, true,
                                                    false, true}),
                         [](const auto& info) { return info.param.name; });

TEST_F(VideoFolderMove, AFailedCommitStoresNothingAndAnAddedChapterRefusesTheSwitch) {
    begin();
    put_recordings(conn(), videos());
    const fs::path from = videos();
    const fs::path to = t / "new";
    auto& lib = ***shared->lib.get()->lock();
    auto& c = lib.connection();
    auto chapters = vm::read_chapter_paths(c);
    ASSERT_TRUE(chapters);
    auto plan = vm::plan_video_move(*chapters, *vm::read_recording_ids(c), from, to, false);
    ASSERT_TRUE(plan) << plan.error().text();
    ASSERT_TRUE(vm::write_move_record(c, vm::MoveRecord::copying(from, to)));
    const vm::MoveRecord committed{from.string(), to.string(), "committed"};

    c.set_fault_hook([](std::string_view sql) -> std::optional<std::string> {
        if (sql == "COMMIT") return std::string("disk I/O error");
        return std::nullopt;
    });
    auto failed = commands::video_folder::commit_video_move(lib, *plan, to, committed);
    c.set_fault_hook({});
    ASSERT_FALSE(failed);
    EXPECT_FALSE(c.in_transaction());
    EXPECT_EQ(vm::read_move_record(c).value()->phase, "copying");
    EXPECT_EQ(*vm::read_chapter_paths(c), *chapters);

    vm::MovePlan short_plan = *plan;
    std::erase_if(short_plan.files, [](const vm::PlannedFile& f) { return f.path == fs::path("r2/GX010002.MP4"); });
    auto added = commands::video_folder::commit_video_move(lib, short_plan, to, committed);
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().text(), "a file was added to the video folder during the move: r2/GX010002.MP4");
    EXPECT_EQ(*vm::read_chapter_paths(c), *chapters);

    auto done = commands::video_folder::commit_video_move(lib, *plan, to, committed);
    ASSERT_TRUE(done) << done.error().text();
    EXPECT_EQ(*done, 3u);
    EXPECT_EQ(vm::read_move_record(c).value(), committed);
}

TEST_F(VideoFolderMove, ACommittedRecordWaitsForAnUnreachableOldFolderAndGoesWithoutAMarker) {
    begin();
    const fs::path current = videos();
    fs::create_directories(current);
    const fs::path gone = t / "unplugged" / "videos";
    std::ofstream(current / ".velmora-move.json") << R"({"from":")" + gone.string() + R"(","files":[]})";
    const vm::MoveRecord record{gone.string(), current.string(), "committed"};
    ASSERT_TRUE(vm::write_move_record(conn(), record));

    commands::video_folder::finish_video_move_at_start(conn(), current);
    EXPECT_EQ(vm::read_move_record(conn()).value(), record);
    // A new move into a folder whose earlier move still waits for its old drive is refused.
    auto refused = commands::video_folder::settle_earlier_move(*shared->lib.get(), current);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "The earlier move from " + gone.string() + " is not finished. Connect " + gone.string() +
                                   " and start Velmora again, or move later.");

    fs::remove(current / ".velmora-move.json");
    commands::video_folder::finish_video_move_at_start(conn(), current);
    EXPECT_EQ(vm::read_move_record(conn()).value(), std::nullopt);

    // A move that did not switch waits for its old folder, beside which its copies are known.
    const vm::MoveRecord copying{gone.string(), current.string(), "copying"};
    ASSERT_TRUE(vm::write_move_record(conn(), copying));
    commands::video_folder::finish_video_move_at_start(conn(), current);
    EXPECT_EQ(vm::read_move_record(conn()).value(), copying);
}

// The same kill through the test server, the program's commands behind its HTTP face: the
// server is killed where the move reaches its step, and started again over the same folders
// as the program's next start.
class TestServer {
public:
    TestServer(const fs::path& data_dir, std::vector<std::string> extra) {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("no pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            ::close(in[1]);
            ::close(out[0]);
            std::vector<std::string> args{VELMORA_TEST_SERVER_BINARY, "--data-dir", data_dir.string()};
            for (auto& a : extra) args.push_back(std::move(a));
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];
        output_ = ::fdopen(out[0], "r");
        // "velmora test server: http://127.0.0.1:<port>/?token=<token>"
        char line[512];
        const std::string_view mark = "velmora test server: http://127.0.0.1:";
        while (std::fgets(line, sizeof line, output_)) {
            const std::string_view l(line);
            if (!l.starts_with(mark)) continue;
            const auto rest = l.substr(mark.size());
            port_ = std::stoi(std::string(rest.substr(0, rest.find('/'))));
            token_ = std::string(rest.substr(rest.find("token=") + 6));
            while (!token_.empty() && (token_.back() == '\n' || token_.back() == '\r')) token_.pop_back();
            break;
        }
    }
    ~TestServer() { (void)stop(); }

    bool listening() const { return port_ > 0; }
    // The command's answer: its HTTP status and body; status 0 when the connection broke.
    std::pair<int, std::string> call(const std::string& command, const json& args) {
        httplib::Client client("127.0.0.1", port_);
        client.set_read_timeout(std::chrono::seconds(120));
        auto res = client.Post("/ipc/" + command, {{"Authorization", "Bearer " + token_}}, args.dump(), "application/json");
        if (!res) return {0, {}};
        return {res->status, res->body};
    }
    // The process's end: its wait status. Closing its input ends a server that still runs.
    int stop() {
        if (input_ >= 0) ::close(std::exchange(input_, -1));
        if (output_) std::fclose(std::exchange(output_, nullptr));
        if (pid_ <= 0) return status_;
        ::waitpid(std::exchange(pid_, -1), &status_, 0);
        return status_;
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    std::FILE* output_ = nullptr;
    int port_ = 0;
    std::string token_;
    int status_ = 0;
};

struct ServerKillCase {
    std::string name;
    std::string step;  // with ":<count>" for a step's count-th time
    bool switched;
    bool other_volume = false;
};

class TestServerVideoMoveKill : public ::testing::TestWithParam<ServerKillCase> {};

TEST_P(TestServerVideoMoveKill, TheNextStartLeavesOneCopyOfEveryFile) {
    if (!fs::exists(VELMORA_TEST_SERVER_BINARY)) {
        if (const char* ci = std::getenv("CI"); ci && std::string_view(ci) == "true")
            FAIL() << "the test server " << VELMORA_TEST_SERVER_BINARY << " is not built";
        GTEST_SKIP() << "the test server " << VELMORA_TEST_SERVER_BINARY << " is not built";
    }
    const auto& kc = GetParam();
    testing::TempDir t;
    const fs::path data = t / "server";
    const fs::path database = data / "data/app.velmora.desktop/library.sqlite";
    const fs::path old_videos = data / "home/Velmora/recordings";
    fs::path target = t / "drive" / "Velmora Videos";
    if (kc.other_volume) {
        const auto other = other_volume_target(t.path());
        if (!other) GTEST_SKIP() << "/dev/shm is no other file system here";
        target = *other;
    }
    const OtherVolumeCleanup cleanup{target};
    put_users_own(target);
    {
        TestServer first(data, {});
        ASSERT_TRUE(first.listening());
    }
    {
        auto lib = library::Library::open(database);
        ASSERT_TRUE(lib) << lib.error().text();
        put_recordings(lib->connection(), old_videos);
    }
    {
        TestServer killed(data, {"--kill-at", kc.step});
        ASSERT_TRUE(killed.listening());
        const auto [status, body] = killed.call("set_video_dir", {{"path", target.string()}});
        EXPECT_EQ(status, 0) << "the move answered: " << body;
        const int end = killed.stop();
        ASSERT_TRUE(WIFSIGNALED(end) && WTERMSIG(end) == SIGKILL) << "the server reached no kill at " << kc.step;
    }
    {
        TestServer next(data, {});  // the next start, alone
        ASSERT_TRUE(next.listening());
    }
    if (!kc.switched) {
        auto lib = library::Library::open(database);
        ASSERT_TRUE(lib);
        EXPECT_EQ(vm::read_move_record(lib->connection()).value(), std::nullopt);
        auto chapters = vm::read_chapter_paths(lib->connection());
        ASSERT_TRUE(chapters);
        ASSERT_EQ(chapters->size(), 3u);
        for (const auto& chapter : *chapters) {
            EXPECT_EQ(fs::path(chapter.library_path).parent_path().parent_path(), old_videos) << chapter.library_path;
            EXPECT_EQ(hash_of(read_all(chapter.library_path)), chapter.file_hash);
        }
        EXPECT_EQ(names_below(target), kUsersOwn) << "nothing of the move is left in the new folder";

        TestServer again(data, {});
        ASSERT_TRUE(again.listening());
        const auto [status, body] = again.call("set_video_dir", {{"path", target.string()}});
        EXPECT_EQ(status, 200) << body;
    }
    EXPECT_EQ(read_all(target / "my notes.txt"), "the user's");
    auto lib = library::Library::open(database);
    ASSERT_TRUE(lib);
    auto& c = lib->connection();
    auto chapters = vm::read_chapter_paths(c);
    ASSERT_TRUE(chapters);
    ASSERT_EQ(chapters->size(), 3u);
    for (const auto& chapter : *chapters) {
        EXPECT_EQ(fs::path(chapter.library_path).parent_path().parent_path(), target) << chapter.library_path;
        ASSERT_TRUE(fs::is_regular_file(chapter.library_path)) << chapter.library_path;
        EXPECT_EQ(hash_of(read_all(chapter.library_path)), chapter.file_hash);
    }
    EXPECT_EQ(vm::read_move_record(c).value(), std::nullopt);
    EXPECT_FALSE(fs::exists(old_videos / "r1" / "GX010001.MP4"));
    EXPECT_FALSE(fs::exists(old_videos / "r2"));
    EXPECT_FALSE(fs::exists(target / ".velmora-move.json"));
}

INSTANTIATE_TEST_SUITE_P(Steps, TestServerVideoMoveKill,
                         ::testing::Values(ServerKillCase{"after_the_record", "recorded", false},
                                           ServerKillCase{"during_the_copy", "copying:3", false},
                                           ServerKillCase{"after_the_copy", "copied", false},
                                           ServerKillCase{"after_the_switch", "switched", true},
                                           ServerKillCase{"during_a_byte_copy", "copying:6", false, true},
                                           ServerKillCase{"after_a_byte_copy", "copied", false, true},
                                           ServerKillCase{"while_the_link_probe_stands", "probed", false}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace velmora
