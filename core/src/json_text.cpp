#include "json_text.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>

#include <nlohmann/json.hpp>

namespace velmora::json_text {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

void append_double(std::string& out, double value, Integral integral) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // to_chars in scientific form gives the shortest round-trip digits: "d.ddde±xx". Large
    // answers write millions of numbers, so everything stays in stack buffers.
    std::array<char, 40> sci{};
    const auto res = std::to_chars(sci.data(), sci.data() + sci.size(), value, std::chars_format::scientific);
    const char* p = sci.data();
    std::array<char, 48> text{};
    std::size_t n = 0;
    if (*p == '-') {
        text[n++] = '-';
        ++p;
    }
    std::array<char, 20> digits{};
    int length = 0;
    for (; *p != 'e'; ++p) {
        if (*p != '.') digits[static_cast<std::size_t>(length++)] = *p;
    }
    ++p;  // 'e'
    const bool negative_exp = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    int sci_exp = 0;
    for (; p < res.ptr; ++p) sci_exp = sci_exp * 10 + (*p - '0');
    if (negative_exp) sci_exp = -sci_exp;

    auto put_digits = [&](int from, int to) {
        for (int i = from; i < to; ++i) text[n++] = digits[static_cast<std::size_t>(i)];
    };
    const int kk = sci_exp + 1;  // 10^(kk-1) <= |value| < 10^kk
    const int k = kk - length;   // exponent of the last digit
    if (k >= 0 && kk <= 16) {
        put_digits(0, length);
        for (int i = 0; i < k; ++i) text[n++] = '0';
        if (integral == Integral::PointZero) {
            text[n++] = '.';
            text[n++] = '0';
        }
    } else if (kk > 0 && kk <= 16) {
        put_digits(0, kk);
        text[n++] = '.';
        put_digits(kk, length);
    } else if (kk > -5 && kk <= 0) {
        text[n++] = '0';
        text[n++] = '.';
        for (int i = 0; i < -kk; ++i) text[n++] = '0';
        put_digits(0, length);
    } else {
        text[n++] = digits[0];
        if (length > 1) {
            text[n++] = '.';
            put_digits(1, length);
        }
        text[n++] = 'e';
        int e = kk - 1;
        if (e < 0) {
            text[n++] = '-';
            e = -e;
        }
        char rev[4];
        int m = 0;
        do {
            rev[m++] = static_cast<char>('0' + e % 10);
            e /= 10;
        } while (e > 0);
        while (m > 0) text[n++] = rev[--m];
    }
    out.append(text.data(), n);
}

std::string format_double(double value, Integral integral) {
    std::string out;
    append_double(out, value, integral);
    return out;
}

int utf8_sequence(std::string_view bytes, std::size_t at) {
    const auto b0 = static_cast<unsigned char>(bytes[at]);
    if (b0 < 0x80) return 1;
    int need = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;  // no UTF-16 surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        return -1;
    }
    for (int i = 1; i <= need; ++i) {
        const std::size_t p = at + static_cast<std::size_t>(i);
        if (p >= bytes.size()) return -i;
        const auto c = static_cast<unsigned char>(bytes[p]);
        if (i == 1 ? (c < lo || c > hi) : !is_continuation(c)) return -i;
    }
    return need + 1;
}

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const int n = utf8_sequence(bytes, i);
        if (n < 0) return false;
        i += static_cast<std::size_t>(n);
    }
    return true;
}

std::string to_valid_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const int n = utf8_sequence(bytes, i);
        if (n > 0) {
            out.append(bytes.substr(i, static_cast<std::size_t>(n)));
            i += static_cast<std::size_t>(n);
        } else {
            out += kReplacement;
            i += static_cast<std::size_t>(-n);
        }
    }
    return out;
}

void append_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const int n = utf8_sequence(text, i);
            if (n > 0) {
                out.append(text.substr(i, static_cast<std::size_t>(n)));
                i += static_cast<std::size_t>(n);
            } else {
                out += kReplacement;
                i += static_cast<std::size_t>(-n);
            }
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xF];
                } else {
                    out += static_cast<char>(c);
                }
        }
        ++i;
    }
    out += '"';
}

std::string quote(std::string_view text) {
    std::string out;
    append_string(out, text);
    return out;
}

std::string dump(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string dump(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace velmora::json_text
