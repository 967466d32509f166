#include "json_text.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "text.hpp"

namespace velmora::json_text {

void append_double(std::string& out, double value, Integral integral) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // to_chars in scientific form gives the shortest round-trip digits: "d.ddde±xx".
    std::array<char, 40> buf{};
    const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::scientific);
    const std::string_view sci(buf.data(), static_cast<std::size_t>(res.ptr - buf.data()));
    std::size_t pos = 0;
    if (sci[pos] == '-') {
        out += '-';
        ++pos;
    }
    std::string digits;
    const std::size_t e_at = sci.find('e');
    for (std::size_t i = pos; i < e_at; ++i) {
        if (sci[i] != '.') digits += sci[i];
    }
    int sci_exp = 0;
    const char* exp_begin = sci.data() + e_at + 1;
    if (*exp_begin == '+') ++exp_begin;
    std::from_chars(exp_begin, sci.data() + sci.size(), sci_exp);

    const int length = static_cast<int>(digits.size());
    const int kk = sci_exp + 1;  // 10^(kk-1) <= |value| < 10^kk
    const int k = kk - length;   // exponent of the last digit
    if (k >= 0 && kk <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(k), '0');
        if (integral == Integral::PointZero) out += ".0";
    } else if (kk > 0 && kk <= 16) {
        out.append(digits, 0, static_cast<std::size_t>(kk));
        out += '.';
        out.append(digits, static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else {
        out += digits[0];
        if (length > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += 'e';
        out += std::to_string(kk - 1);
    }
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
        case json::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); return;
        case json::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); return;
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
