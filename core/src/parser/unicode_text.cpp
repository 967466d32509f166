/*
 * Validates, decodes, trims, splits and lower-cases UTF-8 text held as plain bytes. check_utf8 is
 * the one judge of what is valid: the front and back decoders pass it a single sequence before
 * they assemble a code point, and trimming and splitting build on those decoders. Bytes below 0x80
 * take shortcuts throughout, so ICU is needed only for lower-casing and the Alphabetic property of
 * other characters. Trimming, splitting and cutting return views into the caller's text, which
 * must outlive them.
 */
#include "parser/unicode_text.hpp"

#include <cstring>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace velmora::parser {

namespace {

bool all_ascii(const std::uint8_t* p, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t word;
        // Copying through memcpy allows any alignment of `p`; the mask then tests the top bit of
        // eight bytes at once.
        std::memcpy(&word, p + i, 8);
        if (word & 0x8080808080808080ULL) return false;
    }
    for (; i < n; ++i) {
        if (p[i] & 0x80) return false;
    }
    return true;
}

bool is_continuation(std::uint8_t b) { return (b & 0xC0) == 0x80; }

// Decodes one code point at the front of valid UTF-8; none when the bytes do not decode.
std::optional<std::pair<char32_t, std::size_t>> decode_front(std::string_view s) {
    if (s.empty()) return std::nullopt;
    auto b0 = static_cast<std::uint8_t>(s[0]);
    if (b0 < 0x80) return std::pair{static_cast<char32_t>(b0), std::size_t{1}};
    // Only a first guess at the length from the lead byte; leads such as 0xC0 or 0xF8 get a length
    // here and are refused by check_utf8.
    std::size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
    if (len == 0 || s.size() < len) return std::nullopt;
    auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(s.data()), len);
    if (check_utf8(bytes)) return std::nullopt;
    // The shift leaves the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2, 3 and
    // 4. For C2 A0 that is 2, then (2 << 6) | 0x20 = 0xA0.
    char32_t cp = b0 & (0x7F >> len);
    for (std::size_t i = 1; i < len; ++i) cp = (cp << 6) | (bytes[i] & 0x3F);
    return std::pair{cp, len};
}

// Decodes the last code point of `s`; none when it does not decode.
std::optional<std::pair<char32_t, std::size_t>> decode_back(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && is_continuation(static_cast<std::uint8_t>(s[start]))) --start;
    auto d = decode_front(s.substr(start));
    // The sequence must reach the very end. In C3 A9 80 the search walks back to C3, but that
    // decodes to two bytes of three, so the stray 80 makes the result none.
    if (!d || d->second != s.size() - start) return std::nullopt;
    return d;
}

}  // namespace

std::string Utf8Error::text() const {
    if (error_len) return fmt::format("invalid UTF-8 sequence of {} bytes from index {}", *error_len, valid_up_to);
    return fmt::format("incomplete UTF-8 byte sequence from index {}", valid_up_to);
}

std::optional<Utf8Error> check_utf8(std::string_view bytes) {
    return check_utf8(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::optional<Utf8Error> check_utf8(std::span<const std::uint8_t> bytes) {
    const std::uint8_t* p = bytes.data();
    const std::size_t n = bytes.size();
    // Pure ASCII, empty input included, is settled here without the per-sequence loop.
    if (all_ascii(p, n)) return std::nullopt;
    std::size_t i = 0;
    while (i < n) {
        std::uint8_t b0 = p[i];
        if (b0 < 0x80) {
            ++i;
            continue;
        }
        // The second byte's allowed range depends on the lead byte (no overlong forms, no
        // surrogates, nothing above U+10FFFF); the later ones are plain continuation bytes.
        std::size_t len = 0;
        std::uint8_t lo = 0x80, hi = 0xBF;
        if (b0 >= 0xC2 && b0 <= 0xDF) len = 2;
        else if (b0 == 0xE0) { len = 3; lo = 0xA0; }
        else if (b0 >= 0xE1 && b0 <= 0xEC) len = 3;
        else if (b0 == 0xED) { len = 3; hi = 0x9F; }
        else if (b0 >= 0xEE && b0 <= 0xEF) len = 3;
        else if (b0 == 0xF0) { len = 4; lo = 0x90; }
        else if (b0 >= 0xF1 && b0 <= 0xF3) len = 4;
        else if (b0 == 0xF4) { len = 4; hi = 0x8F; }
        else return Utf8Error{i, 1};
        for (std::size_t k = 1; k < len; ++k) {
            // The end is tested before the byte is read. E2 82 at the end of the input is
            // incomplete and has no length, so a caller can tell a cut-off sequence from a wrong
            // one.
            if (i + k >= n) return Utf8Error{i, std::nullopt};
            std::uint8_t b = p[i + k];
            bool ok = k == 1 ? (b >= lo && b <= hi) : is_continuation(b);
            // `k` counts the bytes that were still acceptable: E2 82 41 gives length 2, and F4 90
            // gives 1 because 90 lies above the limit for F4.
            if (!ok) return Utf8Error{i, static_cast<std::uint8_t>(k)};
        }
        i += len;
    }
    return std::nullopt;
}

bool is_ascii(std::string_view bytes) {
    return all_ascii(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

bool is_unicode_space(char32_t cp) {
    if (cp <= 0x7F) return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20;
    switch (cp) {
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

std::string_view trim_unicode_slow(std::string_view text) {
    // A text of white space only is used up by this loop, so the second one finds nothing to do.
    while (!text.empty()) {
        auto b = static_cast<std::uint8_t>(text.front());
        if (b < 0x80) {
            if (!is_unicode_space(b)) break;
            text.remove_prefix(1);
            continue;
        }
        auto d = decode_front(text);
        if (!d || !is_unicode_space(d->first)) break;
        text.remove_prefix(d->second);
    }
    while (!text.empty()) {
        auto b = static_cast<std::uint8_t>(text.back());
        if (b < 0x80) {
            if (!is_unicode_space(b)) break;
            text.remove_suffix(1);
            continue;
        }
        // The last byte of a multi-byte character does not tell what the character is, so the
        // whole sequence is decoded from its start.
        auto d = decode_back(text);
        if (!d || !is_unicode_space(d->first)) break;
        text.remove_suffix(d->second);
    }
    return text;
}

std::vector<std::string_view> split_unicode_whitespace(std::string_view text) {
    std::vector<std::string_view> parts;
    // `start` is the beginning of the open part, and npos means that no part is open. That is how
    // runs of white space, also at either end, produce no empty parts.
    std::size_t i = 0, start = std::string_view::npos;
    while (i < text.size()) {
        // A byte that does not decode keeps this length of 1 and counts as visible, so it stays in
        // its part and the loop still advances.
        std::size_t len = 1;
        bool space = false;
        auto b = static_cast<std::uint8_t>(text[i]);
        if (b < 0x80) {
            space = is_unicode_space(b);
        } else if (auto d = decode_front(text.substr(i))) {
            space = is_unicode_space(d->first);
            len = d->second;
        }
        if (space) {
            if (start != std::string_view::npos) parts.push_back(text.substr(start, i - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = i;
        }
        i += len;
    }
    if (start != std::string_view::npos) parts.push_back(text.substr(start));
    return parts;
}

std::string to_lower_unicode(std::string_view text) {
    if (all_ascii(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())) {
        std::string out(text);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return out;
    }
    auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    // The root locale keeps the result independent of the machine's language settings; under
    // Turkish rules "I" would become a dotless i. The byte length may change, so offsets into
    // `text` do not carry over.
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

bool is_alphabetic(char32_t cp) {
    if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
    return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC) != 0;
}

std::optional<char32_t> first_code_point(std::string_view text) {
    auto d = decode_front(text);
    if (!d) return std::nullopt;
    return d->first;
}

std::string_view cut_at_char_boundary(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    // `text[end]` is the first byte left out and exists because the text is longer than
    // `max_bytes`. If it is a continuation byte, the cut would split a character: "aé" (61 C3 A9)
    // cut at 2 moves back to 1 and gives "a".
    std::size_t end = max_bytes;
    while (end > 0 && is_continuation(static_cast<std::uint8_t>(text[end]))) --end;
    return text.substr(0, end);
}

}  // namespace velmora::parser
