/*
 * Works out the per-user folders from an environment lookup and a home fallback that are both
 * passed in, with a thin wrapper supplying the real ones. The home folder is settled first because
 * the data, configuration and cache folders fall back to places inside it. The plain configuration
 * folder then leads to the user's videos entry. Without a home folder, only folders named by
 * absolute XDG values are filled in.
 */
#include "paths/app_dirs.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace velmora::paths {
namespace fs = std::filesystem;
namespace {

std::optional<fs::path> absolute_env(const EnvLookup& env, std::string_view name) {
    auto v = env(name);
    if (!v || v->empty()) return std::nullopt;
    fs::path p(*v);
    if (!p.is_absolute()) return std::nullopt;  // XDG ignores relative values
    return p;
}

}  // namespace

std::optional<fs::path> videos_dir_from_user_dirs(std::string_view text, const fs::path& home) {
    std::istringstream in{std::string(text)};
    std::string line;
    while (std::getline(in, line)) {
        constexpr std::string_view key = "XDG_VIDEOS_DIR=";
        // The first line with the key decides: a malformed value there ends the search with none,
        // and later lines are not read.
        if (!line.starts_with(key)) continue;
        std::string v = line.substr(key.size());
        // The size test keeps a lone quote, which is both first and last character, from passing
        // as a quoted value.
        if (v.size() < 2 || v.front() != '"' || v.back() != '"') return std::nullopt;
        v = v.substr(1, v.size() - 2);
        std::string out;
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (v[i] == '\\' && i + 1 < v.size()) out += v[++i];
            else out += v[i];
        }
        // "$HOME/Clips" leaves the tail "/Clips"; its leading slashes must go, since joining an
        // absolute path would replace `home` instead of extending it.
        if (out.starts_with("$HOME")) {
            std::string tail = out.substr(5);
            while (!tail.empty() && tail.front() == '/') tail.erase(0, 1);
            return tail.empty() ? home : home / tail;
        }
        if (!out.empty() && out.front() == '/') return fs::path(out);
        return std::nullopt;
    }
    return std::nullopt;
}

AppDirs app_dirs_from(std::string bundle_id, bool dev_build, const EnvLookup& env,
                      const std::function<std::optional<std::string>()>& home_fallback) {
    AppDirs d;
    d.bundle_id = std::move(bundle_id);
    d.dev_build = dev_build;
    if (auto h = env("HOME"); h && !h->empty()) d.home = fs::path(*h);
    else if (auto pw = home_fallback(); pw && !pw->empty()) d.home = fs::path(*pw);

    auto data = absolute_env(env, "XDG_DATA_HOME");
    if (!data && d.home) data = *d.home / ".local" / "share";
    auto config = absolute_env(env, "XDG_CONFIG_HOME");
    if (!config && d.home) config = *d.home / ".config";
    auto cache = absolute_env(env, "XDG_CACHE_HOME");
    if (!cache && d.home) cache = *d.home / ".cache";
    if (data) d.app_data = *data / d.bundle_id;
    if (config) d.app_config = *config / d.bundle_id;
    if (cache) d.app_cache = *cache / d.bundle_id;

    if (d.home) {
        std::optional<fs::path> videos;
        if (config) {
            // `config` is still the shared folder here, without the bundle identifier, which is
            // where user-dirs.dirs lies.
            std::ifstream f(*config / "user-dirs.dirs");
            if (f) {
                std::stringstream ss;
                ss << f.rdbuf();
                videos = videos_dir_from_user_dirs(ss.str(), *d.home);
            }
        }
        d.videos = videos ? *videos : *d.home / "Videos";
    }
    return d;
}

AppDirs app_dirs(std::string bundle_id, bool dev_build) {
    auto env = [](std::string_view name) -> std::optional<std::string> {
        const char* v = std::getenv(std::string(name).c_str());
        return v ? std::optional<std::string>(v) : std::nullopt;
    };
    auto pw = []() -> std::optional<std::string> {
        long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
        std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
        passwd pwd{};
        passwd* result = nullptr;
        if (::getpwuid_r(::getuid(), &pwd, buf.data(), buf.size(), &result) != 0 || !result || !pwd.pw_dir)
            return std::nullopt;
        // `pw_dir` points into `buf`, so the text is copied out before the buffer goes away.
        return std::string(pwd.pw_dir);
    };
    return app_dirs_from(std::move(bundle_id), dev_build, env, pw);
}

}  // namespace velmora::paths
