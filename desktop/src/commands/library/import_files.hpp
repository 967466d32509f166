#pragma once
// Importing logger files that the user picked: each file is answered on its own as imported,
// already in the library (by its content hash) or failed with a sentence. A file's copy goes
// into the library's "sessions" folder as "{first 12 hex digits of its SHA-256}_{name}",
// written through a ".part" file, flushed and renamed; a copy that no session ends up using
// is removed again, and the user's own file is only ever read.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/state.hpp"
#include "commands/common/core_library.hpp"
#include "paths/io_error.hpp"
#include "paths/volumes.hpp"

namespace velmora::app {
struct AppHandle;
}

namespace velmora::commands::library {

// Every import and every library-folder change keeps this much free beyond what it writes.
inline constexpr std::uint64_t kReserveBytes = 1'073'741'824;

// One file's outcome.
struct ImportReport {
    std::string path;                       // the given path as text
    std::string outcome;                    // "imported", "duplicate" or "failed"
    std::optional<std::string> session_id;  // the new session, or the one that holds the file
    std::uint64_t lap_count = 0;            // 0 unless imported
    std::optional<std::string> error;       // only when failed
    std::optional<std::string> device_id;   // only when imported, and when the session has one
    bool operator==(const ImportReport&) const = default;

    // {"path", "outcome", "session_id", "lap_count", "error", "device_id"}, absent as null.
    nlohmann::ordered_json to_value() const;
};

// A folder's volume: its free and total bytes.
using FreeSpaceProbe = std::function<std::expected<paths::FreeSpace, paths::IoError>(const std::filesystem::path&)>;

// "The library folder {} is not reachable. ..." when a chosen library folder is no existing
// folder (a drive not connected); a default library folder always counts as reachable.
std::expected<void, std::string> ensure_reachable(const app::LibraryPaths& paths);

// Whether the volume of `folder` (its nearest existing ancestor) keeps the reserve after
// `file_size` more bytes; free bytes equal to the need pass.
std::expected<void, std::string> check_import_reserve(const std::filesystem::path& folder, std::uint64_t file_size,
                                                      const FreeSpaceProbe& probe);
std::expected<void, std::string> check_import_reserve(const std::filesystem::path& folder, std::uint64_t file_size);

// Creates the sessions folder when needed; an existing `final_path` is used as it is (same
// hash prefix, same name). Otherwise records `part_path` (library::import::record_part),
// writes `bytes` to it, flushes it, renames it to `final_path` and flushes the folder; on a
// failure the part file is removed again with its record. After a success the caller forgets
// the record (library::import::forget_part) once its import has committed or cleaned up.
std::expected<void, paths::IoError> write_into_sessions_dir(const std::filesystem::path& sessions_dir,
                                                            const std::filesystem::path& part_path,
                                                            const std::filesystem::path& final_path,
                                                            std::span<const std::uint8_t> bytes);

// Removes an import's copy unless a session uses it or it lies outside the sessions folder;
// a failure is logged only.
void remove_copy_if_unused(common::StoreLibrary& lib, const std::filesystem::path& copy,
                           const std::filesystem::path& sessions_dir);

// The session's `device_id`; none also on any error.
std::optional<std::string> session_device_id(common::StoreLibrary& lib, std::string_view session_id);

// "{:.1} MiB" below 2^30 bytes, "{:.1} GiB" from there on.
std::string human_bytes(std::uint64_t bytes);

// One file, with the library lock held by the caller, who has already tested the library
// folder with `ensure_reachable`. Only a regular file of at most the largest size a reader
// takes is read; anything else fails with a sentence that says what it is. Logs nothing; the
// callers log.
ImportReport import_one_file(common::StoreLibrary& lib, const std::filesystem::path& sessions_dir, std::string_view path,
                             const std::optional<std::string>& driver_name, const FreeSpaceProbe& probe,
                             common::CoreLibrary& core = common::core_library());
ImportReport import_one_file(common::StoreLibrary& lib, const std::filesystem::path& sessions_dir, std::string_view path,
                             const std::optional<std::string>& driver_name);

// The command: the start checks, then one report per given path in the given order. Each file
// is read and parsed without the library lock, which is taken for its hash lookup and again
// for its copy and transaction. The error text only when the import cannot start at all.
std::expected<std::vector<ImportReport>, std::string> import_paths(app::AppLibrary& lib, const app::AppPaths& paths,
                                                                   const std::vector<std::string>& files,
                                                                   const std::optional<std::string>& driver_name,
                                                                   const FreeSpaceProbe& probe,
                                                                   common::CoreLibrary& core = common::core_library());
std::expected<std::vector<ImportReport>, std::string> import_paths(app::AppLibrary& lib, const app::AppPaths& paths,
                                                                   const std::vector<std::string>& files,
                                                                   const std::optional<std::string>& driver_name);

// The open dialogs; empty and none when the user cancels.
std::vector<std::string> pick_files(const app::AppHandle& app);
std::optional<std::string> pick_folder(const app::AppHandle& app);

}  // namespace velmora::commands::library
