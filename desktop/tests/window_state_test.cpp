/*
 * Checks how the main window's maximized flag is read, saved and restored, using real files in
 * temporary folders and a fake window layer. The tests climb from reading the file, through saving
 * a changed flag, to the event handler that leads to a save and the start-up step that yields the
 * WindowStateFile. Two things carry the state: the file, holding a bare JSON true or false, and
 * `last`, the flag a new one is compared with. An equal flag costs no write, so several tests tell
 * a save from a skip by whether the file exists.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/window_state.hpp"
#include "library/files/file_rule.hpp"
#include "support/case_names.hpp"
#include "support/fakes.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace velmora::app {
namespace {

namespace fs = std::filesystem;
using testing::FakeWindows;
using testing::LogCapture;
using testing::TempDir;

void write(const fs::path& p, std::string_view text) {
    // The stream is a temporary, so the text is flushed and closed before the next statement reads
    // it. A missing parent folder is not created and the failed open goes unreported.
    std::ofstream(p, std::ios::binary) << text;
}

// A missing file reads as an empty string, so a comparison with "false" also fails when nothing
// was written.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct ReadCase {
    const char* name;
    std::optional<std::string> content;  // none: no file
    bool flag;
};
// GoogleTest finds this by argument-dependent lookup and prints the case name in place of the
// struct's raw bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ReadMaximized : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadMaximized, AnythingButASavedFalseStartsMaximized) {
    const auto& c = GetParam();
    TempDir dir;
    const fs::path file = dir / "window-state.json";
    if (c.content) write(file, *c.content);
    auto got = read_maximized_state(file);
    // Unusable content still counts as a successful read; only the flag falls back to true.
    ASSERT_TRUE(got) << c.name << ": " << got.error();
    EXPECT_EQ(*got, c.flag) << c.name;
}

// The whole text must be one JSON boolean: "false false" gives true although it begins with a
// valid false, while white space around a single false does no harm.
INSTANTIATE_TEST_SUITE_P(Cases, ReadMaximized,
                         ::testing::Values(ReadCase{"no file", std::nullopt, true},
                                           ReadCase{"a saved false", "false", false},
                                           ReadCase{"a saved true", "true", true},
                                           ReadCase{"white space around", " \n\tfalse\n ", false},
                                           ReadCase{"an empty file", "", true},
                                           ReadCase{"an object", R"({"maximized":false})", true},
                                           ReadCase{"a string", "\"false\"", true},
                                           ReadCase{"two values", "false false", true},
                                           ReadCase{"not JSON", "fals", true}),
    test_support::NameOfCase{});

TEST(ReadMaximized, AnUnreadableFileIsAnError) {
    TempDir dir;
    // A folder in the file's place exists but cannot be read as a file, which sets this error
    // apart from a missing file, where the answer is true.
    fs::create_directory(dir / "window-state.json");
    EXPECT_FALSE(read_maximized_state(dir / "window-state.json"));
}

TEST(PersistMaximized, WritesTheBareLiteralThroughATemporaryFile) {
    TempDir dir;
    // The test never makes the "config" folder, so the save has to cope with a missing parent.
    WindowStateFile file(dir / "config" / "window-state.json", true);
    ASSERT_TRUE(persist_maximized_state(file, false));
    EXPECT_EQ(read(file.path), "false");
    EXPECT_FALSE(fs::exists(dir / "config" / "window-state.json.tmp"));
    // The first save moved `last` to false, so true is a change again and has to replace an
    // existing file.
    ASSERT_TRUE(persist_maximized_state(file, true));
    EXPECT_EQ(read(file.path), "true");
    EXPECT_EQ(**file.last.lock(), true);
}

TEST(PersistMaximized, TheSameFlagTouchesNothing) {
    TempDir dir;
    WindowStateFile file(dir / "window-state.json", false);
    ASSERT_TRUE(persist_maximized_state(file, false));
    EXPECT_FALSE(fs::exists(file.path)) << "the flag equals the last one read";
}

TEST(PersistMaximized, AFolderThatCannotBeMadeFailsAndKeepsLast) {
    TempDir dir;
    write(dir / "blocker", "x");
    // "blocker" is a regular file, so no folder can be made beneath it.
    WindowStateFile file(dir / "blocker" / "sub" / "window-state.json", true);
    auto r = persist_maximized_state(file, false);
    EXPECT_FALSE(r);
    // Had `last` become false here, the next event with false would look unchanged and the flag
    // would stay unsaved.
    EXPECT_EQ(**file.last.lock(), true) << "the next event tries again";
}

TEST(PersistMaximized, APoisonedLockIsAnError) {
    TempDir dir;
    WindowStateFile file(dir / "window-state.json", true);
    try {
        // The guard is destroyed while the exception unwinds the block, and that is what poisons
        // the lock.
        auto g = file.last.lock();
        throw std::runtime_error("failed while holding");
    } catch (const std::runtime_error&) {
    }
    auto r = persist_maximized_state(file, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "the window preference lock is poisoned");
}

TEST(PersistMaximized, TheDevelopmentBuildWritesOnlyInsideItsFolders) {
    TempDir dir;
    fs::create_directories(dir / "own");
    library::file_rule::confine_to(std::vector<fs::path>{dir / "own"});
    WindowStateFile outside(dir / "elsewhere" / "window-state.json", true);
    WindowStateFile inside(dir / "own" / "window-state.json", true);
    auto refused = persist_maximized_state(outside, false);
    auto allowed = persist_maximized_state(inside, false);
    // Lifted before the assertions, because a failing ASSERT leaves the test at once and the
    // confinement would then reach later tests.
    library::file_rule::reset_for_tests();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Velmora Dev does not change the files of the installed Velmora.");
    EXPECT_FALSE(fs::exists(outside.path));
    EXPECT_TRUE(allowed);
}

class RememberMaximized : public ::testing::Test {
protected:
    TempDir dir;
    FakeWindows windows;
    LogCapture log;
    // Declared after `dir`, which its path is built from. Starting at true makes a false from the
    // fake window a change worth writing.
    WindowStateFile file{dir / "window-state.json", true};
};

TEST_F(RememberMaximized, ANormalWindowSavesFalseOnResize) {
    remember_maximized_state("main", WindowEvent::Resized, &file, windows);
    EXPECT_EQ(read(file.path), "false");
}

TEST_F(RememberMaximized, MinimizedAndFullScreenAreNeverSaved) {
    // The fake window is not maximized and `last` is true, so either event would write false if
    // its window state did not hold it back.
    windows.minimized = true;
    remember_maximized_state("main", WindowEvent::Resized, &file, windows);
    windows.minimized = false;
    windows.fullscreen = true;
    remember_maximized_state("main", WindowEvent::CloseRequested, &file, windows);
    EXPECT_FALSE(fs::exists(file.path));
    EXPECT_EQ(**file.last.lock(), true);
    // The first resize after leaving full screen saves the state then in force.
    windows.fullscreen = false;
    windows.maximized = false;
    remember_maximized_state("main", WindowEvent::Resized, &file, windows);
    EXPECT_EQ(read(file.path), "false");
}

TEST_F(RememberMaximized, OnlyResizeAndCloseOfTheMainWindowCount) {
    remember_maximized_state("main", WindowEvent::Other, &file, windows);
    remember_maximized_state("settings", WindowEvent::Resized, &file, windows);
    // A null file is what restore_window_state returns without a configuration folder, so events
    // must tolerate it.
    remember_maximized_state("main", WindowEvent::Resized, nullptr, windows);
    EXPECT_FALSE(fs::exists(file.path));
}

TEST_F(RememberMaximized, TwoResizesWithTheSameStateWriteOnce) {
    windows.maximized = false;
    remember_maximized_state("main", WindowEvent::Resized, &file, windows);
    // With the file gone, a second write would show by bringing it back.
    fs::remove(file.path);
    remember_maximized_state("main", WindowEvent::Resized, &file, windows);
    EXPECT_FALSE(fs::exists(file.path));
}

TEST_F(RememberMaximized, AStateThatCannotBeReadIsLoggedAndNothingSaved) {
    windows.state_error = "no display";
    remember_maximized_state("main", WindowEvent::Resized, &file, windows);
    EXPECT_TRUE(log.has("could not read minimized window state error=\"no display\""));
    EXPECT_FALSE(fs::exists(file.path));
}

TEST_F(RememberMaximized, AFailedWriteIsLoggedWithTheFlag) {
    write(dir / "blocker", "x");
    WindowStateFile blocked(dir / "blocker" / "window-state.json", true);
    remember_maximized_state("main", WindowEvent::Resized, &blocked, windows);
    const auto lines = log.find("could not persist maximized window state");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].text.find("maximized=false"), std::string::npos) << lines[0].text;
}

TEST(RestoreWindowState, AMissingFileMaximizesAndASavedFalseDoesNot) {
    TempDir dir;
    FakeWindows windows;
    auto file = restore_window_state(dir.path(), windows);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->path, dir / "window-state.json");
    EXPECT_EQ(windows.calls, std::vector<std::string>{"maximize"});

    write(dir / "window-state.json", "false");
    FakeWindows again;
    file = restore_window_state(dir.path(), again);
    // A saved false leaves the window as it is; no opposite call is made.
    EXPECT_TRUE(again.calls.empty());
    EXPECT_EQ(**file->last.lock(), false);
}

TEST(RestoreWindowState, WithoutAConfigurationFolderNothingIsEverSaved) {
    LogCapture log;
    FakeWindows windows;
    // The null result turns off saving, yet the window is still maximized, as for a missing file.
    EXPECT_EQ(restore_window_state(std::nullopt, windows), nullptr);
    EXPECT_TRUE(log.has("could not resolve the window state path"));
    EXPECT_EQ(windows.calls, std::vector<std::string>{"maximize"});
}

TEST(RestoreWindowState, FailuresAreWarningsAndTheStartGoesOn) {
    TempDir dir;
    LogCapture log;
    fs::create_directory(dir / "window-state.json");
    FakeWindows windows;
    // The refused maximize shows that a failed read still falls back to true and goes on to the
    // window.
    windows.maximize_error = "refused";
    auto file = restore_window_state(dir.path(), windows);
    EXPECT_TRUE(file);
    EXPECT_TRUE(log.has("could not read saved maximized window state"));
    EXPECT_TRUE(log.has("could not restore maximized window state error=\"refused\""));

    FakeWindows none;
    // The folder still blocks the read, so the flag is true again and only the absent main window
    // explains the lack of calls.
    none.has_main = false;
    restore_window_state(dir.path(), none);
    EXPECT_TRUE(none.calls.empty());
}

}  // namespace
}  // namespace velmora::app
