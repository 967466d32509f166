/*
 * Checks the desktop log at three stages: how files are rotated and old ones dropped, which level
 * a target writes from, and how a message and its fields become one line of text. The sinks belong
 * to the process and not to a logger object, so a test that installs them has to take them out
 * again before it reads the files.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "log/desktop_log.hpp"
#include "support/log_capture.hpp"

namespace velmora::desktop_log {
namespace {

TEST(LogRotation, KeepsTheNewestLinesAndAtMostTheOldFilesAllowed) {
    namespace fs = std::filesystem;
    // The process id keeps test runs at the same time out of each other's folder; remove_all
    // clears what an interrupted run with the same id may have left.
    const fs::path dir = fs::temp_directory_path() / ("velmora-log-rotation-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    const fs::path file = dir / "logs" / "velmora.log";
    // At most 4096 bytes a file and two old files beside the current one. The logs folder does not
    // exist yet, so installing the sinks has to create it.
    ASSERT_TRUE(install_sinks(file, RotationLimits{4096, 2}));
    const std::string filler(200, 'x');
    // 200 lines of more than 200 bytes each make over 40,000 bytes, while three files hold at most
    // 12,288. The oldest lines therefore have to be dropped and not just moved.
    for (int i = 0; i < 200; ++i) info("velmora_desktop", "line", {{"n", i}, {"filler", filler}});
    info("velmora_desktop", "the last line");
    replace_sinks({});  // closes the files before they are read

    EXPECT_TRUE(fs::exists(dir / "logs" / "velmora.1.log"));
    EXPECT_TRUE(fs::exists(dir / "logs" / "velmora.2.log"));
    EXPECT_FALSE(fs::exists(dir / "logs" / "velmora.3.log"));
    for (const auto& name : {"velmora.log", "velmora.1.log", "velmora.2.log"}) {
        EXPECT_LE(fs::file_size(dir / "logs" / name), 4096u) << name;
    }
    std::ifstream in(file);
    const std::string current((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(current.find("the last line"), std::string::npos);
    EXPECT_EQ(current.find("n=0 "), std::string::npos);  // the oldest lines are gone
    fs::remove_all(dir);
}

TEST(LogLevels, TheDesktopsOwnTargetsWriteFromDebugOn) {
    EXPECT_EQ(level_for_target("velmora_desktop"), Level::Debug);
    EXPECT_EQ(level_for_target("velmora_desktop::commands::assistant"), Level::Debug);
    // A target belongs to the desktop by its whole first component. velmora_desktopx merely starts
    // with the same letters and stays at Info.
    EXPECT_EQ(level_for_target("velmora_desktopx"), Level::Info);
    EXPECT_EQ(level_for_target("velmora_core::library"), Level::Info);
    EXPECT_EQ(level_for_target("webkit"), Level::Info);
}

TEST(LogLevels, DebugLinesOfOtherTargetsAreDropped) {
    testing::LogCapture log;
    debug("velmora_desktop::paths", "kept");
    debug("velmora_core::library", "dropped");
    info("velmora_core::library", "kept too");
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].target, "velmora_desktop::paths");
    EXPECT_EQ(lines[1].text, "kept too");
}

TEST(LogFields, AreWrittenAfterTheMessageInTheirOrder) {
    const std::vector<std::filesystem::path> own{"/a", "/b c"};
    // Text and paths are quoted and escaped, while numbers, booleans and an empty optional stand
    // bare, so none differs from the text "none". 18446744073709551615 is the largest 64-bit value
    // and would come out as -1 if it passed through a signed type. A bare value keeps its own
    // quotes and its tab, but its line break is still escaped, so an event stays on one line.
    EXPECT_EQ(format_event("Velmora started", {{"count", 0},
                                               {"big", std::uint64_t{18446744073709551615u}},
                                               {"ok", true},
                                               {"ratio", 0.5},
                                               {"path", std::filesystem::path("/x/\"y\"")},
                                               {"own", own},
                                               {"none", std::optional<std::string>()},
                                               {"some", std::optional<std::string>("v")},
                                               {"control", "a\nb\x01"},
                                               {"bare", bare("GET /api/v1/x message=\"Not\tfound\"\n")}}),
              "Velmora started count=0 big=18446744073709551615 ok=true ratio=0.5 path=\"/x/\\\"y\\\"\" "
              "own=[\"/a\", \"/b c\"] none=none some=\"v\" control=\"a\\nb\\u0001\" "
              "bare=GET /api/v1/x message=\"Not\tfound\"\\n");
}

}  // namespace
}  // namespace velmora::desktop_log
