/*
 * Turns values and JSON text into compact JSON, with one number writer and one string writer
 * shared by the paths. A parsed value is walked recursively; raw text first meets a checker that
 * only reads, and is copied whole when it already has the final form. Otherwise a SAX handler
 * writes output while the parser runs and puts an object's members in order when that object ends.
 * The checker has its own copy of the escaping and key order rules, so a change to those in the
 * writers has to be made there too.
 */
#include "base/json_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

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

// `n` must be below 100, as it indexes the table unchecked; 42 copies the two characters at offset
// 84.
void put_pair(char* at, std::uint32_t n) { std::memcpy(at, kDigitPairs + static_cast<std::size_t>(n) * 2, 2); }

// The decimal digits of `n`, written so that they end just before `end`; answers where
// they start. 32-bit steps are much cheaper than 64-bit ones.
char* write_digits_before(char* end, std::uint32_t n) {
    // Two digits leave per step, from the right: 12345 puts down 45, then 23, and leaves 1 for the
    // single-digit branch.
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
    // 12345678 splits into 1234 and 5678, which give the pairs 12, 34, 56 and 78.
    const std::uint32_t high = n / 10000, low = n % 10000;
    put_pair(at, high / 100);
    put_pair(at + 2, high % 100);
    put_pair(at + 4, low / 100);
    put_pair(at + 6, low % 100);
}

// The digits of a significand (below 10^17) ending just before `end`.
char* write_significand_before(char* end, std::uint64_t n) {
    // 12345678901234567 is cut from the right into 01234567, 23456789 and 1. The lower blocks must
    // keep their leading zeros, the top one has none, and each fits 32 bits.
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

// No terminator is written, so callers take the length from the returned pointer.
char* write_double(char* p, double value, Integral integral) {
    if (!std::isfinite(value)) {
        std::memcpy(p, "null", 4);
        return p + 4;
    }
    // signbit, unlike a comparison with zero, also catches negative zero, which keeps its sign in
    // the text.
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
    // Strips trailing zeros so that the length below counts significant digits only: 1200 ends as
    // 12 with exponent 2. Zero has already returned above; with it this loop would never end.
    while (significand % 10 == 0) {
        significand /= 10;
        ++exponent;
    }
    char digits_buffer[20];
    char* const digits_end = digits_buffer + sizeof digits_buffer;
    const char* digits = write_significand_before(digits_end, significand);
    const int length = static_cast<int>(digits_end - digits);

    // kk is the place of the decimal point counted from the first digit: 123.45 has digits 12345,
    // exponent -2 and kk 3; 0.00123 has digits 123, exponent -5 and kk -2.
    const int kk = exponent + length;  // 10^(kk-1) <= value < 10^kk
    // Whole numbers: 1200 writes 12 and then two zeros. 1e15 has kk 16 and stays plain; 1e16 has
    // kk 17 and falls through to the scientific branch.
    if (exponent >= 0 && kk <= 16) {
        std::memcpy(p, digits, static_cast<std::size_t>(length));
        p += length;
        for (int i = 0; i < exponent; ++i) *p++ = '0';
        if (integral == Integral::PointZero) {
            *p++ = '.';
            *p++ = '0';
        }
    } else if (kk > 0 && kk <= 16) {
        // The exponent is negative here, so length exceeds kk and at least one digit follows the
        // point.
        std::memcpy(p, digits, static_cast<std::size_t>(kk));
        p += kk;
        *p++ = '.';
        std::memcpy(p, digits + kk, static_cast<std::size_t>(length - kk));
        p += length - kk;
    } else if (kk > -5 && kk <= 0) {
        *p++ = '0';
        *p++ = '.';
        // For 0.00123 kk is -2, hence two zeros between the point and 123.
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
        // The point sits after the first digit, so the exponent is one less than kk: 300 for
        // 1.5e300, whose kk is 301.
        int e = kk - 1;
        if (e < 0) {
            *p++ = '-';
            e = -e;
        }
        // Exponents of finite doubles run from -324 to 308 and the sign is already written, so
        // three digits are the most this holds.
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
            // 0x7F counts as plain and is copied unescaped. CanonicalCheck::string accepts the
            // same plain bytes, and the two have to agree.
            if (b < 0x20 || b == '"' || b == '\\' || b >= 0x80) break;
            ++run;
        }
        if (run > i) {
            out.append(s.data() + i, run - i);
            i = run;
            // The text may end with the run, and s[i] below must not be read then.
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
    // The -1 turns line breaks and indentation off, and the false leaves non-ASCII characters
    // unescaped, as append_string does.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string dump(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Each nested array or object is one more level of recursion, and all levels append to the same
// string.
void append_compact(std::string& out, const nlohmann::json& v) {
    using nlohmann::json;
    switch (v.type()) {
        case json::value_t::null:
        case json::value_t::discarded: out += "null"; return;
        case json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return;
        // Unsigned and signed integers are separate kinds: read as int64, a value above
        // 9223372036854775807 would change.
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
// Members are written where they arrive; only an object whose keys come out of order (or
// twice) is rewritten once it ends.
class CompactWriter {
public:
    using json = nlohmann::json;
    using number_integer_t = json::number_integer_t;
    using number_unsigned_t = json::number_unsigned_t;
    using number_float_t = json::number_float_t;
    using string_t = json::string_t;
    using binary_t = json::binary_t;

    // Appends to the caller's string and later rewrites parts of its tail by offset, so nothing
    // else may change that string during a parse.
    explicit CompactWriter(std::string& out) : out_(out) {}

    // In this and the other callbacks, true tells the parser to go on and false ends the parse.
    bool null() { return scalar("null"); }
    bool boolean(bool v) { return scalar(v ? "true" : "false"); }
    bool number_integer(number_integer_t v) {
        begin_value();
        // The longest 64-bit integers take 20 characters, sign included; to_chars adds no
        // terminator, so r.ptr marks the end.
        char buf[24];
        const auto r = std::to_chars(buf, buf + sizeof buf, v);
        out_.append(buf, r.ptr);
        return true;
    }
    bool number_unsigned(number_unsigned_t v) {
        begin_value();
        char buf[24];
        const auto r = std::to_chars(buf, buf + sizeof buf, v);
        out_.append(buf, r.ptr);
        return true;
    }
    bool number_float(number_float_t v, const string_t&) {
        begin_value();
        append_double(out_, v);
        return true;
    }
    bool string(string_t& v) {
        begin_value();
        append_string(out_, v);
        return true;
    }
    bool binary(binary_t&) { return false; }
    bool start_object(std::size_t) {
        // Has to come before push: the comma belongs to the enclosing array, not to the frame
        // about to be opened.
        begin_value();
        out_ += '{';
        push(true);
        return true;
    }
    bool key(string_t& k) {
        Frame& f = frames_[depth_ - 1];
        if (!f.members.empty()) {
            out_ += ',';
            // Equal keys count as unsorted too, so that reorder gets to drop the earlier one.
            // Comparing neighbours is enough to know that the whole object is in order.
            if (!(f.members.back().key < k)) f.sorted = false;
        }
        // The start is taken after the comma, and the key is stored unescaped. reorder relies on
        // both: it ends a member one byte before the next start, and sorts by the key itself
        // rather than its escaped text.
        f.members.push_back(Member{k, out_.size()});
        append_string(out_, k);
        out_ += ':';
        return true;
    }
    bool end_object() {
        // The frame stays in the vector, so the reference holds after depth_ drops. Reordering
        // must precede the closing brace, because the last member is taken to run to the end of
        // the output.
        Frame& f = frames_[--depth_];
        if (!f.sorted) reorder(f);
        out_ += '}';
        return true;
    }
    bool start_array(std::size_t) {
        begin_value();
        out_ += '[';
        push(false);
        return true;
    }
    bool end_array() {
        --depth_;
        out_ += ']';
        return true;
    }
    // Makes sax_parse answer false, upon which append_compact_of_text cuts off what was written so
    // far.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    struct Member {
        std::string key;
        std::size_t start = 0;  // of the member's text ("key":value) in the output
    };
    struct Frame {
        bool object = false;
        bool sorted = true;
        std::size_t values = 0;
        std::vector<Member> members;
    };

    // Frames are kept for reuse: their member lists keep their room.
    void push(bool object) {
        // depth_ counts the open frames; those beyond it are left from earlier values, so every
        // field is reset below. Growing the vector may move the frames, so no Frame reference may
        // be held across a push.
        if (frames_.size() == depth_) frames_.emplace_back();
        Frame& f = frames_[depth_++];
        f.object = object;
        f.sorted = true;
        f.values = 0;
        f.members.clear();
    }

    // Before a value inside an array: its comma.
    void begin_value() {
        if (depth_ == 0) return;
        Frame& f = frames_[depth_ - 1];
        // Members of an object get their comma in key(), so only array elements are counted; the
        // first one finds 0 and writes none.
        if (!f.object && f.values++ != 0) out_ += ',';
    }

    bool scalar(const char* text) {
        begin_value();
        out_ += text;
        return true;
    }

    // Rewrites the members of `f` in key order, the last of equal keys kept.
    void reorder(const Frame& f) {
        // An unsorted object has at least two members, so front() exists. Inner objects were
        // rewritten when they ended, before the next member's start was recorded here, so the
        // stored offsets still fit the output.
        const std::size_t begin = f.members.front().start;
        std::vector<std::pair<std::string_view, std::string>> parts;
        parts.reserve(f.members.size());
        for (std::size_t i = 0; i < f.members.size(); ++i) {
            const std::size_t from = f.members[i].start;
            // The member's text runs to the comma before the next member, or to the end.
            const std::size_t to = i + 1 < f.members.size() ? f.members[i + 1].start - 1 : out_.size();
            parts.emplace_back(f.members[i].key, out_.substr(from, to - from));
        }
        // Stable sorting leaves equal keys in order of arrival, and the loop below skips all but
        // the last: b:1, a:2, b:3 sorts to a:2, b:1, b:3 and comes out as a:2, b:3.
        std::stable_sort(parts.begin(), parts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::string text;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            if (i + 1 < parts.size() && parts[i + 1].first == parts[i].first) continue;
            // Tests the text rather than the index, since the first parts may have been skipped as
            // duplicates.
            if (!text.empty()) text += ',';
            text += parts[i].second;
        }
        // The parts hold copies of the member texts, so the old ones can be cut off before the new
        // order is appended.
        out_.resize(begin);
        out_ += text;
    }

    std::string& out_;
    std::vector<Frame> frames_;
    std::size_t depth_ = 0;
};

// Whether `text` already is the compact text of its own value (no blanks, keys in order,
// numbers and strings as this writer writes them), so that it can be copied as it is. Any
// doubt answers false and the text goes through the full reading instead: non-ASCII bytes,
// keys with escapes, deep nesting.
class CanonicalCheck {
public:
    explicit CanonicalCheck(std::string_view text) : t_(text) {}

    // Good for one call, as the position is not reset. Anything left after the value, even a
    // blank, fails the check.
    bool whole() { return value(0) && i_ == t_.size(); }

private:
    bool value(int depth) {
        // The limit bounds the recursion; the outermost value has depth 0, and depths up to 64
        // pass.
        if (i_ >= t_.size() || depth > 64) return false;
        switch (t_[i_]) {
            case '{': return object(depth);
            case '[': return array(depth);
            case '"': return string(nullptr);
            case 't': return literal("true");
            case 'f': return literal("false");
            case 'n': return literal("null");
            // Blanks and stray characters land here as well and fail for want of a digit.
            default: return number();
        }
    }

    bool literal(std::string_view word) {
        if (t_.substr(i_, word.size()) != word) return false;
        i_ += word.size();
        return true;
    }

    bool object(int depth) {
        ++i_;
        if (i_ < t_.size() && t_[i_] == '}') return ++i_, true;
        std::string_view previous;
        bool first = true;
        for (;;) {
            std::string_view key;
            if (i_ >= t_.size() || t_[i_] != '"' || !string(&key)) return false;
            // Keys must rise strictly, which rules out duplicates as well as disorder. The first
            // key is exempt because an empty key would not be greater than the initial empty
            // `previous`.
            if (!first && !(previous < key)) return false;
            previous = key;
            first = false;
            if (i_ >= t_.size() || t_[i_] != ':') return false;
            ++i_;
            if (!value(depth + 1)) return false;
            if (i_ >= t_.size()) return false;
            if (t_[i_] == '}') return ++i_, true;
            if (t_[i_] != ',') return false;
            // The loop now demands another key, so a comma before the closing brace fails.
            ++i_;
        }
    }

    bool array(int depth) {
        ++i_;
        if (i_ < t_.size() && t_[i_] == ']') return ++i_, true;
        for (;;) {
            if (!value(depth + 1)) return false;
            if (i_ >= t_.size()) return false;
            if (t_[i_] == ']') return ++i_, true;
            if (t_[i_] != ',') return false;
            // A comma before the closing bracket fails too: value() then meets the bracket and
            // hands it to number().
            ++i_;
        }
    }

    // A key must hold no escape, so that its bytes are the ones its order is decided on.
    bool string(std::string_view* key) {
        // Entered with the position on the opening quote; `start` is the byte after it.
        const std::size_t start = ++i_;
        while (i_ < t_.size()) {
            const auto c = static_cast<unsigned char>(t_[i_]);
            if (c == '"') {
                if (key) *key = t_.substr(start, i_ - start);
                ++i_;
                return true;
            }
            if (c < 0x20 || c >= 0x80) return false;
            if (c == '\\') {
                if (key || i_ + 1 >= t_.size()) return false;
                const char e = t_[i_ + 1];
                if (e == '"' || e == '\\' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
                    i_ += 2;
                    continue;
                }
                // \u00xx only for the control characters without a short form, in lower case.
                if (e != 'u' || i_ + 6 > t_.size() || t_.substr(i_ + 2, 2) != "00") return false;
                const char h = t_[i_ + 4];
                const char l = t_[i_ + 5];
                if (h != '0' && h != '1') return false;
                if (!((l >= '0' && l <= '9') || (l >= 'a' && l <= 'f'))) return false;
                // The digits 1 and f give 31, which passes; 0 and a give 10, a line feed, which is
                // refused because the writer has a short form for it.
                const int code = (h - '0') * 16 + (l <= '9' ? l - '0' : l - 'a' + 10);
                if (code == '\b' || code == '\f' || code == '\n' || code == '\r' || code == '\t') return false;
                i_ += 6;
                continue;
            }
            ++i_;
        }
        return false;
    }

    bool number() {
        const std::size_t start = i_;
        if (i_ < t_.size() && t_[i_] == '-') ++i_;
        const std::size_t digits = i_;
        while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') ++i_;
        if (i_ == digits) return false;
        // A leading zero must be the only digit of the integer part: 0.5 passes, 01 does not.
        if (t_[digits] == '0' && i_ - digits > 1) return false;
        bool integral = true;
        if (i_ < t_.size() && t_[i_] == '.') {
            integral = false;
            const std::size_t f = ++i_;
            while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') ++i_;
            if (i_ == f) return false;
        }
        if (i_ < t_.size() && (t_[i_] == 'e' || t_[i_] == 'E')) {
            integral = false;
            ++i_;
            if (i_ < t_.size() && (t_[i_] == '+' || t_[i_] == '-')) ++i_;
            const std::size_t e = i_;
            while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') ++i_;
            if (i_ == e) return false;
        }
        const std::string_view token = t_.substr(start, i_ - start);
        const char* first = token.data();
        const char* last = first + token.size();
        if (integral) {
            // "-0" reads as the integer 0; integers beyond 64 bits read as floats.
            if (token == "-0") return false;
            // Negative integers are tried as signed and the others as unsigned 64-bit; out of
            // range, from_chars reports an error and the full parse decides.
            if (token[0] == '-') {
                std::int64_t v = 0;
                const auto r = std::from_chars(first, last, v);
                return r.ec == std::errc() && r.ptr == last;
            }
            std::uint64_t v = 0;
            const auto r = std::from_chars(first, last, v);
            return r.ec == std::errc() && r.ptr == last;
        }
        double v = 0.0;
        const auto r = std::from_chars(first, last, v);
        if (r.ec != std::errc() || r.ptr != last || !std::isfinite(v)) return false;
        char buf[kMaxDoubleChars];
        // The token must be exactly what the writer gives for its value: 12.0 passes, while 1.50
        // (written 1.5) and 1e5 (written 100000.0) do not.
        return std::string_view(buf, static_cast<std::size_t>(write_double(buf, v) - buf)) == token;
    }

    std::string_view t_;
    std::size_t i_ = 0;
};

}  // namespace

// `text` must not point into `out`, which can grow and move while the parser is still reading.
bool append_compact_of_text(std::string& out, std::string_view text) {
    if (CanonicalCheck(text).whole()) {
        out += text;
        return true;
    }
    // The writer appends as it parses, so a failure midway leaves partial text; cutting back to
    // this length keeps what the caller already had.
    const std::size_t before = out.size();
    CompactWriter writer(out);
    if (nlohmann::json::sax_parse(text.begin(), text.end(), &writer)) return true;
    out.resize(before);
    return false;
}

std::string compact(const nlohmann::json& value) {
    std::string out;
    append_compact(out, value);
    return out;
}

}  // namespace velmora::json_text
