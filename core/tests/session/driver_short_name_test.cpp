/*
 * Checks how driver names are composed, split, numbered and shortened to three characters.
 * Composed names are compared through a trimmed, lower-cased key, and a clash puts an ordinal such
 * as "(2nd)" on the last part that has text. Short names are tried in a fixed order of candidates,
 * then in a fallback run from AAA, and end at XXX when nothing is free. The generator does not
 * record what it returns, so a caller has to add each result to the taken set before asking for
 * the next.
 */
#include <gtest/gtest.h>

#include "session/driver_short_name.hpp"

namespace velmora::driver_short_name {
namespace {

using Taken = std::unordered_set<std::string>;

TEST(DriverNames, Compose) {
    // Each part is trimmed and the non-empty ones are joined by one space; a missing part and an
    // empty one count the same.
    EXPECT_EQ(compose_name(" Ana ", std::nullopt, "Cruz"), "Ana Cruz");
    EXPECT_EQ(compose_name("", "", ""), "");
    EXPECT_EQ(compose_name(std::nullopt, std::nullopt, std::nullopt), "");
    // A middle name of blanks alone, the no-break space included, vanishes, while the double space
    // inside the last name is kept.
    EXPECT_EQ(compose_name("Ana", "\u00A0 ", " de la  Cruz"), "Ana de la  Cruz");
    EXPECT_EQ(compose_name(std::nullopt, "Maria", "Cruz"), "Maria Cruz");
}

TEST(DriverNames, KeyAndSplit) {
    EXPECT_EQ(driver_name_key("  ÁNA Cruz "), "ána cruz");
    // A capital sigma at the end of a word becomes ς and elsewhere σ, which lower-casing letter by
    // letter would miss.
    EXPECT_EQ(driver_name_key("ΣΟΦΟΣ"), "σοφος");  // full lower-casing
    // The first run of blanks is the break, so everything after "Ana" belongs to the last name.
    EXPECT_EQ(split_driver_name("  Ana de la Cruz "), (SplitName{"Ana", "de la Cruz"}));
    // A name of one word has no last name at all, which differs from an empty one.
    EXPECT_EQ(split_driver_name("Ana"), (SplitName{"Ana", std::nullopt}));
    EXPECT_EQ(split_driver_name(""), (SplitName{"", std::nullopt}));
    EXPECT_EQ(split_driver_name("Ana\u3000\tCruz"), (SplitName{"Ana", "Cruz"}));
    EXPECT_EQ(split_driver_name("Zoë\u00A0Ng"), (SplitName{"Zoë", "Ng"}));
}

// The last digit picks the suffix unless the last two digits are 11 to 13: 101 gives "st", but 111
// and 1013 give "th".
TEST(DriverNames, Ordinals) {
    const std::pair<std::uint64_t, const char*> cases[] = {
        {1, "(1st)"},   {2, "(2nd)"},     {3, "(3rd)"},     {4, "(4th)"},     {11, "(11th)"},  {12, "(12th)"},
        {13, "(13th)"}, {21, "(21st)"},   {22, "(22nd)"},   {23, "(23rd)"},   {101, "(101st)"}, {111, "(111th)"},
        {112, "(112th)"}, {1013, "(1013th)"},
    };
    for (const auto& [k, text] : cases) EXPECT_EQ(ordinal_identifier(k), text) << k;
}

struct IdentifierCase {
    const char* name;
    std::optional<std::string_view> first, middle, last;
    // Whole composed names, not parts; they are compared by key, so case does not matter.
    std::vector<std::string> in_use;
    NameParts expected;
};

// An old identifier is taken off first, then numbers are tried from 2 upwards until the composed
// name is free. The identifier goes on the last name, else the middle, else the first. With
// "Maria" and " (2nd) " the last name is empty once stripped, so the middle name carries "(3rd)".
TEST(DriverNames, WithIdentifier) {
    const auto none = std::nullopt;
    using S = std::string;
    // Text in brackets counts as an identifier only if it is a correctly spelled ordinal without
    // leading zeros that fits 32 bits. Anything else, such as "(Jr)" or "(2th)", stays as part of
    // the name and the new identifier follows it.
    const IdentifierCase cases[] = {
        {"second Cruz", "Ana", none, "Cruz", {"Ana Cruz"}, {S("Ana"), none, S("Cruz (2nd)")}},
        {"third Cruz", "Ana", none, "Cruz", {"Ana Cruz", "ana cruz (2nd)"}, {S("Ana"), none, S("Cruz (3rd)")}},
        {"an identifier already there is replaced", "Ana", none, "Cruz (2nd)", {"Ana Cruz", "Ana Cruz (2nd)"},
         {S("Ana"), none, S("Cruz (3rd)")}},
        {"the search starts at 2 even when free", "Ana", none, "Cruz (5th)", {}, {S("Ana"), none, S("Cruz (2nd)")}},
        {"a capitalised ordinal is one", "Ana", none, "Cruz (2ND) ", {}, {S("Ana"), none, S("Cruz (2nd)")}},
        {"not an ordinal stays", "Ana", none, "Cruz (Jr)", {}, {S("Ana"), none, S("Cruz (Jr) (2nd)")}},
        {"a wrong ordinal stays", "Ana", none, "Cruz (2th)", {}, {S("Ana"), none, S("Cruz (2th) (2nd)")}},
        {"leading zeros are not an ordinal", "Ana", none, "Cruz (02nd)", {}, {S("Ana"), none, S("Cruz (02nd) (2nd)")}},
        {"2^32 is not an ordinal", "Ana", none, "Cruz (4294967296th)", {},
         {S("Ana"), none, S("Cruz (4294967296th) (2nd)")}},
        {"2^32 − 1 is", "Ana", none, "Cruz (4294967295th)", {}, {S("Ana"), none, S("Cruz (2nd)")}},
        {"an empty middle becomes none", "Ana", " ", "Cruz", {}, {S("Ana"), none, S("Cruz (2nd)")}},
        {"the middle carries it without a last name", "Ana", "Maria", " (2nd) ", {"Ana Maria (2nd)"},
         {S("Ana"), S("Maria (3rd)"), none}},
        {"only a first name", "Ana", none, none, {"Ana"}, {S("Ana (2nd)"), none, none}},
        {"keys compare without case", "Ana", none, none, {"ANA (2ND)", "ana (3rd)"}, {S("Ana (4th)"), none, none}},
        {"nothing but an identifier", none, none, "(2nd)", {"(2nd)"}, {S("(3rd)"), none, none}},
        {"parts are trimmed", " Ana ", none, " Cruz ", {}, {S("Ana"), none, S("Cruz (2nd)")}},
        {"the twelfth", "Li", none, none,
         {"Li (2nd)", "Li (3rd)", "Li (4th)", "Li (5th)", "Li (6th)", "Li (7th)", "Li (8th)", "Li (9th)", "Li (10th)",
          "Li (11th)"},
         {S("Li (12th)"), none, none}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(with_identifier(c.first, c.middle, c.last, c.in_use), c.expected) << c.name;
}

// Generates short names one after another, each one taken once generated.
std::vector<std::string> sequence(std::string_view first, std::optional<std::string_view> last, int count,
                                  Taken taken = {}) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
        out.push_back(generate_short_name(first, last, taken));
        // Without this insert each round would return the same name. The set is a copy, so the
        // caller's own set stays as it was.
        taken.insert(out.back());
    }
    return out;
}

using V = std::vector<std::string>;

TEST(ShortNames, CandidateOrder) {
    // MAR is the start of the last name. LMA and MAL add the first initial before and after MA,
    // MAH ends in the last letter of Marsh, and LEM and MLE mix LE with M. Digits 1 to 9 follow on
    // MA, then on LE, before the fallback starts at AAA.
    EXPECT_EQ(sequence("Lena", "Marsh", 26),
              (V{"MAR", "LMA", "MAL", "MAH", "LEM", "MLE", "MA1", "MA2", "MA3", "MA4", "MA5", "MA6", "MA7",
                 "MA8", "MA9", "LE1", "LE2", "LE3", "LE4", "LE5", "LE6", "LE7", "LE8", "LE9", "AAA", "AAB"}));
    // Without a last name the first name takes its place. Several forms then come out alike, and
    // since LIL and LLI are already taken the repeats drop out, leaving three letter forms.
    EXPECT_EQ(sequence("Li", std::nullopt, 13),
              (V{"LIL", "LLI", "LII", "LI1", "LI2", "LI3", "LI4", "LI5", "LI6", "LI7", "LI8", "LI9", "AAA"}));
    // Neither name holds a letter, so X fills all three places.
    EXPECT_EQ(sequence("42", "!", 11),
              (V{"XXX", "XX1", "XX2", "XX3", "XX4", "XX5", "XX6", "XX7", "XX8", "XX9", "AAA"}));
    // A one-letter last name: the filler starts again with it, then runs on into the first
    // name; b2 is X.
    EXPECT_EQ(sequence("Ana", "O", 5), (V{"OOA", "AOO", "OXO", "ANO", "OAN"}));
}

TEST(ShortNames, LetterFolding) {
    EXPECT_EQ(generate_short_name("Ærø", "Örn", {}), "ORN");
    EXPECT_EQ(generate_short_name("Łukasz", std::nullopt, {}), "LUK");
    // Æ gives two letters, A and E, so the s is already the third.
    EXPECT_EQ(generate_short_name("Æsa", std::nullopt, {}), "AES");
    EXPECT_EQ(generate_short_name("x", "Straße", {}), "STR");
    EXPECT_EQ(generate_short_name("x", "ßa", {}), "SAS");  // ß is one S, not SS
    EXPECT_EQ(generate_short_name("x", "Ţ9țe", {}), "TET");  // Ţ (cedilla) is not in the table; ț is
    // Digits and hyphens are skipped, leaving R and D; the filler then starts again at R.
    EXPECT_EQ(generate_short_name("x", "R2-D2", {}), "RDR");
    EXPECT_EQ(generate_short_name("x", "Şahin", {}), "SAH");
    EXPECT_EQ(generate_short_name("x", "Žižek", {}), "ZIZ");
    EXPECT_EQ(generate_short_name("x", "Ýrr", {}), "YRR");
    EXPECT_EQ(generate_short_name("x", "Øre", {}), "ORE");
    EXPECT_EQ(generate_short_name("x", "Ðan", {}), "ANA");  // Ð is not a letter of the table
    EXPECT_EQ(generate_short_name("x", "Ｍarsh", {}), "ARS");  // neither is a full-width M
}

TEST(ShortNames, Collisions) {
    // With the first three candidates taken, the fourth is returned.
    Taken taken{"MAR", "LMA", "MAL"};
    EXPECT_EQ(generate_short_name("Lena", "Marsh", taken), "MAH");
    // Two drivers of one name get different short names once the first is taken.
    Taken running;
    const auto a = generate_short_name("Ana", "Cruz", running);
    // The second call sees the first name only through this insert.
    running.insert(a);
    const auto b = generate_short_name("Ana", "Cruz", running);
    EXPECT_EQ(a, "CRU");
    EXPECT_EQ(b, "ACR");
    // Every fallback taken: XXX.
    Taken all;
    // The fallback's whole range: two letters, then a letter or a digit, 26 × 26 × 36 = 24,336
    // codes.
    for (char c1 = 'A'; c1 <= 'Z'; ++c1)
        for (char c2 = 'A'; c2 <= 'Z'; ++c2)
            for (char c3 : std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789")) all.insert(std::string{c1, c2, c3});
    EXPECT_EQ(all.size(), 24'336u);
    // XXX is itself in the set here, so this last resort is not a unique name.
    EXPECT_EQ(generate_short_name("Lena", "Marsh", all), "XXX");
    all.erase("ZZ9");
    EXPECT_EQ(generate_short_name("Lena", "Marsh", all), "ZZ9");
    // LE5 is one of the digit candidates for Lena Marsh, while ZZ9, also free now, is reached
    // through the fallback alone.
    all.erase("LE5");
    EXPECT_EQ(generate_short_name("Lena", "Marsh", all), "LE5");  // candidates before the fallback
}

}  // namespace
}  // namespace velmora::driver_short_name
