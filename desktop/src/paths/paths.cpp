/*
 * Decides which library folder is in force, reports on the video folder, and creates, checks,
 * measures or clears the folders around them. `library_dir` weighs the stored setting, the earlier
 * default and the current default; its `chosen` result is the flag that `create_default_folders`
 * takes to know whether it may create anything. File system calls are given an error code, so
 * their failures turn into results or defaults instead of exceptions.
 */
#include "paths/paths.hpp"

#include <sys/stat.h>

#include "app/build_info.hpp"
#include "app/state.hpp"
#include "log/desktop_log.hpp"
#include "paths/volumes.hpp"
#include "library/files/file_rule.hpp"

namespace velmora::paths {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTarget = "velmora_desktop::paths";

std::optional<fs::path> absolute_setting(LibrarySettings& settings, std::string_view key) {
    auto v = settings.setting_text(key);
    if (!v) return std::nullopt;
    fs::path p(*v);
    // A relative value would depend on the working directory, so it counts as not set; an empty
    // one falls under the same rule.
    if (!p.is_absolute()) return std::nullopt;
    return p;
}

bool is_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

bool is_dir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

}  // namespace

std::optional<fs::path> app_support_dir(const AppDirs& dirs) { return dirs.local_app_data(); }

bool old_roaming_library_unused(const fs::path& old_dir, const fs::path& new_dir) {
    return old_dir != new_dir && is_file(old_dir / "library.sqlite") && !is_file(new_dir / "library.sqlite");
}

void warn_old_roaming_library(const AppDirs& dirs) {
    const auto old_dir = dirs.roaming_app_data();
    const auto new_dir = dirs.local_app_data();
    if (!old_dir || !new_dir) return;
    if (!old_roaming_library_unused(*old_dir, *new_dir)) return;
    desktop_log::warn(kTarget,
                      "library.sqlite, library.sqlite-wal, library.sqlite-shm and video-pictures in the old folder "
                      "are no longer used and can be deleted; the library now lives in the local application data "
                      "folder; the old folder itself stays in use for the window position",
                      {{"old_folder", *old_dir}});
}

fs::path default_library_dir(const AppDirs& dirs, const fs::path& app_support) {
    const std::string_view name = dirs.dev_build ? app::kDevProductName : app::kProductName;
    return (dirs.home ? *dirs.home : app_support) / name;
}

std::optional<fs::path> legacy_default_library_dir(const AppDirs& dirs) {
    if (dirs.dev_build || !dirs.videos) return std::nullopt;
    return *dirs.videos / app::kProductName;
}

// A stored folder wins even when it is missing on disk, since existence is not looked at here. The
// earlier default needs an entry in its "sessions" folder to count.
ResolvedLibraryDir resolve_library_dir(const std::optional<fs::path>& stored, const std::optional<fs::path>& legacy,
                                       bool legacy_sessions_has_entry, const fs::path& default_dir) {
    if (stored) return {*stored, LibraryDirOrigin::Stored};
    if (legacy && legacy_sessions_has_entry) return {*legacy, LibraryDirOrigin::Adopted};
    return {default_dir, LibraryDirOrigin::Default};
}

LibraryDirChoice library_dir(const AppDirs& dirs, const fs::path& app_support, LibrarySettings& settings) {
    const auto stored = absolute_setting(settings, "library_dir");
    const auto legacy = legacy_default_library_dir(dirs);
    bool legacy_has_entry = false;
    if (legacy) {
        std::error_code ec;
        fs::directory_iterator it(*legacy / "sessions", ec);
        // One entry is enough. A "sessions" folder that is missing or cannot be listed counts as
        // empty, so the earlier folder is not adopted.
        legacy_has_entry = !ec && it != fs::directory_iterator();
    }
    const auto resolved = resolve_library_dir(stored, legacy, legacy_has_entry, default_library_dir(dirs, app_support));
    if (resolved.origin == LibraryDirOrigin::Adopted) {
        // Once stored, the folder comes back as a setting at the next call and the earlier default
        // no longer decides. When storing fails the folder is used all the same, and the next call
        // tries again as long as "sessions" still has an entry.
        if (auto w = settings.store_library_dir(resolved.folder.string()); w) {
            desktop_log::info(kTarget, "adopted the library folder of an earlier build", {{"folder", resolved.folder}});
        } else {
            desktop_log::warn(kTarget, "could not store the adopted library folder",
                              {{"error", w.error()}, {"folder", resolved.folder}});
        }
    }
    return {resolved.folder, resolved.origin != LibraryDirOrigin::Default};
}

std::optional<fs::path> stored_video_dir(LibrarySettings& settings) { return absolute_setting(settings, "video_dir"); }

bool is_first_start(LibrarySettings& settings) { return settings.holds_no_session(); }

std::optional<fs::path> shared_setting(LibrarySettings& settings, std::string_view key) {
    return absolute_setting(settings, key);
}

std::expected<void, IoError> create_default_folders(const fs::path& library_dir, bool chosen, bool video_dir_stored) {
    // A chosen folder is left alone, so one that is missing, perhaps on a drive not connected, is
    // not replaced by an empty folder at the same path.
    if (chosen) return {};
    std::vector<fs::path> folders{library_dir, library_dir / "sessions"};
    if (!video_dir_stored) folders.push_back(library_dir / "recordings");
    for (const auto& f : folders) {
        if (is_dir(f)) continue;
        std::error_code ec;
        fs::create_directories(f, ec);  // 0777 before the process's mask
        if (ec) return std::unexpected(IoError::from(ec));
    }
    return {};
}

std::expected<std::uint64_t, IoError> remove_stale_staging(const fs::path& folder) {
    const fs::path staging = folder / ".staging";
    std::error_code ec;
    fs::directory_iterator it(staging, ec);
    if (ec == std::errc::no_such_file_or_directory) return 0;
    if (ec) return std::unexpected(IoError::from(ec));
    std::uint64_t count = 0;
    // An entry the listing cannot read still counts; a listing that breaks off ends the count.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) ++count;
    // The rule is asked before anything is deleted, so a refusal leaves the staging folder whole.
    // The count is taken earlier because the entries are gone afterwards.
    if (auto allowed = library::file_rule::check_io(staging); !allowed) return std::unexpected(IoError::from(allowed.error()));
    fs::remove_all(staging, ec);
    if (ec) return std::unexpected(IoError::from(ec));
    return count;
}

std::expected<fs::path, std::string> prepare_video_pictures_dir(const fs::path& base) {
    const fs::path folder = base / "video-pictures";
    std::error_code ec;
    // Looks at the entry itself without following links: a link to a real folder, or one that
    // leads nowhere, shows up as a link and is refused below.
    auto st = fs::symlink_status(folder, ec);
    if (ec || !fs::exists(st)) {
        std::error_code cec;
        fs::create_directories(folder, cec);
        if (cec) return std::unexpected(folder.string() + ": " + cec.message());
        st = fs::symlink_status(folder, ec);
    }
    if (fs::is_directory(st)) return folder;
    if (fs::is_symlink(st)) return std::unexpected(folder.string() + " is a symbolic link");
    return std::unexpected(folder.string() + " is not a folder");
}

bool video_dir_exists(const app::LibraryPaths& paths) { return is_dir(paths.videos()); }

VideoDirFacts video_dir_facts(const app::LibraryPaths& p) {
    VideoDirFacts facts;
    facts.video_dir = p.videos();
    // A video folder set on its own must exist. Otherwise the default library folder counts as
    // reachable even before it is created, while a chosen one must be there.
    if (p.video_dir)
        facts.reachable = is_dir(*p.video_dir);
    else
        facts.reachable = !p.library_dir_chosen || is_dir(p.library_dir);
    // A "recordings" folder that was never created still reports the volume it would be on.
    const auto volume = facts.reachable ? volume_facts(nearest_existing_ancestor(facts.video_dir))
                                        : volume_facts(facts.video_dir);
    // An unreachable folder is looked up by its full path, because climbing to an existing
    // ancestor could describe another volume: "/media/u/USB/clips" still yields "USB", where
    // "/media" would yield whatever volume holds that folder.
    facts.volume_name = volume.name;
    facts.boot_volume = volume.boot;
    return facts;
}

std::uint64_t folder_bytes(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return 0;
    std::uint64_t total = 0;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        struct stat st {};
        // `lstat` gives the size of a link itself, and for a sub-folder only that of its own
        // entry, not of what it holds. An entry that cannot be read adds nothing.
        if (::lstat(it->path().c_str(), &st) == 0) total += static_cast<std::uint64_t>(st.st_size);
    }
    return total;
}

}  // namespace velmora::paths
