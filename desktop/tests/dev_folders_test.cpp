/*
 * Checks which folders the development build may change and how that choice is enforced. The tests
 * turn a set of paths into lists of own and installed folders, put the own list in force as the
 * file rule, and then ask the rule about single paths. The rule is state shared by the whole
 * process, so the fixture lifts it after each test. Later tests change folders while the rule is
 * in force, and the last one covers the media roots alone.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "library/files/file_rule.hpp"
#include "media/media_roots.hpp"
#include "app/dev_folders.hpp"
#include "support/case_names.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
namespace rule = library::file_rule;
using testing::LogCapture;
using testing::TempDir;

// Every test leaves the rule as the process starts: not in force.
class FileRule : public ::testing::Test {
protected:
    // The destructor body runs before the members are destroyed, so the rule is lifted before the
    // temporary folder and the log capture go.
    ~FileRule() override { rule::reset_for_tests(); }
    TempDir t;
    LogCapture log;
};

class DevFoldersTest : public FileRule {
protected:
    // The two builds' folders are siblings whose names begin alike. Comparing them as plain text
    // would take "home/Velmora Dev" for a part of "home/Velmora", so overlap has to be judged by
    // whole path components.
    app::DevFolderInputs inputs() {
        app::DevFolderInputs in;
        in.app_data = t / "share/app.velmora.desktop.dev";
        in.app_config = t / "config/app.velmora.desktop.dev";
        in.library_dir = t / "home/Velmora Dev";
        in.video_dir = t / "home/Velmora Dev/recordings";
        in.installed_app_data = t / "share/app.velmora.desktop";
        in.installed_default_library = t / "home/Velmora";
        return in;
    }
};

TEST_F(DevFoldersTest, OwnFoldersExcludeAnythingThatOverlapsTheInstalledBuild) {
    auto in = inputs();
    in.video_dir = t / "home/Velmora/recordings";  // inside the installed library
    in.shared_video_dir = t / "shared/videos";
    in.shared_library_dir = fs::path("relative");  // dropped
    const auto f = app::dev_folders(in);
    // The shared video folder counts as a folder of the installed build, so it is shielded from
    // changes. The relative library path does not appear.
    EXPECT_EQ(f.installed, (std::vector<fs::path>{t / "share/app.velmora.desktop", t / "home/Velmora",
                                                  t / "shared/videos"}));
    // The video folder is missing here because it lies inside the installed library.
    EXPECT_EQ(f.own, (std::vector<fs::path>{in.app_data, *in.app_config, in.library_dir}));
    EXPECT_EQ(f.shared_video_dir, t / "shared/videos");
    EXPECT_TRUE(log.has("a folder of Velmora Dev overlaps a folder of the installed Velmora; Velmora Dev changes no "
                        "file in it"));
}

TEST_F(DevFoldersTest, WithoutAConfigurationFolderTheDataFolderIsNotListedTwice) {
    auto in = inputs();
    in.app_config.reset();
    const auto f = app::dev_folders(in);
    // The video folder is listed although it lies inside the library folder: overlap among the own
    // folders is no reason to drop one.
    EXPECT_EQ(f.own, (std::vector<fs::path>{in.app_data, in.library_dir, in.video_dir}));
}

TEST_F(DevFoldersTest, ConfinementInstallsTheOwnFoldersAndShowsTheSharedVideos) {
    auto in = inputs();
    in.shared_video_dir = t / "shared/videos";
    const auto f = app::dev_folders(in);
    media::MediaRoots roots;
    app::apply_confinement(f, roots);
    EXPECT_TRUE(rule::is_confined());
    EXPECT_TRUE(rule::allows(t / "home/Velmora Dev/sessions/a.xrk"));
    EXPECT_FALSE(rule::allows(t / "home/Velmora/sessions/a.xrk"));
    // The shared videos can be shown through the media roots although they are not among the own
    // folders that may be changed.
    EXPECT_EQ(roots.list(), std::vector<fs::path>{t / "shared/videos"});
    EXPECT_TRUE(log.has("Velmora Dev: file changes are confined to its own folders own=["));
}

// One choice of a new library folder, given relative to the test's temporary folder, and whether
// it is admitted.
struct ChangeCase {
    const char* name;
    const char* new_dir;
    bool allowed;
};
// GoogleTest finds this by argument lookup and prints the case's name in place of its raw bytes.
void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

// DevFoldersTest already derives from Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class FolderChange : public DevFoldersTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(FolderChange, TheDevelopmentBuildRefusesTheInstalledFolders) {
    const auto& c = GetParam();
    fs::create_directories(t / "home/Velmora/sessions");
    const auto f = app::dev_folders(inputs());
    media::MediaRoots roots;
    app::apply_confinement(f, roots);
    auto r = app::check_folder_change(f, t / "home/Velmora Dev", t / c.new_dir);
    EXPECT_EQ(r.has_value(), c.allowed) << c.name;
    if (!c.allowed) {
        EXPECT_EQ(r.error(), "Velmora Dev does not change the files of the installed Velmora.");
    }
    // The installed build admits every choice.
    EXPECT_TRUE(app::check_folder_change(std::nullopt, t / "home/Velmora Dev", t / c.new_dir)) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, FolderChange,
                         ::testing::Values(ChangeCase{"the installed library", "home/Velmora", false},
                                           ChangeCase{"a folder inside it", "home/Velmora/sessions", false},
                                           ChangeCase{"a folder that contains it", "home", false},
                                           ChangeCase{"a folder of its own", "elsewhere/Library", true}),
    test_support::NameOfCase{});

TEST_F(DevFoldersTest, AnAdmittedFolderIsTakenBackUnlessTheChangeCompletes) {
    const auto f = app::dev_folders(inputs());
    rule::confine_to(f.own);
    // This is a copy, so it keeps the earlier roots while the live list changes.
    const auto before = *rule::current_roots();
    {
        // Admission widens the rule at once, so files can be written to the new folder during the
        // change. Leaving the scope without commit() takes the folder back.
        auto admitted = app::AdmittedFolder::admit(f, t / "new-library");
        EXPECT_TRUE(admitted.root());
        EXPECT_TRUE(rule::allows(t / "new-library/a"));
    }
    EXPECT_EQ(*rule::current_roots(), before) << "a failed change leaves the roots as they were";
    EXPECT_TRUE(log.has("the folder change did not complete; the folder is no own folder of Velmora Dev"));
    {
        auto admitted = app::AdmittedFolder::admit(f, t / "kept");
        admitted.commit();
    }
    EXPECT_TRUE(rule::allows(t / "kept/a"));
    // Without development folders there is nothing to admit, so the object holds no root.
    auto installed = app::AdmittedFolder::admit(std::nullopt, t / "x");
    EXPECT_FALSE(installed.root());
}

TEST(MediaRoots, KeepsCanonicalFoldersInOrderWithRepeats) {
    TempDir t;
    fs::create_directories(t / "real");
    fs::create_directory_symlink(t / "real", t / "link");
    media::MediaRoots roots;
    roots.allow(t / "link");
    // A name that does not exist cannot be resolved and is kept as given. The link resolves to
    // "real", which is therefore listed twice, as repeats are not merged.
    roots.allow("--log-input");
    roots.allow(t / "real");
    EXPECT_EQ(roots.list(), (std::vector<fs::path>{t / "real", "--log-input", t / "real"}));
}

}  // namespace
}  // namespace velmora
