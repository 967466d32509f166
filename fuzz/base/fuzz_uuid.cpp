// UUID texts from the front end, the cloud and stored rows.
#include <cstdint>
#include <string_view>

#include "base/uuid.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto u = velmora::uuid::parse(text);
    // The stored form: there exactly when the text reads, and then the parsed id's own text,
    // which is its own stored form again.
    const auto canonical = velmora::uuid::canonical(text);
    if (canonical.has_value() != u.has_value()) __builtin_trap();
    if (!u) return 0;
    if (*canonical != u->to_string() || canonical->size() != 36) __builtin_trap();
    if (velmora::uuid::canonical(*canonical) != canonical) __builtin_trap();
    const auto s = u->to_string();
    if (s.size() != 36 || velmora::uuid::parse(s) != u) __builtin_trap();
    for (char c : s)
        if (c >= 'A' && c <= 'Z') __builtin_trap();
    return 0;
}
