#include <gtest/gtest.h>

#include "name_text.hpp"

namespace velmora::name_text {
namespace {

TEST(NameText, DecodesEveryBadByteAsOneReplacement) {
    const std::pair<std::string, std::u32string> cases[] = {
        {"a\xC3\xA9", U"a\u00E9"},
        {"\xF0\x9F\x98\x80", U"\U0001F600"},
        {"\xC0\x80", U"\uFFFD\uFFFD"},          // overlong NUL
        {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},  // a surrogate
        {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
        {"\xE2\x82", U"\uFFFD\uFFFD"},          // cut short
        {"\xC3(", U"\uFFFD("},
    };
    for (const auto& [bytes, expected] : cases) {
        const auto got = decode(bytes);
        EXPECT_EQ(std::u32string(got.begin(), got.end()), expected);
        EXPECT_EQ(char_count(bytes), expected.size());
        EXPECT_EQ(is_valid_utf8(bytes), expected.find(U'\uFFFD') == std::u32string::npos);
    }
}

TEST(NameText, TrimsUnicodeWhiteSpace) {
    EXPECT_EQ(trim("\u3000\t a b \u2028\u0085"), "a b");
    EXPECT_EQ(trim(" \u200B "), "\u200B");  // zero width space is no white space
    EXPECT_EQ(trim("   "), "");
    EXPECT_EQ(trim_end("\xFF "), "\xFF");
    EXPECT_EQ(trim(" \xE2\x80 "), "\xE2\x80");  // a cut sequence is never trimmed into
    EXPECT_EQ(to_lower("ÅNGSTRÖM İ"), "ångström i\u0307");
}

}  // namespace
}  // namespace velmora::name_text
