// The program's entry: everything starts in `run`.
#include "app/run.hpp"
#include "base/process_heap.hpp"
#include "platform/gtk/program_options.hpp"

int main(int argc, char** argv) {
    velmora::process_heap::prefer_huge_pages(argv);
    return velmora::app::run(argc, argv, velmora::platform::gtk::program_options());
}
