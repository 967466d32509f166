// Stored session metadata as the import writes it, and a few shapes around it.
#include <string_view>

#include "corpus/registry.hpp"

namespace {

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

}  // namespace

// The duplicates change type between their two values: time is a string, then a number, and
// vehicle an object, then a string. The array wraps an object that would otherwise be the top
// level. The escapes reach the reader as text, because raw strings leave them undecoded.
VELMORA_FUZZ_SEEDS(session_metadata) {
    return {
        {"import.json", bytes(R"({"beacon_markers":[12.5,null],"championship":null,"comment":"","date":"01/05/2024",)"
                              R"("duration":1800.25,"format":"xrk","racer":"Ana","sample_rate":20,)"
                              R"("segment_times":["1:02.3"],"session":"Race","time":"10:15:00","vehicle":"OTK"})")},
        {"racer_only.json", bytes(R"({"racer":"Bo"})")},
        {"duplicates.json", bytes(R"({"time":"a","time":5,"vehicle":{"x":1},"vehicle":"V","sample_rate":-3})")},
        {"array.json", bytes(R"([{"time":"10:00"}])")},
        {"escapes.json", bytes(R"({"racer":"\u00e9\ud83d\ude00\n"})")},
    };
}
