#include <gtest/gtest.h>

#include "desktop_log.hpp"
#include "support/log_capture.hpp"

namespace velmora::desktop_log {
namespace {

TEST(LogLevels, TheDesktopsOwnTargetsWriteFromDebugOn) {
    EXPECT_EQ(level_for_target("velmora_desktop"), Level::Debug);
    EXPECT_EQ(level_for_target("velmora_desktop::commands::assistant"), Level::Debug);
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
