/*
 * Keeps the development build's file changes away from the installed build's folders. At start,
 * dev_folders sorts the known folders into own and installed ones, and apply_confinement hands the
 * own ones to the file rule. A later change of folder goes through check_folder_change, then holds
 * an AdmittedFolder while it runs and commits it at the end.
 */
#include "app/dev_folders.hpp"

#include <algorithm>

#include "log/desktop_log.hpp"
#include "library/files/file_rule.hpp"
#include "library/video/video_move_paths.hpp"
#include "media/media_roots.hpp"

namespace velmora::app {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTarget = "velmora_desktop::paths";

// Tested both ways, since a folder inside an installed one and a folder containing one would both
// reach installed files.
bool overlaps(const fs::path& a, const fs::path& b) {
    return library::video_move::is_within(a, b) || library::video_move::is_within(b, a);
}

}  // namespace

DevFolders dev_folders(const DevFolderInputs& in) {
    DevFolders out;
    auto add_installed = [&](const std::optional<fs::path>& p) {
        // An absent or relative path is skipped. The list has to be complete before the candidates
        // below are compared with it.
        if (p && p->is_absolute()) out.installed.push_back(*p);
    };
    add_installed(in.installed_app_data);
    add_installed(in.installed_default_library);
    add_installed(in.shared_video_dir);
    add_installed(in.shared_library_dir);

    const fs::path candidates[] = {in.app_data, in.app_config.value_or(in.app_data), in.library_dir, in.video_dir};
    for (const auto& c : candidates) {
        const auto hit = std::ranges::find_if(out.installed, [&](const fs::path& i) { return overlaps(c, i); });
        if (hit != out.installed.end()) {
            desktop_log::error(kTarget,
                               "a folder of Velmora Dev overlaps a folder of the installed Velmora; Velmora Dev "
                               "changes no file in it",
                               {{"folder", c}, {"installed", *hit}});
            continue;
        }
        // Drops exact repeats, such as the data folder standing in for an absent config folder.
        if (std::ranges::find(out.own, c) == out.own.end()) out.own.push_back(c);
    }
    // This folder is also in the installed list: it may be shown, but does not become an own
    // folder.
    if (in.shared_video_dir && in.shared_video_dir->is_absolute()) out.shared_video_dir = in.shared_video_dir;
    return out;
}

void apply_confinement(const DevFolders& folders, media::MediaRoots& roots) {
    library::file_rule::confine_to(folders.own);
    // Opens the folder to the media protocol only; the file rule's roots stay the own folders.
    if (folders.shared_video_dir) roots.allow(*folders.shared_video_dir);
    desktop_log::info(kTarget, "Velmora Dev: file changes are confined to its own folders",
                      {{"own", folders.own}, {"shared_video_dir", folders.shared_video_dir}});
}

std::expected<void, std::string> check_folder_change(const std::optional<DevFolders>& dev, const fs::path& current_dir,
                                                     const fs::path& new_dir) {
    if (!dev) return {};
    for (const auto& installed : dev->installed) {
        if (overlaps(new_dir, installed)) {
            desktop_log::warn(kTarget, "Velmora Dev refused a folder of the installed Velmora", {{"new_dir", new_dir}});
            return std::unexpected(std::string(kDevRefusal));
        }
    }
    // The new folder is no root yet at this point, so the file rule is asked about the current
    // one.
    return library::file_rule::check(current_dir);
}

AdmittedFolder AdmittedFolder::admit(const std::optional<DevFolders>& dev, const fs::path& new_dir) {
    if (!dev) return AdmittedFolder(std::nullopt);
    // Keeps the path add_root returned, so the destructor takes out that same root.
    return AdmittedFolder(library::file_rule::add_root(new_dir));
}

AdmittedFolder::~AdmittedFolder() {
    // Empty after a commit, after a move or in the installed build, so a root is removed at most
    // once.
    if (!root_) return;
    library::file_rule::remove_root(*root_);
    desktop_log::info(kTarget, "the folder change did not complete; the folder is no own folder of Velmora Dev",
                      {{"folder", *root_}});
}

}  // namespace velmora::app
