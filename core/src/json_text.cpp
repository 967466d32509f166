/*
 * Turns doubles, strings and parsed nlohmann values into compact JSON text. The append functions
 * add to the end of a caller's string; format_double, quote and compact each start an empty string
 * and hand it to one of them. append_compact walks a value recursively and sends its floats,
 * strings and keys through append_double and append_string, so those two decide the text inside
 * nested values too. The dump overloads leave the writing to nlohmann instead.
 */
#include "json_text.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "text.hpp"

namespace velmora::json_text {

// Splits the scientific text into bare digits and an exponent, then lays the digits out again by
// where the decimal point falls. The fixed buffers suffice because the shortest form of a double
// has at most 17 digits and a three-digit exponent.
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
    // Whole numbers below 1e16: 1500 arrives as 1.5e+03, so the digits are 15, kk is 4 and k is 2,
    // and two zeros follow. Zero has one digit and k = 0. 1e16 has kk = 17 and takes the
    // scientific branch, where `integral` plays no part.
    if (k >= 0 && kk <= 16) {
        put_digits(0, length);
        for (int i = 0; i < k; ++i) text[n++] = '0';
        if (integral == Integral::PointZero) {
            text[n++] = '.';
            text[n++] = '0';
        }
    } else if (kk > 0 && kk <= 16) {
        // The point falls inside the digits: 12.5 has digits 125 and kk = 2, so two of them go
        // before it.
        put_digits(0, kk);
        text[n++] = '.';
        put_digits(kk, length);
    } else if (kk > -5 && kk <= 0) {
        // 0.00012 has digits 12 and kk = -3, so three zeros follow the point. 0.000001 has kk = -5
        // and becomes 1e-6 below.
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
        // The exponent's digits come out lowest first, so they wait here and are written
        // backwards.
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

void append_string(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (std::size_t i = 0; i < s.size();) {
        // Unsigned, because where plain char is signed the bytes from 0x80 up would be negative
        // and miss the test below.
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            // An ill-formed sequence never takes in an ASCII byte, so runs of the others can
            // be mended on their own.
            std::size_t end = i + 1;
            while (end < s.size() && static_cast<unsigned char>(s[end]) >= 0x80) ++end;
            text::append_valid_utf8(out, s.substr(i, end - i));
            i = end;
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
    // No indentation, and characters outside ASCII are kept as they are, not escaped.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string dump(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void append_compact(std::string& out, const nlohmann::json& v) {
    using nlohmann::json;
    switch (v.type()) {
        case json::value_t::null:
        case json::value_t::discarded: out += "null"; return;
        case json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return;
        // Unsigned and signed integers are read apart: 18446744073709551615 does not fit
        // std::int64_t, and -1 does not fit std::uint64_t.
        case json::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); return;
        case json::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); return;
        // The default form keeps a float recognisable: 12.0 is written with its ".0", while the
        // integer 12 is not.
        case json::value_t::number_float: append_double(out, v.get<double>()); return;
        case json::value_t::string: append_string(out, v.get_ref<const std::string&>()); return;
        case json::value_t::binary: out += dump(v); return;
        case json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& e : v) {
                if (!first) out += ',';
                first = false;
                append_compact(out, e);
            }
            out += ']';
            return;
        }
        case json::value_t::object: {
            out += '{';
            bool first = true;
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (!first) out += ',';
                first = false;
                append_string(out, it.key());
                out += ':';
                append_compact(out, it.value());
            }
            out += '}';
            return;
        }
    }
}

std::string compact(const nlohmann::json& value) {
    std::string out;
    append_compact(out, value);
    return out;
}

}  // namespace velmora::json_text
