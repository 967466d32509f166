/*
 * Checks how a program gets glibc to use huge pages for its heap. glibc reads GLIBC_TUNABLES at
 * program start, so the program is executed again in place with the setting added and the old
 * value carried in VELMORA_SAVED_GLIBC_TUNABLES; the second run finds that variable, restores the
 * first and goes on. The text rules are tested directly. The restarts happen in forked children
 * that become a shell and write what they see to a file, which the parent reads after waiting.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "base/process_heap.hpp"

namespace velmora::process_heap {
namespace {

// A file that cannot be opened gives an empty string, which huge_pages_granted answers with false,
// so callers need no check of their own for a kernel without the setting.
std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ProcessHeap, TunablesAskForHugePagesUnlessTheyDecideAlready) {
    struct Case {
        std::optional<std::string_view> current;
        // Empty means the tunables are to be left as they are, because they already name the
        // setting, whatever its value.
        std::optional<std::string> expected;
    };
    // Entries are joined by colons and compared by their whole name. An unset variable and an
    // empty one both give the bare setting, without a leading colon.
    const Case cases[] = {
        {std::nullopt, "glibc.malloc.hugetlb=1"},
        {"", "glibc.malloc.hugetlb=1"},
        {"glibc.malloc.arena_max=2", "glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1"},
        {"glibc.malloc.hugetlbx=1", "glibc.malloc.hugetlbx=1:glibc.malloc.hugetlb=1"},  // another name
        {"glibc.malloc.hugetlb=0", std::nullopt},  // the user's choice stands
        {"glibc.malloc.arena_max=2:glibc.malloc.hugetlb=2", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(tunables_with_huge_pages(c.current), c.expected) << c.current.value_or("(unset)");
}

TEST(ProcessHeap, HugePagesAreGrantedInTheBracketedModes) {
    EXPECT_TRUE(huge_pages_granted("always [madvise] never\n"));
    EXPECT_TRUE(huge_pages_granted("[always] madvise never\n"));
    EXPECT_FALSE(huge_pages_granted("always madvise [never]\n"));
    EXPECT_FALSE(huge_pages_granted(""));  // no such file: a kernel without them
}

// The test process's own tunables, put back when the test ends.
struct KeptTunables {
    // The text is copied, since the pointer from getenv may no longer hold the old value after a
    // later setenv.
    std::optional<std::string> value =
        std::getenv("GLIBC_TUNABLES") ? std::optional<std::string>(std::getenv("GLIBC_TUNABLES")) : std::nullopt;
    ~KeptTunables() {
        // A variable that was unset is removed again, not left behind as an empty one.
        if (value) ::setenv("GLIBC_TUNABLES", value->c_str(), 1);
        else ::unsetenv("GLIBC_TUNABLES");
    }
};

// The first run starts the program again with the setting and what to put back; the second
// puts the environment back as it was and starts nothing.
TEST(ProcessHeap, RunsAgainOnceAndPutsTheEnvironmentBack) {
    if (!huge_pages_granted(read_all("/sys/kernel/mm/transparent_hugepage/enabled")))
        GTEST_SKIP() << "this kernel grants no huge pages, so the program is not run again";
    // The process id in the name keeps test runs going on at the same time from writing to one
    // file.
    const auto report = std::filesystem::temp_directory_path() / ("velmora_heap_" + std::to_string(::getpid()));
    const std::string script = "printf '%s|%s' \"$GLIBC_TUNABLES\" \"$VELMORA_SAVED_GLIBC_TUNABLES\" > " + report.string();
    for (const char* original : {static_cast<const char*>(nullptr), "glibc.malloc.arena_max=2"}) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child changes only its own copy of the environment. It must end through the executed
        // program or _exit, as returning would run the rest of the tests a second time in the
        // child.
        if (pid == 0) {
            if (original) ::setenv("GLIBC_TUNABLES", original, 1);
            else ::unsetenv("GLIBC_TUNABLES");
            ::unsetenv("VELMORA_SAVED_GLIBC_TUNABLES");
            char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(script.c_str()), nullptr};
            prefer_huge_pages(argv, "/bin/sh");
            ::_exit(99);  // not run again
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        // The shell's own success gives 0; the 99 above would mean that the call came back without
        // starting it.
        ASSERT_EQ(WEXITSTATUS(status), 0);
        // The saved text is a lone dash when the variable was unset, and an equals sign followed
        // by the value when it was set, so the second run knows whether to remove or to restore.
        EXPECT_EQ(read_all(report), original ? "glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1|=glibc.malloc.arena_max=2"
                                             : "glibc.malloc.hugetlb=1|-");
        std::filesystem::remove(report);
    }

    // The second run, in this process: nothing is started, and the environment is as before.
    const KeptTunables kept;
    for (const char* saved : {"-", "=glibc.malloc.arena_max=2"}) {
        ::setenv("GLIBC_TUNABLES", "glibc.malloc.hugetlb=1", 1);
        ::setenv("VELMORA_SAVED_GLIBC_TUNABLES", saved, 1);
        // Were the program started after all, it would replace this test process and end it with a
        // failure status.
        char* argv[] = {const_cast<char*>("false"), nullptr};
        prefer_huge_pages(argv, "/bin/false");
        EXPECT_EQ(std::getenv("VELMORA_SAVED_GLIBC_TUNABLES"), nullptr);
        if (saved[0] == '-') {
            EXPECT_EQ(std::getenv("GLIBC_TUNABLES"), nullptr);
        } else {
            ASSERT_NE(std::getenv("GLIBC_TUNABLES"), nullptr);
            EXPECT_STREQ(std::getenv("GLIBC_TUNABLES"), "glibc.malloc.arena_max=2");
        }
    }
}

// A launcher's run: the program starts in the launcher's place with the setting and what to
// put back, or as it is where the environment already decides; a program that cannot be run
// comes back as the system's error.
TEST(ProcessHeap, RunsTheProgramInPlaceWithTheSettingMade) {
    const bool granted = huge_pages_granted(read_all("/sys/kernel/mm/transparent_hugepage/enabled"));
    const auto report = std::filesystem::temp_directory_path() / ("velmora_launch_" + std::to_string(::getpid()));
    // The third field prints the shell's first argument, to show that arguments reach the program
    // unchanged.
    const std::string script = "printf '%s|%s|%s' \"$GLIBC_TUNABLES\" \"$VELMORA_SAVED_GLIBC_TUNABLES\" \"$1\" > " +
                               report.string();
    struct Case {
        const char* original;
        std::string expected;
    };
    // Where the kernel grants no huge pages the program still starts, with its tunables untouched
    // and nothing saved, so the middle field is empty.
    const Case cases[] = {
        {nullptr, granted ? "glibc.malloc.hugetlb=1|-|the argument" : "||the argument"},
        {"glibc.malloc.arena_max=2", granted ? "glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1|=glibc.malloc.arena_max=2|the argument"
                                             : "glibc.malloc.arena_max=2||the argument"},
        {"glibc.malloc.hugetlb=0", "glibc.malloc.hugetlb=0||the argument"},  // the user's choice stands
    };
    for (const auto& c : cases) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (c.original) ::setenv("GLIBC_TUNABLES", c.original, 1);
            else ::unsetenv("GLIBC_TUNABLES");
            ::unsetenv("VELMORA_SAVED_GLIBC_TUNABLES");
            // After -c and the script, a shell takes the next word as its own name, $0, and the
            // one after it as $1; the second "sh" fills the first of these places.
            char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(script.c_str()),
                            const_cast<char*>("sh"), const_cast<char*>("the argument"), nullptr};
            (void)run_program("/bin/sh", argv);
            ::_exit(99);  // not run
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 0) << (c.original ? c.original : "(unset)");
        EXPECT_EQ(read_all(report), c.expected) << (c.original ? c.original : "(unset)");
        std::filesystem::remove(report);
    }

    const KeptTunables kept;
    ::setenv("GLIBC_TUNABLES", "glibc.malloc.arena_max=2", 1);
    char* argv[] = {const_cast<char*>("gone"), nullptr};
    // Control comes back only when the program could not be started. By then the setting and the
    // saved copy must be gone again, which the checks below confirm.
    EXPECT_EQ(run_program("/nonexistent/velmora", argv), ENOENT);
    ASSERT_NE(std::getenv("GLIBC_TUNABLES"), nullptr);
    EXPECT_STREQ(std::getenv("GLIBC_TUNABLES"), "glibc.malloc.arena_max=2");
    EXPECT_EQ(std::getenv("VELMORA_SAVED_GLIBC_TUNABLES"), nullptr);
}

TEST(ProcessHeap, GoesOnWhenTheProgramCannotRunAgain) {
    if (!huge_pages_granted(read_all("/sys/kernel/mm/transparent_hugepage/enabled")))
        GTEST_SKIP() << "this kernel grants no huge pages, so the program is not run again";
    const KeptTunables kept;
    ::setenv("GLIBC_TUNABLES", "glibc.malloc.arena_max=2", 1);
    char* argv[] = {const_cast<char*>("gone"), nullptr};
    // This call reports nothing to its caller: a failed restart just returns, and the process goes
    // on with the environment it had before.
    prefer_huge_pages(argv, "/nonexistent/velmora");
    ASSERT_NE(std::getenv("GLIBC_TUNABLES"), nullptr);
    EXPECT_STREQ(std::getenv("GLIBC_TUNABLES"), "glibc.malloc.arena_max=2");
    EXPECT_EQ(std::getenv("VELMORA_SAVED_GLIBC_TUNABLES"), nullptr);
}

}  // namespace
}  // namespace velmora::process_heap
