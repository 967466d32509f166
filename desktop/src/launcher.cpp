// The command that starts Velmora: it runs the program (libexec/velmora beside it) in its own
// place, with the same arguments and the C library's huge-page heap asked for. The setting is
// read only as a process starts, and the program links the whole window toolkit and web view:
// asked for by the program itself, it would cost a second start of all of that. This image
// links nothing but the C and C++ libraries.
#include <linux/limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/process_heap.hpp"

int main(int, char** argv) {
    // The launcher's own file, links resolved: the program lies beside it, wherever it is
    // started from.
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        std::fprintf(stderr, "velmora: cannot find the program to start: %s\n", std::strerror(errno));
        return 127;
    }
    std::string program(self, static_cast<std::size_t>(length));
    program.resize(program.rfind('/') + 1);
    program += "libexec/velmora";
    const int error = velmora::process_heap::run_program(program.c_str(), argv);
    std::fprintf(stderr, "velmora: cannot start %s: %s\n", program.c_str(), std::strerror(error));
    return 127;
}
