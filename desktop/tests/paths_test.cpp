/*
 * Checks how the app finds and prepares its folders: the base folders from the environment, the
 * library folder from settings or an earlier place, and the facts about the volume a path lies on.
 * Environment, settings and mount table are handed in as values or fakes, and files are made
 * inside a TempDir, so the result does not depend on the machine's own set-up. The library tests
 * share one pattern: dirs_in builds a home inside the temporary folder, FakeSettings plays the
 * stored settings, and library_dir decides between them.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <map>

#include "app/state.hpp"
#include "library/files/file_rule.hpp"
#include "paths/app_dirs.hpp"
#include "paths/path_text.hpp"
#include "paths/paths.hpp"
#include "paths/volumes.hpp"
#include "support/case_names.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace velmora::paths {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::TempDir;

// Settings kept in memory. A successful store is both recorded in written and readable through
// setting_text afterwards, as a real store would be at the next start; with write_error set,
// neither changes.
class FakeSettings final : public LibrarySettings {
public:
    // std::less<> lets find take the string_view key without building a string first.
    std::map<std::string, std::string, std::less<>> values;
    std::optional<std::string> write_error;
    bool no_session = true;
    std::vector<std::string> written;

    std::optional<std::string> setting_text(std::string_view key) override {
        auto it = values.find(key);
        return it == values.end() ? std::nullopt : std::optional(it->second);
    }
    std::expected<void, std::string> store_library_dir(std::string_view folder) override {
        if (write_error) return std::unexpected(*write_error);
        written.emplace_back(folder);
        values["library_dir"] = std::string(folder);
        return {};
    }
    bool holds_no_session() override { return no_session; }
};

// Makes the missing parent folders too, so one call is enough to set up a whole path such as
// .staging/group/b.mp4.
void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
}

// Every folder lies under the temporary home, so resolving or adopting a library never touches the
// real one. dev changes both the flag and the bundle id, and with the id the data and config
// folders.
AppDirs dirs_in(const TempDir& t, bool dev = false) {
    AppDirs d;
    d.bundle_id = dev ? "app.velmora.desktop.dev" : "app.velmora.desktop";
    d.dev_build = dev;
    d.home = t / "home";
    d.app_data = t / "home/.local/share" / d.bundle_id;
    d.app_config = t / "home/.config" / d.bundle_id;
    d.videos = t / "home/Videos";
    return d;
}

TEST(AppDirs, FollowsTheXdgFoldersAndIgnoresRelativeOnes) {
    // XDG_CONFIG_HOME is relative here. The XDG rules accept absolute paths only, so the config
    // folder has to fall back to .config under HOME while the absolute /data is used.
    std::map<std::string, std::string> env{{"HOME", "/home/ana"}, {"XDG_DATA_HOME", "/data"}, {"XDG_CONFIG_HOME", "cfg"}};
    auto lookup = [&](std::string_view k) -> std::optional<std::string> {
        auto it = env.find(std::string(k));
        return it == env.end() ? std::nullopt : std::optional(it->second);
    };
    auto d = app_dirs_from("app.velmora.desktop", false, lookup, [] { return std::optional<std::string>("/pw"); });
    EXPECT_EQ(d.home, fs::path("/home/ana"));
    EXPECT_EQ(d.app_data, fs::path("/data/app.velmora.desktop"));
    EXPECT_EQ(d.app_config, fs::path("/home/ana/.config/app.velmora.desktop"));
    EXPECT_EQ(d.videos, fs::path("/home/ana/Videos"));

    // lookup holds env by reference, so from here on it finds no variable at all and the home
    // folder can only come from the last argument.
    env.clear();
    d = app_dirs_from("id", false, lookup, [] { return std::optional<std::string>("/pw"); });
    EXPECT_EQ(d.home, fs::path("/pw")) << "the password database names the home folder";
    EXPECT_EQ(d.app_data, fs::path("/pw/.local/share/id"));

    // With neither a HOME nor an entry in the password database there is nothing to build on, and
    // the folders stay empty instead of becoming relative paths.
    d = app_dirs_from("id", false, lookup, [] { return std::optional<std::string>(); });
    EXPECT_FALSE(d.home);
    EXPECT_FALSE(d.app_data);
    EXPECT_FALSE(d.app_config);
}

TEST(AppDirs, ReadsTheVideosFolderFromUserDirs) {
    const fs::path home = "/home/ana";
    EXPECT_EQ(videos_dir_from_user_dirs("# c\nXDG_VIDEOS_DIR=\"$HOME/Filme\"\n", home), fs::path("/home/ana/Filme"));
    EXPECT_EQ(videos_dir_from_user_dirs("XDG_VIDEOS_DIR=\"/srv/video\"", home), fs::path("/srv/video"));
    // What remains after $HOME is only a slash, so the result is the home folder itself, without a
    // trailing separator.
    EXPECT_EQ(videos_dir_from_user_dirs("XDG_VIDEOS_DIR=\"$HOME/\"", home), home);
    EXPECT_EQ(videos_dir_from_user_dirs("XDG_MUSIC_DIR=\"$HOME/Music\"", home), std::nullopt);
    EXPECT_EQ(videos_dir_from_user_dirs("XDG_VIDEOS_DIR=relative", home), std::nullopt);
}

struct ResolveCase {
    const char* name;
    std::optional<fs::path> stored;
    std::optional<fs::path> legacy;
    bool legacy_has_entry;
    fs::path folder;
    LibraryDirOrigin origin;
};
// GoogleTest finds this function by the type of its argument and prints the name in messages,
// where it would otherwise dump the bytes of the struct.
void PrintTo(const ResolveCase& c, std::ostream* os) { *os << c.name; }

class ResolveLibraryDir : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(ResolveLibraryDir, StoredWinsThenAdoptedThenDefault) {
    const auto& c = GetParam();
    const auto r = resolve_library_dir(c.stored, c.legacy, c.legacy_has_entry, "/home/a/Velmora");
    EXPECT_EQ(r.folder, c.folder) << c.name;
    EXPECT_EQ(r.origin, c.origin) << c.name;
}

// The stored case also has a legacy folder with an entry, so it proves the order of precedence and
// not just that a stored folder is used. The two legacy cases differ only in legacy_has_entry,
// which alone decides between adopting the folder and the default.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResolveLibraryDir,
    ::testing::Values(
        ResolveCase{"stored", fs::path("/s"), fs::path("/l"), true, "/s", LibraryDirOrigin::Stored},
        ResolveCase{"legacy with sessions", std::nullopt, fs::path("/l"), true, "/l", LibraryDirOrigin::Adopted},
        ResolveCase{"legacy without sessions", std::nullopt, fs::path("/l"), false, "/home/a/Velmora",
                    LibraryDirOrigin::Default},
        ResolveCase{"nothing", std::nullopt, std::nullopt, false, "/home/a/Velmora", LibraryDirOrigin::Default}),
    test_support::NameOfCase{});

TEST(LibraryDir, ARelativeStoredFolderIsIgnored) {
    TempDir t;
    FakeSettings s;
    s.values["library_dir"] = "relative/lib";
    const auto d = dirs_in(t);
    const auto c = library_dir(d, *d.app_data, s);
    // The relative value counts as not set: the default is used, and chosen stays false as if
    // nobody had picked a folder.
    EXPECT_EQ(c.folder, t / "home/Velmora");
    EXPECT_FALSE(c.chosen);
}

TEST(LibraryDir, AnEmptyLegacySessionsFolderIsNotAdopted) {
    TempDir t;
    FakeSettings s;
    fs::create_directories(t / "home/Videos/Velmora/sessions");
    const auto d = dirs_in(t);
    EXPECT_EQ(library_dir(d, *d.app_data, s).folder, t / "home/Velmora");
    // Falling back to the default writes nothing, so a later start decides afresh.
    EXPECT_TRUE(s.written.empty());
}

TEST(LibraryDir, TheLegacyFolderIsAdoptedOnceAndThenStored) {
    TempDir t;
    LogCapture log;
    FakeSettings s;
    touch(t / "home/Videos/Velmora/sessions/abc_run.xrk");
    const auto d = dirs_in(t);
    auto c = library_dir(d, *d.app_data, s);
    EXPECT_EQ(c.folder, t / "home/Videos/Velmora");
    EXPECT_TRUE(c.chosen);
    // The folder is written exactly once. From then on it is an ordinary stored setting and the
    // legacy folder is not consulted any more.
    EXPECT_EQ(s.written, std::vector<std::string>{(t / "home/Videos/Velmora").string()});
    EXPECT_TRUE(log.has("adopted the library folder of an earlier build folder="));
    // From the next start on the stored value wins, whatever the legacy folder holds.
    s.values["library_dir"] = (t / "elsewhere").string();
    c = library_dir(d, *d.app_data, s);
    EXPECT_EQ(c.folder, t / "elsewhere");
}

TEST(LibraryDir, AFailedAdoptionWriteStillUsesTheFolder) {
    TempDir t;
    LogCapture log;
    FakeSettings s;
    // Makes the store fail. The folder with the user's sessions must still be used for this run,
    // with the error going to the log only.
    s.write_error = "sqlite: disk I/O error";
    touch(t / "home/Videos/Velmora/sessions/a.xrk");
    const auto d = dirs_in(t);
    const auto c = library_dir(d, *d.app_data, s);
    EXPECT_EQ(c.folder, t / "home/Videos/Velmora");
    EXPECT_TRUE(log.has("could not store the adopted library folder error=\"sqlite: disk I/O error\""));
}

TEST(LibraryDir, TheDevelopmentBuildHasItsOwnDefaultAndNoLegacyFolder) {
    TempDir t;
    FakeSettings s;
    // The same legacy file that leads to adoption in the tests above; here it must be passed over
    // because the build is a development one.
    touch(t / "home/Videos/Velmora/sessions/a.xrk");
    const auto d = dirs_in(t, true);
    const auto c = library_dir(d, *d.app_data, s);
    EXPECT_EQ(c.folder, t / "home/Velmora Dev");
    EXPECT_FALSE(c.chosen);
    // Without a home folder the default moves under the app data folder given as the second
    // argument and keeps the name of the development build.
    AppDirs homeless = d;
    homeless.home.reset();
    EXPECT_EQ(default_library_dir(homeless, "/data/app"), fs::path("/data/app/Velmora Dev"));
}

TEST(StoredSettings, OnlyAbsoluteFoldersCount) {
    FakeSettings s;
    s.values = {{"video_dir", "/v"}, {"shared_video_dir", "x/y"}, {"shared_library_dir", "/sl"}};
    EXPECT_EQ(stored_video_dir(s), fs::path("/v"));
    EXPECT_EQ(shared_setting(s, "shared_video_dir"), std::nullopt);
    EXPECT_EQ(shared_setting(s, "shared_library_dir"), fs::path("/sl"));
    s.no_session = false;
    EXPECT_FALSE(is_first_start(s));
}

TEST(DefaultFolders, MadeOnlyForTheDefaultFolder) {
    TempDir t;
    // The two flags tell whether the library folder was chosen and whether a video folder is
    // stored. Only with both false are sessions and recordings both made; a chosen folder is left
    // untouched, even when it does not exist.
    ASSERT_TRUE(create_default_folders(t / "lib", false, false));
    EXPECT_TRUE(fs::is_directory(t / "lib/sessions"));
    EXPECT_TRUE(fs::is_directory(t / "lib/recordings"));

    ASSERT_TRUE(create_default_folders(t / "with-video", false, true));
    EXPECT_TRUE(fs::is_directory(t / "with-video/sessions"));
    EXPECT_FALSE(fs::exists(t / "with-video/recordings")) << "a stored video folder needs no recordings";

    ASSERT_TRUE(create_default_folders(t / "chosen", true, false));
    EXPECT_FALSE(fs::exists(t / "chosen"));
}

TEST(DefaultFolders, TheFirstFailureEndsTheStep) {
    TempDir t;
    // A plain file where the library folder should be, so no folder can be made inside it.
    touch(t / "lib");
    EXPECT_FALSE(create_default_folders(t / "lib", false, false));
}

TEST(StaleStaging, CountsAndRemovesWhatAnEarlierRunLeft) {
    TempDir t;
    auto r = remove_stale_staging(t.path());
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 0u) << "no staging folder";

    fs::create_directories(t / ".staging");
    r = remove_stale_staging(t.path());
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 0u);
    EXPECT_FALSE(fs::exists(t / ".staging")) << "an empty staging folder is removed too";

    touch(t / ".staging/a.part");
    touch(t / ".staging/group/b.mp4");
    // The target does not exist. The link has to be counted and removed as an entry itself;
    // following it would find nothing.
    fs::create_symlink("/nonexistent", t / ".staging/link");
    r = remove_stale_staging(t.path());
    ASSERT_TRUE(r);
    // a.part, group/b.mp4 and link make three. The folder group is removed as well but is not
    // counted.
    EXPECT_EQ(*r, 3u);
    EXPECT_FALSE(fs::exists(t / ".staging"));
}

TEST(StaleStaging, TheDevelopmentBuildLeavesForeignStagingAlone) {
    TempDir t;
    fs::create_directories(t / "own");
    touch(t / "foreign/.staging/a");
    // Confines changes to the folder own, so the staging folder under foreign is outside of it.
    // The rule holds for the whole process, hence the reset right after the call and before any
    // assertion that could leave the test with it still in force.
    library::file_rule::confine_to(std::vector<fs::path>{t / "own"});
    auto r = remove_stale_staging(t / "foreign");
    library::file_rule::reset_for_tests();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Velmora Dev does not change the files of the installed Velmora.");
    EXPECT_TRUE(fs::exists(t / "foreign/.staging/a"));
}

TEST(VideoPictures, PreparedOrRefused) {
    TempDir t;
    auto r = prepare_video_pictures_dir(t / "app");
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, t / "app/video-pictures");
    EXPECT_TRUE(fs::is_directory(*r));
    EXPECT_TRUE(prepare_video_pictures_dir(t / "app")) << "an existing folder is fine";

    fs::create_directories(t / "linked/target");
    fs::create_directories(t / "l");
    // The link points to a real folder, so a check that follows links would accept it. The entry
    // itself has to be looked at.
    fs::create_directory_symlink(t / "linked/target", t / "l/video-pictures");
    r = prepare_video_pictures_dir(t / "l");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), (t / "l/video-pictures").string() + " is a symbolic link");

    touch(t / "f/video-pictures");
    r = prepare_video_pictures_dir(t / "f");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), (t / "f/video-pictures").string() + " is not a folder");

    // The parent is a file, so creating the folder fails in the system. Only the start of the
    // message is compared, because the rest is the system's own wording.
    touch(t / "blocked");
    r = prepare_video_pictures_dir(t / "blocked");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with((t / "blocked/video-pictures").string() + ": ")) << r.error();
}

TEST(VideoDirExists, LooksAtTheFolderInForce) {
    TempDir t;
    app::LibraryPaths p{t / "db", t / "lib", t / "lib/sessions", std::nullopt, false};
    EXPECT_FALSE(video_dir_exists(p));
    EXPECT_EQ(p.videos(), t / "lib/recordings");
    fs::create_directories(t / "lib/recordings");
    EXPECT_TRUE(video_dir_exists(p));
    // A video folder of its own replaces the recordings folder entirely: the answer turns to false
    // although lib/recordings still exists.
    p.video_dir = t / "elsewhere";
    EXPECT_EQ(p.videos(), t / "elsewhere");
    EXPECT_FALSE(video_dir_exists(p));
}

TEST(FolderBytes, SumsTheEntriesDirectlyInside) {
    TempDir t;
    std::ofstream(t / "a") << "12345";
    std::ofstream(t / "b") << "678";
    fs::create_directory(t / "sub");
    std::ofstream(t / "sub/c") << std::string(1000, 'x');
    // The length of a folder's entry differs between file systems, so it is measured here. The
    // expected sum is 5 + 3 bytes plus that length, and the 1000 bytes in sub/c must not appear in
    // it.
    struct stat st {};
    ASSERT_EQ(::lstat((t / "sub").c_str(), &st), 0);
    // A sub-folder adds its own entry's length, not its contents.
    EXPECT_EQ(folder_bytes(t.path()), 8u + static_cast<std::uint64_t>(st.st_size));
    EXPECT_EQ(folder_bytes(t / "missing"), 0u);
}

TEST(NearestExistingAncestor, WalksUpToWhatExists) {
    TempDir t;
    EXPECT_EQ(nearest_existing_ancestor(t / "a/b/c"), t.path());
    EXPECT_EQ(nearest_existing_ancestor(t.path()), t.path());
    // A relative path with no existing part ends at the current folder, so the caller gets
    // something it can measure and not an empty path.
    EXPECT_EQ(nearest_existing_ancestor("no-such-folder-velmora/x/y"), fs::path("."));
}

TEST(FreeBytes, MeasuresTheVolume) {
    TempDir t;
    auto r = free_bytes(t.path());
    ASSERT_TRUE(r);
    EXPECT_GT(r->total, 0u);
    EXPECT_LE(r->free, r->total);
    EXPECT_FALSE(free_bytes(t / "missing"));
}

// Lines in the form of /proc/self/mountinfo: the mount point is the fifth field, and the file
// system type and the source follow the lone dash. A space in a mount point is written there as
// \040, so it has to be decoded before paths are compared.
constexpr std::string_view kMountinfo =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "30 22 8:17 / /media/ana/Race\\040Day rw,nosuid shared:20 - exfat /dev/sdb1 rw\n"
    "31 22 0:5 / /proc rw - proc proc rw\n";

TEST(VolumeFacts, TheMountHoldingAPathIsTheLongestMatch) {
    auto m = mount_for("/media/ana/Race Day/videos", kMountinfo);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->mount_point, fs::path("/media/ana/Race Day"));
    EXPECT_EQ(m->source, "/dev/sdb1");
    // As plain text this path does start with /media/ana/Race Day, but its component is Race
    // Daytime, so the root mount holds it.
    m = mount_for("/media/ana/Race Daytime", kMountinfo);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->mount_point, fs::path("/")) << "whole components only";
}

TEST(VolumeFacts, AFolderOnTheRootVolumeIsTheBootVolume) {
    TempDir t;
    // A table with the root mount alone, so every absolute path falls on it. The label folder
    // passed below does not exist and must simply yield no label.
    const std::string info = "22 1 8:1 / / rw - ext4 /dev/none-velmora rw\n";
    const auto f = volume_facts_with(t.path(), info, t / "no-labels");
    EXPECT_TRUE(f.boot);
    EXPECT_FALSE(f.name) << "the root mount point has no last component";
}

TEST(VolumeFacts, ALabelNamesTheVolume) {
    TempDir t;
    fs::create_directories(t / "labels");
    touch(t / "dev/sdz1");
    // Labels are links from an escaped name to the device, with \x20 for a space. The volume is
    // found by its device: the link leads to dev/sdz1, the same file that the mount table names as
    // the source, and the link's name is decoded to Race Day.
    fs::create_symlink(t / "dev/sdz1", t / "labels/Race\\x20Day");
    const std::string info = "22 1 8:1 / / rw - ext4 " + (t / "dev/sdz1").string() + " rw\n";
    const auto f = volume_facts_with(t.path(), info, t / "labels");
    EXPECT_EQ(f.name, std::optional<std::string>("Race Day"));
}

struct UnmountedCase {
    const char* path;
    std::optional<std::string> name;
};
void PrintTo(const UnmountedCase& c, std::ostream* os) { *os << c.path; }

class UnmountedVolume : public ::testing::TestWithParam<UnmountedCase> {};

TEST_P(UnmountedVolume, TakesTheNameFromTheMountPath) {
    // None of these paths lies on a mount of its own in the table, only under the root. They still
    // must not count as the boot volume, since a path under /media or /mnt stands for a card that
    // is not plugged in.
    const auto f = volume_facts_with(GetParam().path, kMountinfo, "/nonexistent");
    EXPECT_EQ(f.name, GetParam().name) << GetParam().path;
    EXPECT_FALSE(f.boot);
}

// The name is the component at which a volume would be mounted, for example Race in
// /run/media/ana/Race/videos. /media/ana stops one component short of it, and the last two paths
// are not in a place where volumes are mounted, so they give no name.
INSTANTIATE_TEST_SUITE_P(Cases, UnmountedVolume,
                         ::testing::Values(UnmountedCase{"/media/ana/Race/videos", "Race"},
                                           UnmountedCase{"/run/media/ana/Race/videos", "Race"},
                                           UnmountedCase{"/mnt/Race/videos", "Race"},
                                           UnmountedCase{"/media/ana", std::nullopt},
                                           UnmountedCase{"/srv/velmora-missing/videos", std::nullopt},
                                           UnmountedCase{"relative/videos", std::nullopt}),
    [](const auto& info) { return test_support::indexed_case_name(info.index, info.param.path); });

// The refused ranges end where they should: their neighbours are characters a name may hold.
TEST(PathText, TheNeighboursOfTheRefusedCharactersPass) {
    // ~ lies just below DEL and the space just above the control characters; U+00A0 follows the
    // second block of controls, and U+2027 and U+202A enclose the line and paragraph separators
    // U+2028 and U+2029. A range that is one too wide at any of these ends would refuse a valid
    // name.
    for (const char* text : {"~", " ", "\xC2\xA0" /* U+00A0 */, "\xE2\x80\xA7" /* U+2027 */,
                             "\xE2\x80\xAA" /* U+202A */, "\xC3\xA9" /* é */})
        EXPECT_TRUE(check_path_text(std::string("/media/card/") + text)) << text;
}

}  // namespace
}  // namespace velmora::paths
