/*
 * Checks the JSON text written for doubles, strings and whole nlohmann values. Doubles must parse
 * back to the same value, and invalid UTF-8 must be replaced, not raise an exception.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "json_text.hpp"

namespace velmora {
namespace {

using json_text::Integral;

struct DoubleCase {
    double value;
    // Expected with the default style, which marks a whole number by .0; bare is the same number
    // under Integral::Bare.
    const char* point_zero;
    const char* bare;
};

TEST(JsonTextDouble, ShortestRoundTripText) {
    // The change to exponent form is fixed on both sides: 1e15 and 0.00001 are written in plain
    // digits, 1e16 and 1e-6 are not. Exponent form gets no .0 in either style.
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
        // NaN and the infinities are written as null, which cannot be parsed back to a number.
        if (std::isfinite(c.value)) {
            const std::string t = json_text::format_double(c.value);
            double back = 0;
            std::from_chars(t.data(), t.data() + t.size(), back);
            EXPECT_EQ(back, c.value) << t;
            // -0.0 == 0.0 is true, so only the sign bit shows that the minus survived.
            EXPECT_EQ(std::signbit(back), std::signbit(c.value)) << t;
        }
    }
}

TEST(JsonTextString, EscapesWhatJsonRequiresOnly) {
    EXPECT_EQ(json_text::quote("a\"b\\c/\b\f\n\r\t\x01\x1F\x7F\xC3\xA9"),
              "\"a\\\"b\\\\c/\\b\\f\\n\\r\\t\\u0001\\u001f\x7F\xC3\xA9\"");
    // 0xFF never occurs in UTF-8 and is replaced by U+FFFD, the bytes EF BF BD.
    EXPECT_EQ(json_text::quote("x\xFFy"), "\"x\xEF\xBF\xBDy\"");
    EXPECT_EQ(json_text::quote(""), "\"\"");
}

TEST(JsonTextDump, NeverThrowsOnInvalidUtf8) {
    nlohmann::json v = {{"name", std::string("a\xFF")}, {"n", 1.0}};
    std::string text;
    // By default nlohmann's own dump throws on invalid UTF-8.
    EXPECT_NO_THROW(text = json_text::dump(v));
    // nlohmann::json sorts its keys, so n comes before name; ordered_json below keeps z before a.
    EXPECT_EQ(text, "{\"n\":1.0,\"name\":\"a\xEF\xBF\xBD\"}");
    nlohmann::ordered_json o;
    o["z"] = std::string("\xC3");
    o["a"] = nullptr;
    EXPECT_EQ(json_text::dump(o), "{\"z\":\"\xEF\xBF\xBD\",\"a\":null}");
    EXPECT_EQ(json_text::dump(nlohmann::json(std::nan(""))), "null");
}

}  // namespace
}  // namespace velmora
