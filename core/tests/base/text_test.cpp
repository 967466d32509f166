/*
 * Pins down the text helpers: trimming, case, UTF-8 decoding and repair, normalisation, strict
 * number reading and splitting. Most tests walk a table of literal inputs, with nullopt for an
 * input that must be refused, and stream the input so that a failure names its row. Ill-formed
 * UTF-8 runs through many of the tables, because the helpers answer it differently: some refuse
 * it, some replace it and some leave it in place. The plain decimal reader is also compared with
 * two reference readers defined here, over fixed, random and exhaustively altered texts.
 */
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <random>
#include <string>

#include "base/text.hpp"
#include "support/case_names.hpp"

namespace velmora::text {
namespace {

struct StringCase {
    std::string_view input;
    std::string_view expected;
};

TEST(Text, TrimsUnicodeWhiteSpace) {
    // The literals are split after a hex escape because such an escape takes in every hex digit
    // that follows: "\xA0a" would be one escape, not U+00A0 and an a.
    const StringCase cases[] = {
        {"  a b  ", "a b"},
        {"\t\n\r\v\f a\r\n", "a"},
        {"\xC2\xA0" "a" "\xE3\x80\x80", "a"},          // U+00A0, U+3000
        {"\xE2\x80\xA8" "a" "\xC2\x85", "a"},          // U+2028, U+0085
        {"\xE2\x80\x8B" "a", "\xE2\x80\x8B" "a"},      // U+200B is not white space
        {"\xEF\xBB\xBF" "a ", "\xEF\xBB\xBF" "a"},     // nor is U+FEFF
        {" \xE2\x80\x83 ", ""},                        // U+2003 only
        {"", ""},
        {" \xFF ", "\xFF"},                            // an ill-formed byte stops the trim
        {"a\xE3\x80", "a\xE3\x80"},                    // so does a sequence cut short
        {"\x80\x80\x80\x80 ", "\x80\x80\x80\x80"},
        {" \xE2\x80 ", "\xE2\x80"},                          // a cut sequence is never trimmed into
        {"a\xE3\x80\x80\x80 ", "a\xE3\x80\x80\x80"},            // nor is U+3000 before a stray byte
    };
    for (const auto& c : cases) EXPECT_EQ(trim(c.input), c.expected) << c.input;
    EXPECT_EQ(trim_start("  a  "), "a  ");
    EXPECT_EQ(trim_end("  a  "), "  a");
}

// The result may differ in length from the input, and a letter may depend on its neighbours: a
// capital sigma gives U+03C3 at the start of a word but U+03C2 at its end. A byte-for-byte mapping
// cannot do this.
TEST(Text, LowerCasesFully) {
    const StringCase cases[] = {
        {"ABC xyz", "abc xyz"},
        {"\xC4\xB0", "i\xCC\x87"},                      // İ gives i + combining dot above
        {"\xE1\xBA\x9E", "\xC3\x9F"},                   // ẞ gives ß
        {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82"},  // ΣΑΣ gives σας: a final sigma
        {"\xC3\x80\xC3\x89", "\xC3\xA0\xC3\xA9"},       // ÀÉ
        {"\xC7\x85", "\xC7\x86"},                       // ǅ (title case) gives ǆ
        {"A\xFF", "a\xEF\xBF\xBD"},                     // ill-formed byte: U+FFFD
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(to_lower(c.input), c.expected) << c.input;
}

TEST(Text, AsciiCaseTouchesOnlyAscii) {
    EXPECT_EQ(ascii_lower("\xC3\x80" "Bz"), "\xC3\x80" "bz");
    EXPECT_EQ(ascii_upper("\xC3\xA0" "bZ"), "\xC3\xA0" "BZ");
    EXPECT_TRUE(equals_ignoring_ascii_case("UnAssigned", "unassigned"));
    EXPECT_FALSE(equals_ignoring_ascii_case("UNASS\xC4\xB0GNED", "unassigned"));
    EXPECT_FALSE(equals_ignoring_ascii_case("unassigned ", "unassigned"));
}

// Neither bytes nor visible characters are counted: a four-byte sequence counts 1, while e
// followed by a combining accent counts 2.
TEST(Text, LengthCountsScalarValues) {
    const struct {
        std::string_view s;
        std::size_t n;
    } cases[] = {{"", 0}, {"abc", 3}, {"h\xC3\xA9llo", 5}, {"\xF0\x9D\x84\x9E", 1}, {"e\xCC\x81", 2}, {"i\xCC\x87", 2}};
    for (const auto& c : cases) EXPECT_EQ(length(c.s), c.n) << c.s;
}

// Here the unit of replacement is the byte: the cut sequence E2 82 gives two U+FFFD. to_valid_utf8
// replaces the same two bytes with a single one, so the two functions cannot stand in for each
// other.
TEST(Text, LossyDecodeReadsEveryBadByteAsOneReplacement) {
    const struct {
        std::string_view bytes;
        std::u32string_view chars;
    } cases[] = {
        {"a\xC3\xA9", U"a\u00E9"},
        {"\xF0\x9F\x98\x80", U"\U0001F600"},
        {"\xC0\x80", U"\uFFFD\uFFFD"},                            // overlong NUL
        {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},                   // a surrogate
        {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},          // past U+10FFFF
        {"\xE2\x82", U"\uFFFD\uFFFD"},                            // cut short at the end
        {"\xC3(", U"\uFFFD("},
        {"\xE2\x82\xAC\x80", U"\u20AC\uFFFD"},                     // a stray continuation byte
        {"", U""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_utf8_lossy(c.bytes), c.chars) << c.bytes;
        // length must count ill-formed bytes just as the decoder does, or positions taken from one
        // would not fit the other.
        EXPECT_EQ(length(c.bytes), c.chars.size()) << c.bytes;
        // This works as a test of validity only while no row holds a genuine, well-formed U+FFFD
        // in its input.
        EXPECT_EQ(is_valid_utf8(c.bytes), c.chars.find(U'\uFFFD') == std::u32string_view::npos) << c.bytes;
        std::u32string walked;
        // next_char moves i itself, so the loop has no step of its own; it ends only because even
        // a bad byte moves i forward.
        for (std::size_t i = 0; i < c.bytes.size();) walked.push_back(next_char(c.bytes, i));
        EXPECT_EQ(walked, c.chars) << c.bytes;
    }
}

struct Utf8Case {
    std::string_view bytes;
    // The index where the bad sequence starts and its length in bytes. The length is nullopt if
    // the text ended while the sequence could still have become valid, so that more input might
    // complete it.
    std::optional<Utf8Error> error;
};

TEST(Text, Utf8Validity) {
    // Compare the two rows with E2 82 after an a: at the end of the text the error is {1,
    // nullopt}, but with a b behind it nothing can complete the sequence and the error is {1, 2}.
    // The row with a NUL gives its length, since a string_view made from a bare literal stops at
    // the first NUL.
    const Utf8Case cases[] = {
        {"plain", std::nullopt},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", std::nullopt},
        {"\xED\x9F\xBF", std::nullopt},                           // U+D7FF
        {"\xF4\x8F\xBF\xBF", std::nullopt},                       // U+10FFFF
        {"\xED\xA0\x80", Utf8Error{0, 1}},                        // a surrogate
        {"\xC0\xAF", Utf8Error{0, 1}},                            // overlong
        {"\xC1\xBF", Utf8Error{0, 1}},
        {"\xE0\x80\xAF", Utf8Error{0, 1}},
        {"\xF0\x80\x80\xAF", Utf8Error{0, 1}},
        {"\xF4\x90\x80\x80", Utf8Error{0, 1}},                    // past U+10FFFF
        {"\xF5\x80\x80\x80", Utf8Error{0, 1}},
        {"ab\x80", Utf8Error{2, 1}},                              // a lone continuation byte
        {"a\xE2\x82", Utf8Error{1, std::nullopt}},                // cut short at the end
        {"a\xE2\x82" "b", Utf8Error{1, 2}},
        {"\xF0\x9F\x98", Utf8Error{0, std::nullopt}},
        {"\xF0\x9F\x98" "a", Utf8Error{0, 3}},
        {std::string_view("a\0b", 3), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto r = validate_utf8(c.bytes);
        if (c.error) {
            // Stops the test here if the text was accepted, because error() may only be read from
            // a failed result.
            ASSERT_FALSE(r) << c.bytes;
            EXPECT_EQ(r.error(), *c.error) << c.bytes;
            EXPECT_FALSE(decode_utf8(c.bytes)) << c.bytes;
        } else {
            EXPECT_TRUE(r) << c.bytes;
            EXPECT_TRUE(is_valid_utf8(c.bytes));
        }
    }
    EXPECT_EQ((Utf8Error{3, 2}).text(), "invalid UTF-8 sequence of 2 bytes from index 3");
    EXPECT_EQ((Utf8Error{1, std::nullopt}).text(), "incomplete UTF-8 byte sequence from index 1");
}

// The texts are owned strings, not views, because several are joined at run time from r and would
// be gone once the table is built.
struct ReplacementCase {
    const char* name;
    std::string bytes;
    std::string valid;
};

TEST(Text, ToValidUtf8ReplacesEachMaximalIllFormedSubpart) {
    // U+FFFD in UTF-8.
    const std::string r = "\xEF\xBF\xBD";
    const ReplacementCase cases[] = {
        {"plain ASCII", "abc", "abc"},
        {"every length", "\x24\xC2\xA2\xE2\x82\xAC\xF0\x90\x8D\x88", "\x24\xC2\xA2\xE2\x82\xAC\xF0\x90\x8D\x88"},
        {"a stray continuation byte", "a\x80z", "a" + r + "z"},
        {"a cut four-byte sequence", "a\xF0\x9F\x98", "a" + r},
        {"a cut sequence before ASCII", "\xE2\x82z", r + "z"},
        {"an overlong slash", "\xC0\xAF", r + r},
        {"an encoded surrogate", "\xED\xA0\x80", r + r + r},
        {"past U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
        {"bytes never used", "\xFE\xFF", r + r},
        {"a NUL byte is valid", std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_valid_utf8(c.bytes), c.valid) << c.name;
        // A valid text must come back unchanged and an ill-formed one must not, so comparing input
        // and expectation tells which kind the row is.
        EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.valid) << c.name;
        EXPECT_TRUE(is_valid_utf8(to_valid_utf8(c.bytes))) << c.name;
    }
    // The length of a sequence, or minus that of its maximal ill-formed subpart.
    EXPECT_EQ(utf8_sequence("\xF0\x9F\x98\x80", 0), 4);
    EXPECT_EQ(utf8_sequence("a\xC3\xA9", 1), 2);
    EXPECT_EQ(utf8_sequence("\xF0\x9F\x98", 0), -3);  // cut by the end of the text
    // E2 announces three bytes and 82 may follow it, but z may not, so the bad part is two bytes
    // long and z is left to be read on its own.
    EXPECT_EQ(utf8_sequence("\xE2\x82z", 0), -2);
    EXPECT_EQ(utf8_sequence("\xE0\x80\x80", 0), -1);  // overlong from its second byte
    EXPECT_EQ(utf8_sequence("\x80", 0), -1);
}

TEST(Text, DecodesAndEncodes) {
    const std::string s = "a\xE2\x82\xAC\xF0\x9D\x84\x9E";
    EXPECT_EQ(decode_utf8(s), std::u32string({U'a', U'\u20AC', U'\U0001D11E'}));
    EXPECT_EQ(encode_utf8(*decode_utf8(s)), s);
    std::string out;
    // A surrogate and a value past U+10FFFF have no UTF-8 form and are each written as U+FFFD.
    // 0x7FF is the last value that fits in two bytes, DF BF. The calls share one string, so each
    // must add to what is there.
    append_utf8(out, 0xD800);
    append_utf8(out, 0x110000);
    append_utf8(out, 0x7FF);
    EXPECT_EQ(out, "\xEF\xBF\xBD\xEF\xBF\xBD\xDF\xBF");
}

TEST(Text, Normalises) {
    EXPECT_EQ(nfc("e\xCC\x81"), "\xC3\xA9");
    EXPECT_EQ(nfd("\xC3\xA9"), "e\xCC\x81");
    // U+212B decomposes to A and a ring, and composing gives U+00C5, so the original sign does not
    // come back even from nfc.
    EXPECT_EQ(nfc("\xE2\x84\xAB"), "\xC3\x85");                     // the angstrom sign becomes Å
    EXPECT_EQ(nfd("\xED\x95\x9C"), "\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB");  // 한 as three jamo
    EXPECT_EQ(nfc(nfd("\xED\x95\x9C")), "\xED\x95\x9C");
    EXPECT_EQ(nfc("plain"), "plain");
}

// Many rows sit on either side of an edge: 0x7E and 0x7F, 0x13440 and 0x13441, 0xE0FFF and
// 0xE1000. Invisible is not the same as white space: the space, U+00A0 and U+3000 are not
// invisible here, while tab, line feed and U+2028 are both.
TEST(Text, InvisibleCharacters) {
    const struct {
        char32_t c;
        bool invisible;
    } cases[] = {
        {U'\t', true},      {U'\n', true},      {0x200B, true},     {0x00AD, true},     {0xFEFF, true},
        {0x0020, false},    {0x00A0, false},    {0x3000, false},    {U'A', false},      {0x0000, true},
        {0x001F, true},     {0x007E, false},    {0x007F, true},     {0x009F, true},     {0x034F, true},
        {0x0606, false},    {0x115F, true},     {0x1161, false},    {0x200A, false},    {0x2010, false},
        {0x2028, true},     {0x202E, true},     {0x202F, false},    {0x2800, true},     {0x3164, true},
        {0xFE0F, true},     {0xFE10, false},    {0xFFA0, true},     {0xFFFC, true},     {0xFFFD, false},
        {0x13440, false},   {0x13441, true},    {0x1D17A, true},    {0x1D17B, false},   {0xE0000, true},
        {0xE0FFF, true},    {0xE1000, false},   {0x10FFFF, false},
    };
    // Shown in hex as a number, since most of these characters would not show up in a message.
    for (const auto& c : cases) EXPECT_EQ(is_invisible_char(c.c), c.invisible) << std::hex << std::uint32_t(c.c);
}

// The whole text must be an optional sign and ASCII digits. A value out of range is refused, not
// clamped: 9223372036854775807 is read, and one more gives nullopt.
TEST(Text, StrictIntegers) {
    const struct {
        std::string_view s;
        std::optional<std::int64_t> v;
    } cases[] = {
        {"3", 3},         {"+3", 3},        {"-3", -3},       {"-0", 0},        {"00012", 12},
        {" 3", {}},       {"3 ", {}},       {"+", {}},        {"-", {}},        {"", {}},
        {"+-3", {}},      {"1.0", {}},      {"1e3", {}},      {"0x10", {}},     {"\xD9\xA3", {}},  // Arabic-Indic 3
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"9223372036854775808", {}},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"-9223372036854775809", {}},
        {"99999999999999999999999", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_i64_strict(c.s), c.v) << c.s;
    EXPECT_EQ(parse_i32_strict("2147483647"), 2147483647);
    EXPECT_EQ(parse_i32_strict("-2147483648"), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(parse_i32_strict("2147483648"), std::nullopt);
    EXPECT_EQ(parse_u64_strict("+3"), 3u);
    EXPECT_EQ(parse_u64_strict("18446744073709551615"), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(parse_u64_strict("18446744073709551616"), std::nullopt);
    // A minus sign is refused for unsigned numbers even before zero, though the signed reader
    // takes "-0" as 0.
    EXPECT_EQ(parse_u64_strict("-0"), std::nullopt);
    EXPECT_EQ(parse_u64_strict("+"), std::nullopt);
}

// A number too large or too small for a double is still read, as infinity or zero, unlike an
// integer out of range. The exponent counts together with the digits: 1000e306 is 1e309 and
// overflows, while 00000.0000001e7 is exactly 1. Exponents too long for a 64-bit integer must work
// as well.
TEST(Text, StrictFloats) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    const struct {
        std::string_view s;
        std::optional<double> v;
    } cases[] = {
        {"12.5", 12.5},        {"+12.5", 12.5},       {"-0.5", -0.5},        {".5", 0.5},
        {"5.", 5.0},           {"5.e1", 50.0},        {"1e3", 1000.0},       {"1E-3", 0.001},
        {"1e+3", 1000.0},      {"0.1", 0.1},          {"00000.0000001e7", 1.0},
        {"inf", inf},          {"-Infinity", -inf},   {"+INF", inf},         {"iNfInItY", inf},
        {"1e400", inf},        {"-1e400", -inf},      {"1000e306", inf},     {"1e-400", 0.0},
        {"0.001e-322", 0.0},   {"1e-99999999999999999999", 0.0},            {"0e99999999999", 0.0},
        {"4.9e-324", std::numeric_limits<double>::denorm_min()},
        {"1.7976931348623157e308", std::numeric_limits<double>::max()},
        {".", {}},             {"e3", {}},            {".e3", {}},           {"1e", {}},
        {"1e+", {}},           {"1e3.5", {}},         {"1..2", {}},          {"infinit", {}},
        {"infinityy", {}},     {"nanx", {}},          {"nan(1)", {}},        {"0x1p3", {}},
        {" 1", {}},            {"1 ", {}},            {"1,5", {}},           {"1_000", {}},
        {"", {}},              {"+", {}},             {"-", {}},             {"++1", {}},
        {"\xD9\xA1", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_f64_strict(c.s), c.v) << c.s;
    // NaN is unequal to itself, so these texts cannot go through the EXPECT_EQ of the table above.
    for (std::string_view nan : {"nan", "NaN", "-nan", "+NAN"}) {
        const auto v = parse_f64_strict(nan);
        ASSERT_TRUE(v) << nan;
        EXPECT_TRUE(std::isnan(*v)) << nan;
    }
    // -0.0 == 0.0 holds, so only the sign bit shows that the minus was kept.
    EXPECT_TRUE(std::signbit(*parse_f64_strict("-0")));
}

// At namespace scope because the parameter list below is built outside any test body.
constexpr double kInf = std::numeric_limits<double>::infinity();

struct DecimalCase {
    const char* text;
    std::optional<double> expected;  // NaN compares by isnan
};
// gtest finds this by argument-dependent lookup, so it must stay in the namespace of DecimalCase;
// without it a failing parameter would be shown as raw bytes.
void PrintTo(const DecimalCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class StrictFloatTable : public ::testing::TestWithParam<DecimalCase> {};

TEST_P(StrictFloatTable, ReadsOnlyTheStrictSyntax) {
    const auto& c = GetParam();
    auto got = parse_f64_strict(c.text);
    if (!c.expected) {
        // got may be empty here, hence value_or in the message.
        EXPECT_FALSE(got) << '"' << c.text << "\" read as " << got.value_or(0);
    } else if (std::isnan(*c.expected)) {
        ASSERT_TRUE(got) << c.text;
        EXPECT_TRUE(std::isnan(*got)) << c.text;
    } else {
        ASSERT_TRUE(got) << c.text;
        EXPECT_EQ(*got, *c.expected) << c.text;
        // Tells -0.0 from 0.0, which the comparison above takes as equal; "-1e-400" must underflow
        // to the negative zero.
        EXPECT_EQ(std::signbit(*got), std::signbit(*c.expected)) << c.text;
    }
}

// gtest wants test names that are unique and free of punctuation, which texts such as "+" or ""
// are not, so the generator at the end builds each name from the index and the text.
INSTANTIATE_TEST_SUITE_P(
    Cases, StrictFloatTable,
    ::testing::Values(
        DecimalCase{"12.5", 12.5}, DecimalCase{"+3", 3.0}, DecimalCase{"-0.0760", -0.076}, DecimalCase{".5", 0.5},
        DecimalCase{"5.", 5.0}, DecimalCase{"1e3", 1000.0}, DecimalCase{"1E+3", 1000.0}, DecimalCase{"25e-1", 2.5},
        DecimalCase{"-0", -0.0}, DecimalCase{"007", 7.0}, DecimalCase{"138.93065078", 138.93065078},
        DecimalCase{"0.1000000000000000055511151231257827", 0.1},
        DecimalCase{"123456789012345678901234567890", 123456789012345678901234567890.0},
        DecimalCase{"9007199254740993", 9007199254740992.0},  // ties to even, like every other reader
        DecimalCase{"1.7976931348623157e308", 1.7976931348623157e308}, DecimalCase{"1e400", kInf},
        DecimalCase{"-1e400", -kInf}, DecimalCase{"1e-400", 0.0}, DecimalCase{"-1e-400", -0.0},
        DecimalCase{"5e-324", 5e-324}, DecimalCase{"1e99999999999999999999", kInf},
        DecimalCase{"inf", kInf}, DecimalCase{"-Infinity", -kInf}, DecimalCase{"+INF", kInf},
        DecimalCase{"NaN", std::numeric_limits<double>::quiet_NaN()},
        DecimalCase{"-nan", std::numeric_limits<double>::quiet_NaN()},
        DecimalCase{"", std::nullopt}, DecimalCase{" 3", std::nullopt}, DecimalCase{"3 ", std::nullopt},
        DecimalCase{"+", std::nullopt}, DecimalCase{"-", std::nullopt}, DecimalCase{".", std::nullopt},
        DecimalCase{"+-1", std::nullopt}, DecimalCase{"++1", std::nullopt}, DecimalCase{"e5", std::nullopt},
        DecimalCase{"1e", std::nullopt}, DecimalCase{"1e+", std::nullopt}, DecimalCase{"0x10", std::nullopt},
        DecimalCase{"1,5", std::nullopt}, DecimalCase{"1_000", std::nullopt}, DecimalCase{"1.2.3", std::nullopt},
        DecimalCase{"nan(1)", std::nullopt}, DecimalCase{"infin", std::nullopt}, DecimalCase{"abc", std::nullopt}),
    [](const auto& info) { return test_support::indexed_case_name(info.index, info.param.text); });

// The plain decimal reader against two references: the one-character walk it must agree with
// in what it takes and what it refuses, and a correctly rounding reader (from_chars, which wants
// the sign apart) for the value of whatever it takes.
std::optional<double> plain_decimal_by_walk(std::string_view s) {
    std::size_t i = 0;
    bool negative = false;
    // Takes at most one sign, so a second one stops the digit loop and the text is refused at the
    // end.
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    // May wrap around on a long run of digits. That is harmless because more than 19 digits are
    // refused below, and 19 nines still fit in 64 bits.
    std::uint64_t mantissa = 0;
    std::size_t digits = 0, frac = 0;
    // Leading zeros count as digits, so 1 written with nineteen zeros before it has 20 digits and
    // is refused.
    for (; i < s.size() && is_ascii_digit(s[i]); ++i, ++digits) mantissa = mantissa * 10 + static_cast<std::uint64_t>(s[i] - '0');
    if (i < s.size() && s[i] == '.')
        for (++i; i < s.size() && is_ascii_digit(s[i]); ++i, ++digits, ++frac)
            mantissa = mantissa * 10 + static_cast<std::uint64_t>(s[i] - '0');
    // A mantissa up to 2^53 and a power of ten up to 10^22 are both exact as doubles, so the one
    // division below rounds once and gives the nearest double. Past these limits the walk refuses
    // rather than give a value that may be off. A lone "." fails on its digit count of zero.
    if (i != s.size() || digits == 0 || digits > 19 || frac > 22 || mantissa > (std::uint64_t{1} << 53)) return std::nullopt;
    // "-12.5" has mantissa 125 and one fraction digit: 125 / 10 gives 12.5, negated on the next
    // line.
    const double v = static_cast<double>(mantissa) / detail::kPow10[frac];
    // The sign is put on the double, since an integer zero could not carry it and "-0" would lose
    // its minus.
    return negative ? -v : v;
}

std::optional<double> by_from_chars(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    // from_chars takes a leading minus by itself, so without this check "--1" and "+-1" would be
    // read as numbers.
    if (s.empty() || s.front() == '+' || s.front() == '-') return std::nullopt;
    double v = 0.0;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // from_chars stops at the first character it cannot use and still reports success, so the end
    // pointer must be checked to refuse "1 " or "1.2.3".
    if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    return negative ? -v : v;
}

// First both must agree on whether the text is taken at all; only then are values compared.
// from_chars is asked last because it also reads forms that the walk refuses, such as "1e3" and
// "inf", and so can only judge the value. An ASSERT leaves just this function, which is why
// callers in long loops look at HasFailure themselves.
void expect_plain_decimal_agrees(std::string_view s) {
    double got = 0.0;
    const bool read = read_plain_decimal(s, got);
    const auto walk = plain_decimal_by_walk(s);
    ASSERT_EQ(read, walk.has_value()) << '"' << s << '"';
    if (!read) return;
    // Compared as bits, so that a lost minus on zero counts as a difference.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(*walk)) << '"' << s << '"';
    const auto exact = by_from_chars(s);
    ASSERT_TRUE(exact) << '"' << s << '"';
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(*exact)) << '"' << s << '"';
}

TEST(Text, PlainDecimalReaderAgreesOnAwkwardInputs) {
    // The rows gather around the limits: 2^53, which is 9007199254740992, is taken and
    // 9007199254740993 is not; 19 digits may pass and 20 may not. The bytes B0 and B5 are '0' and
    // '5' with the top bit set, which a check that looks at the low bits only would take for
    // digits.
    const std::string_view cases[] = {
        "0", "-0", "+0", "-0.0", "0.", "-.0", "00000000", "007", "-007.500", "1.", ".5", "-.5", "+.5", ".", "-.", "+",
        "-", "", "--1", "+-1", "1..2", "1.2.3", ".1.", "1.2.", "..", "1e3", "1E-3", "inf", "nan", "0x10", " 1", "1 ",
        "1,5", "1_0", "1/2", "1:2", std::string_view("1\0", 2), std::string_view("\0", 1), "\xB5", "1\xB0", "\xD9\xA3", "-\xB5\x35", "0.1", "0.3", "2.675",
        "0.0000000000000000000001", "0.000000000000000000001", "0.0000000000000000000000", "1.0000000000000000000000",
        "9007199254740992", "9007199254740993", "9007199254740991", "-9007199254740992", "900719925474099.2",
        "900719925474099.3", "0.9007199254740992", "0.9007199254740993", "90071992547409.92", "1234567890123456",
        "12345678901234567", "123456789012345678", "1234567890123456789", "12345678901234567890", "0000000000000000001",
        "00000000000000000001", "0000000000000001.5", "1.234567890123456", "-1.23456789012345", "99999999999999.99",
        "9999999999999999", "0.000000000000001", "-138.9306000", "35.3741234", "12.34", "-0.60", "1234.550", "9",
        "12345678", "1234567.8", "1234567.", ".1234567", "123456789", "12345678.9", "-12345678", "+1234567890123456",
        "4.9406564584124654", "2.2250738585072014", "1.7976931348623157", "0.1000000000000000055511151231257827"};
    for (std::string_view s : cases) expect_plain_decimal_agrees(s);
}

TEST(Text, PlainDecimalReaderAgreesOnARandomSweep) {
    // A fixed seed and a plain remainder give the same texts on every platform; the output of the
    // standard distributions is left to the library.
    std::mt19937_64 rng(20251216);
    // Gives 0 to n - 1; n must not be zero.
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    std::string s;
    // Decimals of every length, with and without leading zeros, sign and point.
    for (int round = 0; round < 200'000; ++round) {
        s.clear();
        // 0 and 3 both mean no sign, so half of the texts have none.
        const std::size_t sign = pick(4);
        if (sign == 1) s += '-';
        if (sign == 2) s += '+';
        // Up to 20 digits before the point and 23 after it, so the texts fall on both sides of the
        // 19-digit limit.
        const std::size_t int_digits = pick(21), frac_digits = pick(24);
        const bool zeros = pick(4) == 0;
        // In about a quarter of the rounds the first eight integer digits are zeros, which use up
        // digits without adding to the mantissa.
        for (std::size_t k = 0; k < int_digits; ++k) s += static_cast<char>('0' + (zeros && k < 8 ? 0 : pick(10)));
        // Fraction digits need a point; without any, one text in three still ends in a bare point
        // or is nothing but one.
        if (frac_digits > 0 || pick(3) == 0) s += '.';
        for (std::size_t k = 0; k < frac_digits; ++k) s += static_cast<char>('0' + pick(10));
        expect_plain_decimal_agrees(s);
        // Stops at the first bad text, so that one fault does not print thousands of failures.
        if (::testing::Test::HasFailure()) return;
    }
    // Short runs of digits and the characters that come near being part of a number.
    static constexpr char kChars[] = "0123456789012345678901234567890123456789..--+e /:\xB0\xB9\xB5\x80";
    // The digits are repeated so that about three draws in four give one. '/' and ':' stand just
    // before '0' and just after '9' in ASCII. The length is given outright because a view made
    // from the array alone would stop before the NUL.
    constexpr std::string_view kAlphabet(kChars, sizeof kChars);  // with its closing NUL
    for (int round = 0; round < 200'000; ++round) {
        s.clear();
        // The length, 0 to 18, is drawn once when the loop starts.
        for (std::size_t k = pick(19); k > 0; --k) s += kAlphabet[pick(kAlphabet.size())];
        expect_plain_decimal_agrees(s);
        if (::testing::Test::HasFailure()) return;
    }
    // Around 2^53, with the point at every place.
    for (std::uint64_t m = (std::uint64_t{1} << 53) - 3; m <= (std::uint64_t{1} << 53) + 3; ++m) {
        const std::string digits = std::to_string(m);
        // Runs to the size itself, so the point also comes first and last. Moving it leaves the
        // mantissa alone, so whether a text is taken depends only on m, with the change between
        // 2^53 and 2^53 + 1.
        for (std::size_t at = 0; at <= digits.size(); ++at) {
            expect_plain_decimal_agrees(digits.substr(0, at) + "." + digits.substr(at));
            expect_plain_decimal_agrees("-" + digits.substr(0, at) + "." + digits.substr(at));
        }
    }
}

TEST(Text, PlainDecimalReaderAgreesWithEveryByteInEveryPlace) {
    // Each byte value put in, and in place of, each character of texts of the usual shapes and
    // of lengths up to the 19-digit limit.
    const std::string_view bases[] = {"-12.5", "+0.0000001", "1234567.", ".1234567", "123456789012345678",
                                      "-9007199254740.992", "35.3741234", "5"};
    for (std::string_view base : bases) {
        // The position after the last character is included for inserting; there is nothing to
        // replace there, hence the check below.
        for (std::size_t at = 0; at <= base.size(); ++at) {
            // An int, because an unsigned char would wrap to 0 and never reach 256.
            for (int b = 0; b < 256; ++b) {
                const char c = static_cast<char>(b);
                std::string inserted(base);
                inserted.insert(inserted.begin() + static_cast<std::ptrdiff_t>(at), c);
                expect_plain_decimal_agrees(inserted);
                if (at < base.size()) {
                    std::string replaced(base);
                    replaced[at] = c;
                    expect_plain_decimal_agrees(replaced);
                }
                if (::testing::Test::HasFailure()) return;
            }
        }
    }
}

TEST(Text, StrictIntegersWithSignAndRange) {
    EXPECT_EQ(parse_i64_strict("+3"), 3);
    EXPECT_EQ(parse_i64_strict("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(parse_i64_strict("9223372036854775807"), std::numeric_limits<std::int64_t>::max());
    EXPECT_FALSE(parse_i64_strict("9223372036854775808"));
    for (const char* bad : {"", "+", "-", " 3", "3 ", "+-3", "1.0", "1e3"}) EXPECT_FALSE(parse_i64_strict(bad)) << bad;
    EXPECT_EQ(parse_i32_strict("-2147483648"), std::numeric_limits<std::int32_t>::min());
    EXPECT_FALSE(parse_i32_strict("2147483648"));
    // The second argument is the largest value allowed, itself included; a larger one is refused,
    // as "9" is with a limit of 5.
    EXPECT_EQ(parse_u64_strict("+20", UINT32_MAX), 20u);
    EXPECT_EQ(parse_u64_strict("4294967295", UINT32_MAX), 4294967295u);
    EXPECT_FALSE(parse_u64_strict("4294967296", UINT32_MAX));
    EXPECT_FALSE(parse_u64_strict("-1", UINT32_MAX));
    EXPECT_FALSE(parse_u64_strict("-0", UINT32_MAX));
    EXPECT_FALSE(parse_u64_strict("9", 5));
}

TEST(Text, CsvTextHelpers) {
    EXPECT_EQ(trim("\xE2\x80\xA8 a b \xE2\x80\x89"), "a b");
    EXPECT_EQ(trim("\xFF "), "\xFF") << "bytes that do not decode stop the trim";
    // The limit is in bytes. Byte 3 lies inside the two-byte character, so the cut moves back to
    // 2; with a limit of 4 the character fits whole.
    EXPECT_EQ(cut_at_char_boundary("ab\xC3\xA9", 3), "ab");
    EXPECT_EQ(cut_at_char_boundary("ab\xC3\xA9", 4), "ab\xC3\xA9");
    EXPECT_EQ(validate_utf8("\xED\xA0\x80").error(), (Utf8Error{0, 1})) << "no surrogates";
    EXPECT_EQ(validate_utf8("a\xC0\x80").error(), (Utf8Error{1, 1})) << "no overlong forms";
    EXPECT_EQ(validate_utf8("\xF0\x9F\x98").error(), (Utf8Error{0, std::nullopt}));
    EXPECT_TRUE(validate_utf8("\xF0\x9F\x98\x80 \xE2\x82\xAC"));
    EXPECT_TRUE(is_alphabetic(U'\u00AA'));
    EXPECT_TRUE(is_alphabetic(U'\u00E9'));
    EXPECT_FALSE(is_alphabetic(U'\u00B0'));
}

TEST(Text, Splits) {
    using Parts = std::vector<std::string_view>;
    // Every separator makes a part, empty or not, so the parts are one more than the separators
    // and an empty text gives one empty part.
    EXPECT_EQ(split("a,,b,", ','), (Parts{"a", "", "b", ""}));
    EXPECT_EQ(split("", ','), (Parts{""}));
    // Unlike split, a run of white space counts as one gap and the ends give no empty parts.
    EXPECT_EQ(split_white_space("\xE3\x80\x80 May\t15,\xC2\xA0" "2025 "), (Parts{"May", "15,", "2025"}));
    EXPECT_EQ(split_white_space("a\xFF b"), (Parts{"a\xFF", "b"})) << "an ill-formed byte is no white space";
    EXPECT_TRUE(split_white_space(" \n ").empty());
    // The answer is a byte index: eight ASCII characters stand before U+200A.
    EXPECT_EQ(first_white_space("01-02-03\xE2\x80\x8A" "10:00"), 8u);
    // With no white space the size of the text is returned, here 4, and the cut sequence E2 80 is
    // passed over without being taken for the start of one.
    EXPECT_EQ(first_white_space("\xE2\x80" "ab"), 4u);
    EXPECT_EQ(first_white_space("\xE2\x80\x8B" "a\xC2\xA0"), 4u) << "U+200B is not white space";
}

}  // namespace
}  // namespace velmora::text
