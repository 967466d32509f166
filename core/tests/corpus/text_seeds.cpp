// Seeds for the text, RFC 3339 and UUID readers.
#include "corpus/registry.hpp"

namespace {

std::vector<velmora::fuzz_corpus::Seed> seeds(std::initializer_list<std::pair<const char*, std::string_view>> list) {
    std::vector<velmora::fuzz_corpus::Seed> out;
    for (const auto& [name, text] : list) out.emplace_back(name, std::vector<std::uint8_t>(text.begin(), text.end()));
    return out;
}

}  // namespace

VELMORA_FUZZ_SEEDS(rfc3339) {
    // The offset seed is 23:00:00.5 UTC on the last day of 1969, so it lies before the epoch
    // although its text says 1970.
    return seeds({{"millis", "2024-05-01T10:00:00.250Z"},
                  {"offset", "1970-01-01T00:00:00.5+01:00"},
                  {"long_fraction", "1969-12-31T23:59:59.99999999999999Z"},
                  {"signed_year", "-9999-01-01T00:00:00Z"},
                  {"leap_second", "2016-12-31T23:59:60-00:00"}});
}

VELMORA_FUZZ_SEEDS(uuid) {
    // Four spellings of one UUID.
    return seeds({{"hyphenated", "67e55044-10b1-426f-9247-bb680e5fe0c8"},
                  {"braced", "{67E55044-10B1-426F-9247-BB680E5FE0C8}"},
                  {"urn", "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8"},
                  {"simple", "67e5504410b1426f9247bb680e5fe0c8"}});
}

VELMORA_FUZZ_SEEDS(text) {
    // The blanks are U+3000 and U+00A0 around the text; case holds a dotted capital I, a capital
    // sharp s and a word ending in sigma. The ill-formed text has cut sequences and an encoded
    // surrogate, and its literal is split so that b is not read as a hex digit.
    return seeds({{"blanks", "\xE3\x80\x80 Junior A \xC2\xA0"},
                  {"case", "\xC4\xB0\xE1\xBA\x9E\xCE\xA3\xCE\x91\xCE\xA3"},
                  {"combining", "e\xCC\x81\xED\x95\x9C"},
                  {"ill_formed", "a\xE2\x82" "b\xF0\x9F\x98\xED\xA0\x80"},
                  {"integer", "+9223372036854775807"},
                  {"float", "-1.5e-3"},
                  {"infinity", "-Infinity"}});
}
