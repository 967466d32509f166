#pragma once
// Where the application keeps its files: the application data folder, the library folder and
// its sub-folders, the video folder, staging folders and the video pictures folder.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "paths/io_error.hpp"
#include "paths/app_dirs.hpp"
#include "paths/library_settings.hpp"

namespace velmora::app {
struct LibraryPaths;
}

namespace velmora::paths {



// The application data folder; none when the platform names no data folder at all.
std::optional<std::filesystem::path> app_support_dir(const AppDirs& dirs);

// Logs once when an older library was left in the roaming data folder. On Linux the roaming
// and local folders are one folder, so this never writes.
void warn_old_roaming_library(const AppDirs& dirs);
bool old_roaming_library_unused(const std::filesystem::path& old_dir, const std::filesystem::path& new_dir);

// "Velmora" ("Velmora Dev") in the home folder, else in the application data folder.
std::filesystem::path default_library_dir(const AppDirs& dirs, const std::filesystem::path& app_support);
// "Velmora" in the user's videos folder, where earlier builds kept the library; the
// development build has none.
std::optional<std::filesystem::path> legacy_default_library_dir(const AppDirs& dirs);

enum class LibraryDirOrigin { Stored, Adopted, Default };
struct ResolvedLibraryDir {
    std::filesystem::path folder;
    LibraryDirOrigin origin;
};
ResolvedLibraryDir resolve_library_dir(const std::optional<std::filesystem::path>& stored,
                                       const std::optional<std::filesystem::path>& legacy,
                                       bool legacy_sessions_has_entry, const std::filesystem::path& default_dir);

struct LibraryDirChoice {
    std::filesystem::path folder;
    bool chosen = false;  // stored or adopted, not the default
};
// Adopts the legacy folder (stores it under `library_dir`) when it is the one chosen.
LibraryDirChoice library_dir(const AppDirs& dirs, const std::filesystem::path& app_support,
                             LibrarySettings& settings);

std::optional<std::filesystem::path> stored_video_dir(LibrarySettings& settings);
bool is_first_start(LibrarySettings& settings);
// The absolute folder stored under `key`, if any.
std::optional<std::filesystem::path> shared_setting(LibrarySettings& settings, std::string_view key);

// At the first start with the default library folder: the library folder, "sessions" and,
// unless a video folder is stored, "recordings".
std::expected<void, IoError> create_default_folders(const std::filesystem::path& library_dir, bool chosen,
                                                    bool video_dir_stored);

// Removes "<folder>/.staging" and answers how many entries it held (0 when there was none).
std::expected<std::uint64_t, IoError> remove_stale_staging(const std::filesystem::path& folder);

// "video-pictures" in `base`, created when missing; a link or a non-folder is refused.
std::expected<std::filesystem::path, std::string> prepare_video_pictures_dir(const std::filesystem::path& base);

bool video_dir_exists(const app::LibraryPaths& paths);

struct VideoDirFacts {
    std::filesystem::path video_dir;
    bool reachable = false;
    std::optional<std::string> volume_name;
    bool boot_volume = false;
    bool operator==(const VideoDirFacts&) const = default;
};

// The video folder in force and its drive; never fails (unknown facts: no name, not boot).
VideoDirFacts video_dir_facts(const app::LibraryPaths& paths);

// The sum of the sizes of the entries directly inside `folder` (links not followed).
std::uint64_t folder_bytes(const std::filesystem::path& folder);

}  // namespace velmora::paths
