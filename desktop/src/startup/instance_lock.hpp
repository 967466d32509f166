#pragma once
// One running program per library: an exclusive lock on a file in the application data
// folder, held for the life of the process and taken before the library opens. The session
// bus normally sends a second launch to the running window; where there is no bus (or each
// start has a bus of its own) this lock is what keeps two processes off one library.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace velmora::startup {

inline constexpr std::string_view kInstanceLockName = "velmora.lock";

class InstanceLock {
public:
    explicit InstanceLock(int fd) : fd_(fd) {}
    InstanceLock(InstanceLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    InstanceLock& operator=(InstanceLock&&) = delete;
    InstanceLock(const InstanceLock&) = delete;
    ~InstanceLock();

private:
    int fd_;
};

struct InstanceLockFailure {
    bool held_elsewhere = false;  // another process holds it; otherwise the file could not be used
    std::string text;
};

// Creates the folder and the lock file when missing and takes the lock without waiting.
std::expected<InstanceLock, InstanceLockFailure> take_instance_lock(const std::filesystem::path& folder);

}  // namespace velmora::startup
