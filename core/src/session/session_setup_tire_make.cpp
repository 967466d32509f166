// Tyre make names: one canonical form, a comparison key and a sort key, so that the same make
// typed on two computers is one make and looks the same on every device.
#include <algorithm>

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "session/session_setup.hpp"
#include "base/text.hpp"

namespace velmora::session_setup {

namespace {

constexpr std::size_t kMaxCharsBeforeWork = 1000;
constexpr int kMaxPasses = 4;

constexpr std::string_view kBuiltinMakes[] = {"Bridgestone", "Burris", "Dunlop", "Evinco",  "Hoosier",
                                              "Komet",       "LeCont", "LeVanto", "Maxxis", "MG",
                                              "Mojo",        "Shinko", "Vega"};

using text::CodePointRange;

// The test for unassigned code points must follow Unicode 16.0, while ICU 72 carries the
// Unicode 15.0 tables. These are the code points that Unicode 15.1 and 16.0 assigned, taken
// from the Age=V15_1 and Age=V16_0 sections of the Unicode Character Database's
// DerivedAge.txt (627 and 5,185 code points), merged into one sorted list. ICU 72 reports
// each of them as unassigned (Cn); subtracting them from its answer gives the Unicode 16.0
// answer. A newer ICU already knows them, and the table then changes nothing.
constexpr CodePointRange kAssignedAfterUnicode15[] = {
    {0x0897, 0x0897},   {0x1B4E, 0x1B4F},   {0x1B7F, 0x1B7F},   {0x1C89, 0x1C8A},   {0x2427, 0x2429},
    {0x2FFC, 0x2FFF},   {0x31E4, 0x31E5},   {0x31EF, 0x31EF},   {0xA7CB, 0xA7CD},   {0xA7DA, 0xA7DC},
    {0x105C0, 0x105F3}, {0x10D40, 0x10D65}, {0x10D69, 0x10D85}, {0x10D8E, 0x10D8F}, {0x10EC2, 0x10EC4},
    {0x10EFC, 0x10EFC}, {0x11380, 0x11389}, {0x1138B, 0x1138B}, {0x1138E, 0x1138E}, {0x11390, 0x113B5},
    {0x113B7, 0x113C0}, {0x113C2, 0x113C2}, {0x113C5, 0x113C5}, {0x113C7, 0x113CA}, {0x113CC, 0x113D5},
    {0x113D7, 0x113D8}, {0x113E1, 0x113E2}, {0x116D0, 0x116E3}, {0x11BC0, 0x11BE1}, {0x11BF0, 0x11BF9},
    {0x11F5A, 0x11F5A}, {0x13460, 0x143FA}, {0x16100, 0x16139}, {0x16D40, 0x16D79}, {0x18CFF, 0x18CFF},
    {0x1CC00, 0x1CCF9}, {0x1CD00, 0x1CEB3}, {0x1E5D0, 0x1E5FA}, {0x1E5FF, 0x1E5FF}, {0x1F8B2, 0x1F8BB},
    {0x1F8C0, 0x1F8C1}, {0x1FA89, 0x1FA89}, {0x1FA8F, 0x1FA8F}, {0x1FABE, 0x1FABE}, {0x1FAC6, 0x1FAC6},
    {0x1FADC, 0x1FADC}, {0x1FADF, 0x1FADF}, {0x1FAE9, 0x1FAE9}, {0x1FBCB, 0x1FBEF}, {0x2EBF0, 0x2EE5D},
};

// Conjoining jamo: a name holding them may compose differently from device to device.
constexpr CodePointRange kConjoiningJamo[] = {
    {0x1100, 0x11FF}, {0xA960, 0xA97C}, {0xD7B0, 0xD7C6}, {0xD7CB, 0xD7FB}};

// Space_Separator as of Unicode 16.0.
bool is_space_separator(char32_t c) {
    return c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Unassigned or private use in Unicode 16.0, or a conjoining jamo.
bool is_unstorable(char32_t c) {
    if (text::in_ranges(kConjoiningJamo, c)) return true;
    const auto category = u_charType(static_cast<UChar32>(c));
    if (category == U_PRIVATE_USE_CHAR) return true;
    return category == U_UNASSIGNED && !text::in_ranges(kAssignedAfterUnicode15, c);
}

std::string fold_spaces(std::string_view utf8) {
    std::string out;
    bool pending = false;
    for (char32_t c : text::decode_utf8_lossy(utf8)) {
        if (is_space_separator(c)) {
            pending = !out.empty();
            continue;
        }
        if (pending) out += ' ';
        pending = false;
        text::append_utf8(out, c);
    }
    return out;
}

SetupError too_long() {
    return SetupError{fmt::format("The name of a make is longer than {} characters.", kTireMakeMaxChars)};
}
SetupError unstorable() {
    return SetupError{"The name of a make must not hold a character that cannot be stored in a form that every "
                      "device shows."};
}

}  // namespace

std::span<const std::string_view> builtin_tire_makes() { return kBuiltinMakes; }

std::expected<std::string, SetupError> tire_make_name(std::string_view name) {
    // Bytes that are not UTF-8 cannot be shown the same way anywhere.
    if (!text::is_valid_utf8(name)) return std::unexpected(unstorable());
    std::string current(text::trim(name));
    if (text::length(current) > kMaxCharsBeforeWork) return std::unexpected(too_long());
    for (int pass = 0; pass < kMaxPasses; ++pass) {
        std::string result = text::nfc(fold_spaces(current));
        if (result.empty()) return std::unexpected(SetupError{"The name of a make must not be empty."});
        const auto chars = text::decode_utf8_lossy(result);
        if (std::any_of(chars.begin(), chars.end(), text::is_invisible_char))
            return std::unexpected(
                SetupError{"The name of a make must not hold a line break or another invisible character."});
        if (std::any_of(chars.begin(), chars.end(), is_unstorable)) return std::unexpected(unstorable());
        if (result == current) {
            if (chars.size() > kTireMakeMaxChars) return std::unexpected(too_long());
            return result;
        }
        current = std::move(result);
    }
    return std::unexpected(unstorable());
}

std::string tire_make_key(std::string_view name) { return text::nfc(text::to_lower(text::nfc(name))); }

std::pair<std::string, std::string> tire_make_sort_key(std::string_view name) {
    std::string bare;
    for (char32_t c : text::decode_utf8_lossy(text::nfd(name))) {
        const auto category = u_charType(static_cast<UChar32>(c));
        if (category != U_NON_SPACING_MARK && category != U_COMBINING_SPACING_MARK && category != U_ENCLOSING_MARK)
            text::append_utf8(bare, c);
    }
    return {text::to_lower(bare), tire_make_key(name)};
}

}  // namespace velmora::session_setup
