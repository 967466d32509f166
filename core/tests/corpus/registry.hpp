#pragma once
// Seed corpora of the fuzz targets, written from the fixture builders. Each area adds a
// file under core/tests/corpus/ that registers its seeds:
//
//   VELMORA_FUZZ_SEEDS(xrk) { return {{"one_lap.xrk", XrkBuilder().lap(...).bytes()}}; }
//
// velmora_make_fuzz_corpus DIR writes them to DIR/<target>/<name>; scripts/test hands each
// folder to the libFuzzer target fuzz_<target>.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace velmora::fuzz_corpus {

using Seed = std::pair<std::string, std::vector<std::uint8_t>>;
using SeedFn = std::vector<Seed> (*)();

struct Registration {
    Registration(const char* target, SeedFn fn);
};

std::vector<std::pair<std::string, SeedFn>>& registrations();

}  // namespace velmora::fuzz_corpus

#define VELMORA_FUZZ_SEEDS_CAT2(a, b) a##b
#define VELMORA_FUZZ_SEEDS_CAT(a, b) VELMORA_FUZZ_SEEDS_CAT2(a, b)
#define VELMORA_FUZZ_SEEDS(target)                                                                      \
    static std::vector<::velmora::fuzz_corpus::Seed> VELMORA_FUZZ_SEEDS_CAT(seeds_, target)();          \
    static ::velmora::fuzz_corpus::Registration VELMORA_FUZZ_SEEDS_CAT(registration_, target)(         \
        #target, &VELMORA_FUZZ_SEEDS_CAT(seeds_, target));                                              \
    static std::vector<::velmora::fuzz_corpus::Seed> VELMORA_FUZZ_SEEDS_CAT(seeds_, target)()
