// Seeds of fuzz_track_footprint: the cloud's identity facts of a track in their forms, and
// a few that do not read.
#include <cmath>
#include <numbers>
#include <string>
#include <string_view>

#include "corpus/registry.hpp"

namespace {

velmora::fuzz_corpus::Seed seed(const char* name, std::string_view text) {
    return {name, std::vector<std::uint8_t>(text.begin(), text.end())};
}

// An oval footprint of `count` points about (45.5, 9.2).
std::string oval(int count) {
    std::string points = "[";
    for (int k = 0; k < count; ++k) {
        // k stops before count, so the first point is not repeated at the end.
        const double a = 2.0 * std::numbers::pi * k / count;
        if (k) points += ",";
        // The half axes are 60 m north and 160 m east. 111320 is metres per degree of latitude and
        // 0.7009 the cosine of 45.5 degrees, which shrinks a degree of longitude; point 0 comes
        // out as 45.500000, 9.202051.
        points += "[" + std::to_string(45.5 + 60.0 * std::sin(a) / 111320.0) + "," +
                  std::to_string(9.2 + 160.0 * std::cos(a) / (111320.0 * 0.7009)) + "]";
    }
    return points + "]";
}

}  // namespace

VELMORA_FUZZ_SEEDS(track_footprint) {
    // The 120 points are pasted between two raw strings, so oval has to return a complete JSON
    // array.
    const std::string seeded = R"({"footprint":{"state":"seeded","points":)" + oval(120) +
                               R"(,"lap_m":777,"radius_m":8,"sessions":12,"single_device":false},"alias_of":null})";
    const std::string reversed_seed = R"({"footprint":{"state":"seeded","points":[[45.5,9.2],[45.5004,9.2],)"
                                      R"([45.5004,9.203],[45.5,9.203]],"lap_m":700.5,"radius_m":12.5,"sessions":1}})";
    // The later seeds bend types and sizes: single_device as a string, two points where
    // square.json has four, and numbers for the state and the alias.
    return {
        seed("seeded.json", seeded),
        seed("square.json", reversed_seed),
        seed("several_layouts.json", R"({"footprint":{"state":"several_layouts"}})"),
        seed("alias.json", R"({"footprint":null,"alias_of":"6f1c2a9e-0d3b-4c55-9a77-1e2f3a4b5c6d"})"),
        seed("bad_single_device.json",
             R"({"footprint":{"state":"seeded","points":[[1,2],[3,4],[5,6]],"lap_m":1,"radius_m":1,"sessions":1,"single_device":"yes"}})"),
        seed("few_points.json", R"({"footprint":{"state":"seeded","points":[[1,2],[3,4]],"lap_m":1,"radius_m":1,"sessions":1}})"),
        seed("unknown_state.json", R"({"footprint":{"state":5},"alias_of":7})"),
    };
}
