#include "startup/instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace velmora::startup {
namespace {

std::string error_text(int err) { return std::error_code(err, std::generic_category()).message(); }

}  // namespace

InstanceLock::~InstanceLock() {
    // Closing the file releases the lock.
    if (fd_ >= 0) ::close(fd_);
}

std::expected<InstanceLock, InstanceLockFailure> take_instance_lock(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(InstanceLockFailure{false, ec.message()});
    const std::filesystem::path file = folder / kInstanceLockName;
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return std::unexpected(InstanceLockFailure{false, error_text(errno)});
    // A lock of the open file itself: it ends with the process however that ends, and a
    // second open of the same file, in this process or another, cannot take it.
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return InstanceLock(fd);
        if (errno == EINTR) continue;
        const int err = errno;
        ::close(fd);
        return std::unexpected(InstanceLockFailure{err == EWOULDBLOCK, error_text(err)});
    }
}

}  // namespace velmora::startup
