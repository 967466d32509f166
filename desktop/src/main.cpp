// The program's entry: everything starts in `run`. The program is libexec/velmora, started by
// the launcher beside it with the heap's setting made; this call then only puts the
// environment back (started on its own, the program starts itself once more with it).
#include "program/run.hpp"
#include "base/process_heap.hpp"
#include "gtk_shell/program_options.hpp"

int main(int argc, char** argv) {
    velmora::process_heap::prefer_huge_pages(argv);
    return velmora::program::run(argc, argv, velmora::gtk_shell::program_options());
}
