/*
 * Checks how comma-separated filter texts become lists of ids or labels plus a flag for
 * "unassigned". Entries are trimmed of blanks, Unicode ones included, and empty entries are
 * dropped. Missing text and text without a usable entry both give the empty filter.
 */
#include <gtest/gtest.h>

#include "session/session_list_filter.hpp"

namespace velmora::session_list {
namespace {

// Dereferences the parse result at once, so the literal must be a valid id.
Uuid id(const char* s) { return *uuid::parse(s); }

// Braced, urn and hyphenless forms are read in either case, and their order is kept. An unreadable
// entry such as "junk" is skipped without spoiling the rest.
TEST(SessionListFilter, Ids) {
    const struct {
        std::optional<std::string_view> text;
        IdFilter expected;
    } cases[] = {
        {" 67e55044-10b1-426f-9247-bb680e5fe0c8 ,Unassigned,,junk",
         {{id("67e55044-10b1-426f-9247-bb680e5fe0c8")}, true}},
        {"", {}},
        {",", {}},
        {std::nullopt, {}},
        {"{67E55044-10B1-426F-9247-BB680E5FE0C8},urn:uuid:00000000-0000-0000-0000-000000000001,"
         "\xE3\x80\x80" "000000000000000000000000000000ff" "\xC2\xA0",
         {{id("67e55044-10b1-426f-9247-bb680e5fe0c8"), id("00000000-0000-0000-0000-000000000001"),
           id("00000000-0000-0000-0000-0000000000ff")},
          false}},
        {"UNASSIGNED", {{}, true}},
        {"un assigned", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_id_filter(c.text), c.expected) << c.text.value_or("(none)");
}

// Unlike ids, every other text is kept as written: inner blanks, order and repeats stay.
TEST(SessionListFilter, Texts) {
    const struct {
        std::optional<std::string_view> text;
        TextFilter expected;
    } cases[] = {
        {"Junior A, ,UNASSIGNED", {{"Junior A"}, true}},
        {"a,a", {{"a", "a"}, false}},
        {"\xE3\x80\x80Senior\xE3\x80\x80, Junior  A ", {{"Senior", "Junior  A"}, false}},
        {"unassigned,Unassigned", {{}, true}},
        {"UNASS\xC4\xB0GNED", {{"UNASS\xC4\xB0GNED"}, false}},  // only ASCII case is ignored
        {std::nullopt, {}},
        {",,", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_text_filter(c.text), c.expected) << c.text.value_or("(none)");
}

}  // namespace
}  // namespace velmora::session_list
