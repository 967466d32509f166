/*
 * Runs the program's set-up step and its start-up checks against fakes, with real folders below a
 * temporary directory. The first fixture fills the directories and services, hands them to
 * run_setup, and then reads back what was left in the shared values, the log, the dialogs and the
 * disk. Order is checked through a journal: the fake library writes down its calls together with
 * the number of log lines at that moment, which places calls and log messages on one time line.
 * The second fixture calls the start-up checks directly, with outcomes that each test sets as
 * plain fields. What a test wants changed in the fakes has to be set before the run, since set-up
 * takes the library over.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "app/build_info.hpp"
#include "program/setup.hpp"
#include "app/assistant_chats.hpp"
#include "library/files/file_rule.hpp"
#include "media/media_roots.hpp"
#include "support/fakes.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "startup/instance_lock.hpp"

namespace velmora::program {
namespace {

namespace fs = std::filesystem;
using namespace velmora::testing;

// The library as the set-up step sees it, writing down each call.
class FakeLibrary final : public SetupLibrary {
public:
    // Both arguments are kept as references, so the journal and the log have to outlive this
    // object, even after set-up has taken ownership of it.
    FakeLibrary(std::vector<std::string>& journal, const LogCapture& log) : journal_(journal), log_(log) {}
    // The transparent comparison lets setting_text look up a string_view directly, without
    // building a string for the key first.
    std::map<std::string, std::string, std::less<>> settings;
    bool no_session = true;
    // An error set here wins over the value: chapter_roots then returns the error and the chapters
    // list is ignored. The other two error fields work in the same way for their calls.
    std::optional<std::string> chapter_error;
    std::vector<fs::path> chapters;
    std::optional<std::string> reset_error;
    std::optional<std::string> sessions_dir_error;

    // A key that was not put into settings gives nullopt, which is how a test says that the user
    // has stored nothing and the default applies.
    std::optional<std::string> setting_text(std::string_view key) override {
        note("setting " + std::string(key));
        auto it = settings.find(key);
        return it == settings.end() ? std::nullopt : std::optional(it->second);
    }
    // The call is only written down. The folder does not reach settings, so a later setting_text
    // would not see it.
    std::expected<void, std::string> store_library_dir(std::string_view folder) override {
        note("store_library_dir " + std::string(folder));
        return {};
    }
    bool holds_no_session() override {
        note("holds_no_session");
        return no_session;
    }
    std::expected<void, std::string> set_sessions_dir(const fs::path& p) override {
        note("set_sessions_dir " + p.string());
        if (sessions_dir_error) return std::unexpected(*sessions_dir_error);
        return {};
    }
    std::expected<std::vector<fs::path>, std::string> chapter_roots() override {
        note("chapter_roots");
        if (chapter_error) return std::unexpected(*chapter_error);
        return chapters;
    }
    std::expected<void, std::string> reset_failed_to_pending() override {
        note("reset_failed_to_pending");
        if (reset_error) return std::unexpected(*reset_error);
        return {};
    }
    // Hands over a default box, since the checks that receive it later are fakes too and do not
    // look inside. The journal entry is what tests use to see that release comes after the other
    // library calls.
    app::LibraryBox release() override {
        note("release");
        return app::LibraryBox();
    }

private:
    // With one line in the log, a call to chapter_roots becomes "1 chapter_roots"; after one more
    // log line it would be "2 chapter_roots". Adding or removing a log message during set-up
    // therefore changes the expected journals.
    void note(std::string what) {
        // Each call is written with the number of log lines before it, to tell the order.
        journal_.push_back(std::to_string(log_.lines().size()) + " " + what);
    }
    std::vector<std::string>& journal_;
    const LogCapture& log_;
};

// Holds everything that run_setup needs and keeps it alive for the whole test. By default it
// describes an installed build on its first start: no stored settings, no saved window state and a
// library that opens.
class SetupTest : public ::testing::Test {
protected:
    SetupTest() {
        dirs.bundle_id = "app.velmora.desktop";
        dirs.home = t / "home";
        dirs.app_data = t / "home/.local/share/app.velmora.desktop";
        dirs.app_config = t / "home/.config/app.velmora.desktop";
        dirs.videos = t / "home/Videos";
        // The media roots and the history input state are in place before set-up runs; set-up adds
        // folders to these roots, and roots() reads them back from the same cell.
        shared.roots.set(std::make_shared<media::MediaRoots>());
        shared.history_input.set(std::make_shared<app::HistoryInputState>());
        // The failure is looked at before the library is moved out, so a refused open leaves the
        // fake in the fixture. A successful open empties the pointer, which means that one fixture
        // can open its library once.
        services.open_library = [this](const fs::path& db) -> std::expected<std::unique_ptr<SetupLibrary>, LibraryOpenFailure> {
            journal.push_back(std::to_string(log.lines().size()) + " open " + db.string());
            if (open_failure) return std::unexpected(*open_failure);
            return std::move(library);
        };
        // The three check services write their entries without a count of log lines, unlike the
        // library calls, so expected journals name them bare.
        services.start_checks.anchor_pass = [this](const std::shared_ptr<app::AppLibrary>&, const fs::path& folder)
            -> std::expected<startup::AnchorCheck, std::string> {
            journal.push_back("anchor_pass " + folder.string());
            return startup::AnchorCheck{};
        };
        services.start_checks.clock_rule = [this](app::LibraryBox&) -> std::expected<startup::ClockRuleOutcome, std::string> {
            journal.push_back("clock_rule");
            return startup::ClockRuleOutcome{};
        };
        services.start_checks.sessions_without_known_start =
            [this](app::LibraryBox&) -> std::expected<std::vector<startup::UnknownStart>, std::string> {
            journal.push_back("listing");
            return std::vector<startup::UnknownStart>{};
        };
        // A clock that stands still makes any measured duration 0, so no log text here depends on
        // the speed of the machine.
        services.start_checks.monotonic_ms = [] { return std::int64_t{0}; };
    }
    // The file rule is state of the whole process. Without the reset, the confinement set by the
    // development build test would still hold for tests that run after it.
    ~SetupTest() override { library::file_rule::reset_for_tests(); }

    // The environment is built anew for each run from the fixture's members. The exit function
    // only records the status, so a start that ends the process can be checked from within the
    // test.
    bool run(SetupInputs in) {
        SetupEnvironment env{dirs, windows, dialogs, events, input, runner, [this](int s) { exit_status = s; }};
        return run_setup(env, services, in);
    }
    // A plain start: no imagery year, and both flags off. The last flag stands for a year that was
    // given but refused, as the test of the newer schema shows by setting it without a year.
    bool run() { return run(SetupInputs{shared, std::nullopt, false, false}); }

    std::vector<std::string> roots() const {
        std::vector<std::string> out;
        for (const auto& r : shared.roots.get()->list()) out.push_back(r.string());
        return out;
    }
    // Gives the first matching line in full, with its fields, or an empty string if nothing
    // matches, so that a missing message fails a comparison instead of reading past the end.
    std::string line(const std::string& message) const {
        auto found = log.find(message);
        return found.empty() ? "" : found.front().text;
    }
    // A message that was not logged gets the number of lines, one past the last index. An
    // EXPECT_LT whose first message is missing therefore fails, because no position is larger than
    // that.
    std::size_t position(const std::string& message) const {
        const auto lines = log.lines();
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (lines[i].text.starts_with(message)) return i;
        return lines.size();
    }

    // Members are built in the order written here. The journal and the log come before the fake
    // library, which takes references to them, and lib comes after the pointer it is read from.
    TempDir t;
    LogCapture log;
    std::vector<std::string> journal;
    paths::AppDirs dirs;
    app::SharedValues shared;
    FakeWindows windows;
    FakeDialogs dialogs;
    FakeEvents events;
    FakeInput input;
    InlineRunner runner;
    std::unique_ptr<FakeLibrary> library = std::make_unique<FakeLibrary>(journal, log);
    // Stays valid for setting up the fake while the owner is still the fixture. After a run that
    // opened the library, the object belongs to set-up and may be gone.
    FakeLibrary* lib = library.get();
    SetupServices services;
    std::optional<LibraryOpenFailure> open_failure;
    std::optional<int> exit_status;
};

TEST_F(SetupTest, AFirstStartWithTheDefaultFolderRunsEveryStepInOrder) {
    // Holds back the blocking work until drain(), so that the journal compared below contains the
    // library calls alone and the checks can be looked at separately.
    runner.hold = true;
    ASSERT_TRUE(run());
    const fs::path home = t / "home";
    const fs::path lib_dir = home / "Velmora";
    const fs::path data = dirs.app_data.value();

    // The library calls, in order; the log had two lines (history input, no map line) when it opened.
    const std::vector<std::string> calls{
        "1 open " + (data / "library.sqlite").string(),
        "1 setting library_dir",
        "1 set_sessions_dir " + (lib_dir / "sessions").string(),
        "1 setting video_dir",
        "1 holds_no_session",
        "2 chapter_roots",
        "3 reset_failed_to_pending",
        "3 release",
    };
    // The counts are part of the comparison: 1 at holds_no_session and 2 at chapter_roots mean
    // that exactly one line was logged between the two calls. No store_library_dir appears, so a
    // default folder is used without being stored as a choice.
    EXPECT_EQ(journal, calls);
    EXPECT_EQ(windows.calls, std::vector<std::string>{"maximize"}) << "no saved state: maximized";
    EXPECT_TRUE(fs::is_directory(lib_dir / "sessions"));
    EXPECT_TRUE(fs::is_directory(lib_dir / "recordings"));
    EXPECT_TRUE(fs::is_directory(data / "video-pictures"));
    // This line is written even when there was nothing to remove, whereas the one for the video
    // folder is expected to be absent.
    EXPECT_EQ(line("stale staging entries removed at start"), "stale staging entries removed at start count=0");
    EXPECT_FALSE(log.has("stale video staging entries removed at start"));
    EXPECT_EQ(line("Velmora started"),
              "Velmora started app_version=\"2.18.0\" app_commit=\"" + std::string(app::app_commit()) +
                  "\" min_server_release=\"2.18.0\" core_version=\"0.1.0\" database_path=\"" +
                  (data / "library.sqlite").string() + "\" library_dir=\"" + lib_dir.string() +
                  "\" library_reachable=true library_dir_exists=true video_dir=\"" + (lib_dir / "recordings").string() +
                  "\" video_reachable=true video_dir_exists=true");
    // The order matters to other tests, which pick roots by index: library folder, video folder,
    // pictures folder, and from index 3 the chapter folders.
    EXPECT_EQ(roots(), (std::vector<std::string>{lib_dir.string(), (lib_dir / "recordings").string(),
                                                 (data / "video-pictures").string()}));

    // Registered: window state, variant, pictures, the library (also in its cell), the folders.
    ASSERT_TRUE(shared.window_state.get());
    EXPECT_FALSE(shared.variant.get()->is_dev());
    EXPECT_TRUE(shared.pictures.get()->usable);
    EXPECT_TRUE(shared.lib.get());
    auto snap = shared.paths.get()->snapshot();
    EXPECT_EQ(snap.database_path, data / "library.sqlite");
    EXPECT_EQ(snap.sessions_dir, lib_dir / "sessions");
    EXPECT_FALSE(snap.library_dir_chosen);

    // The start-up checks wait on the blocking pool, with the library folder.
    EXPECT_EQ(runner.spawned_blocking, 1);
    journal.clear();
    runner.drain();
    EXPECT_EQ(journal, (std::vector<std::string>{"anchor_pass " + lib_dir.string(), "clock_rule", "listing"}));
    EXPECT_FALSE(exit_status);
}

TEST_F(SetupTest, ALibraryOfANewerSchemaIsExplainedAndEndsTheProcess) {
    // The first field says that the library is of a newer schema and selects the message shown to
    // the user. The text goes to the log and stays out of the dialog.
    open_failure = LibraryOpenFailure{true, "schema: the library's version 36 is newer than this build's 35"};
    // No year together with the last flag set is the refused year, whose warning is compared for
    // its position further down.
    EXPECT_FALSE(run(SetupInputs{shared, std::nullopt, false, true}));
    EXPECT_EQ(exit_status, 1);
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].kind, platform::MessageKind::Error);
    EXPECT_EQ(dialogs.messages[0].title, "Velmora");
    EXPECT_EQ(dialogs.messages[0].message,
              "This library was opened by a newer version of Velmora and cannot be opened by this one.");
    const std::string db = (*dirs.app_data / "library.sqlite").string();
    EXPECT_TRUE(log.has("could not open the library database at " + db +
                        ": schema: the library's version 36 is newer than this build's 35"));
    EXPECT_LT(position("map imagery: --pnoa-year needs a year of four digits that does not start with 0; the switch "
                       "stays off"),
              position("could not open the library database"))
        << "the refused year is logged before the library is opened";
    // A failed open stops set-up before anything that depends on the library is registered or
    // scheduled, so these cells have to be empty.
    EXPECT_FALSE(shared.lib.get());
    EXPECT_FALSE(shared.paths.get());
    EXPECT_FALSE(shared.variant.get());
    EXPECT_FALSE(shared.pictures.get());
    EXPECT_EQ(runner.spawned_blocking, 0);
    EXPECT_FALSE(fs::exists(*dirs.app_config / "window-state.json")) << "the window state is only read";
}

// The lock is taken in this same process, yet set-up must find it held, so the test needs no
// second program.
TEST_F(SetupTest, ASecondProcessOnTheSameLibraryEndsBeforeOpeningIt) {
    // What a running program holds: the same file opened and locked apart from this start.
    auto running = startup::take_instance_lock(*dirs.app_data);
    ASSERT_TRUE(running);
    EXPECT_FALSE(run());
    EXPECT_EQ(exit_status, 1);
    EXPECT_TRUE(journal.empty()) << "the library is never opened";
    EXPECT_TRUE(log.has("Velmora is already running with this library and this start could not reach it; close the "
                        "running Velmora before starting it again lock_file=\"" +
                        (*dirs.app_data / "velmora.lock").string() + "\""));
    EXPECT_FALSE(shared.lib.get());

    // Once the other process has ended, a start takes the lock and holds it while it runs.
    { auto ended = std::move(*running); }
    // The refused start left a status of 1, which has to go before the next check. The fake
    // library is still in the fixture because the first run ended before the open, so the same
    // fixture can start again.
    exit_status.reset();
    ASSERT_TRUE(run());
    EXPECT_FALSE(exit_status);
    EXPECT_TRUE(shared.instance_lock.get());
    // The lock has to live in the shared values and not just for the length of run_setup; a lock
    // that was dropped on return could be taken here.
    auto another = startup::take_instance_lock(*dirs.app_data);
    ASSERT_FALSE(another);
    EXPECT_TRUE(another.error().held_elsewhere);
}

TEST_F(SetupTest, ALockedOrUnreadableLibraryGetsTheGeneralMessage) {
    // With the first field false the cause may be anything but a newer schema, and the user gets
    // the advice to check the file.
    open_failure = LibraryOpenFailure{false, "sqlite: database is locked"};
    run();
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].message,
              "Velmora could not open its library database and cannot continue. Check that the file is not open "
              "elsewhere and that this computer can read it.");
}

TEST_F(SetupTest, AChosenFolderOnADriveThatIsNotConnected) {
    const fs::path away = t / "media/ana/Race/Velmora";
    lib->settings["library_dir"] = away.string();
    // Creates the parent alone, so the chosen folder itself is missing, as when a drive is not
    // connected.
    fs::create_directories(away.parent_path());
    ASSERT_TRUE(run());
    EXPECT_FALSE(log.has("stale video staging entries removed at start"));
    const std::string started = line("Velmora started");
    EXPECT_NE(started.find("library_reachable=false library_dir_exists=false"), std::string::npos) << started;
    EXPECT_NE(started.find("video_reachable=false video_dir_exists=false"), std::string::npos) << started;
    // The missing folder is still registered as a root, and the video folder is derived from it by
    // path alone, without a look at the disk.
    EXPECT_EQ(roots()[0], away.string());
    EXPECT_EQ(roots()[1], (away / "recordings").string());
    EXPECT_TRUE(shared.paths.get()->snapshot().library_dir_chosen);
    EXPECT_FALSE(fs::exists(away)) << "a chosen folder is not created";
}

TEST_F(SetupTest, StagingLeftInTheVideoFolderIsRemovedAndCounted) {
    const fs::path videos = t / "videos";
    lib->settings["video_dir"] = videos.string();
    // Two entries lie directly in the staging folder, group and a.part, which gives the count of 2
    // below; the staging folder itself is removed but not counted.
    fs::create_directories(videos / ".staging/group");
    std::ofstream(videos / ".staging/a.part") << "x";
    bool finished = false;
    services.finish_video_move_at_start = [&](SetupLibrary&, const fs::path& v) {
        finished = true;
        EXPECT_EQ(v, videos);
        EXPECT_TRUE(fs::exists(v / ".staging")) << "the move is settled before the staging is removed";
    };
    ASSERT_TRUE(run());
    // The expectations inside the callback prove nothing if it is not called, so the flag makes a
    // skipped call fail the test.
    EXPECT_TRUE(finished);
    EXPECT_EQ(line("stale video staging entries removed at start"), "stale video staging entries removed at start count=2");
    EXPECT_FALSE(fs::exists(videos / ".staging"));
    EXPECT_FALSE(fs::exists(t / "home/Velmora/recordings")) << "a stored video folder needs no recordings";
}

// The video folder is stored as a setting but not created here, which leaves the session copies as
// the one thing that can be cleared.
TEST_F(SetupTest, WhatKilledImportsLeftIsClearedWithTheStagingFolders) {
    const fs::path videos = t / "videos";
    lib->settings["video_dir"] = videos.string();
    std::vector<std::string> order;
    services.finish_video_move_at_start = [&](SetupLibrary&, const fs::path&) { order.push_back("move"); };
    services.remove_unfinished_session_copies = [&](SetupLibrary&, const fs::path& s) {
        order.push_back("sessions " + s.string());
    };
    services.remove_unfinished_recordings = [&](SetupLibrary&, const fs::path& v) {
        order.push_back("recordings " + v.string());
    };
    const std::string sessions = "sessions " + (t / "home/Velmora/sessions").string();
    ASSERT_TRUE(run());
    EXPECT_EQ(order, std::vector<std::string>{sessions}) << "a video folder that is not there is left for later";
}

// With the video folder present, all three steps run. Recordings are cleared after the move, so
// that files a pending move still needs are not judged too early.
TEST_F(SetupTest, WhatKilledImportsLeftInTheVideoFolderGoesAfterTheMoveIsSettled) {
    const fs::path videos = t / "videos";
    lib->settings["video_dir"] = videos.string();
    fs::create_directories(videos);
    std::vector<std::string> order;
    services.finish_video_move_at_start = [&](SetupLibrary&, const fs::path&) { order.push_back("move"); };
    services.remove_unfinished_session_copies = [&](SetupLibrary&, const fs::path&) { order.push_back("sessions"); };
    services.remove_unfinished_recordings = [&](SetupLibrary&, const fs::path& v) {
        order.push_back("recordings " + v.string());
    };
    ASSERT_TRUE(run());
    EXPECT_EQ(order, (std::vector<std::string>{"sessions", "move", "recordings " + videos.string()}));
}

TEST_F(SetupTest, EveryOtherFailureIsAWarningAndTheStepGoesOn) {
    lib->sessions_dir_error = "sqlite: disk I/O error";
    lib->chapter_error = "sqlite: no such table: recording_chapters";
    lib->reset_error = "sqlite: readonly database";
    // The parent has to exist first, because opening an ofstream does not create folders and would
    // fail without a word. The file then occupies the name that the pictures folder needs.
    fs::create_directories(*dirs.app_data);
    std::ofstream(*dirs.app_data / "video-pictures") << "not a folder";
    ASSERT_TRUE(run());
    EXPECT_TRUE(log.has("could not store the sessions folder error=\"sqlite: disk I/O error\""));
    EXPECT_TRUE(log.has("could not read chapter roots to allow for media access error=\"sqlite: no such table"));
    EXPECT_TRUE(log.has("could not reset failed uploads to pending at startup error=\"sqlite: readonly database\""));
    EXPECT_TRUE(log.has("the folder of the video pictures is refused: no picture is stored, copied or removed"));
    auto pictures = shared.pictures.get();
    EXPECT_FALSE(pictures->usable);
    EXPECT_EQ(pictures->folder, *dirs.app_data / "video-pictures");
    // Two roots remain, the library and the video folder: the pictures folder was refused and the
    // failed chapter query added none.
    EXPECT_EQ(roots().size(), 2u) << "a refused pictures folder is no media root";
    EXPECT_TRUE(shared.lib.get());
    EXPECT_TRUE(shared.paths.get());
}

TEST_F(SetupTest, ChapterFoldersFollowThePicturesFolder) {
    lib->chapters = {t / "cards/a", t / "cards/b"};
    ASSERT_TRUE(run());
    const auto r = roots();
    // Library, videos and pictures make three roots, and the two chapter folders bring the number
    // to five.
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(r[3], (t / "cards/a").string());
    EXPECT_EQ(r[4], (t / "cards/b").string());
}

TEST_F(SetupTest, TheMapImageryYearIsLogged) {
    ASSERT_TRUE(run(SetupInputs{shared, 2021, true, false}));
    EXPECT_TRUE(log.has("map imagery: PNOA (capture switch) year=2021"));
    EXPECT_TRUE(log.has("history input configured native_steps=true log_input=true"));
    EXPECT_FALSE(log.has("map imagery: --pnoa-year needs"));
}

TEST_F(SetupTest, ASavedNormalWindowIsNotMaximized) {
    fs::create_directories(*dirs.app_config);
    // The saved state is a bare JSON value that says whether the window was maximized; false means
    // that it is left as it is.
    std::ofstream(*dirs.app_config / "window-state.json") << "false";
    ASSERT_TRUE(run());
    EXPECT_TRUE(windows.calls.empty());
    // The value read from the file also has to reach the registered window state, not merely
    // decide about maximizing.
    EXPECT_EQ(**shared.window_state.get()->last.lock(), false);
}

TEST_F(SetupTest, WithoutAMainWindowNothingIsMaximizedAndTheRestRuns) {
    // Set-up has to treat a missing main window as nothing to do, and still register the paths at
    // its end.
    windows.has_main = false;
    ASSERT_TRUE(run());
    EXPECT_TRUE(windows.calls.empty());
    EXPECT_TRUE(shared.paths.get());
}

TEST_F(SetupTest, TheDevelopmentBuildKeepsToItsOwnFolders) {
    // Set-up reads these fields when it runs, so changing them after the constructor is enough to
    // turn the fixture into a development build.
    dirs.bundle_id = "app.velmora.desktop.dev";
    dirs.dev_build = true;
    dirs.app_data = t / "home/.local/share/app.velmora.desktop.dev";
    dirs.app_config = t / "home/.config/app.velmora.desktop.dev";
    lib->settings["shared_video_dir"] = (t / "installed-videos").string();
    ASSERT_TRUE(run());
    const fs::path lib_dir = t / "home/Velmora Dev";
    auto variant = shared.variant.get();
    ASSERT_TRUE(variant->is_dev());
    // The installed build's folders are worked out from the development ones: the same data path
    // without the .dev ending, the library folder without Dev in its name, and the shared video
    // folder from the settings.
    EXPECT_EQ(variant->dev->installed,
              (std::vector<fs::path>{t / "home/.local/share/app.velmora.desktop", t / "home/Velmora",
                                     t / "installed-videos"}));
    EXPECT_TRUE(library::file_rule::is_confined());
    // Neither recording exists on disk, so the rule is answering for the paths: below the build's
    // own library folder is allowed, below the installed one is not.
    EXPECT_TRUE(library::file_rule::allows(lib_dir / "sessions/a.xrk"));
    EXPECT_FALSE(library::file_rule::allows(t / "home/Velmora/sessions/a.xrk"));
    EXPECT_EQ(roots()[0], (t / "installed-videos").string()) << "the shared video folder is shown";
    // Removing stale staging entries is a file change, so the confinement has to be in force
    // before it.
    EXPECT_LT(position("Velmora Dev: file changes are confined to its own folders"),
              position("stale staging entries removed at start"));
    const auto& calls = journal;
    // The leading 1 belongs to the match, so the setting has to be read while the log holds a
    // single line.
    EXPECT_NE(std::ranges::find(calls, "1 setting shared_video_dir"), calls.end());
}

// Tests set anchors, rule and listing, and the services return those fields as they are at the
// time of the call. The calls list shows which steps ran and in what order.
class StartChecksTest : public ::testing::Test {
protected:
    StartChecksTest() {
        s.anchor_pass = [this](const std::shared_ptr<app::AppLibrary>&, const fs::path&)
            -> std::expected<startup::AnchorCheck, std::string> {
            calls.push_back("anchors");
            return anchors;
        };
        s.clock_rule = [this](app::LibraryBox&) -> std::expected<startup::ClockRuleOutcome, std::string> {
            calls.push_back("clock");
            return rule;
        };
        s.sessions_without_known_start =
            [this](app::LibraryBox&) -> std::expected<std::vector<startup::UnknownStart>, std::string> {
            calls.push_back("listing");
            return listing;
        };
        // Each reading is 250 ms later than the last, so a step that reads the clock before and
        // after its work reports 250, for example 500 less 250.
        s.monotonic_ms = [this] { return now += 250; };
    }
    LogCapture log;
    startup::StartCheckServices s;
    std::vector<std::string> calls;
    std::int64_t now = 0;
    std::expected<startup::AnchorCheck, std::string> anchors = startup::AnchorCheck{};
    std::expected<startup::ClockRuleOutcome, std::string> rule = startup::ClockRuleOutcome{};
    std::expected<std::vector<startup::UnknownStart>, std::string> listing = std::vector<startup::UnknownStart>{};
    std::shared_ptr<app::AppLibrary> library = std::make_shared<app::AppLibrary>();
};

TEST_F(StartChecksTest, AnchorsThenTheClockRuleThenTheListing) {
    // After the kind come scanned, reanchored, unchanged and skipped; the last three add up to the
    // first, 2 + 7 + 1 = 10.
    anchors = startup::AnchorCheck{startup::AnchorCheck::Kind::Checked, 10, 2, 7, 1};
    rule = startup::ClockRuleOutcome{true, 10};
    listing = std::vector<startup::UnknownStart>{{"0191-a", "no GPS time in this recording"}, {"0191-b", "live GPS time"}};
    startup::start_checks(s, fs::path("/lib"), library);
    EXPECT_EQ(calls, (std::vector<std::string>{"anchors", "clock", "listing"}));
    const auto lines = log.lines();
    // One line for the anchors, one for the clock rule and one for each of the two listed
    // sessions.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].text,
              "stored session anchors checked against their files scanned=10 reanchored=2 unchanged=7 skipped=1 "
              "duration_ms=250");
    EXPECT_EQ(lines[1].text, "clock rule run over the library at start written=10");
    EXPECT_EQ(lines[2].text,
              "start time of this session not known to the second session_id=\"0191-a\" clock_reason=\"no GPS time in "
              "this recording\"");
}

TEST_F(StartChecksTest, WithoutAFolderTheAnchorsWaitAndTheClockRuleStillRuns) {
    // A missing folder stops the anchor check alone: the warning is logged and the anchor service
    // is not called.
    startup::start_checks(s, std::nullopt, library);
    EXPECT_EQ(calls, (std::vector<std::string>{"clock", "listing"}));
    EXPECT_TRUE(log.has("could not read the library folder, stored session anchors not checked this start"));
    EXPECT_FALSE(log.has("clock rule run over the library at start")) << "an up-to-date rule logs nothing";
}

TEST_F(StartChecksTest, AnchorOutcomesAndErrorsAreLogged) {
    anchors = startup::AnchorCheck{startup::AnchorCheck::Kind::FolderUnreachable};
    startup::check_anchors_at_start(s, library, "/mnt/gone");
    EXPECT_TRUE(log.has("library folder unreachable, stored session anchors not checked this start "
                        "library_dir=\"/mnt/gone\""));
    anchors = std::unexpected(std::string("io: permission denied"));
    startup::check_anchors_at_start(s, library, "/lib");
    EXPECT_TRUE(log.has("could not check stored session anchors at start error=\"io: permission denied\""));
    // A default result means that there was nothing to check, so the number of log lines must stay
    // the same across the call.
    anchors = startup::AnchorCheck{};
    const auto before = log.lines().size();
    startup::check_anchors_at_start(s, library, "/lib");
    EXPECT_EQ(log.lines().size(), before) << "up to date: no line";
}

TEST_F(StartChecksTest, AClockRuleErrorSkipsTheListing) {
    // The listing depends on what the clock rule has written, so after an error the calls end with
    // the rule.
    rule = std::unexpected(std::string("sqlite: disk I/O error"));
    startup::apply_clock_rule_at_start(s, library);
    EXPECT_EQ(calls, std::vector<std::string>{"clock"});
    EXPECT_TRUE(log.has("could not run the clock rule at start error=\"sqlite: disk I/O error\""));
}

TEST_F(StartChecksTest, AFailedListingIsAWarning) {
    listing = std::unexpected(std::string("sqlite: no such column"));
    startup::apply_clock_rule_at_start(s, library);
    EXPECT_TRUE(log.has("could not list the sessions without a known start time error=\"sqlite: no such column\""));
}

TEST_F(StartChecksTest, APoisonedLibraryLockStopsTheClockRule) {
    try {
        // The guard has to be alive when the exception is thrown, because its destruction while
        // the stack unwinds is what poisons the lock. Catching the exception does not undo that.
        auto g = library->lock();
        throw std::runtime_error("a failure while holding the library");
    } catch (const std::runtime_error&) {
    }
    startup::apply_clock_rule_at_start(s, library);
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(log.has("the library lock is poisoned, the clock rule did not run at start"));
}

}  // namespace
}  // namespace velmora::program
