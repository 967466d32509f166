// Seeds of fuzz_record_codec: each form of the records it reads, and a few near misses.
#include <string_view>

#include "corpus/registry.hpp"

namespace {

velmora::fuzz_corpus::Seed seed(const char* name, std::string_view text) {
    return {name, std::vector<std::uint8_t>(text.begin(), text.end())};
}

}  // namespace

// Two integers in the evidence sit at the ends of the 64-bit ranges: 18446744073709551615 is the
// largest unsigned value and -9223372036854775808 the smallest signed one. The line marks mix an
// object and a plain array in one list.
VELMORA_FUZZ_SEEDS(record_codec) {
    return {
        seed("purge_clock_object.json", R"({"now_ms":1700000000000,"monotonic_ms":null,"boot_id":"b-1"})"),
        seed("purge_clock_array.json", R"([1700000000000,12,null])"),
        seed("purge_clock_duplicate.json", R"({"now_ms":1,"now_ms":2})"),
        seed("purge_clock_escapes.json", R"({"now_ms":-1,"boot_id":"\u00e9\ud83d\ude00\n\"","x":[{}]})"),
        seed("line_marks.json", R"([{"lap_number":3,"video_s":12,"elapsed_s":61.25},[4,1.5e2,-0.0]])"),
        seed("line_marks_short.json", "[[4,1.5]]"),
        seed("evidence.json",
             "{\n  \"names\": [\"a.mp4\", \"b\"],\n  \"measurement\": {\"server_ms\": 5, \"boot_id\": null},\n"
             "  \"value\": {\"k\": [true, false, null, 18446744073709551615, -9223372036854775808, 1e-7]}\n}\n"),
        seed("evidence_array.json", R"([[],null])"),
        seed("nested.json", R"({"names":[],"value":[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]})"),
        seed("invalid_utf8.json", "{\"now_ms\":1,\"boot_id\":\"\xC3\x28\"}"),
    };
}
