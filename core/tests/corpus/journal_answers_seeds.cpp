// Seeds of fuzz_journal_answers: pages and push results as the cloud sends them, and a few
// near misses of their typing rules.
#include <string_view>

#include "corpus/registry.hpp"

namespace {

// Copies the text into a byte vector the seed owns, since the view only borrows the literal.
velmora::fuzz_corpus::Seed seed(const char* name, std::string_view text) {
    return {name, std::vector<std::uint8_t>(text.begin(), text.end())};
}

}  // namespace

// The near misses are in the numbers and keys: 3.0 is a whole number written as a float,
// 9223372036854775808 is one past the largest signed 64-bit integer, and the horizon key comes
// twice with different values.
VELMORA_FUZZ_SEEDS(journal_answers) {
    // Adjacent raw strings join with nothing between them, so a comma between two JSON members has
    // to stand inside one of the pieces. The full page carries a session, a lap and a driver
    // record, with nulls in the lap and in one tombstone.
    return {
        seed("horizon_only.json", R"({"horizon":"h1"})"),
        seed("full_page.json",
             R"({"horizon":"h2","next_page":"p3","complete":true,"kinds":["driver","kart_profile"],)"
             R"("aliases":[{"session_id":"a","alias_of":"b","removed":false}],)"
             R"("records":[{"record_type":"session","record_id":"c1","session_id":"c1","record_revision":4,)"
             R"("groups":{"label":{"value":"Race","stamp":{"edit_device":"d","edit_id":"e","edit_time":"2024-05-01T10:00:00.000Z"}},"class":"x"}},)"
             R"({"record_type":"lap","record_id":"l1","session_id":"c1","record_revision":2,"lap":{"lap_number":1,"lap_time_ms":60000,"file_start_ms":null,"lap_count":9}},)"
             R"({"record_type":"driver","record_id":"d1","record_revision":1,"facts":{"created_at":"2024-05-01T10:00:00Z"}}],)"
             R"("tombstones":[{"session_id":"c9","file_hash":null,"deleted_at":"2024-06-01T00:00:00Z","purged_at":"2024-06-02T00:00:00Z"}],)"
             R"("record_tombstones":[{"record_type":"driver","record_id":"d2","deleted_at":"x","purged_at":"y"}]})"),
        seed("revision_float.json", R"({"horizon":"h","records":[{"record_type":"session","record_id":"c","record_revision":3.0}]})"),
        seed("revision_big.json", R"({"horizon":"h","records":[{"record_type":"session","record_id":"c","record_revision":9223372036854775808}]})"),
        seed("duplicate_horizon.json", R"({"horizon":"h","horizon":"g"})"),
        seed("push_result.json",
             R"({"edit_id":"e","outcome":"lost","reason":null,"record_type":"session","record_id":"c1","group":"label",)"
             R"("value":"theirs","stamp":{"edit_device":"phone"},"record_revision":7,"code":"purged_driver","facts":{}})"),
    };
}
