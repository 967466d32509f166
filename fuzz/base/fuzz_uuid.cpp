// UUID texts from the front end, the cloud and stored rows.
#include <cstdint>
#include <string_view>

#include "base/uuid.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto u = velmora::uuid::parse(text);
    if (!u) return 0;
    const auto s = u->to_string();
    if (s.size() != 36 || velmora::uuid::parse(s) != u) __builtin_trap();
    for (char c : s)
        if (c >= 'A' && c <= 'Z') __builtin_trap();
    return 0;
}
