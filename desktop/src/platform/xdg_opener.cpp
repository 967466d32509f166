#include "platform/xdg_opener.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <thread>

extern char** environ;

namespace velmora::platform {

std::expected<void, std::string> XdgOpener::open_url(const std::string& url) {
    // Only web addresses: anything else could name a local program or an option of the opener.
    if (!url.starts_with("https://") && !url.starts_with("http://"))
        return std::unexpected("not a web address: " + url);
    if (url.find('\0') != std::string::npos) return std::unexpected(std::string("not a web address"));
    std::string program = "xdg-open";
    std::string arg = url;
    char* argv[] = {program.data(), arg.data(), nullptr};
    pid_t pid = 0;
    if (int rc = ::posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ); rc != 0)
        return std::unexpected("could not start xdg-open: " + std::string(std::strerror(rc)));
    // Reap it off the caller's thread; its exit status is the browser's business.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

}  // namespace velmora::platform
