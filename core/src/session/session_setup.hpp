#pragma once
// The set-up sheet of a session: its 20 columns, the 13 groups in which edits travel, the
// canonical form of a value and the comparison of two; and the names of tyre makes.
// A sheet is a JSON object from column name to value; a group value is a JSON object from the
// group's column names to values, or null.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace velmora::session_setup {

enum class ColumnKind : std::uint8_t { Text, LimitedText, WholeNumber, Number, Object };

struct SetupColumn {
    std::string_view name;
    ColumnKind kind = ColumnKind::Text;
    std::size_t max_chars = 0;  // LimitedText only, in Unicode scalar values
};

struct SetupGroup {
    std::string_view key;
    std::span<const std::string_view> columns;
};

// A refusal; `text()` is the sentence answered to the user.
struct SetupError {
    std::string message;
    const std::string& text() const { return message; }
    bool operator==(const SetupError&) const = default;
};

// The 20 columns and 13 groups, in their fixed order.
std::span<const SetupColumn> columns();
std::span<const SetupGroup> groups();

std::optional<SetupGroup> group(std::string_view key);
std::optional<SetupColumn> column(std::string_view name);

std::expected<nlohmann::json, SetupError> canonical_column(const SetupColumn& column, const nlohmann::json& value);

// All 20 columns in canonical form (null where absent), or the first refusal in column order.
// Keys that are not columns are dropped; a value that is not an object holds no columns.
std::expected<nlohmann::json, SetupError> canonical_setup(const nlohmann::json& sheet);

std::expected<std::vector<std::pair<std::string, nlohmann::json>>, SetupError> group_columns(
    const SetupGroup& group, const nlohmann::json& value);

// The group's entries of a sheet (null entries where it lacks them), or null when all are null.
// `sheet` may be null for no sheet.
nlohmann::json group_value(const SetupGroup& group, const nlohmann::json* sheet);

std::expected<nlohmann::json, SetupError> canonical_group_value(const SetupGroup& group, const nlohmann::json& value);

bool same_group_value(std::string_view key, const nlohmann::json& a, const nlohmann::json& b);

// JSON equality with numbers compared by value (70 equals 70.0).
bool same_json(const nlohmann::json& a, const nlohmann::json& b);

// Which of tire_type, tire_sticker_color and driver_weight_kg the sheet does not name.
std::vector<std::string_view> not_named_columns(const nlohmann::json& sheet);

// "The weight must be between 10 and 250 kg." for a numeric weight outside 10..250.
std::optional<SetupError> check_person_group_value(const nlohmann::json& value);

// Tyre makes.
inline constexpr std::size_t kTireMakeMaxChars = 100;
std::span<const std::string_view> builtin_tire_makes();

// The canonical name of a make (trimmed, blanks folded, NFC), or the refusal.
std::expected<std::string, SetupError> tire_make_name(std::string_view name);
// Two names denote the same make exactly when their keys are equal.
std::string tire_make_key(std::string_view name);
// Lists of makes sort by (accent-free lower-cased text, key).
std::pair<std::string, std::string> tire_make_sort_key(std::string_view name);

}  // namespace velmora::session_setup
