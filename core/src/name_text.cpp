/*
 * Walks UTF-8 text as scalar values to decode, encode, count, trim and lower-case it. read_one
 * decides what is well formed; next_char turns its failures into U+FFFD and a one-byte step, and
 * the decoding, counting and trimming loops build on that. is_valid_utf8 asks read_one directly,
 * so a genuine U+FFFD in the text is not mistaken for an error. White space and case rules come
 * from ICU.
 */
#include "name_text.hpp"

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace velmora::name_text {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Reads one scalar value at `i`; returns its length in bytes, or 0 when the bytes there do
// not form a well-formed sequence (overlong forms, surrogates and values past U+10FFFF
// included).
std::size_t read_one(std::string_view s, std::size_t i, char32_t& cp) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    std::size_t len = 0;
    char32_t value = 0;
    char32_t min = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2, value = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        // min is the smallest value that needs this many bytes. E0 80 80 assembles to 0, below
        // 0x800, and is refused as overlong.
        len = 3, value = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4, value = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // Callers keep i below s.size(), so the subtraction cannot wrap.
    if (s.size() - i < len) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        value = (value << 6) | (b & 0x3F);
    }
    // Surrogates and values past the end of Unicode are well shaped byte by byte, so they can be
    // refused only once assembled: ED A0 80 gives 0xD800.
    if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    cp = value;
    return len;
}

}  // namespace

char32_t next_char(std::string_view utf8, std::size_t& i) {
    char32_t cp = 0;
    const std::size_t n = read_one(utf8, i, cp);
    // One byte per failure means a cut-off sequence yields several replacements: E2 82 41 reads as
    // U+FFFD, U+FFFD, "A".
    i += n == 0 ? 1 : n;
    return n == 0 ? kReplacement : cp;
}

std::vector<char32_t> decode(std::string_view utf8) {
    std::vector<char32_t> out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) out.push_back(next_char(utf8, i));
    return out;
}

void append_utf8(std::string& out, char32_t cp) {
    // Values that UTF-8 cannot carry are replaced first, so the branches below always write a
    // well-formed sequence.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        // U+00E9 gives 0xC0 | 3 and 0x80 | 0x29, the bytes C3 A9.
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string encode(const std::vector<char32_t>& cps) {
    std::string out;
    out.reserve(cps.size());
    for (char32_t cp : cps) append_utf8(out, cp);
    return out;
}

bool is_valid_utf8(std::string_view utf8) {
    for (std::size_t i = 0; i < utf8.size();) {
        char32_t cp = 0;
        const std::size_t n = read_one(utf8, i, cp);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::size_t char_count(std::string_view utf8) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < utf8.size(); ++count) next_char(utf8, i);
    return count;
}

bool is_white_space(char32_t cp) { return u_isUWhiteSpace(static_cast<UChar32>(cp)) != 0; }

std::string_view trim_end(std::string_view utf8) {
    // Walk forward so that a bad byte is never taken for the tail of a sequence.
    std::size_t end = 0;
    for (std::size_t i = 0; i < utf8.size();)
        if (!is_white_space(next_char(utf8, i))) end = i;
    return utf8.substr(0, end);
}

std::string_view trim(std::string_view utf8) {
    std::size_t start = 0;
    // start moves up only after a white-space character, because the break skips the loop's
    // increment. It therefore stays at the first character to keep, or reaches the end when the
    // text is all white space.
    for (std::size_t i = 0; i < utf8.size(); start = i)
        if (!is_white_space(next_char(utf8, i))) break;
    return trim_end(utf8.substr(start));
}

std::string to_lower(std::string_view utf8) {
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(
        icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())));
    // The root locale keeps the result the same on every machine: "I" becomes "i" even where the
    // user's language is Turkish.
    s.toLower(icu::Locale::getRoot());
    std::string out;
    s.toUTF8String(out);
    return out;
}

}  // namespace velmora::name_text
