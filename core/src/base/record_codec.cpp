/*
 * Reads and writes described records as JSON, each way in two forms: straight from or to text, and
 * from or to a parsed nlohmann value. The functions in detail build the reader or writer and pass
 * it to a callback, which calls back into it for records, lists and plain values; records are
 * walked by their field table. A failed read returns false through every level, while the reader
 * keeps the message. The text reader also keeps the byte position, which for some record errors is
 * settled only when the record is left, and take_error turns it into a line and column. The output
 * object may be partly filled after a failure.
 */
#include "base/record_codec.hpp"
#include "base/record_codec_raw.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json_text.hpp"
#include "base/le_bytes.hpp"
#include "base/text.hpp"

namespace velmora::record_codec {

std::string Error::text() const {
    if (line == 0) return message;
    return fmt::format("{} at line {} column {}", message, line, column);
}

namespace {

using nlohmann::json;

// The largest size_t, which no index into a field table can reach.
constexpr std::size_t kNoField = static_cast<std::size_t>(-1);

// ---- texts

std::string describe(const RecordInfo& record) { return fmt::format("struct {}", record.name); }

std::string describe_length(const RecordInfo& record) {
    // For the three fields of SectorBoundary this gives "struct SectorBoundary with 3 elements";
    // the plural is dropped for exactly one field.
    const std::size_t n = record.fields.size();
    return fmt::format("struct {} with {} element{}", record.name, n, n == 1 ? "" : "s");
}

std::string invalid_type(std::string_view found, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", found, expected);
}

std::string invalid_value(std::string_view found, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", found, expected);
}

std::string invalid_length(std::size_t n, std::string_view expected) {
    return fmt::format("invalid length {}, expected {}", n, expected);
}

// A string as the "invalid type" text shows it: quoted, with quotes, backslashes and
// control characters escaped.
std::string found_string(std::string_view raw) {
    // The loop below decodes one code point at a time and copies its bytes by offset, so it works
    // on text already made valid UTF-8 and not on the raw bytes.
    const std::string valid = text::to_valid_utf8(raw);
    std::string out = "string \"";
    for (std::size_t i = 0; i < valid.size();) {
        const std::size_t start = i;
        const char32_t cp = text::next_char(valid, i);
        switch (cp) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case 0: out += "\\0"; break;
            default:
                if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
                    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
                } else {
                    // next_char has moved i past the character, so start to i is its whole UTF-8
                    // sequence, copied unchanged.
                    out.append(valid, start, i - start);
                }
        }
    }
    out += '"';
    return out;
}

std::string found_float(double v) {
    // NaN and the infinities can come only from a parsed value: JSON text has no spelling for
    // them, and a number too large for a double is refused while it is read.
    if (std::isnan(v)) return "floating point `NaN`";
    if (std::isinf(v)) return v < 0 ? "floating point `-inf`" : "floating point `inf`";
    return fmt::format("floating point `{}`", json_text::format_double(v));
}

// A JSON number as read: an integer without fraction or exponent that fits 64 bits
// (non-negative ones as unsigned), else a double. "-0" is a double.
struct Number {
    // Tells which one of u, i and f holds the value; the other two stay zero. Code that switches
    // on the kind must read only the matching member.
    enum class Kind { Unsigned, Signed, Float } kind = Kind::Unsigned;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0.0;
};

std::string found_number(const Number& n) {
    switch (n.kind) {
        case Number::Kind::Unsigned: return fmt::format("integer `{}`", n.u);
        case Number::Kind::Signed: return fmt::format("integer `{}`", n.i);
        case Number::Kind::Float: break;
    }
    return found_float(n.f);
}

// An integer field: fails with the message in `error` when the number does not fit.
bool to_integer(const Number& n, std::int64_t min, std::int64_t max, std::string_view expected, std::int64_t& out,
                std::string& error) {
    switch (n.kind) {
        case Number::Kind::Unsigned:
            // Only the upper bound is tested, because both callers pass a minimum below zero and
            // an unsigned value cannot lie under it. The cast of max is exact since max is
            // positive. For an i32, 3000000000 fails here with "invalid value: integer
            // `3000000000`, expected i32".
            if (n.u <= static_cast<std::uint64_t>(max)) {
                out = static_cast<std::int64_t>(n.u);
                return true;
            }
            error = invalid_value(found_number(n), expected);
            return false;
        case Number::Kind::Signed:
            if (n.i >= min && n.i <= max) {
                out = n.i;
                return true;
            }
            error = invalid_value(found_number(n), expected);
            return false;
        case Number::Kind::Float: break;
    }
    // A number with a fraction or exponent is of the wrong type, not out of range, even when it is
    // whole: 2.0 and 2e0 are both refused for an integer field, and so is -0.
    error = invalid_type(found_number(n), expected);
    return false;
}

// A number field accepts integers too. Past 2^53 the conversion rounds to a double near the value,
// so large integers may lose their last digits here.
double to_double(const Number& n) {
    switch (n.kind) {
        case Number::Kind::Unsigned: return static_cast<double>(n.u);
        case Number::Kind::Signed: return static_cast<double>(n.i);
        case Number::Kind::Float: break;
    }
    return n.f;
}

// A linear search by exact, case-sensitive name; the index found is also the field's bit in the
// mask of fields seen.
std::size_t find_field(const RecordInfo& record, std::string_view key) {
    for (std::size_t f = 0; f < record.fields.size(); ++f) {
        if (record.fields[f].name == key) return f;
    }
    return kNoField;
}

// The mask is one 64-bit word, so f must stay below 64 and a record read from an object may have
// at most 64 fields.
std::uint64_t bit(std::size_t f) { return std::uint64_t{1} << f; }

// The decimal exponent of the first significant digit of a JSON number's text, saturated;
// tells an overflow from an underflow once from_chars finds the number out of range.
std::int64_t magnitude(std::string_view t) {
    std::size_t p = t.empty() || t[0] != '-' ? 0 : 1;
    // Here index counts digits on both sides of the point, first is the place of the first digit
    // that is not 0, and int_digits is how many stand before the point. For 123.4e5 that is 3 - 1
    // - 0 + 5 = 7, and for 0.001 it is 1 - 1 - 3 = -3.
    std::int64_t index = 0, first = -1, int_digits = 0;
    for (; p < t.size() && text::is_ascii_digit(t[p]); ++p, ++index) {
        if (first < 0 && t[p] != '0') first = index;
    }
    int_digits = index;
    if (p < t.size() && t[p] == '.') {
        for (++p; p < t.size() && text::is_ascii_digit(t[p]); ++p, ++index) {
            if (first < 0 && t[p] != '0') first = index;
        }
    }
    std::int64_t exp = 0;
    bool negative = false;
    if (p < t.size() && (t[p] == 'e' || t[p] == 'E')) {
        ++p;
        if (p < t.size() && (t[p] == '+' || t[p] == '-')) negative = t[p++] == '-';
        // The cap keeps exp from overflowing on an exponent of any length; the largest
        // intermediate value, ten times the cap plus 9, still fits 64 bits.
        for (; p < t.size() && text::is_ascii_digit(t[p]); ++p) exp = std::min<std::int64_t>(exp * 10 + (t[p] - '0'), 1'000'000'000'000);
    }
    // With no digit other than 0 the value is zero whatever the exponent says, so the result is
    // far below any threshold and can never pass for an overflow.
    if (first < 0) return std::numeric_limits<std::int32_t>::min();
    return int_digits - 1 - first + (negative ? -exp : exp);
}

// Both readers take every integer kind through one range-checked read.
class IntegerReader : public ValueReader {
public:
    bool read_i32(std::int32_t& out) final {
        std::int64_t v = 0;
        if (!read_integer(std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(), "i32", v)) {
            return false;
        }
        // The cast cannot lose anything, because read_integer has already refused values outside
        // the 32-bit range.
        out = static_cast<std::int32_t>(v);
        return true;
    }

    bool read_i64(std::int64_t& out) final {
        return read_integer(std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), "i64",
                            out);
    }

protected:
    // Protected, so a reader cannot be deleted through this base.
    ~IntegerReader() = default;
    // A JSON integer within [min, max]; `expected` names the kind in the error.
    virtual bool read_integer(std::int64_t min, std::int64_t max, std::string_view expected, std::int64_t& out) = 0;
};

// ---- reading from text

// Mirrors the places where a strict streaming reader reports: "peek" errors name the byte
// it stopped before, the others the byte it read last. Errors of a whole record (missing,
// duplicate, length) take their place once the record's closing bracket is passed.
class TextReader final : public IntegerReader {
public:
    // Keeps only a view of the text, which must outlive the reader. max_depth limits how many
    // containers may be open at once; flat_skips lets the values of unknown record keys nest
    // beyond that.
    TextReader(std::string_view text, std::size_t max_depth, bool flat_skips = false)
        : s_(text), max_depth_(max_depth), flat_skips_(flat_skips) {}

    bool read_f64(double& out) override {
        Number n;
        if (!read_number(n, "f64")) return false;
        out = to_double(n);
        return true;
    }

    bool read_bool(bool& out) override {
        const int c = skip_ws();
        if (c < 0) return peek_error("EOF while parsing a value");
        if (c == 't' || c == 'f') {
            ++i_;
            // The first letter alone decides the value; the rest must then match exactly, so "tru"
            // and "trie" are errors of syntax and not of type.
            if (!parse_ident(c == 't' ? "rue" : "alse")) return false;
            out = c == 't';
            return true;
        }
        return invalid_type_here("a boolean");
    }

    bool read_string(std::string& out, std::string_view expected) override {
        const int c = skip_ws();
        if (c < 0) return peek_error("EOF while parsing a value");
        if (c != '"') return invalid_type_here(expected);
        ++i_;
        // parse_string appends, so the old content must go first; the string's capacity is kept
        // for the new text.
        out.clear();
        return parse_string(&out);
    }

    bool read_json(json& out) override { return parse_any(&out); }

    // The bytes of the next value, checked as read_json checks them (a null included).
    bool read_raw(std::string& out) {
        // The white space goes first so that start lies on the value's first byte: from "  [1, 2]
        // " the result is "[1, 2]", with its inner spacing and the spelling of its numbers kept.
        skip_ws();
        const std::size_t start = i_;
        // Passing null checks the syntax without building a tree.
        if (!parse_any(nullptr)) return false;
        out.assign(s_.substr(start, i_ - start));
        return true;
    }

    bool read_json_object(json& out) override {
        const int c = skip_ws();
        if (c < 0) return peek_error("EOF while parsing a value");
        if (c != '{') return invalid_type_here("a map");
        return parse_any(&out);
    }

    bool read_record(const RecordInfo& record, void* out) override {
        const int c = skip_ws();
        if (c < 0) return peek_error("EOF while parsing a value");
        bool ok = false;
        if (c == '{' || c == '[') {
            // Fails before the bracket is passed and before depth_ has changed, so there is
            // nothing to undo.
            if (!enter()) return false;
            ++i_;
            // Both readers return true without consuming the closing bracket; end_object or
            // end_array does that two lines below.
            ok = c == '{' ? record_object(record, out) : record_array(record, out);
            --depth_;
            // On success the closing bracket must follow. On failure settle steps over it when the
            // error still has no position, so {"lat":1} read as a SectorBoundary reports the
            // missing lon at column 9, after the brace.
            ok = ok ? (c == '{' ? end_object() : end_array()) : settle(static_cast<char>(c));
        } else {
            ok = invalid_type_here(describe(record));
        }
        // Pins the position while i_ still stands at the end of this record. Left to an outer
        // record, the same error would be placed at that one's end.
        if (!ok) fix_position();
        return ok;
    }

    bool read_sequence(ElementFn element, void* context) override {
        const int c = skip_ws();
        if (c < 0) return peek_error("EOF while parsing a value");
        if (c != '[') return invalid_type_here("a sequence");
        if (!enter()) return false;
        ++i_;
        bool first = true;
        bool ok = true;
        for (;;) {
            // next_element stops in front of an element or of the closing bracket, so the callback
            // starts exactly at its value.
            const int e = next_element(first);
            if (e <= 0) {
                ok = e == 0;
                break;
            }
            // The callback must read exactly one value from this same reader and stores it through
            // context; returning false ends the list at once.
            if (!element(*this, context)) {
                ok = false;
                break;
            }
        }
        --depth_;
        ok = ok ? end_array() : settle('[');
        if (!ok) fix_position();
        return ok;
    }

    Null take_null() override {
        // When the value is not null only white space has been passed, so the caller can go on to
        // read it normally. Once an 'n' is seen the choice is made, and anything but null is
        // Failed, not No.
        if (skip_ws() != 'n') return Null::No;
        ++i_;
        return parse_ident("ull") ? Null::Yes : Null::Failed;
    }

    // Placed at the last byte read: a callback that refuses a value after reading it has the error
    // reported at the end of that value.
    void fail(std::string message) override { error(std::move(message)); }

    // Only white space may follow the value.
    bool finish() {
        if (skip_ws() >= 0) return peek_error("trailing characters");
        return true;
    }

    Error take_error() {
        // Gives a position to a failure that no record has placed, so the index used below is
        // valid.
        fix_position();
        const std::size_t at = failure_ ? failure_->index : i_;
        Error e;
        // The fallback covers a callback that returned false without reporting a reason; the
        // position is then wherever reading stopped.
        e.message = failure_ ? std::move(failure_->message) : std::string("invalid JSON");
        const std::size_t nl = at == 0 ? std::string_view::npos : s_.rfind('\n', at - 1);
        const std::size_t line_start = nl == std::string_view::npos ? 0 : nl + 1;
        e.line = 1 + static_cast<std::size_t>(std::count(s_.begin(), s_.begin() + static_cast<std::ptrdiff_t>(line_start), '\n'));
        e.column = at - line_start;
        return e;
    }

private:
    struct Failure {
        std::string message;
        std::size_t index = 0;  // bytes up to and including the place
        bool placed = false;
    };

    // The cast through unsigned char keeps bytes from 0x80 up positive, so -1 can only mean the
    // end of the text.
    int peek() const { return i_ < s_.size() ? static_cast<unsigned char>(s_[i_]) : -1; }

    // At the end of the text the position stays put, so i_ never passes s_.size() and an error
    // there counts exactly the bytes that exist.
    int next_char() { return i_ < s_.size() ? static_cast<unsigned char>(s_[i_++]) : -1; }

    // Returns the byte it stopped at without consuming it, or -1 at the end; most parsing steps
    // branch on this result.
    int skip_ws() {
        while (i_ < s_.size()) {
            const char c = s_[i_];
            if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
            ++i_;
        }
        return peek();
    }

    // Overwrites any earlier failure, so callers must stop after the first one. The constant false
    // lets them report and return in one statement.
    bool fail_at(std::string message, std::size_t index) {
        failure_ = Failure{std::move(message), index, true};
        return false;
    }
    // At the byte read last.
    bool error(std::string message) { return fail_at(std::move(message), i_); }
    // At the byte that comes next.
    bool peek_error(std::string message) { return fail_at(std::move(message), std::min(i_ + 1, s_.size())); }
    // Placed later, when the enclosing value is closed.
    bool fail_unplaced(std::string message) {
        failure_ = Failure{std::move(message), 0, false};
        return false;
    }
    void fix_position() {
        // Does nothing for a failure already placed, which is why it can be called at every level
        // on the way out: the innermost position wins.
        if (failure_ && !failure_->placed) {
            failure_->index = i_;
            failure_->placed = true;
        }
    }

    bool enter() {
        // Tested before the bracket is consumed, so the error names the bracket that would go one
        // level too deep. After a success the caller must lower depth_ again, on its failure paths
        // too.
        if (depth_ >= max_depth_) return peek_error("recursion limit exceeded");
        ++depth_;
        return true;
    }

    bool parse_ident(std::string_view rest) {
        for (const char expected : rest) {
            const int c = next_char();
            if (c < 0) return error("EOF while parsing a value");
            if (c != static_cast<unsigned char>(expected)) return error("expected ident");
        }
        return true;
    }

    // A number whose '-' (if any) is already read. Without `need_value` only what can fail
    // is checked: a number without exponent and with at most 308 integer digits can neither
    // overflow nor fail, so its conversion is left out (a skipped value of thousands of
    // numbers would otherwise convert each one for nothing).
    bool parse_number(bool positive, Number& out, bool need_value = true) {
        // The start takes in the minus sign, which was consumed before the call, so the text
        // handed to from_chars below is the whole number.
        const std::size_t start = positive ? i_ : i_ - 1;
        const int c = next_char();
        if (c < 0) return error("EOF while parsing a value");
        if (c == '0') {
            // A leading zero may not be followed by another digit: 0 and 0.5 pass, 01 is refused
            // at the 1.
            if (text::is_ascii_digit(peek())) return peek_error("invalid number");
        } else if (text::is_ascii_digit(c)) {
            while (text::is_ascii_digit(peek())) ++i_;
        } else {
            return error("invalid number");
        }
        // The sign is not a digit: for -12 the span is 3 bytes and the count 2.
        const std::size_t integer_digits = i_ - start - (positive ? 0 : 1);
        bool integral = true;
        if (peek() == '.') {
            ++i_;
            if (!text::is_ascii_digit(peek())) return peek_error(peek() < 0 ? "EOF while parsing a value" : "invalid number");
            while (text::is_ascii_digit(peek())) ++i_;
            integral = false;
        }
        // Returns with out unset, so only a caller that drops the value may pass need_value as
        // false. The largest number with 308 integer digits is below 1e308 and fits a double; one
        // with an exponent goes on to the conversion, since 1e400 must still be refused.
        if (!need_value && integer_digits <= 308 && peek() != 'e' && peek() != 'E') return true;
        if (peek() == 'e' || peek() == 'E') {
            ++i_;
            if (peek() == '+' || peek() == '-') ++i_;
            const int d = next_char();
            if (d < 0) return error("EOF while parsing a value");
            if (!text::is_ascii_digit(d)) return error("invalid number");
            while (text::is_ascii_digit(peek())) ++i_;
            integral = false;
        }
        const std::string_view text = s_.substr(start, i_ - start);
        if (integral) {
            // from_chars into an unsigned type accepts no minus sign, so the digits are converted
            // alone and the sign is applied below.
            const std::string_view digits = positive ? text : text.substr(1);
            std::uint64_t v = 0;
            const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
            // Digits past 2^64 - 1 fail here and fall through to the double: 18446744073709551615
            // stays an integer, 18446744073709551616 does not.
            if (r.ec == std::errc{}) {
                constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
                if (positive) {
                    out = Number{Number::Kind::Unsigned, v, 0, 0.0};
                    return true;
                }
                // Zero is left out so that -0 reaches the double conversion and keeps its sign.
                if (v != 0 && v <= kMinMagnitude) {
                    // 2^63 has no positive int64 to negate, so the type's minimum is given
                    // directly.
                    const std::int64_t i = v == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                                              : -static_cast<std::int64_t>(v);
                    out = Number{Number::Kind::Signed, 0, i, 0.0};
                    return true;
                }
            }
            // -0 and integers past 64 bits read as doubles.
        }
        double d = 0.0;
        const auto r = std::from_chars(text.data(), text.data() + text.size(), d);
        // from_chars reports overflow and underflow alike and leaves d untouched, so the text
        // decides: 1e400 has magnitude 400 and fails, while 1e-400 has -400 and becomes a zero
        // with the sign of the text.
        if (r.ec == std::errc::result_out_of_range) {
            if (magnitude(text) > 0) return error("number out of range");
            d = positive ? 0.0 : -0.0;
        }
        out = Number{Number::Kind::Float, 0, 0, d};
        return true;
    }

    // The leading part of a number field: white space, then a number or the invalid type.
    bool read_number(Number& n, std::string_view expected) {
        const int c = skip_ws();
        if (c < 0) return peek_error("EOF while parsing a value");
        if (c == '-') {
            // parse_number expects the sign to be consumed already and counts back one byte to
            // include it.
            ++i_;
            return parse_number(false, n);
        }
        if (text::is_ascii_digit(c)) return parse_number(true, n);
        return invalid_type_here(expected);
    }

    bool read_integer(std::int64_t min, std::int64_t max, std::string_view expected, std::int64_t& out) override {
        Number n;
        if (!read_number(n, expected)) return false;
        std::string message;
        // The number has been read in full by now, so a range or type error is placed at its last
        // byte.
        if (!to_integer(n, min, max, expected, out, message)) return error(std::move(message));
        return true;
    }

    bool decode_hex(std::uint32_t& out) {
        // The subtraction cannot wrap, because i_ never exceeds the size. With fewer than four
        // bytes left the position moves to the end, where the text broke off.
        if (s_.size() - i_ < 4) {
            i_ = s_.size();
            return error("EOF while parsing a string");
        }
        std::uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            const int h = text::hex_value(s_[i_ + static_cast<std::size_t>(k)]);
            if (h < 0) {
                // All four bytes count as read even when the first one is bad, so the error is
                // placed after the group.
                i_ += 4;
                return error("invalid escape");
            }
            v = v * 16 + static_cast<std::uint32_t>(h);
        }
        i_ += 4;
        out = v;
        return true;
    }

    bool parse_unicode_escape(std::string* out) {
        std::uint32_t n = 0;
        if (!decode_hex(n)) return false;
        // A trailing surrogate with no leading one before it is refused; a leading one followed by
        // an escape outside the trailing range gets the same message below.
        if (n >= 0xDC00 && n <= 0xDFFF) return error("lone leading surrogate in hex escape");
        if (n >= 0xD800 && n <= 0xDBFF) {
            // A leading surrogate: the trailing one must follow as a second escape.
            for (const char expected : std::string_view("\\u")) {
                const int c = next_char();
                if (c < 0) return error("EOF while parsing a string");
                if (c != expected) return error("unexpected end of hex escape");
            }
            std::uint32_t n2 = 0;
            if (!decode_hex(n2)) return false;
            if (n2 < 0xDC00 || n2 > 0xDFFF) return error("lone leading surrogate in hex escape");
            n = (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000;
        }
        if (out) text::append_utf8(*out, n);
        return true;
    }

    bool parse_escape(std::string* out) {
        const int c = next_char();
        char decoded = 0;
        switch (c) {
            // next_char gives -1 at the end of the text, so a backslash as the last byte is an
            // unfinished string and not a bad escape.
            case -1: return error("EOF while parsing a string");
            case '"': decoded = '"'; break;
            case '\\': decoded = '\\'; break;
            case '/': decoded = '/'; break;
            case 'b': decoded = '\b'; break;
            case 'f': decoded = '\f'; break;
            case 'n': decoded = '\n'; break;
            case 'r': decoded = '\r'; break;
            case 't': decoded = '\t'; break;
            case 'u': return parse_unicode_escape(out);
            default: return error("invalid escape");
        }
        if (out) *out += decoded;
        return true;
    }

    // The rest of a string whose opening quote is read; `out` null skips it (still checked).
    bool parse_string(std::string* out) {
        for (;;) {
            const std::size_t run = i_;
            // Plain ASCII is gathered as one run and appended at once; only quotes, backslashes,
            // control characters and bytes from 0x80 up need a decision of their own.
            while (i_ < s_.size()) {
                const auto c = static_cast<unsigned char>(s_[i_]);
                if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
                ++i_;
            }
            // Must come before the end and error checks, since the run is what precedes the byte
            // they look at.
            if (out) out->append(s_.substr(run, i_ - run));
            if (i_ >= s_.size()) return error("EOF while parsing a string");
            const auto c = static_cast<unsigned char>(s_[i_]);
            if (c == '"') {
                ++i_;
                return true;
            }
            if (c == '\\') {
                ++i_;
                if (!parse_escape(out)) return false;
            } else if (c < 0x20) {
                // The offending byte is consumed first, so that the error names it and not the one
                // before.
                ++i_;
                return error("control character (\\u0000-\\u001F) found while parsing a string");
            } else {
                // A sequence of several bytes is checked as a whole and copied unchanged; a
                // negative length means the bytes are not valid UTF-8.
                const int n = text::utf8_sequence(s_, i_);
                if (n < 0) {
                    ++i_;
                    return error("invalid unicode code point");
                }
                if (out) out->append(s_.substr(i_, static_cast<std::size_t>(n)));
                i_ += static_cast<std::size_t>(n);
            }
        }
    }

    // The value that stands where a value of kind `expected` was wanted: read it to name
    // it in the error (a malformed one reports its own error instead).
    bool invalid_type_here(std::string_view expected) {
        // Callers have skipped white space, so peek is the value's first byte. Reading a scalar in
        // full places the error at its end: "x" where a bool is wanted counts all three bytes.
        std::string found;
        switch (peek()) {
            case 'n':
                ++i_;
                if (!parse_ident("ull")) return false;
                found = "null";
                break;
            case 't':
            case 'f': {
                const bool t = peek() == 't';
                ++i_;
                if (!parse_ident(t ? "rue" : "alse")) return false;
                found = t ? "boolean `true`" : "boolean `false`";
                break;
            }
            case '-':
            case '0': case '1': case '2': case '3': case '4':
            case '5': case '6': case '7': case '8': case '9': {
                const bool positive = peek() != '-';
                if (!positive) ++i_;
                Number n;
                if (!parse_number(positive, n)) return false;
                found = found_number(n);
                break;
            }
            case '"': {
                ++i_;
                std::string s;
                if (!parse_string(&s)) return false;
                found = found_string(s);
                break;
            }
            // A container is only named, not read, so the error is placed just before its opening
            // bracket and nothing inside it is checked.
            case '[': found = "sequence"; break;
            case '{': found = "map"; break;
            // No JSON value starts with this byte, so it is a syntax error whatever kind was
            // wanted.
            default: return peek_error("expected value");
        }
        return error(invalid_type(found, expected));
    }

    // Any value, kept in `out` or, when it is null, checked and dropped.
    bool parse_any(json* out) {
        // Callers that need the value's first byte, such as the pair skip, rely on white space
        // being skipped again here at no cost when there is none.
        const int c = skip_ws();
        if (c < 0) return peek_error("EOF while parsing a value");
        switch (c) {
            case 'n':
                ++i_;
                if (!parse_ident("ull")) return false;
                if (out) *out = nullptr;
                return true;
            case 't':
            case 'f':
                ++i_;
                if (!parse_ident(c == 't' ? "rue" : "alse")) return false;
                if (out) *out = c == 't';
                return true;
            case '"': {
                ++i_;
                // Without an output no buffer is made, but escapes, control characters and UTF-8
                // are still checked.
                if (!out) return parse_string(nullptr);
                std::string s;
                if (!parse_string(&s)) return false;
                *out = std::move(s);
                return true;
            }
            case '[': return parse_array(out);
            case '{': return parse_object(out);
            default: break;
        }
        if (c != '-' && !text::is_ascii_digit(c)) return peek_error("expected value");
        if (c == '-') ++i_;
        Number n;
        // Passing false for need_value is sound only because n is not used when out is null.
        if (!parse_number(c != '-', n, out != nullptr)) return false;
        if (out) {
            // The three kinds stay apart in the tree, so reading it later with TreeReader can
            // still tell an integer from a number with a fraction.
            switch (n.kind) {
                case Number::Kind::Unsigned: *out = n.u; break;
                case Number::Kind::Signed: *out = n.i; break;
                case Number::Kind::Float: *out = n.f; break;
            }
        }
        return true;
    }

    bool parse_array(json* out) {
        if (!enter()) return false;
        ++i_;
        if (out) *out = json::array();
        bool first = true;
        bool ok = true;
        for (;;) {
            const int e = next_element(first);
            if (e <= 0) {
                ok = e == 0;
                break;
            }
            if (out) {
                // Each element is parsed into a value of its own and moved in only when complete,
                // so a failed element never enters the array.
                json element;
                if (!parse_any(&element)) {
                    ok = false;
                    break;
                }
                out->push_back(std::move(element));
            } else if (!skip_number_pair() && !parse_any(nullptr)) {
                ok = false;
                break;
            }
        }
        // Runs on success and failure alike, to match enter. No settle is needed, as failures
        // inside a value of any kind are placed when they are raised.
        --depth_;
        return ok && end_array();
    }

    // Steps over an element written as a compact pair of plain numbers, "[-1.5,20]", which
    // the skip of a long list of points (a footprint's thousands) meets for nearly every
    // element: the bytes are checked here in one tight pass instead of token by token.
    // Anything else, or a pair that would fail or could go out of range, leaves the position
    // where it was, for the full reading to take it with its errors; so this never accepts
    // what the full reading would refuse, nor refuses anything.
    bool skip_number_pair() {
        const char* const s = s_.data();
        const std::size_t n = s_.size();
        // Works on a copy of the position; i_ moves only once the whole pair has matched.
        std::size_t p = i_;
        // The pair is a container and counts as a level: at the limit this declines, and
        // parse_array's full reading then reports the recursion error.
        if (p >= n || s[p] != '[' || depth_ >= max_depth_) return false;
        ++p;
        // No white space is allowed, so [1, 2] fails at the blank after the comma and goes to the
        // full reading, while [-1.5,20] is passed in one step of 9 bytes.
        if (!skip_plain_number(s, n, p) || p >= n || s[p] != ',') return false;
        ++p;
        if (!skip_plain_number(s, n, p) || p >= n || s[p] != ']') return false;
        i_ = p + 1;
        return true;
    }

    // Where the run of ASCII digits from `p` ends. Eight bytes at a time while eight are left:
    // a byte is a digit when neither adding 0x46 nor taking 0x30 sets its top bit, and a carry
    // or borrow only ever runs into the bytes after the first that is no digit, which are not
    // looked at.
    static std::size_t digits_end(const char* s, std::size_t n, std::size_t p) {
        constexpr std::uint64_t kAdd = 0x4646464646464646ull;
        constexpr std::uint64_t kSub = 0x3030303030303030ull;
        constexpr std::uint64_t kTop = 0x8080808080808080ull;
        while (n - p >= 8) {
            const std::uint64_t w = le_bytes::load_u64(reinterpret_cast<const std::uint8_t*>(s + p));
            // '9' + 0x46 is 0x7F and ':' + 0x46 is 0x80, which marks all ASCII above the digits;
            // '/' - 0x30 borrows and sets the top bit, which marks all below. A byte from 0x80 up
            // is caught by one of the two.
            const std::uint64_t other = ((w + kAdd) | (w - kSub)) & kTop;
            // The little-endian load puts the first byte lowest, so the lowest set bit belongs to
            // the first byte that is no digit. In 12.5,678 the point at offset 2 sets bit 23, and
            // 23 / 8 = 2.
            if (other != 0) return p + static_cast<std::size_t>(std::countr_zero(other)) / 8;
            p += 8;
        }
        while (p < n && text::is_ascii_digit(s[p])) ++p;
        return p;
    }

    // A number without exponent and with at most 308 integer digits, which can neither fail
    // to convert nor go out of range.
    static bool skip_plain_number(const char* s, std::size_t n, std::size_t& p) {
        // Moves p even when it then returns false, so the caller must hand over a position it can
        // throw away.
        if (p < n && s[p] == '-') ++p;
        if (p >= n) return false;
        if (s[p] == '0') {
            ++p;
            // Declines 01 without an error; the full reading finds the same digit and reports it.
            if (p < n && text::is_ascii_digit(s[p])) return false;
        } else if (text::is_ascii_digit(s[p])) {
            const std::size_t first = p;
            p = digits_end(s, n, p);
            if (p - first > 308) return false;
        } else {
            return false;
        }
        if (p < n && s[p] == '.') {
            ++p;
            if (p >= n || !text::is_ascii_digit(s[p])) return false;
            p = digits_end(s, n, p);
        }
        // An exponent could take the number out of range, so it is left to the full reading; 1e5
        // is declined as well as 1e400.
        return p >= n || (s[p] != 'e' && s[p] != 'E');
    }

    // A key given twice in a value of any kind keeps its last value.
    bool parse_object(json* out) {
        if (!enter()) return false;
        ++i_;
        if (out) *out = json::object();
        bool first = true;
        bool ok = true;
        // One buffer serves every key of this object, as next_key clears it; nested objects have
        // their own.
        std::string key;
        for (;;) {
            const int k = next_key(first, key);
            if (k <= 0) {
                ok = k == 0;
                break;
            }
            if (!colon()) {
                ok = false;
                break;
            }
            if (out) {
                json value;
                if (!parse_any(&value)) {
                    ok = false;
                    break;
                }
                (*out)[key] = std::move(value);
            } else if (!parse_any(nullptr)) {
                ok = false;
                break;
            }
        }
        // Lowered before the closing brace is checked, as in parse_array, whether or not the loop
        // failed.
        --depth_;
        return ok && end_object();
    }

    // 1: a key was read into `key`; 0: the object closes next; -1: failed.
    int next_key(bool& first, std::string& key) {
        int c = skip_ws();
        // The brace is left in place for the caller to consume, so asking again gives 0 again.
        if (c == '}') return 0;
        if (c == ',' && !first) {
            ++i_;
            c = skip_ws();
            // The comma operator reports the error and yields -1, since peek_error itself returns
            // false, which as a number would mean the object closes.
            if (c == '}') return peek_error("trailing comma"), -1;
            if (c < 0) return peek_error("EOF while parsing a value"), -1;
        } else if (c >= 0 && first) {
            // Only a first entry may come without a comma. In {,"a":1} the comma reaches the quote
            // test below and fails as a key that is not a string.
            first = false;
        } else if (c >= 0) {
            return peek_error("expected `,` or `}`"), -1;
        } else {
            return peek_error("EOF while parsing an object"), -1;
        }
        if (c != '"') return peek_error("key must be a string"), -1;
        ++i_;
        key.clear();
        return parse_string(&key) ? 1 : -1;
    }

    bool colon() {
        const int c = skip_ws();
        if (c == ':') {
            ++i_;
            return true;
        }
        // The text running out and a wrong byte are told apart, as everywhere in this reader.
        return peek_error(c < 0 ? "EOF while parsing an object" : "expected `:`");
    }

    // 1: an element starts next; 0: the array closes next; -1: failed.
    int next_element(bool& first) {
        int c = skip_ws();
        // The bracket stays unread, so record_array can ask once for each remaining field and get
        // 0 every time.
        if (c == ']') return 0;
        if (c == ',' && !first) {
            ++i_;
            c = skip_ws();
            if (c == ']') return peek_error("trailing comma"), -1;
            if (c < 0) return peek_error("EOF while parsing a value"), -1;
            return 1;
        }
        // The first element may be any byte but the closing bracket; whether it starts a value is
        // judged by whoever reads it, so [,1] fails there with "expected value".
        if (c >= 0 && first) {
            first = false;
            return 1;
        }
        if (c >= 0) return peek_error("expected `,` or `]`"), -1;
        return peek_error("EOF while parsing a list"), -1;
    }

    bool end_array() {
        int c = skip_ws();
        if (c == ']') {
            ++i_;
            return true;
        }
        // Reached when a record in array form holds more elements than fields. For a
        // SectorBoundary, [1,2,3,4] stops at the third comma, steps over it and reports trailing
        // characters at column 8, where the 4 stands.
        if (c == ',') {
            ++i_;
            c = skip_ws();
            return peek_error(c == ']' ? "trailing comma" : "trailing characters");
        }
        return peek_error(c < 0 ? "EOF while parsing a list" : "trailing characters");
    }

    bool end_object() {
        const int c = skip_ws();
        if (c == '}') {
            ++i_;
            return true;
        }
        if (c == ',') return peek_error("trailing comma");
        return peek_error(c < 0 ? "EOF while parsing an object" : "trailing characters");
    }

    // After a failure inside a record or list: pass what closing would have passed, so that
    // a record's own error is placed after its closing bracket. Returns false.
    bool settle(char open) {
        // A failure with a position is left alone, so syntax errors and errors from inner records
        // keep their own place.
        if (!failure_ || failure_->placed) return false;
        const int c = skip_ws();
        if (open == '{') {
            // After a missing field the brace comes next and is passed. After a duplicate the
            // colon comes next, so the error stays at the repeated key: column 14 in
            // {"lat":1,"lat":2}.
            if (c == '}') ++i_;
        } else if (c == ']') {
            ++i_;
        } else if (c == ',') {
            ++i_;
            skip_ws();
        }
        return false;
    }

    // The value of an unknown key, checked and dropped with a stack of its own in place of
    // the call stack, so that it may nest past the depth limit.
    bool skip_any_flat() {
        // Grows with the nesting in place of the call stack and does not touch depth_.
        std::vector<std::pair<char, bool>> open;  // the kind of each open container, and "first"
        std::string key;
        for (;;) {
            const int c = skip_ws();
            if (c < 0) return peek_error("EOF while parsing a value");
            // Each pass starts one value. A container is only opened and pushed here; a scalar is
            // read whole by parse_any, which therefore never recurses from this loop.
            if (c == '[' || c == '{') {
                ++i_;
                open.emplace_back(static_cast<char>(c), true);
            } else if (!parse_any(nullptr)) {
                return false;
            }
            // Moves on from the value just finished or opened. For [[],1] the inner list closes
            // and is popped, the outer one then finds the comma, and the outer loop reads the 1;
            // the next bracket empties the stack.
            while (!open.empty()) {
                // A reference, so that next_element or next_key clears the stored "first" of this
                // container. It is dead after pop_back, and continue fetches the parent's afresh.
                auto& [kind, first] = open.back();
                const int next = kind == '[' ? next_element(first) : next_key(first, key);
                if (next < 0) return false;
                if (next == 0) {
                    ++i_;  // the closing bracket
                    open.pop_back();
                    continue;
                }
                // An object's value begins only after the colon, which must be passed before the
                // outer loop looks for that value.
                if (kind == '{' && !colon()) return false;
                break;
            }
            // With nothing left open the last value read was the outermost one, so a scalar ends
            // the skip after a single pass.
            if (open.empty()) return true;
        }
    }

    bool record_object(const RecordInfo& record, void* out) {
        std::uint64_t seen = 0;
        bool first = true;
        std::string key;
        for (;;) {
            const int k = next_key(first, key);
            if (k < 0) return false;
            if (k == 0) break;
            const std::size_t f = find_field(record, key);
            if (f == kNoField) {
                // Unknown keys are ignored, but their values must still be well formed. They are
                // not checked for repeats.
                if (!colon() || !(flat_skips_ ? skip_any_flat() : parse_any(nullptr))) return false;
                continue;
            }
            // Checked before the colon and the value, so a repeated field never overwrites the
            // first value. The error is placed once read_record leaves the object.
            if (seen & bit(f)) return fail_unplaced(fmt::format("duplicate field `{}`", record.fields[f].name));
            seen |= bit(f);
            if (!colon() || !record.fields[f].read(*this, out)) return false;
        }
        // Runs only when the object is about to close, so a syntax error anywhere in it is
        // reported before a missing field. The first absent required field in table order is the
        // one named.
        for (std::size_t f = 0; f < record.fields.size(); ++f) {
            if (seen & bit(f)) continue;
            const Field& field = record.fields[f];
            if (field.presence == Presence::Required) return fail_unplaced(fmt::format("missing field `{}`", field.name));
            // Gives the output member its value for a field that was not there; without it the
            // member would keep what it held before the read.
            field.absent(out);
        }
        return true;
    }

    bool record_array(const RecordInfo& record, void* out) {
        bool first = true;
        for (std::size_t f = 0; f < record.fields.size(); ++f) {
            const Field& field = record.fields[f];
            const int e = next_element(first);
            if (e < 0) return false;
            if (e == 0) {
                // Stricter than the object form, which insists only on Required fields: an array
                // may end early only where the remaining fields are all Defaulted.
                if (field.presence != Presence::Defaulted) {
                    // As fields are matched by place, f is also the number of elements present:
                    // [1,2] read as a SectorBoundary gives "invalid length 2, expected struct
                    // SectorBoundary with 3 elements".
                    return fail_unplaced(invalid_length(f, describe_length(record)));
                }
                field.absent(out);
                continue;
            }
            if (!field.read(*this, out)) return false;
        }
        return true;
    }

    std::string_view s_;
    // The number of bytes consumed, and so the index of the next one; at most s_.size().
    std::size_t i_ = 0;
    std::size_t depth_ = 0;
    std::size_t max_depth_;
    bool flat_skips_ = false;
    // Empty until something fails; after that the text position is only good for placing the
    // error.
    std::optional<Failure> failure_;
};

// ---- reading from a parsed value

std::string found_value(const json& v) {
    switch (v.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
        case json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
        // Unlike a number read from text, an integer in a tree may have the signed type and still
        // not be negative; both print the same.
        case json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
        case json::value_t::number_float: return found_float(v.get<double>());
        case json::value_t::string: return found_string(v.get_ref<const std::string&>());
        case json::value_t::array: return "sequence";
        case json::value_t::object: return "map";
        case json::value_t::binary: return "byte array";
        case json::value_t::discarded: break;
    }
    return "null";
}

bool number_of(const json& v, Number& n) {
    switch (v.type()) {
        case json::value_t::number_unsigned: n = Number{Number::Kind::Unsigned, v.get<std::uint64_t>(), 0, 0.0}; return true;
        case json::value_t::number_integer: {
            const auto i = v.get<std::int64_t>();
            // A signed integer that is not negative becomes Unsigned, the form the text reader
            // gives it, so that range checks and messages agree between the two readers.
            if (i >= 0) {
                n = Number{Number::Kind::Unsigned, static_cast<std::uint64_t>(i), 0, 0.0};
            } else {
                n = Number{Number::Kind::Signed, 0, i, 0.0};
            }
            return true;
        }
        case json::value_t::number_float: n = Number{Number::Kind::Float, 0, 0, v.get<double>()}; return true;
        default: return false;
    }
}

// One reader stands for one node and has no position to advance; lists and records make a child
// reader for each element. All of them share the caller's failure slot by reference, so a message
// set at any depth reaches read_value. The tree must outlive them.
class TreeReader final : public IntegerReader {
public:
    TreeReader(const json& node, std::optional<std::string>& failure) : node_(node), failure_(failure) {}

    bool read_f64(double& out) override {
        Number n;
        // Any number kind is taken; a string holding digits is not converted.
        if (!number_of(node_, n)) return wrong_type("f64");
        out = to_double(n);
        return true;
    }

    bool read_bool(bool& out) override {
        if (!node_.is_boolean()) return wrong_type("a boolean");
        out = node_.get<bool>();
        return true;
    }

    bool read_string(std::string& out, std::string_view expected) override {
        if (!node_.is_string()) return wrong_type(expected);
        out = node_.get_ref<const std::string&>();
        return true;
    }

    bool read_json(json& out) override {
        // Copies the whole subtree, so the result does not depend on the source value.
        out = node_;
        return true;
    }

    bool read_json_object(json& out) override {
        if (!node_.is_object()) return wrong_type("a map");
        out = node_;
        return true;
    }

    bool read_record(const RecordInfo& record, void* out) override {
        if (node_.is_object()) return record_object(record, out);
        if (node_.is_array()) return record_array(record, out);
        return wrong_type(describe(record));
    }

    bool read_sequence(ElementFn element, void* context) override {
        if (!node_.is_array()) return wrong_type("a sequence");
        for (const auto& e : node_) {
            TreeReader child(e, failure_);
            if (!element(child, context)) return false;
        }
        return true;
    }

    // Nothing is consumed, so No can be followed by any other read of the same node; Failed cannot
    // occur here.
    Null take_null() override { return node_.is_null() ? Null::Yes : Null::No; }

    void fail(std::string message) override { failure_ = std::move(message); }

private:
    bool wrong_type(std::string_view expected) {
        failure_ = invalid_type(found_value(node_), expected);
        return false;
    }

    bool read_integer(std::int64_t min, std::int64_t max, std::string_view expected, std::int64_t& out) override {
        Number n;
        if (!number_of(node_, n)) return wrong_type(expected);
        std::string message;
        if (!to_integer(n, min, max, expected, out, message)) {
            failure_ = std::move(message);
            return false;
        }
        return true;
    }

    bool record_object(const RecordInfo& record, void* out) {
        std::uint64_t seen = 0;
        // nlohmann objects iterate in key order, so with two bad fields the one whose key sorts
        // first is reported, whatever the order in the text was.
        for (auto it = node_.begin(); it != node_.end(); ++it) {
            const std::size_t f = find_field(record, it.key());
            if (f == kNoField) continue;
            // A tree object cannot hold a key twice, so the mask serves only to find the absent
            // fields.
            seen |= bit(f);
            TreeReader child(it.value(), failure_);
            if (!record.fields[f].read(child, out)) return false;
        }
        for (std::size_t f = 0; f < record.fields.size(); ++f) {
            if (seen & bit(f)) continue;
            const Field& field = record.fields[f];
            if (field.presence == Presence::Required) {
                failure_ = fmt::format("missing field `{}`", field.name);
                return false;
            }
            field.absent(out);
        }
        return true;
    }

    bool record_array(const RecordInfo& record, void* out) {
        const std::size_t len = node_.size();
        for (std::size_t f = 0; f < record.fields.size(); ++f) {
            const Field& field = record.fields[f];
            // As in the text form, f is here the number of elements the array does have, since
            // those before it were all read.
            if (f >= len) {
                if (field.presence != Presence::Defaulted) {
                    failure_ = invalid_length(f, describe_length(record));
                    return false;
                }
                field.absent(out);
                continue;
            }
            TreeReader child(node_[f], failure_);
            if (!field.read(child, out)) return false;
        }
        // Tested after the fields are read, so a bad element is reported before a surplus one.
        // Four elements for three fields give "invalid length 4, expected fewer elements in
        // array".
        if (len > record.fields.size()) {
            failure_ = invalid_length(len, "fewer elements in array");
            return false;
        }
        return true;
    }

    const json& node_;
    std::optional<std::string>& failure_;
};

// ---- writing

class TextWriter final : public ValueWriter {
public:
    // Appends to the caller's string without clearing it, and refers to it, so the string must
    // outlive the writer.
    explicit TextWriter(std::string& out) : out_(out) {}

    void write_null() override {
        before_value();
        out_ += "null";
    }
    void write_bool(bool value) override {
        before_value();
        out_ += value ? "true" : "false";
    }
    void write_i64(std::int64_t value) override {
        before_value();
        out_ += std::to_string(value);
    }
    void write_f64(double value) override {
        before_value();
        json_text::append_double(out_, value);
    }
    void write_string(std::string_view value) override {
        before_value();
        json_text::append_string(out_, value);
    }
    void write_json(const json& value) override {
        before_value();
        json_text::append_compact(out_, value);
    }
    void begin_object() override {
        // Must run before the push: the comma belongs to the enclosing container, while the new
        // entry records that this one is still empty.
        before_value();
        out_ += '{';
        open_.push_back(false);
    }
    void key(std::string_view name) override {
        if (!open_.empty()) {
            if (open_.back()) out_ += ',';
            // Set by the key, not by its value; after_key_ then stops before_value from putting a
            // second comma between the colon and the value.
            open_.back() = true;
        }
        json_text::append_string(out_, name);
        out_ += ':';
        after_key_ = true;
    }
    void end_object() override {
        // The parent's entry was already set when this container began, so the next value or key
        // there gets its comma.
        open_.pop_back();
        out_ += '}';
    }
    void begin_array() override {
        before_value();
        out_ += '[';
        open_.push_back(false);
    }
    void end_array() override {
        open_.pop_back();
        out_ += ']';
    }

private:
    // Each value calls this first. For {"a":1,"b":[2,3]} the commas come from key at "b" and from
    // here at 3; the 1 and the list only clear after_key_. At the top level nothing is open and
    // nothing is added.
    void before_value() {
        if (after_key_) {
            after_key_ = false;
            return;
        }
        if (!open_.empty()) {
            if (open_.back()) out_ += ',';
            open_.back() = true;
        }
    }

    std::string& out_;
    std::vector<bool> open_;  // per open container: whether something was written into it
    bool after_key_ = false;
};

class TreeWriter final : public ValueWriter {
public:
    explicit TreeWriter(json& root) : root_(root) {}

    void write_null() override { slot() = nullptr; }
    void write_bool(bool value) override { slot() = value; }
    void write_i64(std::int64_t value) override { slot() = value; }
    void write_f64(double value) override {
        // JSON has no NaN or infinity, so such a value is stored as null; a tree would otherwise
        // hold a number that cannot be written as one.
        if (std::isfinite(value)) {
            slot() = value;
        } else {
            slot() = nullptr;
        }
    }
    void write_string(std::string_view value) override { slot() = std::string(value); }
    void write_json(const json& value) override { slot() = value; }
    void begin_object() override {
        json& s = slot();
        s = json::object();
        // Points into the parent's storage. This holds because a parent gets no new element until
        // its open child has been ended, so the child is not moved while it is on the stack.
        stack_.push_back(&s);
    }
    // Only remembered; the entry is created when the value comes. A nested object may overwrite
    // it, as the outer entry has been taken by then.
    void key(std::string_view name) override { key_ = name; }
    void end_object() override { stack_.pop_back(); }
    void begin_array() override {
        json& s = slot();
        s = json::array();
        stack_.push_back(&s);
    }
    void end_array() override { stack_.pop_back(); }

private:
    json& slot() {
        if (stack_.empty()) return root_;
        json& top = *stack_.back();
        if (top.is_array()) {
            // A null is put in as a placeholder and handed out to be overwritten, so calling slot
            // twice for one value would add two elements.
            top.push_back(nullptr);
            return top.back();
        }
        // Creates the entry, or returns the present one when the key was written before, so the
        // last value stays. With an empty stack the root itself is the slot and is replaced.
        return top[key_];
    }

    json& root_;
    std::vector<json*> stack_;
    std::string key_;
};

}  // namespace

void ValueWriter::write_record(const RecordInfo& record, const void* value) {
    begin_object();
    for (const Field& f : record.fields) {
        // The key is out before the field's own writer runs, so that writer must write exactly one
        // value; leaving it out would break the text. Fields appear in table order.
        key(f.name);
        f.write(*this, value);
    }
    end_object();
}

namespace detail {

std::optional<Error> read_text(std::string_view text, const ReadOptions& options, ReadFn read, void* out) {
    TextReader reader(text, options.max_depth, options.unbounded_skips);
    // finish runs only after a successful read, so an error in the value is never hidden by what
    // follows it.
    if (read(reader, out) && reader.finish()) return std::nullopt;
    return reader.take_error();
}

std::optional<Error> read_value(const nlohmann::json& value, ReadFn read, void* out) {
    // Declared before the reader, which holds a reference to it and fills it on failure.
    std::optional<std::string> failure;
    TreeReader reader(value, failure);
    if (read(reader, out)) return std::nullopt;
    Error e;
    // Used when a callback returned false without giving a reason.
    e.message = failure ? std::move(*failure) : std::string("invalid value");
    return e;
}

void write_text(std::string& out, WriteFn write, const void* in) {
    TextWriter writer(out);
    // The writer adds to what out already holds, unlike write_value, which replaces the whole
    // target.
    write(writer, in);
}

void write_value(nlohmann::json& out, WriteFn write, const void* in) {
    TreeWriter writer(out);
    write(writer, in);
}

}  // namespace detail

bool read_raw_json(ValueReader& reader, std::string& out) {
    // Only the text reader has bytes to hand on; a parsed value is written out again.
    if (auto* text = dynamic_cast<TextReader*>(&reader)) return text->read_raw(out);
    // A tree no longer knows its original spacing or number spelling, so here the text is made
    // anew and may differ from the one first read.
    json value;
    if (!reader.read_json(value)) return false;
    out = json_text::dump(value);
    return true;
}

void write_raw_json(ValueWriter& writer, const std::string& text) {
    // The text is parsed before it is written, so it cannot break the surrounding document: if it
    // is not valid JSON, null takes its place and the error is dropped. One value is written in
    // either case, as key and list order require.
    auto value = from_text<json>(text);
    if (!value) {
        writer.write_null();
        return;
    }
    writer.write_json(*value);
}

}  // namespace velmora::record_codec
