/*
 * Cleans the label given to a session and splits a trailing number off a label. Both tasks trim
 * first, so white space at the ends never counts. Cleaning has three outcomes: the trimmed text,
 * none for a blank label, or a LabelError whose text() gives the sentence to show.
 */
#include "session/session_label.hpp"

#include "base/text.hpp"

namespace velmora::session_label {

namespace {

constexpr std::size_t kMaxNumberDigits = 6;

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

}  // namespace

// The views point at string literals and so outlive the error. The 40 is written out here and must
// follow kMaxLabelChars.
std::string_view LabelError::text() const {
    switch (kind) {
        case Kind::TooLong: return "A label has at most 40 characters.";
        case Kind::ControlCharacter: break;
    }
    return "A label cannot hold line breaks or tabs.";
}

std::expected<std::optional<std::string>, LabelError> normalize_label(std::string_view label) {
    const std::string_view trimmed = text::trim(label);
    for (char32_t c : text::decode_utf8_lossy(trimmed))
        if (is_control(c)) return std::unexpected(LabelError{LabelError::Kind::ControlCharacter});
    if (trimmed.empty()) return std::optional<std::string>{};
    if (text::length(trimmed) > kMaxLabelChars) return std::unexpected(LabelError{LabelError::Kind::TooLong});
    return std::optional<std::string>{std::string(trimmed)};
}

// An absent label and a blank one give the same answer, none.
std::expected<std::optional<std::string>, LabelError> normalize_optional_label(std::optional<std::string_view> text) {
    if (!text) return std::optional<std::string>{};
    return normalize_label(*text);
}

std::optional<NumberedLabel> split_numbered(std::string_view label) {
    const std::string_view t = text::trim(label);
    std::size_t digits = 0;
    while (digits < t.size() && t[t.size() - 1 - digits] >= '0' && t[t.size() - 1 - digits] <= '9') ++digits;
    // A text of digits only, such as "12", has no base and gives none. Six digits keep the number
    // at 999999 or below, so the sum cannot overflow.
    if (digits == 0 || digits > kMaxNumberDigits || digits == t.size()) return std::nullopt;
    const std::size_t blank = t.size() - digits - 1;
    if (t[blank] != ' ') return std::nullopt;
    std::uint32_t number = 0;
    for (char c : t.substr(blank + 1)) number = number * 10 + static_cast<std::uint32_t>(c - '0');
    return NumberedLabel{std::string(text::trim_end(t.substr(0, blank))), number};
}

}  // namespace velmora::session_label
