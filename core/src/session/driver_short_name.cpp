/*
 * Turns driver names into display text, comparison keys, numbered variants and three-character
 * codes. The with_identifier path strips an old ordinal from one part, adds a new one, composes
 * the display name and compares its key with those in use until one is free. The short name path
 * folds both names to plain capitals, tries a fixed list of candidates and then falls back to a
 * numbered scan of codes. Nothing is remembered between calls except the fold table and the scan
 * position a caller passes in.
 */
#include "session/driver_short_name.hpp"

#include <array>
#include <limits>
#include <unordered_map>
#include <vector>

#include "base/text.hpp"

namespace velmora::driver_short_name {

namespace {

constexpr std::size_t kShortNameLength = 3;

struct FoldRow {
    std::string_view characters;
    std::string_view becomes;
};

// Accented letters a short name keeps, as their plain capitals.
constexpr FoldRow kLetterFolds[] = {
    {"ÀÁÂÃÄÅàáâãäåĄą", "A"},
    {"Ææ", "AE"},
    {"ÇçĆćČč", "C"},
    {"Ďď", "D"},
    {"ÈÉÊËèéêëĘę", "E"},
    {"ÌÍÎÏìíîï", "I"},
    {"Łł", "L"},
    {"ÑñŃń", "N"},
    {"ÒÓÔÕÖØòóôõöøŐő", "O"},
    {"Řř", "R"},
    {"ßŚśŞşŠš", "S"},
    {"ŤťȚț", "T"},
    {"ÙÚÛÜùúûüŰű", "U"},
    {"Ýýÿ", "Y"},
    {"ŹźŻżŽž", "Z"},
};

// The table is built on the first call and reused. Its values are views of string literals, so
// they stay valid for the whole run.
const std::unordered_map<char32_t, std::string_view>& letter_folds() {
    static const auto table = [] {
        std::unordered_map<char32_t, std::string_view> t;
        for (const auto& row : kLetterFolds)
            for (char32_t c : text::decode_utf8_lossy(row.characters)) t.emplace(c, row.becomes);
        return t;
    }();
    return table;
}

// The capital letters of a name; everything but letters is dropped.
std::string letters_of(std::string_view name) {
    std::string out;
    const auto& folds = letter_folds();
    // Works on whole characters, not bytes, so an accented letter is looked up as one unit. "Øst
    // 2" gives "OST", and "Æ" adds two letters.
    for (char32_t c : text::decode_utf8_lossy(name)) {
        if (c >= 'a' && c <= 'z') {
            out += static_cast<char>(c - 'a' + 'A');
        } else if (c >= 'A' && c <= 'Z') {
            out += static_cast<char>(c);
        } else if (const auto it = folds.find(c); it != folds.end()) {
            out += it->second;
        }
    }
    return out;
}

// Cuts or fills to exactly n characters. Filling starts at the beginning of the filler, whatever
// the text already holds: pad("LI", 3, "LIANNA") gives "LIL". Once the filler is used up, 'X'
// follows.
std::string pad(std::string_view text, std::size_t n, std::string_view filler) {
    std::string out(text.substr(0, n));
    std::size_t next = 0;
    while (out.size() < n) out += next < filler.size() ? filler[next++] : 'X';
    return out;
}

// An absent part and a blank one both come out empty, so callers need one test. The view points
// into the caller's text.
std::string_view trimmed(std::optional<std::string_view> part) {
    return part ? text::trim(*part) : std::string_view{};
}

std::string ordinal(std::uint64_t k) {
    std::string_view suffix = "th";
    // Numbers ending in 11, 12 or 13 keep "th" whatever their last digit: 11th and 112th, but 21st
    // and 102nd.
    if (const auto r100 = k % 100; r100 < 11 || r100 > 13) {
        switch (k % 10) {
            case 1: suffix = "st"; break;
            case 2: suffix = "nd"; break;
            case 3: suffix = "rd"; break;
            default: break;
        }
    }
    return std::to_string(k) + std::string(suffix);
}

// Removes a trailing ordinal identifier such as " (2nd)"; any other text stays.
std::string strip_identifier(std::string_view part) {
    const std::string_view t = text::trim_end(part);
    if (t.empty() || t.back() != ')') return std::string(t);
    const std::size_t open = t.rfind('(');
    if (open == std::string_view::npos) return std::string(t);
    // The length leaves out both brackets: "Cruz (2nd)" has 10 bytes with the bracket at 5, so 3
    // bytes remain, "2nd".
    const std::string_view inner = t.substr(open + 1, t.size() - open - 2);
    std::size_t digits = 0;
    std::uint64_t number = 0;
    while (digits < inner.size() && inner[digits] >= '0' && inner[digits] <= '9') {
        number = number * 10 + static_cast<std::uint64_t>(inner[digits] - '0');
        // Stopping above the 32-bit range keeps the next multiplication by ten far from
        // overflowing 64 bits, however many digits follow.
        if (number > std::numeric_limits<std::uint32_t>::max()) return std::string(t);
        ++digits;
    }
    if (digits == 0) return std::string(t);
    // Rebuilding the ordinal and comparing checks the suffix and the digits at once: "(2ND)"
    // matches, while "(2th)" and "(02nd)" stay part of the name.
    if (text::ascii_lower(inner) != ordinal(number)) return std::string(t);
    // Empty when the identifier was the whole part; with_identifier relies on that to choose
    // another part.
    return std::string(text::trim_end(t.substr(0, open)));
}

}  // namespace

std::string compose_name(std::optional<std::string_view> first, std::optional<std::string_view> middle,
                         std::optional<std::string_view> last) {
    std::string out;
    for (const auto& part : {first, middle, last}) {
        const std::string_view t = trimmed(part);
        if (t.empty()) continue;
        if (!out.empty()) out += ' ';
        out += t;
    }
    return out;
}

std::string driver_name_key(std::string_view name) { return text::to_lower(text::trim(name)); }

SplitName split_driver_name(std::string_view name) {
    const std::string_view t = text::trim(name);
    for (std::size_t i = 0; i < t.size();) {
        // next_char moves i past the character, so the start is kept here: the first word ends
        // before the white space and the rest begins after it, even when that space takes several
        // bytes.
        const std::size_t at = i;
        if (text::is_white_space(text::next_char(t, i))) {
            const std::string_view rest = text::trim(t.substr(i));
            return SplitName{std::string(t.substr(0, at)),
                             rest.empty() ? std::nullopt : std::optional<std::string>(rest)};
        }
    }
    return SplitName{std::string(t), std::nullopt};
}

std::string ordinal_identifier(std::uint64_t k) { return "(" + ordinal(k) + ")"; }

NameParts with_identifier(std::optional<std::string_view> first, std::optional<std::string_view> middle,
                          std::optional<std::string_view> last, std::span<const std::string> names_in_use) {
    std::unordered_set<std::string> keys;
    for (const auto& name : names_in_use) keys.insert(driver_name_key(name));

    const auto as_part = [](std::optional<std::string_view> p) {
        return p ? std::optional<std::string>(std::string(text::trim(*p))) : std::nullopt;
    };
    NameParts parts{as_part(first), as_part(middle), as_part(last)};
    // Points into parts at the text that receives the identifier, so parts must not be reassigned
    // while the loop below runs.
    std::string* carrier = nullptr;
    std::string base;
    const std::string last_stripped = parts.last ? strip_identifier(*parts.last) : std::string{};
    const std::string middle_stripped = parts.middle ? strip_identifier(*parts.middle) : std::string{};
    // The identifier goes on the last part that still has text once its old ordinal is gone. A
    // last name of just "(2nd)" counts as empty and is dropped in favour of the middle or first
    // name.
    if (!last_stripped.empty()) {
        if (parts.middle && parts.middle->empty()) parts.middle.reset();
        parts.last = last_stripped;
        carrier = &*parts.last;
    } else if (!middle_stripped.empty()) {
        parts.middle = middle_stripped;
        parts.last.reset();
        carrier = &*parts.middle;
    } else {
        parts.first = parts.first ? strip_identifier(*parts.first) : std::string{};
        parts.middle.reset();
        parts.last.reset();
        carrier = &*parts.first;
    }
    // The stripped text is kept apart because each try overwrites the carrier; otherwise
    // identifiers would pile up.
    base = *carrier;
    // Each k gives a different display name and the keys in use are finite, so the loop ends. With
    // "Cruz" and "cruz (2nd)" in use, "Cruz" becomes "Cruz (3rd)".
    for (std::uint64_t k = 2;; ++k) {
        *carrier = base.empty() ? ordinal_identifier(k) : base + " " + ordinal_identifier(k);
        const std::string display = compose_name(parts.first, parts.middle, parts.last);
        if (!keys.contains(driver_name_key(display))) return parts;
    }
}

std::string generate_short_name(std::string_view first, std::optional<std::string_view> last,
                                const std::unordered_set<std::string>& taken) {
    ShortNameScan scan;
    return generate_short_name(first, last, taken, scan);
}

std::string generate_short_name(std::string_view first, std::optional<std::string_view> last,
                                const std::unordered_set<std::string>& taken, ShortNameScan& scan) {
    const std::string f_letters = letters_of(first);
    const std::string l_letters = last ? letters_of(*last) : std::string{};
    // A last name without letters counts as missing, and the first name takes its place.
    const std::string& base = l_letters.empty() ? f_letters : l_letters;
    const std::string filler = base + f_letters;
    const char f = f_letters.empty() ? 'X' : f_letters[0];
    const char b = base.empty() ? 'X' : base[0];
    const char b2 = base.size() < 2 ? 'X' : base[1];
    const char z = base.empty() ? 'X' : base.back();

    // Order is preference. Ana Cruz tries CRU, ACR, CRA, CRZ, ANC, CAN, then CR1 to CR9 and AN1 to
    // AN9.
    std::vector<std::string> candidates;
    candidates.push_back(pad(base, 3, filler));
    candidates.push_back(f + pad(base, 2, filler));
    candidates.push_back(pad(base, 2, filler) + f);
    candidates.push_back(std::string{b, b2, z});
    candidates.push_back(pad(f_letters, 2, filler) + b);
    candidates.push_back(b + pad(f_letters, 2, filler));
    for (char d = '1'; d <= '9'; ++d) candidates.push_back(pad(base, 2, filler) + d);
    for (char d = '1'; d <= '9'; ++d) candidates.push_back(pad(f_letters, 2, filler) + d);
    for (const auto& c : candidates)
        if (c.size() == kShortNameLength && !taken.contains(c)) return c;

    constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    constexpr std::string_view kThird = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    constexpr std::size_t kCodes = kLetters.size() * kLetters.size() * kThird.size();
    std::string code(kShortNameLength, 'A');
    // The position stays on the returned code, so the next call tests it again and passes it only
    // if the caller has added it to taken.
    for (; scan.next < kCodes; ++scan.next) {
        const std::size_t k = scan.next;
        // Reads k as three digits, the last in base 36 and the others in base 26: 0 is "AAA", 35
        // is "AA9", 36 is "ABA" and 936 is "BAA".
        code[0] = kLetters[k / (kLetters.size() * kThird.size())];
        code[1] = kLetters[k / kThird.size() % kLetters.size()];
        code[2] = kThird[k % kThird.size()];
        if (!taken.contains(code)) return code;
    }
    return std::string(kNoShortName);
}

}  // namespace velmora::driver_short_name
