#pragma once
// What the front end shows about the library (where the database and the folders are, how
// many sessions it holds, the free space and the import's reserve, where the videos are and
// whether their drive is there), the session list, and a session's driver set by hand.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/state.hpp"
#include "commands/common/core_library.hpp"

namespace velmora::commands::library {

// Free space the front end compares with the library's volume: decimal, not 20 GiB.
inline constexpr std::uint64_t kFloorBytes = 20'000'000'000;

struct LibraryInfo {
    std::filesystem::path database_path;
    std::filesystem::path library_dir;
    std::int64_t session_count = 0;  // live sessions
    std::uint64_t free_bytes = 0;    // 0 when the library folder is not reachable
    std::uint64_t total_bytes = 0;
    std::uint64_t floor_bytes = 0;
    std::uint64_t reserve_bytes = 0;
    bool reachable = false;
    std::filesystem::path video_dir;
    std::optional<std::string> video_volume_name;
    bool video_on_boot_volume = false;
    bool video_reachable = false;
    std::optional<std::filesystem::path> shared_video_dir;  // only while file changes are confined
    bool operator==(const LibraryInfo&) const = default;

    // Every key, in the order of the fields.
    nlohmann::ordered_json to_value() const;
};

// With the library lock held by the caller.
std::expected<LibraryInfo, std::string> library_info_impl(common::StoreLibrary& lib, const app::LibraryPaths& paths);
// Locks the library ("library lock" when poisoned) and reads the paths under the lock.
std::expected<LibraryInfo, std::string> library_info(app::AppLibrary& lib, const app::AppPaths& paths);

std::expected<std::vector<common::SessionRow>, std::string> list_sessions_impl(common::StoreLibrary& lib,
                                                                               common::CoreLibrary& core = common::core_library());
std::expected<std::vector<common::SessionRow>, std::string> list_sessions(app::AppLibrary& lib,
                                                                          common::CoreLibrary& core = common::core_library());

// The trimmed name as the live session's driver, by hand (`pilot_source` 'mapping').
std::expected<void, std::string> set_session_pilot_impl(common::StoreLibrary& lib, std::string_view session_id,
                                                        std::string_view driver_name);
std::expected<void, std::string> set_session_pilot(app::AppLibrary& lib, std::string_view session_id,
                                                   std::string_view driver_name);

// The library lock with its poisoned text, for the commands that answer "library lock".
inline constexpr std::string_view kLibraryLock = "library lock";

}  // namespace velmora::commands::library
