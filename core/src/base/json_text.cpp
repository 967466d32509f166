#include "base/json_text.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text.hpp"

namespace velmora::json_text {

namespace {

// "00" .. "99", two characters a pair.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

void put_pair(char* at, std::uint32_t n) { std::memcpy(at, kDigitPairs + static_cast<std::size_t>(n) * 2, 2); }

// The decimal digits of `n`, written so that they end just before `end`; answers where
// they start. 32-bit steps are much cheaper than 64-bit ones.
char* write_digits_before(char* end, std::uint32_t n) {
    while (n >= 100) {
        end -= 2;
        put_pair(end, n % 100);
        n /= 100;
    }
    if (n >= 10) {
        end -= 2;
        put_pair(end, n);
    } else {
        *--end = static_cast<char>('0' + n);
    }
    return end;
}

// Exactly eight digits of `n` (below 10^8), leading zeros included, in two independent
// halves.
void write_eight_digits(char* at, std::uint32_t n) {
    const std::uint32_t high = n / 10000, low = n % 10000;
    put_pair(at, high / 100);
    put_pair(at + 2, high % 100);
    put_pair(at + 4, low / 100);
    put_pair(at + 6, low % 100);
}

// The digits of a significand (below 10^17) ending just before `end`.
char* write_significand_before(char* end, std::uint64_t n) {
    constexpr std::uint64_t kTenTo8 = 100'000'000;
    if (n < kTenTo8) return write_digits_before(end, static_cast<std::uint32_t>(n));
    end -= 8;
    write_eight_digits(end, static_cast<std::uint32_t>(n % kTenTo8));
    n /= kTenTo8;
    if (n < kTenTo8) return write_digits_before(end, static_cast<std::uint32_t>(n));
    end -= 8;
    write_eight_digits(end, static_cast<std::uint32_t>(n % kTenTo8));
    return write_digits_before(end, static_cast<std::uint32_t>(n / kTenTo8));
}

}  // namespace

char* write_double(char* p, double value, Integral integral) {
    if (!std::isfinite(value)) {
        std::memcpy(p, "null", 4);
        return p + 4;
    }
    if (std::signbit(value)) {
        *p++ = '-';
        value = -value;
    }
    if (value == 0.0) {
        *p++ = '0';
        if (integral == Integral::PointZero) {
            *p++ = '.';
            *p++ = '0';
        }
        return p;
    }
    // The shortest digits that read back to the value, nearest to it (ties to even): the
    // same digits as to_chars, about twice as fast, which counts when an answer writes
    // millions of numbers.
    const auto decimal = fmt::detail::dragonbox::to_decimal(value);
    std::uint64_t significand = decimal.significand;
    int exponent = decimal.exponent;  // of the last digit
    while (significand % 10 == 0) {
        significand /= 10;
        ++exponent;
    }
    char digits_buffer[20];
    char* const digits_end = digits_buffer + sizeof digits_buffer;
    const char* digits = write_significand_before(digits_end, significand);
    const int length = static_cast<int>(digits_end - digits);

    const int kk = exponent + length;  // 10^(kk-1) <= value < 10^kk
    if (exponent >= 0 && kk <= 16) {
        std::memcpy(p, digits, static_cast<std::size_t>(length));
        p += length;
        for (int i = 0; i < exponent; ++i) *p++ = '0';
        if (integral == Integral::PointZero) {
            *p++ = '.';
            *p++ = '0';
        }
    } else if (kk > 0 && kk <= 16) {
        std::memcpy(p, digits, static_cast<std::size_t>(kk));
        p += kk;
        *p++ = '.';
        std::memcpy(p, digits + kk, static_cast<std::size_t>(length - kk));
        p += length - kk;
    } else if (kk > -5 && kk <= 0) {
        *p++ = '0';
        *p++ = '.';
        for (int i = 0; i < -kk; ++i) *p++ = '0';
        std::memcpy(p, digits, static_cast<std::size_t>(length));
        p += length;
    } else {
        *p++ = digits[0];
        if (length > 1) {
            *p++ = '.';
            std::memcpy(p, digits + 1, static_cast<std::size_t>(length - 1));
            p += length - 1;
        }
        *p++ = 'e';
        int e = kk - 1;
        if (e < 0) {
            *p++ = '-';
            e = -e;
        }
        char exponent_buffer[4];
        const char* from = write_digits_before(exponent_buffer + sizeof exponent_buffer, static_cast<std::uint32_t>(e));
        const auto n = static_cast<std::size_t>(exponent_buffer + sizeof exponent_buffer - from);
        std::memcpy(p, from, n);
        p += n;
    }
    return p;
}

void append_double(std::string& out, double value, Integral integral) {
    char text[kMaxDoubleChars];
    out.append(text, static_cast<std::size_t>(write_double(text, value, integral) - text));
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
        // Most text needs no escape: runs of such bytes are copied at once.
        std::size_t run = i;
        while (run < s.size()) {
            const auto b = static_cast<unsigned char>(s[run]);
            if (b < 0x20 || b == '"' || b == '\\' || b >= 0x80) break;
            ++run;
        }
        if (run > i) {
            out.append(s.data() + i, run - i);
            i = run;
            if (i == s.size()) break;
        }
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
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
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

namespace {

// Writes parsed JSON straight back as compact text, in the form append_compact gives the
// parsed value: object keys in byte order, the last of two equal keys kept in its place.
class CompactWriter {
public:
    using json = nlohmann::json;
    using number_integer_t = json::number_integer_t;
    using number_unsigned_t = json::number_unsigned_t;
    using number_float_t = json::number_float_t;
    using string_t = json::string_t;
    using binary_t = json::binary_t;

    explicit CompactWriter(std::string& out) : out_(out) {}

    bool null() { return scalar("null"); }
    bool boolean(bool v) { return scalar(v ? "true" : "false"); }
    bool number_integer(number_integer_t v) {
        begin_value();
        buf() += std::to_string(v);
        return true;
    }
    bool number_unsigned(number_unsigned_t v) {
        begin_value();
        buf() += std::to_string(v);
        return true;
    }
    bool number_float(number_float_t v, const string_t&) {
        begin_value();
        append_double(buf(), v);
        return true;
    }
    bool string(string_t& v) {
        begin_value();
        append_string(buf(), v);
        return true;
    }
    bool binary(binary_t&) { return false; }
    bool start_object(std::size_t) {
        begin_value();
        frames_.push_back(Frame{true, {}, {}});
        return true;
    }
    bool key(string_t& k) {
        Frame& f = frames_.back();
        f.members.push_back(Member{k, f.text.size(), 0});
        return true;
    }
    bool end_object() {
        Frame f = std::move(frames_.back());
        frames_.pop_back();
        if (!f.members.empty()) f.members.back().end = f.text.size();
        std::string& to = buf();
        to += '{';
        bool sorted = true;
        for (std::size_t i = 1; i < f.members.size() && sorted; ++i) sorted = f.members[i - 1].key < f.members[i].key;
        if (sorted) {
            std::size_t i = 0;
            for (const auto& m : f.members) {
                if (i++ != 0) to += ',';
                append_member(to, f, m);
            }
        } else {
            // Equal keys keep the value met last; the order is the keys' byte order.
            std::vector<const Member*> order;
            for (const auto& m : f.members) order.push_back(&m);
            std::stable_sort(order.begin(), order.end(), [](const Member* a, const Member* b) { return a->key < b->key; });
            bool first = true;
            for (std::size_t i = 0; i < order.size(); ++i) {
                if (i + 1 < order.size() && order[i + 1]->key == order[i]->key) continue;
                if (!first) to += ',';
                first = false;
                append_member(to, f, *order[i]);
            }
        }
        to += '}';
        return true;
    }
    bool start_array(std::size_t) {
        begin_value();
        frames_.push_back(Frame{false, {}, {}});
        return true;
    }
    bool end_array() {
        Frame f = std::move(frames_.back());
        frames_.pop_back();
        std::string& to = buf();
        to += '[';
        to += f.text;
        to += ']';
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    struct Member {
        std::string key;
        std::size_t start = 0;  // of the value in the frame's text
        std::size_t end = 0;
    };
    struct Frame {
        bool object = false;
        std::string text;  // the values written so far; an array's already joined by commas
        std::vector<Member> members;
        std::size_t values = 0;
    };

    std::string& buf() { return frames_.empty() ? out_ : frames_.back().text; }

    // Before a value: the comma of an array, the end of the previous member of an object.
    void begin_value() {
        if (frames_.empty()) return;
        Frame& f = frames_.back();
        if (f.object) {
            if (f.members.size() > 1) f.members[f.members.size() - 2].end = f.members.back().start;
        } else if (f.values++ != 0) {
            f.text += ',';
        }
    }

    bool scalar(const char* text) {
        begin_value();
        buf() += text;
        return true;
    }

    static void append_member(std::string& to, const Frame& f, const Member& m) {
        append_string(to, m.key);
        to += ':';
        to.append(f.text, m.start, m.end - m.start);
    }

    std::string& out_;
    std::vector<Frame> frames_;
};

}  // namespace

bool append_compact_of_text(std::string& out, std::string_view text) {
    std::string written;
    CompactWriter writer(written);
    if (!nlohmann::json::sax_parse(text.begin(), text.end(), &writer)) return false;
    out += written;
    return true;
}

std::string compact(const nlohmann::json& value) {
    std::string out;
    append_compact(out, value);
    return out;
}

}  // namespace velmora::json_text
