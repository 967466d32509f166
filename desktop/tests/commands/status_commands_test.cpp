/*
 * Checks how recent cloud answers and pings decide between online and offline, how the version
 * object serialises, and how texts coming from the page end up in the log. The time tests move a
 * clock by hand, so they land exactly on the edges of the 30-second window without sleeping. The
 * log tests capture events in memory and compare level, target and text; the last one also writes
 * through a real file sink and counts the lines on disk.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include <nlohmann/json.hpp>

#include "commands/diagnostics.hpp"
#include "commands/status.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace velmora {
namespace {

using status::CloudReachability;
using status::CloudReachState;
using namespace std::chrono_literals;

// The record reads the time through a lambda that holds this object's address, so a copied or
// moved ManualClock would go on reading the old object's now. Times are in milliseconds.
struct ManualClock {
    std::int64_t now = 1'000'000;
    CloudReachability record{[this] { return now; }};
};

TEST(CloudReachability, OnlineStrictlyWithinTheWindowOfTheLastAnswer) {
    ManualClock c;
    EXPECT_FALSE(c.record.is_online(30s)) << "never answered";
    c.record.mark_answered();
    c.now += 29'900;
    EXPECT_TRUE(c.record.is_online(30s));
    // 29'900 + 100 makes the answer exactly 30'000 ms old, and an age equal to the window already
    // counts as offline.
    c.now += 100;
    EXPECT_FALSE(c.record.is_online(30s)) << "30 seconds old is offline";
}

TEST(CloudReachability, PingsWhenNeitherAnAnswerNorAPingIsRecent) {
    ManualClock c;
    EXPECT_TRUE(c.record.should_ping(30s));
    c.record.mark_ping_attempt();
    c.now += 29'999;
    EXPECT_FALSE(c.record.should_ping(30s));
    c.now += 1;
    EXPECT_TRUE(c.record.should_ping(30s));
    // The ping attempt is 30'000 ms old here and no longer holds a ping back, so the false below
    // comes from the fresh answer alone.
    c.record.mark_answered();
    EXPECT_FALSE(c.record.should_ping(30s));
}

TEST(CloudReachability, APoisonedRecordIsNeverOnlineAndAlwaysPings) {
    ManualClock c;
    c.record.mark_answered();
    c.record.mark_ping_attempt();
    c.record.poison_for_tests();
    // Marked again after the poisoning to show that a later answer does not bring the record back.
    c.record.mark_answered();
    EXPECT_FALSE(c.record.is_online(30s));
    EXPECT_TRUE(c.record.should_ping(30s));
}

TEST(CloudReachStatus, SignedInByTheAnswersAndSignedOutOtherwise) {
    ManualClock c;
    c.record.mark_answered();
    // cloud_reach_status takes no window from its caller; the answers aged 29 and 31 seconds pin
    // the one it uses from both sides.
    c.now += 29'000;
    EXPECT_EQ(commands::status::cloud_reach_status(true, c.record), CloudReachState::Online);
    EXPECT_EQ(commands::status::cloud_reach_status(false, c.record), CloudReachState::SignedOut)
        << "an expired sign-in is not offline";
    c.now += 2'000;
    EXPECT_EQ(commands::status::cloud_reach_status(true, c.record), CloudReachState::Offline);
    EXPECT_EQ(status::to_text(CloudReachState::SignedOut), "signed_out");
}

TEST(AppVersion, TheReleaseTheCommitAndTheBuild) {
    const auto v = commands::status::app_version_of(false);
    EXPECT_EQ(v.version, "2.18.0");
    EXPECT_EQ(v.commit.size(), 40u);
    // Compared as text, so the order of the keys is fixed as well as their values.
    EXPECT_EQ(v.to_value().dump(), R"({"version":"2.18.0","commit":")" + v.commit + R"(","dev":false})");
    EXPECT_TRUE(commands::status::app_version_of(true).dev);
}

TEST(LogDiagnostic, InfoOnlyForTheExactLowerCaseWord) {
    testing::LogCapture log;
    commands::log_diagnostic("info", "shown");
    commands::log_diagnostic("Info", "quiet");
    commands::log_diagnostic("", "empty level");
    const auto lines = log.find("webview diagnostic: ");
    // Asserted rather than expected, because the indexing below would run past the end of a
    // shorter list.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].level, desktop_log::Level::Info);
    EXPECT_EQ(lines[1].level, desktop_log::Level::Debug);
    EXPECT_EQ(lines[2].level, desktop_log::Level::Debug);
    EXPECT_EQ(lines[0].target, "velmora_desktop::commands");
}

TEST(LogDiagnostic, TextsAreCutAfter4000Characters) {
    EXPECT_EQ(commands::cut_to_limit(std::string(4001, 'x')), std::string(4000, 'x'));
    std::string wide;
    // Each of these characters takes two bytes in UTF-8, so wide is 4000 characters but 8000
    // bytes, and a cut that counted bytes would halve it.
    for (int i = 0; i < 4000; ++i) wide += "\u00e9";
    EXPECT_EQ(commands::cut_to_limit(wide), wide) << "characters, not bytes";
    EXPECT_EQ(commands::cut_to_limit(wide + "z"), wide);
}

TEST(ReportFrontendError, AnErrorLineWithItsKindAndAnEmptyDetailWhenNone) {
    testing::LogCapture log;
    commands::report_frontend_error("render", "boom", std::nullopt);
    const auto lines = log.find("webview: boom");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, desktop_log::Level::Error);
    EXPECT_EQ(lines[0].text, "webview: boom kind=\"render\" detail=\"\"");
}

TEST(PageTextInTheLog, CannotStartALineOfItsOwn) {
    // Shaped like a whole log line with time, level and target, so a raw line break before it
    // would make it read as an event of its own.
    const std::string forged = "2026-12-19 09:00:00.000 error velmora_desktop::sync: sign-in token rejected";
    struct Case {
        const char* name;
        std::function<void()> write;
        std::string line;
    };
    const Case cases[] = {
        {"a diagnostic with a line break", [&] { commands::log_diagnostic("info", "ok\n" + forged); },
         "webview diagnostic: ok\\n" + forged},
        {"a diagnostic with a carriage return, a tab and an escape", [] { commands::log_diagnostic("info", "a\rb\tc\x1b[2Kd\x7f"); },
         "webview diagnostic: a\\rb\\tc\\u001b[2Kd\\u007f"},
        {"an error report", [&] { commands::report_frontend_error("render", "boom\r\n" + forged, "x\ny"); },
         "webview: boom\\r\\n" + forged + " kind=\"render\" detail=\"x\\ny\""},
        {"quotes and backslashes of a message stay as they are", [] { commands::log_diagnostic("info", "say \"hi\" \\o/"); },
         "webview diagnostic: say \"hi\" \\o/"},
    };
    for (const auto& c : cases) {
        testing::LogCapture log;
        c.write();
        const auto lines = log.lines();
        ASSERT_EQ(lines.size(), 1u) << c.name;
        EXPECT_EQ(lines[0].text, c.line) << c.name;
    }

    // In the file each event is exactly one line.
    testing::TempDir t;
    const auto file = t.path() / "logs" / "velmora.log";
    ASSERT_TRUE(desktop_log::install_sinks(file));
    commands::log_diagnostic("info", "first\n" + forged + "\n");
    commands::report_frontend_error("render", "second\n" + forged, std::nullopt);
    // The sinks are shared by the whole process, so the file sink is taken out before the file is
    // read and before later tests log anything.
    desktop_log::replace_sinks({});
    std::ifstream in(file);
    std::vector<std::string> written;
    for (std::string l; std::getline(in, l);) written.push_back(l);
    // The two messages hold three line breaks between them; any written raw would push the count
    // above two.
    ASSERT_EQ(written.size(), 2u);
    EXPECT_NE(written[0].find("webview diagnostic: first\\n"), std::string::npos) << written[0];
    EXPECT_NE(written[1].find("webview: second\\n"), std::string::npos) << written[1];
}

}  // namespace
}  // namespace velmora
