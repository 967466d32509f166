/*
 * Collects the seed functions that registrar objects hand over before main starts, then runs each
 * one and writes its seeds as binary files in a folder per target.
 */
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "corpus/registry.hpp"

namespace velmora::fuzz_corpus {

std::vector<std::pair<std::string, SeedFn>>& registrations() {
    // A function-local static is built on first use, so a registrar in another source file can add
    // to it whatever order static objects start in.
    static std::vector<std::pair<std::string, SeedFn>> all;
    return all;
}

Registration::Registration(const char* target, SeedFn fn) { registrations().emplace_back(target, fn); }

}  // namespace velmora::fuzz_corpus

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: velmora_make_fuzz_corpus DIR\n");
        return 2;
    }
    namespace fs = std::filesystem;
    const fs::path root = argv[1];
    std::size_t written = 0;
    for (const auto& [target, fn] : velmora::fuzz_corpus::registrations()) {
        fs::create_directories(root / target);
        for (const auto& [name, bytes] : fn()) {
            std::ofstream out(root / target / name, std::ios::binary);
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            ++written;
        }
    }
    std::printf("fuzz corpus: %zu seeds in %s\n", written, root.c_str());
    return 0;
}
