/*
 * Pins down how names of tire makes are cleaned, refused, compared and sorted. A table feeds raw
 * text to tire_make_name and expects either the canonical name or one exact refusal message, and
 * the built-in makes must pass through the same function unchanged. The key tests then fix which
 * spellings count as one make, and the sort key builds on that key. The last test checks single
 * code points against Unicode 16 and, with an older ICU, against ICU's own answer.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <unicode/uchar.h>
#include <unicode/uversion.h>

#include "base/text.hpp"
#include "session/session_setup.hpp"

namespace velmora::session_setup {
namespace {

// These texts are compared word for word with error().text(), so rewording a message in the code
// under test means changing it here too.
const std::string kEmpty = "The name of a make must not be empty.";
const std::string kInvisible = "The name of a make must not hold a line break or another invisible character.";
const std::string kUnstorable =
    "The name of a make must not hold a character that cannot be stored in a form that every device shows.";
const std::string kTooLong = "The name of a make is longer than 100 characters.";

// One row of the table: name labels a failure, text goes in, and expected holds either the
// canonical name or the refusal message.
struct NameCase {
    const char* name;
    std::string text;
    std::expected<std::string, std::string> expected;
};

// Value and error are both std::string, so a plain string in the table means an accepted name;
// this wrapper marks the text as a refusal.
std::expected<std::string, std::string> refused(const std::string& m) { return std::unexpected(m); }

// The views may point into temporaries such as the result of repeat(), which live until the full
// expression ends, after the text has been copied.
std::string cat(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (auto p : parts) out.append(p);
    return out;
}

// Repeats a whole sequence, which std::string(n, c) cannot do for multi-byte text: repeat("é",
// 100) is 200 bytes but 100 characters. Zero or less gives an empty string.
std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

TEST(TireMakeNames, Canonical) {
    // The rows also fix the order of the checks. More than 1000 characters after trimming is
    // refused first: 500 + tab + 500 is 1001 and too long, while 500 + tab + 499 is 1000 and the
    // tab is reported. The character checks come next, ahead of the limit of 100. That limit
    // counts composed characters, so 100 pairs of e and U+0301 pass although they are 200 code
    // points. Jamo are judged after composing too, hence a lone U+1100 fails and U+1100 U+1161
    // passes.
    const NameCase cases[] = {
        {"blanks folded", "  Le   Cont  ", "Le Cont"},
        {"no-break space", "Le\u00A0Cont", "Le Cont"},
        {"ideographic and thin spaces at the ends", "\u3000Vega\u2009", "Vega"},
        {"mixed run of spaces", "Le \u2002\u202F Cont", "Le Cont"},
        {"decomposed accent composed", "E\u0301vinco", "\u00C9vinco"},
        {"tab refused", "Ko\tmet", refused(kInvisible)},
        {"line break refused", "Ko\nmet", refused(kInvisible)},
        {"line separator refused", "Ko\u2028met", refused(kInvisible)},
        {"zero width space refused", "Ko\u200Bmet", refused(kInvisible)},
        {"soft hyphen refused", "Ko\u00ADmet", refused(kInvisible)},
        {"variation selector refused", "Komet\uFE0F", refused(kInvisible)},
        {"tag character refused", "Komet\U000E0041", refused(kInvisible)},
        {"Hangul filler refused", "Komet\u3164", refused(kInvisible)},
        {"private use refused", "Komet\uE000", refused(kUnstorable)},
        {"supplementary private use refused", "Komet\U000F0000", refused(kUnstorable)},
        {"conjoining jamo refused", "Komet\u1100", refused(kUnstorable)},
        {"jamo that compose into a syllable", "\u1100\u1161", "\uAC00"},
        {"extended jamo refused", "Komet\uD7B0", refused(kUnstorable)},
        {"precomposed Hangul accepted", "\uAC00", "\uAC00"},
        {"unassigned refused", "Komet\U0003FFFD", refused(kUnstorable)},
        {"noncharacter refused", "Komet\uFDD0", refused(kUnstorable)},
        {"assigned in Unicode 16 accepted", "Garay \U00010D40", "Garay \U00010D40"},
        {"assigned in Unicode 15.1 accepted", "CJK \U0002EBF0", "CJK \U0002EBF0"},
        {"gap inside a Unicode 16 block refused", "Tulu \U000113C6", refused(kUnstorable)},
        {"ligature kept as it is", "\uFB01re", "\uFB01re"},
        {"empty", "", refused(kEmpty)},
        {"blanks only", " \u00A0\u3000 ", refused(kEmpty)},
        {"not UTF-8", "Kom\xFFt", refused(kUnstorable)},
        {"100 characters", std::string(100, 'a'), std::string(100, 'a')},
        {"100 accented characters", repeat("é", 100), repeat("é", 100)},
        {"101 characters", std::string(101, 'a'), refused(kTooLong)},
        {"101 after decomposed accents compose", repeat("e\u0301", 101), refused(kTooLong)},
        {"100 after decomposed accents compose", repeat("e\u0301", 100), repeat("é", 100)},
        {"1001 characters before any other test", cat({repeat("a", 500), "\t", repeat("a", 500)}), refused(kTooLong)},
        {"1000 characters reach the other tests", cat({repeat("a", 500), "\t", repeat("a", 499)}), refused(kInvisible)},
        {"the bound counts after trimming", cat({"  ", repeat("a", 499), "\uE000", repeat("a", 500), "  "}),
         refused(kUnstorable)},
    };
    for (const auto& c : cases) {
        const auto got = tire_make_name(c.text);
        // Tests whether the row expects a name at all, not whether the string is empty.
        if (c.expected) {
            // The argument of value_or is evaluated even when a name is present, so error() may
            // only be read behind the inner check. A wrong refusal then shows its message in the
            // failure output.
            EXPECT_EQ(got.value_or("(refused: " + (got ? std::string() : got.error().text()) + ")"), *c.expected)
                << c.name;
        } else {
            // A name accepted by mistake becomes "(accepted: ...)", which matches no message and
            // shows the name in the failure.
            EXPECT_EQ(got ? "(accepted: " + *got + ")" : got.error().text(), c.expected.error()) << c.name;
        }
    }
}

TEST(TireMakeNames, BuiltinMakesAreCanonical) {
    // ASSERT stops the test here on a wrong count, because front() and back() are undefined on an
    // empty list.
    ASSERT_EQ(builtin_tire_makes().size(), 13u);
    EXPECT_EQ(builtin_tire_makes().front(), "Bridgestone");
    EXPECT_EQ(builtin_tire_makes().back(), "Vega");
    for (auto make : builtin_tire_makes()) EXPECT_EQ(tire_make_name(make), std::string(make));
}

TEST(TireMakeNames, Keys) {
    EXPECT_EQ(tire_make_key("MG"), tire_make_key("mg"));
    EXPECT_EQ(tire_make_key("Évinco"), tire_make_key("évinco"));
    // Composed and decomposed spellings share a key, so the key does not depend on how the accent
    // was typed.
    EXPECT_EQ(tire_make_key("E\u0301vinco"), tire_make_key("évinco"));
    // Accents do count: these are two different makes, even though they sort next to each other.
    EXPECT_NE(tire_make_key("Evinco"), tire_make_key("Évinco"));
    EXPECT_EQ(tire_make_key("ΟΔΟΣ"), "οδος");  // full lower-casing: final sigma
    EXPECT_EQ(tire_make_key("\u0130"), "i\u0307");  // İ lower-cases to two characters
    EXPECT_EQ(tire_make_key("Le Cont"), "le cont");  // no folding of blanks here
}

// The sort key is a pair: the lower-case name without accents, then the full key to separate names
// that differ by accent.
TEST(TireMakeNames, SortKeys) {
    EXPECT_EQ(tire_make_sort_key("Évinco").first, "evinco");
    EXPECT_EQ(tire_make_sort_key("Évinco").second, tire_make_key("Évinco"));
    EXPECT_EQ(tire_make_sort_key("\uFB01re").first, "\uFB01re");  // a ligature is no accent
    // Three of these share the first part "evinco". The second part puts the plain spelling ahead
    // of the accented ones, since "e" is a smaller byte than the first byte of "é". Without the
    // first part, the accented names would land after "Hoosier".
    std::vector<std::string> makes = {"Hoosier", "Évinco", "Dunlop", "Evinco", "évinco"};
    std::sort(makes.begin(), makes.end(),
              [](const auto& a, const auto& b) { return tire_make_sort_key(a) < tire_make_sort_key(b); });
    EXPECT_EQ(makes, (std::vector<std::string>{"Dunlop", "Evinco", "Évinco", "évinco", "Hoosier"}));
}

// Assigned or not as Unicode 16.0 says, while ICU 72 carries Unicode 15.0.
TEST(TireMakeNames, UnicodeSixteenAssignments) {
    struct Probe {
        char32_t cp;
        bool assigned;
        // Only matters for assigned code points: true when Unicode 15.0 did not have them yet.
        bool new_after_15;
    };
    // Many probes sit on the edge of a range, where an off-by-one would show: U+143FA is accepted
    // and U+143FB refused, and U+113C6 is a gap between two assigned neighbours.
    const Probe probes[] = {
        {0x0897, true, true},    {0x0896, false, false},  {0x0898, true, false},   {0x2FFC, true, true},
        {0x31EF, true, true},    {0x31E6, false, false},  {0x113C5, true, true},   {0x113C6, false, false},
        {0x113C7, true, true},   {0x13460, true, true},   {0x143FA, true, true},   {0x143FB, false, false},
        {0x1FBEF, true, true},   {0x1FBF0, true, false},  {0x1FBFA, false, false}, {0x2EBF0, true, true},
        {0x2EE5D, true, true},   {0x2EE5E, false, false}, {0x10D66, false, false}, {0x10D69, true, true},
    };
    for (const auto& p : probes) {
        // Some probes, such as U+0897, are combining marks, so a letter goes first to carry them.
        std::string name = "A";
        text::append_utf8(name, p.cp);
        const auto got = tire_make_name(name);
        // The cast is needed because C++20 deletes the stream operator for char32_t; std::hex then
        // prints the code point as it stands in the table.
        EXPECT_EQ(got.has_value(), p.assigned) << std::hex << static_cast<std::uint32_t>(p.cp);
        if (!got) {
            EXPECT_EQ(got.error().text(), kUnstorable);
        }
        // The new ones are exactly those that ICU 72 does not know yet.
        if (U_ICU_VERSION_MAJOR_NUM < 76) {
            // U+0897 is accepted above yet unassigned for the older ICU, so u_charType alone
            // cannot decide what tire_make_name accepts. U+0898 is known to both, and U+0896 to
            // neither.
            EXPECT_EQ(u_charType(static_cast<UChar32>(p.cp)) == U_UNASSIGNED, !p.assigned || p.new_after_15)
                << std::hex << static_cast<std::uint32_t>(p.cp);
        }
    }
}

}  // namespace
}  // namespace velmora::session_setup
