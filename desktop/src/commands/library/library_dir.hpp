#pragma once
// Changing the library folder. The stored session files are copied (never moved by a rename)
// from the old "sessions" folder into the new one, every `sessions.file_path` and the folder
// settings are rewritten in one transaction, and the old files are removed only after that
// commit; the shared paths follow while the library lock is still held. A crash at any step
// leaves a library whose sessions all name a file that is there. The database itself stays
// where it is and stays open. The default video folder is pinned first, so the videos do
// not follow the library folder.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "app/state.hpp"
#include "commands/common/core_library.hpp"
#include "commands/library/facts.hpp"
#include "commands/library/import_files.hpp"
#include "library/store/db.hpp"

namespace velmora::media {
class MediaRoots;
}

namespace velmora::commands::library {

struct LibraryDirChange {
    LibraryInfo info;
    std::optional<std::uint64_t> moved;  // none: the old folder was not reachable, nothing moved
    bool operator==(const LibraryDirChange&) const = default;
    nlohmann::ordered_json to_value() const;
};

// What tests change: the free-space reading, and a call at each step of the change
// ("planned", "copied", "committed", "old_removed", "removed", "switched") where a test may
// end the process.
struct LibraryDirHooks {
    FreeSpaceProbe free_space;
    std::function<void(std::string_view step)> at;
};

std::expected<LibraryDirChange, std::string> set_library_dir(app::AppLibrary& lib, app::AppPaths& paths,
                                                             media::MediaRoots& roots, app::LibraryActivity& activity,
                                                             const app::BuildVariant& variant, std::string_view path,
                                                             const LibraryDirHooks& hooks = {},
                                                             common::CoreLibrary& core = common::core_library());

// The refusals of `set_library_dir` that need no change to judge, asked by the page before it
// asks the user to move the files: a control character, a video move under way, a folder the
// development build may not change, and every refusal of `refuse_target`. Makes nothing.
std::expected<void, std::string> check_library_dir(app::AppPaths& paths, app::LibraryActivity& activity,
                                                   const app::BuildVariant& variant, std::string_view path);

// The refusals that the target folder itself earns, judged on the paths as they stand: not a
// full path, inside the video folder or the current library folder, or a file or a link loop
// where the folder or its "sessions" folder would be made.
std::expected<void, std::string> refuse_target(const app::LibraryPaths& current, const std::filesystem::path& new_dir);

// The part under the library lock, from the full-path test to the answer. `commit_admission`
// keeps the admitted folder and serves media from it; it runs once the change is final.
std::expected<LibraryDirChange, std::string> set_library_dir_committing(common::StoreLibrary& lib, app::AppPaths& paths,
                                                                        const std::filesystem::path& new_dir,
                                                                        const std::function<void()>& commit_admission,
                                                                        const LibraryDirHooks& hooks,
                                                                        common::CoreLibrary& core);

// The default video folder when it must stay where it is: a chapter file lies in it, or it
// holds a recording folder (a sub-folder whose name does not begin with "."). None when a
// video folder is configured already.
std::expected<std::optional<std::filesystem::path>, std::string> video_dir_to_pin(common::StoreLibrary& lib,
                                                                                  const app::LibraryPaths& paths);

// `video_dir` inserted only when absent; nothing without a folder.
::velmora::library::db::Result<void> write_video_dir_pin_sql(::velmora::library::db::Connection& conn,
                                                             const std::optional<std::filesystem::path>& pin);
// `library_dir` inserted or replaced, and `sessions_dir` as "sessions" in it.
::velmora::library::db::Result<void> write_library_dir_setting_sql(::velmora::library::db::Connection& conn,
                                                                   const std::filesystem::path& new_dir);
// The same on the library, then the shared paths.
std::expected<void, std::string> write_library_dir_setting(common::StoreLibrary& lib, app::AppPaths& paths,
                                                           const std::filesystem::path& new_dir,
                                                           const std::filesystem::path& new_sessions_dir);
void update_app_paths(app::AppPaths& paths, const std::filesystem::path& new_dir,
                      const std::filesystem::path& new_sessions_dir);
void pin_video_dir_in_memory(app::AppPaths& paths, const std::optional<std::filesystem::path>& pin);

// The start-up's step for a library-folder move that a killed process left unfinished: one
// that had committed loses its old copies, one that had not loses its new ones. Logs what it
// did; never fails its caller.
void finish_library_move_at_start(::velmora::library::db::Connection& conn);

}  // namespace velmora::commands::library
