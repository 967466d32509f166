#pragma once
// The few file operations that make a copy survive a crash or a power cut: every byte
// written, the file flushed to the disk, the folder's entry flushed after a rename, and a
// rename that never replaces a file standing at the target.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string_view>
#include <system_error>

namespace velmora::library::durable {

// Writes all of `bytes` to `fd`, resuming after interrupted and partial writes.
std::expected<void, std::error_code> write_all(int fd, std::span<const std::uint8_t> bytes);

// fsync(2) of an open file.
std::expected<void, std::error_code> sync_fd(int fd);

// Flushes the folder itself, so the names renamed or created in it are on the disk.
std::expected<void, std::error_code> sync_folder(const std::filesystem::path& folder);

// Renames `from` to `to` only while nothing stands at `to`; a file (or link, or folder)
// there fails with std::errc::file_exists and both names stay as they were. File systems
// without an atomic no-replace rename fall back to a hard link and an unlink, and where
// those are missing too, to a look before a plain rename.
std::expected<void, std::error_code> rename_no_replace(const std::filesystem::path& from,
                                                       const std::filesystem::path& to);

// Tests only: a function that each call above runs first, with the call's name
// ("write_all", "sync_fd", "sync_folder", "rename_no_replace"), where a test may end the
// process as a crash would; none (nullptr) by default.
using CallHook = void (*)(std::string_view call);
void set_call_hook_for_tests(CallHook hook);

}  // namespace velmora::library::durable
