#include "base/process_heap.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace velmora::process_heap {

namespace {

constexpr const char* kTunables = "GLIBC_TUNABLES";
// Set for the second run only: "-" when the program was started without tunables, else "="
// followed by the text it was started with.
constexpr const char* kSaved = "VELMORA_SAVED_GLIBC_TUNABLES";

std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
}

void put_back(const std::optional<std::string>& original) {
    if (original) {
        ::setenv(kTunables, original->c_str(), 1);
    } else {
        ::unsetenv(kTunables);
    }
    ::unsetenv(kSaved);
}

}  // namespace

std::optional<std::string> tunables_with_huge_pages(std::optional<std::string_view> current) {
    if (!current || current->empty()) return std::string(kHugePageTunable);
    const std::string_view name = kHugePageTunable.substr(0, kHugePageTunable.find('=') + 1);
    // Entries are name=value, separated by colons.
    for (std::size_t at = 0; at <= current->size();) {
        const std::size_t end = std::min(current->find(':', at), current->size());
        if (current->substr(at, end - at).starts_with(name)) return std::nullopt;
        at = end + 1;
    }
    return std::string(*current) + ":" + std::string(kHugePageTunable);
}

bool huge_pages_granted(std::string_view enabled_text) {
    return enabled_text.find("[always]") != std::string_view::npos ||
           enabled_text.find("[madvise]") != std::string_view::npos;
}

void prefer_huge_pages(char** argv) { prefer_huge_pages(argv, "/proc/self/exe"); }

void prefer_huge_pages(char** argv, const char* program) {
    if (const auto saved = env(kSaved)) {
        // The second run: the library has read its setting by now.
        put_back(saved->starts_with('=') ? std::optional<std::string>(saved->substr(1)) : std::nullopt);
        return;
    }
    std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
    const std::string enabled{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!huge_pages_granted(enabled)) return;
    const std::optional<std::string> original = env(kTunables);
    const auto tunables = tunables_with_huge_pages(original);
    if (!tunables || argv == nullptr || argv[0] == nullptr) return;
    ::setenv(kSaved, original ? ("=" + *original).c_str() : "-", 1);
    ::setenv(kTunables, tunables->c_str(), 1);
    ::execv(program, argv);
    put_back(original);  // not run again: go on with the pages there are
}

int run_program(const char* program, char** argv) {
    prefer_huge_pages(argv, program);
    ::execv(program, argv);
    return errno;
}

}  // namespace velmora::process_heap
