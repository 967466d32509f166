/*
 * Wraps the system calls behind durable file writes and turns their errno into an error_code. Each
 * public call first runs the test hook through before(), then works directly on the descriptor or
 * path. They share no state but the hook, and rename_no_replace flushes nothing itself, so a
 * caller that needs the new name to last calls sync_folder afterwards.
 */
#include "library/store/durable.hpp"

#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::library::durable {
namespace fs = std::filesystem;
namespace {

// Must run straight after the failed call, since a later call may overwrite errno.
std::error_code last_error() { return {errno, std::system_category()}; }

std::atomic<CallHook> call_hook{nullptr};

void before(std::string_view call) {
    // One load serves both the test and the call, so a hook cleared in between cannot become a
    // null call.
    if (const CallHook hook = call_hook.load(std::memory_order_relaxed)) hook(call);
}

std::expected<void, std::error_code> fsync_of(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return std::unexpected(last_error());
    }
    return {};
}

}  // namespace

void set_call_hook_for_tests(CallHook hook) { call_hook.store(hook); }

// With 10 bytes and a first write of 4, done becomes 4 and the next round asks for 6 from offset
// 4. An empty span succeeds without a write.
std::expected<void, std::error_code> write_all(int fd, std::span<const std::uint8_t> bytes) {
    before("write_all");
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

std::expected<void, std::error_code> sync_fd(int fd) {
    before("sync_fd");
    return fsync_of(fd);
}

std::expected<void, std::error_code> sync_folder(const fs::path& folder) {
    before("sync_folder");
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(last_error());
    // The error is captured here, before close can change errno.
    auto synced = fsync_of(fd);
    ::close(fd);
    return synced;
}

std::expected<void, std::error_code> rename_no_replace(const fs::path& from, const fs::path& to) {
    before("rename_no_replace");
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    // These three codes mean the call or its flag is unsupported, so the link is tried; others,
    // such as EEXIST, are final.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return std::unexpected(last_error());
    // No atomic no-replace rename here: a hard link refuses an existing target just as well.
    if (::link(from.c_str(), to.c_str()) == 0) {
        if (::unlink(from.c_str()) != 0) return std::unexpected(last_error());
        return {};
    }
    if (errno == EEXIST) return std::unexpected(last_error());
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return std::unexpected(last_error());
    // Neither (some removable file systems): the narrowest window left is a look just before.
    struct stat st {};
    // lstat does not follow links, so even a dangling link at the target counts as existing.
    if (::lstat(to.c_str(), &st) == 0) return std::unexpected(std::make_error_code(std::errc::file_exists));
    if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(last_error());
    return {};
}

}  // namespace velmora::library::durable
