/*
 * Walks raw bytes as UTF-8 to decode, validate, trim or search them. The walks share sequence_at,
 * whose sign tells valid from invalid and whose magnitude is the step to take, so a loop advances
 * even over bad bytes. Invalid bytes count as content, not as white space, and the trimming
 * functions return views into the caller's text.
 */
#include "lossy_utf8.hpp"

namespace velmora::lossy_utf8 {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the sequence a lead byte starts and the allowed range of its second byte;
// length 0 for a byte that cannot start a sequence.
struct Lead {
    int length;
    std::uint8_t lo;
    std::uint8_t hi;
};

Lead lead_of(std::uint8_t b) {
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII characters.
    if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
    // A second byte below 0xA0 would put a value under U+0800 into three bytes, which is overlong.
    if (b == 0xE0) return {3, 0xA0, 0xBF};
    if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) return {3, 0x80, 0xBF};
    // The range stops at 0x9F because ED A0 80 would be U+D800, the first surrogate.
    if (b == 0xED) return {3, 0x80, 0x9F};
    // F0 90 begins at U+10000, the first value that needs four bytes; F4 8F below ends at
    // U+10FFFF, the last one that exists.
    if (b == 0xF0) return {4, 0x90, 0xBF};
    if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
    if (b == 0xF4) return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

// Length of the valid sequence at `i`, or the negated length of the maximal invalid subpart.
int sequence_at(const std::uint8_t* s, std::size_t n, std::size_t i) {
    std::uint8_t b = s[i];
    if (b < 0x80) return 1;
    Lead lead = lead_of(b);
    if (lead.length == 0) return -1;
    // Only the lead byte is given up here, so the byte after it is looked at again as a possible
    // start.
    if (i + 1 >= n || s[i + 1] < lead.lo || s[i + 1] > lead.hi) return -1;
    for (int k = 2; k < lead.length; ++k) {
        // The k bytes before the bad one form the invalid subpart. E2 82 41 returns -2, and decode
        // then writes one U+FFFD followed by "A".
        if (i + static_cast<std::size_t>(k) >= n || (s[i + k] & 0xC0) != 0x80) return -k;
    }
    return lead.length;
}

// Expects a positive length from sequence_at and checks nothing itself. C2 A0 gives (2 << 6) |
// 0x20, which is U+00A0.
char32_t code_point(const std::uint8_t* s, int len) {
    switch (len) {
        case 1: return s[0];
        case 2: return static_cast<char32_t>(((s[0] & 0x1F) << 6) | (s[1] & 0x3F));
        case 3: return static_cast<char32_t>(((s[0] & 0x0F) << 12) | ((s[1] & 0x3F) << 6) | (s[2] & 0x3F));
        default:
            return static_cast<char32_t>(((s[0] & 0x07) << 18) | ((s[1] & 0x3F) << 12) | ((s[2] & 0x3F) << 6) |
                                         (s[3] & 0x3F));
    }
}

const std::uint8_t* bytes_of(std::string_view t) { return reinterpret_cast<const std::uint8_t*>(t.data()); }

}  // namespace

std::string decode(std::span<const std::uint8_t> bytes) {
    std::string out;
    // A first estimate: a single bad byte grows to the three bytes of U+FFFD, so the result can be
    // longer than the input.
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        int len = sequence_at(bytes.data(), bytes.size(), i);
        if (len > 0) {
            out.append(reinterpret_cast<const char*>(bytes.data() + i), static_cast<std::size_t>(len));
            i += static_cast<std::size_t>(len);
        } else {
            out.append(kReplacement);
            i += static_cast<std::size_t>(-len);
        }
    }
    return out;
}

bool is_valid(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        int len = sequence_at(bytes_of(text), text.size(), i);
        if (len < 0) return false;
        i += static_cast<std::size_t>(len);
    }
    return true;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_end(std::string_view text) {
    std::size_t keep = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        int len = sequence_at(bytes_of(text), text.size(), i);
        std::size_t step = static_cast<std::size_t>(len < 0 ? -len : len);
        // keep is the end of the last character that is not white space. For "a b  " it goes to 1,
        // then to 3, and the two final spaces leave it there.
        if (len < 0 || !is_white_space(code_point(bytes_of(text) + i, len))) keep = i + step;
        i += step;
    }
    return text.substr(0, keep);
}

std::string_view trim(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        int len = sequence_at(bytes_of(text), text.size(), start);
        if (len < 0 || !is_white_space(code_point(bytes_of(text) + start, len))) break;
        start += static_cast<std::size_t>(len);
    }
    return trim_end(text.substr(start));
}

std::size_t first_white_space(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        int len = sequence_at(bytes_of(text), text.size(), i);
        if (len > 0 && is_white_space(code_point(bytes_of(text) + i, len))) return i;
        i += static_cast<std::size_t>(len < 0 ? -len : len);
    }
    return text.size();
}

}  // namespace velmora::lossy_utf8
