#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "program/run.hpp"
#include "app/runtime.hpp"
#include "embedded/embedded_files.hpp"

namespace velmora::program {
namespace {

// Room for the process as it stands and a few thread stacks more, so that the system refuses
// the next thread as it does when memory runs out.
void leave_room_for_few_threads() {
    std::ifstream statm("/proc/self/statm");
    unsigned long pages = 0;
    statm >> pages;
    const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (48u << 20);
    const rlimit l{limit, limit};
    ::setrlimit(RLIMIT_AS, &l);
}

TEST(RuntimeDeathTest, ThreadsTheSystemRefusesAreAnErrorForTheCaller) {
    EXPECT_EXIT(
        {
            ::alarm(120);  // a runtime that waits for threads it never got fails here instead of hanging
            leave_room_for_few_threads();
            try {
                app::AsioRuntime runtime(512, 8);
                std::fprintf(stderr, "every thread started\n");
                std::_Exit(0);
            } catch (const std::system_error& e) {
                std::fprintf(stderr, "refused: %s\n", e.what());
                std::_Exit(3);
            }
        },
        ::testing::ExitedWithCode(3), "refused: ");
}

const unsigned char kNoBytes[1] = {0};
const embedded::EmbeddedFile kPage[] = {{"/index.html", "text/html", kNoBytes, 0, 0, ""}};

TEST(RunDeathTest, AFailureOnceTheProgramRunsEndsItAsAFailedRun) {
    RunOptions options;
    options.bundle_identifier = "app.velmora.desktop";
    options.files = kPage;
    options.content_security_policy = "default-src 'self'";
    // The shell's threads are what the system refuses here.
    options.make_shell = []() -> std::unique_ptr<Shell> {
        throw std::system_error(EAGAIN, std::generic_category(), "the worker threads could not be started");
    };
    char program[] = "velmora";
    char* argv[] = {program, nullptr};
    EXPECT_EXIT(run(1, argv, options), ::testing::ExitedWithCode(101),
                "error while running the desktop application: the worker threads could not be started: Resource "
                "temporarily unavailable");
}

}  // namespace
}  // namespace velmora::program
