#pragma once
// The heap's page size for a whole process. A parse walks tens of megabytes through tens of
// streams at once (series, points, their extras); with 4 KB pages nearly every cache line of
// those streams is a miss of the TLB, which in a virtual machine walks two page tables. The C
// library backs its heap with huge pages when asked, but only through a setting it reads as
// the program starts: the program's small launcher starts it with that setting, and a program
// started without it starts itself once more with it.
#include <optional>
#include <string>
#include <string_view>

namespace velmora::process_heap {

// The C library setting that backs the heap with transparent huge pages.
inline constexpr std::string_view kHugePageTunable = "glibc.malloc.hugetlb=1";

// The tunables text with the huge-page heap asked for, given the text the program was started
// with (none when unset); none when that text already decides the heap's pages itself.
std::optional<std::string> tunables_with_huge_pages(std::optional<std::string_view> current);

// Whether the kernel grants huge pages to memory that asks for them, from the text of
// /sys/kernel/mm/transparent_hugepage/enabled (its chosen mode in brackets).
bool huge_pages_granted(std::string_view enabled_text);

// First thing in main, before any thread or library starts: runs the program again, in place
// and with the same arguments, with its heap on huge pages, unless the kernel grants none or
// the environment already decides. In the run that follows, the environment is put back as it
// was, so the programs this one starts inherit nothing of it. When the program cannot be run
// again, it goes on as it is.
void prefer_huge_pages(char** argv);
// The same with the program to run again named (the program itself is "/proc/self/exe").
void prefer_huge_pages(char** argv, const char* program);

// For a launcher: runs `program` in place of this process with these arguments, with its heap
// on huge pages as `prefer_huge_pages` asks for them, and as it is where that asks for none.
// The program's own `prefer_huge_pages` then only puts the environment back. Returns only
// when the program cannot be run, with the system's error number.
int run_program(const char* program, char** argv);

}  // namespace velmora::process_heap
