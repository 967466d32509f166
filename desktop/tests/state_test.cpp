/*
 * Checks the state that the running program shares between its parts, and the hooks that act on
 * it: folder paths, the download permit, a second launch, a page load and the large stack. Fakes
 * stand in for the windows and the log is captured, so effects are read back as recorded calls and
 * lines. Each test builds its own objects and relies on no other test.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include "program/run.hpp"
#include "app/state.hpp"
#include "app/assistant_chats.hpp"
#include "support/fakes.hpp"
#include "support/log_capture.hpp"

namespace velmora::app {
namespace {

TEST(AppPaths, ASnapshotDoesNotFollowLaterChanges) {
    AppPaths paths(LibraryPaths{"/data/library.sqlite", "/home/a/Velmora", "/home/a/Velmora/sessions", std::nullopt, false});
    const auto before = paths.snapshot();
    paths.set_library_dir("/mnt/Race/Velmora", "/mnt/Race/Velmora/sessions");
    const auto after = paths.snapshot();
    EXPECT_EQ(before.library_dir, "/home/a/Velmora");
    EXPECT_FALSE(before.library_dir_chosen);
    EXPECT_EQ(after.library_dir, "/mnt/Race/Velmora");
    EXPECT_EQ(after.sessions_dir, "/mnt/Race/Velmora/sessions");
    EXPECT_TRUE(after.library_dir_chosen);
    // Moving the library changes its folder, the sessions folder and the chosen flag, but the
    // database stays where it was.
    EXPECT_EQ(after.database_path, before.database_path);
    // With no video folder set, videos() follows the library folder, so it has moved too.
    EXPECT_EQ(after.videos(), "/mnt/Race/Velmora/recordings");
}

TEST(AppPaths, PinningKeepsAConfiguredVideoFolder) {
    AppPaths paths(LibraryPaths{"/db", "/lib", "/lib/sessions", std::filesystem::path("/videos"), true});
    // Pinning fills in a missing folder and leaves a configured one alone; set_video_dir further
    // down replaces even a pinned one.
    paths.pin_video_dir("/lib/recordings");
    EXPECT_EQ(paths.snapshot().video_dir, std::filesystem::path("/videos"));
    AppPaths unset(LibraryPaths{"/db", "/lib", "/lib/sessions", std::nullopt, false});
    unset.pin_video_dir("/lib/recordings");
    EXPECT_EQ(unset.snapshot().video_dir, std::filesystem::path("/lib/recordings"));
    unset.set_video_dir("/new");
    EXPECT_EQ(unset.snapshot().videos(), "/new");
}

TEST(CloudDownloadControl, LetsOneDownloadRunAtATime) {
    CloudDownloadControl control;
    EXPECT_EQ(control.timeout(), std::chrono::seconds(30));
    EXPECT_FALSE(control.stop.load());
    {
        // The permit lasts as long as `first`, so the inner block must end before the next attempt
        // can succeed.
        auto first = control.try_acquire();
        ASSERT_TRUE(first);
        EXPECT_FALSE(control.try_acquire()) << "a second download fails at once";
    }
    EXPECT_TRUE(control.try_acquire()) << "the permit is free again";
    EXPECT_EQ(CloudDownloadControl::kBusy, "A download from the cloud is already running.");
}

TEST(SecondLaunch, BringsTheWindowBackAndWarnsOnlyAboutTheYear) {
    testing::LogCapture log;
    testing::FakeWindows windows;
    windows.minimized = true;
    // The flag is given twice, yet one warning is expected, and none is checked for the other
    // option.
    program::on_second_launch({"velmora", "--pnoa-year", "2024", "--pnoa-year", "2025", "--allow-media-root", "/x"}, windows);
    EXPECT_EQ(windows.calls, (std::vector<std::string>{"unminimize", "focus"}));
    EXPECT_EQ(log.find("map imagery: --pnoa-year reached the running app and is ignored; quit the app and start it "
                       "again with the flag")
                  .size(),
              1u);

    testing::FakeWindows none;
    none.has_main = false;
    program::on_second_launch({"velmora"}, none);
    EXPECT_TRUE(none.calls.empty());
}

TEST(PageLoad, CancelsEveryRunningChat) {
    SharedValues shared;
    program::on_page_load_started(shared);  // no register yet: nothing to do
    auto chats = std::make_shared<AssistantChats>([] { return std::int64_t{0}; });
    // The register arrives after the first page load, so the hook has to cope with both an empty
    // and a filled slot.
    shared.chats.set(chats);
    auto notice = chats->start("chat-1-1");
    program::on_page_load_started(shared);
    EXPECT_TRUE(notice->take());
}

TEST(BigStack, TheContextIsBuiltOnAnEightMebibyteStack) {
    std::size_t size = 0;
    auto r = program::on_big_stack([&] {
        pthread_attr_t attr;
        // The attributes have to be read inside the callable, on the thread that runs it. `size`
        // is captured by reference, so the check below relies on on_big_stack returning after the
        // callable is done.
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &size);
        pthread_attr_destroy(&attr);
    });
    ASSERT_TRUE(r);
    EXPECT_GE(size, 8u * 1024u * 1024u);
}

}  // namespace
}  // namespace velmora::app
