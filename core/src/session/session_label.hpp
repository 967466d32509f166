#pragma once
// The free label a user gives a session ("Race 2") and the trailing number of a label, which
// label suggestions count on.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::session_label {

struct LabelError {
    enum class Kind : std::uint8_t { TooLong, ControlCharacter };
    Kind kind;
    std::string_view text() const;  // the sentence the label write answers
    bool operator==(const LabelError&) const = default;
};

inline constexpr std::size_t kMaxLabelChars = 40;

// The trimmed label, none for an empty one, or a refusal (control characters are tested
// first, also in a long text).
std::expected<std::optional<std::string>, LabelError> normalize_label(std::string_view label);
std::expected<std::optional<std::string>, LabelError> normalize_optional_label(std::optional<std::string_view> text);

struct NumberedLabel {
    std::string base;
    std::uint32_t number = 0;
    bool operator==(const NumberedLabel&) const = default;
};

// "Heat  12" → ("Heat", 12): one to six digits after a blank; none otherwise.
std::optional<NumberedLabel> split_numbered(std::string_view label);

}  // namespace velmora::session_label
