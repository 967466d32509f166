/*
 * Recovers a logger's file name from a download name and builds a session's standard name from its
 * known parts. Track and driver go through slug, which leaves only ASCII letters, digits and "-",
 * while the file name is only cleaned and shortened. Parts that come out empty are left out, and
 * "_" joins the rest. With a four-digit year the result has at most 146 bytes: 10 + 5 + 33 + 33 +
 * 65.
 */
#include "session/session_name.hpp"

#include <vector>

#include <fmt/format.h>

#include "base/text.hpp"
#include "base/uuid.hpp"

namespace velmora::session_name {

namespace {

constexpr std::string_view kWifiPrefix = "velmora-mychron-";
constexpr std::size_t kUuidLength = 36;
constexpr std::size_t kSlugMaxBytes = 32;
constexpr std::size_t kSlugMinWordCut = 16;
constexpr std::size_t kFileNameMaxBytes = 64;

bool is_ascii_alnum(char32_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// 36 characters are exactly the hyphenated form among those a UUID is read in.
bool is_hyphenated_uuid(std::string_view s) { return s.size() == kUuidLength && uuid::parse(s).has_value(); }

// Accented Latin letters that fold to plain ones; the rest (Æ, Ø, Ð, Þ, Ý, ÿ, ×, ÷ …) are breaks.
std::string_view fold(char32_t c) {
    switch (c) {
        case U'À': case U'Á': case U'Â': case U'Ã': case U'Ä': case U'Å': return "A";
        case U'Ç': return "C";
        case U'È': case U'É': case U'Ê': case U'Ë': return "E";
        case U'Ì': case U'Í': case U'Î': case U'Ï': return "I";
        case U'Ñ': return "N";
        case U'Ò': case U'Ó': case U'Ô': case U'Õ': case U'Ö': return "O";
        case U'Ù': case U'Ú': case U'Û': case U'Ü': return "U";
        case U'à': case U'á': case U'â': case U'ã': case U'ä': case U'å': return "a";
        case U'ç': return "c";
        case U'è': case U'é': case U'ê': case U'ë': return "e";
        case U'ì': case U'í': case U'î': case U'ï': return "i";
        case U'ñ': return "n";
        case U'ò': case U'ó': case U'ô': case U'õ': case U'ö': return "o";
        case U'ù': case U'ú': case U'û': case U'ü': return "u";
        case U'ß': return "ss";
        // Empty means "no folding", not "drop": slug then judges the character itself, so a plain
        // "a" is kept and a blank becomes a break.
        default: return {};
    }
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

std::string clean_file_name(std::string_view name) {
    std::string kept;
    for (char32_t c : text::decode_utf8_lossy(text::trim(name))) {
        if (is_control(c) || c == U'/' || c == U'\\') continue;
        text::append_utf8(kept, c);
    }
    // Dropping characters can bring a blank to the front or end, so a second trim is needed: "/
    // run.xrk" leaves " run.xrk" here.
    std::string out(text::trim(kept));
    // `out` is well-formed UTF-8 (re-encoded above), so a character ends at its lead byte.
    while (out.size() > kFileNameMaxBytes) {
        while ((static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) out.pop_back();
        // Removes the lead byte once its continuation bytes are gone, or a single ASCII byte. A
        // 65-byte name ending in a two-byte letter shrinks to 63 bytes, never to half a letter.
        out.pop_back();
    }
    return out;
}

}  // namespace

std::string device_filename(std::string_view name) {
    const std::size_t dash_at = kWifiPrefix.size() + kUuidLength;  // byte 52
    // The size test comes first because it keeps the later reads in range. It also asks for at
    // least one byte after the dash, so the recovered name is never empty.
    if (name.size() > dash_at + 1 && name.starts_with(kWifiPrefix) &&
        is_hyphenated_uuid(name.substr(kWifiPrefix.size(), kUuidLength)) && name[dash_at] == '-')
        return std::string(name.substr(dash_at + 1));
    return std::string(name);
}

std::string slug(std::string_view name) {
    std::string out;
    bool after_break = false;
    const auto take = [&](char32_t c) {
        if (is_ascii_alnum(c)) {
            // The "-" is written only when the next letter or digit arrives. A run of breaks thus
            // gives one dash, and none stands at the start or end: " Jose -- Perez!" becomes
            // "Jose-Perez".
            if (after_break && !out.empty()) out += '-';
            out += static_cast<char>(c);
            after_break = false;
        } else {
            after_break = true;
        }
    };
    for (char32_t c : text::decode_utf8_lossy(text::trim(name))) {
        // Skipped without marking a break, so the letters on both sides join: "d'Ile" becomes
        // "dIle", not "d-Ile".
        if (c == U'\'' || c == U'\u2019') continue;
        const std::string_view folded = fold(c);
        if (folded.empty()) {
            take(c);
        } else {
            for (char f : folded) take(static_cast<char32_t>(f));
        }
    }
    if (out.size() > kSlugMaxBytes) {
        std::size_t cut = kSlugMaxBytes;
        // A letter or digit at byte 32 means the limit falls inside a word, so the cut moves back
        // to the last dash. With a dash at byte 28 the slug keeps 28 bytes. If that dash lies
        // before byte 16, too much would be lost, and the word is split at 32 instead.
        if (is_ascii_alnum(static_cast<unsigned char>(out[kSlugMaxBytes]))) {
            const std::size_t dash = out.rfind('-', kSlugMaxBytes - 1);
            if (dash != std::string::npos && dash >= kSlugMinWordCut) cut = dash;
        }
        out.resize(cut);
    }
    while (!out.empty() && out.back() == '-') out.pop_back();
    return out;
}

std::optional<std::string> standardised_session_name(const SessionNameParts& parts) {
    std::vector<std::string> pieces;
    pieces.push_back(fmt::format("{:04}-{:02}-{:02}", parts.date.year, parts.date.month, parts.date.day));
    if (parts.start_time) pieces.push_back(fmt::format("{:02}{:02}", parts.start_time->hour, parts.start_time->minute));
    for (const auto& name : {parts.track_name, parts.driver_name}) {
        if (!name) continue;
        std::string s = slug(*name);
        if (!s.empty()) pieces.push_back(std::move(s));
    }
    // The file name is used as given, apart from the cleaning. A Wi-Fi prefix stays in it unless
    // the caller has passed it through device_filename first.
    if (parts.device_filename) {
        std::string file = clean_file_name(*parts.device_filename);
        if (!file.empty()) pieces.push_back(std::move(file));
    }
    if (pieces.size() == 1) return std::nullopt;
    std::string out = pieces.front();
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        out += '_';
        out += pieces[i];
    }
    return out;
}

}  // namespace velmora::session_name
