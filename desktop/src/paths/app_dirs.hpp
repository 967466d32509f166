#pragma once
// The per-user folders of the application on Linux: the XDG data and configuration folders
// with the bundle identifier appended, the home folder and the user's videos folder.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::paths {

using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

struct AppDirs {
    std::string bundle_id;
    bool dev_build = false;
    std::optional<std::filesystem::path> home;
    std::optional<std::filesystem::path> app_data;    // $XDG_DATA_HOME/<bundle id>
    std::optional<std::filesystem::path> app_config;  // $XDG_CONFIG_HOME/<bundle id>
    std::optional<std::filesystem::path> app_cache;   // $XDG_CACHE_HOME/<bundle id>
    std::optional<std::filesystem::path> videos;      // the user's videos folder
    // XDG names one data folder that is both the roaming and the local one.
    std::optional<std::filesystem::path> roaming_app_data() const { return app_data; }
    std::optional<std::filesystem::path> local_app_data() const { return app_data; }
};

// `env` reads the environment; `home_fallback` the password database's home folder.
AppDirs app_dirs_from(std::string bundle_id, bool dev_build, const EnvLookup& env,
                      const std::function<std::optional<std::string>()>& home_fallback);
// The same from the process environment.
AppDirs app_dirs(std::string bundle_id, bool dev_build);

// The videos folder named by "user-dirs.dirs" text, `$HOME` expanded; none when unnamed.
std::optional<std::filesystem::path> videos_dir_from_user_dirs(std::string_view text,
                                                               const std::filesystem::path& home);

}  // namespace velmora::paths
