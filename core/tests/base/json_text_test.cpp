/*
 * Checks the writing of JSON text: doubles, quoted strings, whole values and the copying of stored
 * text in compact form. Doubles are compared with a table of literals and then, over some hundred
 * thousand values, with a slow reference writer kept here. Copied text is compared with what the
 * parser and the compact writer make of the same input. Output must match byte for byte, so a
 * change of format shows up even where the number read back would be the same.
 */
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_text.hpp"

namespace velmora {
namespace {

using json_text::Integral;

// One value and its text in both styles, which differ just for whole numbers written without an
// exponent.
struct DoubleCase {
    double value;
    const char* point_zero;
    const char* bare;
};

TEST(JsonTextDouble, ShortestRoundTripText) {
    // Plain notation ends between 1e15 and 1e16 for large values and between 0.00001 and 0.000001
    // for small ones. JSON has no NaN or infinity, so these become null.
    const DoubleCase cases[] = {
        {12.0, "12.0", "12"},
        {0.0, "0.0", "0"},
        {-0.0, "-0.0", "-0"},
        {0.1, "0.1", "0.1"},
        {0.1 + 0.2, "0.30000000000000004", "0.30000000000000004"},
        {-123.456, "-123.456", "-123.456"},
        {1e15, "1000000000000000.0", "1000000000000000"},
        {1e16, "1e16", "1e16"},
        {1.5e16, "1.5e16", "1.5e16"},
        {123456789012345680.0, "1.2345678901234568e17", "1.2345678901234568e17"},
        {0.0001, "0.0001", "0.0001"},
        {0.00001, "0.00001", "0.00001"},
        {0.000001, "1e-6", "1e-6"},
        {1.5e-7, "1.5e-7", "1.5e-7"},
        {5e-324, "5e-324", "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e308", "1.7976931348623157e308"},
        {std::nan(""), "null", "null"},
        {std::numeric_limits<double>::infinity(), "null", "null"},
        {-std::numeric_limits<double>::infinity(), "null", "null"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json_text::format_double(c.value), c.point_zero) << c.point_zero;
        EXPECT_EQ(json_text::format_double(c.value, Integral::Bare), c.bare) << c.bare;
        if (std::isfinite(c.value)) {
            const std::string t = json_text::format_double(c.value);
            double back = 0;
            std::from_chars(t.data(), t.data() + t.size(), back);
            EXPECT_EQ(back, c.value) << t;
            // -0.0 == 0.0 holds, so a lost minus sign would pass the comparison above.
            EXPECT_EQ(std::signbit(back), std::signbit(c.value)) << t;
        }
    }
}

// The writer as it was first built, from the scientific text of to_chars: the fast one must
// write the very same bytes.
std::string reference_double(double value, Integral integral) {
    // to_chars would write "nan" or "inf" here, which the digit parsing below cannot take.
    if (!std::isfinite(value)) return "null";
    char sci[40];
    // Without a precision, to_chars gives the fewest digits that read back to the same double,
    // such as "1.5e+16".
    const auto res = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
    const char* p = sci;
    std::string out;
    if (*p == '-') {
        out += '-';
        ++p;
    }
    std::string digits;
    // Gathers the digits without the point, so "1.5e+16" leaves "15" and p on the 'e'.
    for (; *p != 'e'; ++p) {
        if (*p != '.') digits += *p;
    }
    const int sci_exp = std::stoi(std::string(p + 1, static_cast<const char*>(res.ptr)));
    const int length = static_cast<int>(digits.size());
    // kk is the position of the decimal point counted from the first digit: -123.456 has digits
    // 123456 and exponent 2, so kk = 3 and the point follows "123".
    const int kk = sci_exp + 1;
    const int k = kk - length;
    // A k of 0 or more means a whole number that lacks k trailing zeros: 1e15 has one digit, kk =
    // 16 and k = 15. At 1e16 kk is 17, and the exponent form takes over.
    if (k >= 0 && kk <= 16) {
        out += digits + std::string(static_cast<std::size_t>(k), '0');
        if (integral == Integral::PointZero) out += ".0";
    } else if (kk > 0 && kk <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(kk)) + "." + digits.substr(static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        // 0.00001 has exponent -5 and kk = -4, which gives "0." with four zeros and "1"; 0.000001
        // has kk = -5 and falls through to the exponent form.
        out += "0." + std::string(static_cast<std::size_t>(-kk), '0') + digits;
    } else {
        out += digits.substr(0, 1);
        if (length > 1) out += "." + digits.substr(1);
        // to_string writes neither a plus sign nor leading zeros, so "e+16" becomes "e16" and
        // "e-07" becomes "e-7".
        out += "e" + std::to_string(kk - 1);
    }
    return out;
}

TEST(JsonTextDouble, WritesTheSameBytesAsTheScientificTextOfToChars) {
    std::vector<double> values = {
        0.0, -0.0, 1.0, -1.0, 12.0, 0.1, 0.2, 0.3, 0.1 + 0.2, 1.0 / 3.0, 2.0 / 3.0, 100.0, 1e15, 1e16, 1e17,
        9999999999999998.0, 9007199254740992.0, 9007199254740993.0, 123456789012345680.0, 1e21, 1e22, 1e23,
        0.0001, 0.00001, 0.000123456789, 0.00001234, 1e-5, 1e-6, 9.999999999999999e-5, 5e-324, -5e-324,
        2.2250738585072014e-308, 2.2250738585072009e-308, 1.7976931348623157e308, -1.7976931348623157e308,
        std::numeric_limits<double>::epsilon(), 45.123456789, 7.000001, 11000.5, 1e100, 1.5e300, 1e-100,
        static_cast<double>(3.14159274f), static_cast<double>(0.1f), static_cast<double>(16777217.0f),
        std::nan(""), -std::nan(""), std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity()};
    // Every power of ten and of two in range, and their neighbours.
    for (int e = -325; e <= 309; ++e) {
        // The ends of the loop leave the range of a double on purpose: the power for -325
        // underflows to 0 and the one for 309 overflows to infinity.
        const double v = std::pow(10.0, e);
        values.insert(values.end(), {v, std::nextafter(v, 0.0), std::nextafter(v, HUGE_VAL)});
    }
    for (int e = -1074; e <= 1023; ++e) {
        // Runs from the smallest subnormal to the largest power of two. Doubles below a power of
        // two lie closer together than those above it, a special case for shortest digits.
        const double v = std::ldexp(1.0, e);
        values.insert(values.end(), {v, std::nextafter(v, 0.0), std::nextafter(v, HUGE_VAL)});
    }
    // Random bit patterns (every exponent), telemetry-like decimals and widened floats.
    std::mt19937_64 rng(20261219);
    for (int i = 0; i < 100'000; ++i) {
        values.push_back(std::bit_cast<double>(rng()));
        // Three decimals from -1000.000 to 999.999.
        values.push_back(static_cast<double>(static_cast<std::int64_t>(rng() % 2'000'000) - 1'000'000) / 1000.0);
        values.push_back(static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(rng()))));
        // The random shift spreads the integers over all bit lengths, where unshifted ones would
        // nearly all be huge.
        values.push_back(static_cast<double>(rng() >> static_cast<unsigned>(rng() % 64)));
    }
    for (const double v : values) {
        for (const auto integral : {Integral::PointZero, Integral::Bare}) {
            const std::string expected = reference_double(v, integral);
            // The bit pattern in the message identifies the value exactly, and ASSERT stops at the
            // first mismatch instead of printing thousands.
            ASSERT_EQ(json_text::format_double(v, integral), expected) << std::bit_cast<std::uint64_t>(v);
            char text[json_text::kMaxDoubleChars];
            const char* end = json_text::write_double(text, v, integral);
            // The length comes from the returned end pointer, so the buffer needs no terminating
            // zero.
            ASSERT_EQ(std::string(text, static_cast<std::size_t>(end - text)), expected);
        }
    }
}

TEST(JsonTextString, EscapesWhatJsonRequiresOnly) {
    // The slash, 0x7F and valid UTF-8 stay as they are; control characters without a short form
    // get four lower-case hex digits.
    EXPECT_EQ(json_text::quote("a\"b\\c/\b\f\n\r\t\x01\x1F\x7F\xC3\xA9"),
              "\"a\\\"b\\\\c/\\b\\f\\n\\r\\t\\u0001\\u001f\x7F\xC3\xA9\"");
    // A byte that is not valid UTF-8 becomes U+FFFD, the bytes EF BF BD.
    EXPECT_EQ(json_text::quote("x\xFFy"), "\"x\xEF\xBF\xBDy\"");
    EXPECT_EQ(json_text::quote(""), "\"\"");
}

TEST(JsonTextDump, NeverThrowsOnInvalidUtf8) {
    nlohmann::json v = {{"name", std::string("a\xFF")}, {"n", 1.0}};
    std::string text;
    // The library's own dump() throws on invalid UTF-8 by default.
    EXPECT_NO_THROW(text = json_text::dump(v));
    EXPECT_EQ(text, "{\"n\":1.0,\"name\":\"a\xEF\xBF\xBD\"}");
    nlohmann::ordered_json o;
    o["z"] = std::string("\xC3");
    o["a"] = nullptr;
    // ordered_json keeps the order of insertion, z before a, while plain json sorted its keys
    // above. The lone lead byte C3 is an incomplete sequence and is replaced too.
    EXPECT_EQ(json_text::dump(o), "{\"z\":\"\xEF\xBF\xBD\",\"a\":null}");
    EXPECT_EQ(json_text::dump(nlohmann::json(std::nan(""))), "null");
}

struct TextCase {
    // Used unchanged as the test's name, so it may hold just letters, digits and underscores, as
    // GoogleTest requires.
    const char* name;
    const char* text;
};

class JsonTextOfText : public ::testing::TestWithParam<TextCase> {};

// Copying stored JSON text must give exactly the text of the parsed value.
TEST_P(JsonTextOfText, WritesWhatTheParsedValueWrites) {
    const std::string text = GetParam().text;
    // The last argument turns exceptions off, so bad text gives a discarded value that the test
    // can branch on.
    const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    // Existing content shows that the call appends, and that it leaves the string untouched on
    // failure.
    std::string out = "prefix";
    const bool read = json_text::append_compact_of_text(out, text);
    if (parsed.is_discarded()) {
        EXPECT_FALSE(read);
        EXPECT_EQ(out, "prefix");
    } else {
        ASSERT_TRUE(read);
        EXPECT_EQ(out, "prefix" + json_text::compact(parsed));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonTextOfText,
    ::testing::Values(TextCase{"sorted_object", R"({"a":1,"b":[1,2,{"c":null}]})"},
                      TextCase{"unsorted_keys", R"({"z":1,"a":{"y":true,"b":false},"m":"x"})"},
                      TextCase{"duplicate_keys_keep_the_last", R"({"b":1,"a":2,"b":3,"a":{"x":1}})"},
                      TextCase{"numbers", R"([12.0,1e-7,1E+300,-0,0.1,18446744073709551615,-9223372036854775808])"},
                      TextCase{"big_integer_becomes_a_float", "[18446744073709551616]"},
                      TextCase{"escapes", R"(["a\"b\\c\/\b\f\n\r\t\u0001\u00e9\ud83d\ude00"])"},
                      TextCase{"empty_containers", R"({"a":{},"b":[],"c":[{}]})"},
                      TextCase{"blanks_around", " \n{ \"a\" : [ 1 , 2 ] }\t"},
                      TextCase{"scalar", "\"plain\""},
                      TextCase{"nested_arrays", "[[[1],[2,[3]]],[]]"},
                      TextCase{"not_json", "{\"a\":1,}"},
                      TextCase{"trailing_text", "[1] 2"},
                      TextCase{"invalid_utf8", "[\"a\xff\"]"},
                      TextCase{"empty", ""},
                      TextCase{"already_compact", R"({"a":"x\u0001\n\"","b":[1,-2,0.5,1e-7,12.0,true,null],"c":{}})"},
                      TextCase{"minus_zero", R"({"a":-0})"},
                      TextCase{"exponent_form", R"({"a":1E5,"b":1e+2})"},
                      TextCase{"key_with_escape", R"({"a\"b":1,"a#":2})"},
                      TextCase{"non_ascii", "{\"\xc3\xa9\":\"\xc3\xa9\"}"},
                      TextCase{"upper_case_escape", R"(["\u00E9","\u001F","\u000a"])"},
                      TextCase{"escaped_slash", R"(["\/"])"},
                      TextCase{"beyond_64_bits", "[100000000000000000000,-9223372036854775809]"},
                      TextCase{"leading_zero", "[01]"},
                      TextCase{"raw_control", "[\"a\x01\"]"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmora
