// UTF-8 checks, trimming, case and normalisation, and the strict number readers over outside text.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace t = velmora::text;
    const std::string_view s(reinterpret_cast<const char*>(data), size);

    const bool valid = t::is_valid_utf8(s);
    const auto decoded = t::decode_utf8(s);
    if (valid != decoded.has_value()) __builtin_trap();
    const auto lossy = t::decode_utf8_lossy(s);
    // The length counts the characters of the lossy decoding, so it is defined for broken text
    // too; on valid text the lossy decoding must equal the strict one.
    if (t::length(s) != lossy.size() || (valid && lossy != *decoded)) __builtin_trap();
    const auto trimmed = t::trim(s);
    // Trimming may only cut at the ends, so the result must occur in s as one unbroken piece; an
    // empty result is found at position 0.
    if (trimmed.size() > s.size() || s.find(trimmed) == std::string_view::npos) __builtin_trap();
    if (!t::is_valid_utf8(t::to_lower(s)) || !t::is_valid_utf8(t::nfc(s))) __builtin_trap();
    if (valid) {
        if (t::encode_utf8(*decoded) != s || t::length(s) != decoded->size()) __builtin_trap();
        // Decomposing first must not change the composed form.
        if (t::nfc(t::nfd(s)) != t::nfc(s)) __builtin_trap();
        for (char32_t c : *decoded) (void)t::is_invisible_char(c);
    } else {
        const auto e = t::validate_utf8(s).error();
        // The valid part must stop before the end of the text and be valid by itself: for two
        // letters followed by a byte 0xFF it can be at most 2.
        if (e.valid_up_to >= s.size() || !t::is_valid_utf8(s.substr(0, e.valid_up_to))) __builtin_trap();
    }

    if (const auto i = t::parse_i64_strict(s); i && t::parse_i64_strict(std::to_string(*i)) != i) __builtin_trap();
    if (const auto u = t::parse_u64_strict(s); u && t::parse_u64_strict(std::to_string(*u)) != u) __builtin_trap();
    if (t::parse_i64_strict(s) && !t::parse_f64_strict(s)) __builtin_trap();  // every integer text is a float text
    (void)t::parse_f64_strict(s);
    return 0;
}
