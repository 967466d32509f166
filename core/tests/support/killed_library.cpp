/*
 * Forks a child that opens the library, installs a hook that sees each statement, and runs the
 * work until the hook kills the process. SIGKILL cannot be caught, so no destructor, rollback or
 * orderly close runs and the file stays as a crash would leave it.
 */
#include "support/killed_library.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>

namespace velmora::test_support {

int killed_at(const std::filesystem::path& path, std::string_view needle, std::int64_t nth, std::string_view after,
              const std::function<void(library::Library&)>& work) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        auto lib = library::Library::open(path);
        if (!lib) ::_exit(2);
        std::int64_t seen = 0;
        lib->connection().set_fault_hook([&](std::string_view sql) -> std::optional<std::string> {
            // Counting starts at 1 and takes in matching statements only.
            if (sql.find(needle) != std::string_view::npos && ++seen == nth) ::raise(SIGKILL);
            return std::nullopt;
        });
        work(*lib);
        (void)lib->connection().execute(after);
        ::_exit(3);  // the kill point was never reached
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // This is the raw wait status, to be read with macros such as WIFSIGNALED and WEXITSTATUS.
    return status;
}

}  // namespace velmora::test_support
