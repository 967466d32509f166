#pragma once
// For tests of work that must never wait for ever (on a pipe, in a walk that does not end):
// the work runs on a thread of its own under a generous guard. When the guard passes, the
// test sets the work free from outside, so that a fault fails the test rather than holding
// up the whole suite.
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace velmora::test_support {

inline constexpr std::chrono::seconds kGenerousGuard{30};

// True when `work` ended within `guard`; otherwise `release` is called until it has ended,
// and the answer is false.
inline bool ends_by_itself(std::function<void()> work, const std::function<void()>& release,
                           std::chrono::seconds guard = kGenerousGuard) {
    auto done = std::async(std::launch::async, std::move(work));
    if (done.wait_for(guard) == std::future_status::ready) {
        done.get();
        return true;
    }
    while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) release();
    done.get();
    return false;
}

// Lets a reader that waits in the open of a pipe go on: a writer comes and goes at once, so
// the reader's open returns and its reads find the end.
inline void release_pipe_readers(const std::filesystem::path& pipe) {
    const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
}

}  // namespace velmora::test_support
