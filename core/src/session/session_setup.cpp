/*
 * Checks set-up sheets and brings them to one canonical form, so that equal settings compare equal
 * however they were written. Two fixed tables drive the work: kColumns gives each column its kind
 * and limit, and kGroups names the columns that travel together. canonical_column is the one place
 * where a value is judged by its kind, and both the whole-sheet and the group functions go through
 * it. Null stands for "no value" throughout. The first refusal ends a call, and no partial result
 * is returned.
 */
#include "session/session_setup.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text.hpp"

namespace velmora::session_setup {

namespace {

using nlohmann::json;

// The third field is the length limit and matters for LimitedText only. The order of the rows
// decides which refusal canonical_setup reports when several values are bad.
constexpr SetupColumn kColumns[] = {
    {"front_sprocket", ColumnKind::WholeNumber},
    {"rear_sprocket", ColumnKind::WholeNumber},
    {"chain_type", ColumnKind::LimitedText, 50},
    {"chassis_setup", ColumnKind::Object},
    {"carburetor", ColumnKind::Object},
    {"tire_make", ColumnKind::LimitedText, 100},
    {"tire_compound", ColumnKind::LimitedText, 100},
    {"tire_compound_class", ColumnKind::LimitedText, 20},
    {"tire_set_id", ColumnKind::LimitedText, 50},
    {"tire_sessions", ColumnKind::WholeNumber},
    {"pressures_cold", ColumnKind::Object},
    {"pressures_hot", ColumnKind::Object},
    {"brakes", ColumnKind::Object},
    {"driver_weight_kg", ColumnKind::Number},
    {"session_type", ColumnKind::LimitedText, 20},
    {"track_layout", ColumnKind::LimitedText, 100},
    {"notes", ColumnKind::Text},
    {"custom_fields", ColumnKind::Object},
    {"tire_type", ColumnKind::LimitedText, 20},
    {"tire_sticker_color", ColumnKind::LimitedText, 30},
};

constexpr std::string_view kGearing[] = {"front_sprocket", "rear_sprocket", "chain_type"};
constexpr std::string_view kTires[] = {"tire_make", "tire_compound", "tire_compound_class", "tire_set_id",
                                       "tire_sessions"};
constexpr std::string_view kPressuresCold[] = {"pressures_cold"};
constexpr std::string_view kPressuresHot[] = {"pressures_hot"};
constexpr std::string_view kCarburetor[] = {"carburetor"};
constexpr std::string_view kChassis[] = {"chassis_setup"};
constexpr std::string_view kBrakes[] = {"brakes"};
constexpr std::string_view kDriverWeight[] = {"driver_weight_kg"};
constexpr std::string_view kSessionType[] = {"session_type"};
constexpr std::string_view kTrackLayout[] = {"track_layout"};
constexpr std::string_view kCustom[] = {"custom_fields"};
constexpr std::string_view kNotes[] = {"notes"};
constexpr std::string_view kTireDetails[] = {"tire_type", "tire_sticker_color"};

// Each column belongs to exactly one group. A new column needs a row in kColumns and a place in
// one of these lists, or group edits cannot reach it.
constexpr SetupGroup kGroups[] = {
    {"setup_gearing", kGearing},
    {"setup_tires", kTires},
    {"setup_pressures_cold", kPressuresCold},
    {"setup_pressures_hot", kPressuresHot},
    {"setup_carburetor", kCarburetor},
    {"setup_chassis", kChassis},
    {"setup_brakes", kBrakes},
    {"setup_driver_weight", kDriverWeight},
    {"setup_session_type", kSessionType},
    {"setup_track_layout", kTrackLayout},
    {"setup_custom", kCustom},
    {"setup_notes", kNotes},
    {"setup_tire_details", kTireDetails},
};

constexpr std::string_view kNotNamedCandidates[] = {"tire_type", "tire_sticker_color", "driver_weight_kg"};

// From 2^53 on, a double can no longer tell neighbouring integers apart: 2^53 + 1 is read as 2^53.
// Only magnitudes below it are taken as exact.
constexpr double kTwoPow53 = 9007199254740992.0;

std::unexpected<SetupError> refuse(std::string message) { return std::unexpected(SetupError{std::move(message)}); }

// A double that is integral with magnitude below 2^53, as that integer.
std::optional<std::int64_t> exact_integer(double v) {
    // The comparison is negated so that NaN, for which every ordering test is false, is turned
    // away here together with the infinities. The cast below is then always in range.
    if (!(std::fabs(v) < kTwoPow53) || std::trunc(v) != v) return std::nullopt;
    return static_cast<std::int64_t>(v);
}

std::expected<json, SetupError> canonical_whole_number(std::string_view name, const json& value) {
    if (!value.is_number()) return refuse(fmt::format("The value of {} must be a whole number.", name));
    std::optional<std::int64_t> integral;
    // Unsigned values must be tested first, because is_number_integer is true for them too. Read
    // as a signed number, 18446744073709551615 would turn into -1 and pass the range test below.
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) integral = static_cast<std::int64_t>(u);
    } else if (value.is_number_integer()) {
        integral = value.get<std::int64_t>();
    } else {
        // A number written as 18.0 is accepted and becomes 18. 18.5 leaves `integral` empty and
        // gets the range refusal.
        integral = exact_integer(value.get<double>());
    }
    if (!integral || *integral < std::numeric_limits<std::int32_t>::min() ||
        *integral > std::numeric_limits<std::int32_t>::max())
        return refuse(fmt::format("The value of {} must be a whole number between {} and {}.", name,
                                  std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
    return json(*integral);
}

std::expected<json, SetupError> canonical_number(std::string_view name, const json& value) {
    if (!value.is_number()) return refuse(fmt::format("The value of {} must be a number.", name));
    const double v = value.get<double>();
    // Whole values become JSON integers, so 70.0 and 70 end in the same form, while 70.5 stays a
    // double. Integers of 2^53 or more come out as doubles, since each value passes through one.
    if (auto integral = exact_integer(v)) return json(*integral);
    return json(v);
}

std::expected<json, SetupError> canonical_object(std::string_view name, const json& value) {
    if (!value.is_object()) return refuse(fmt::format("The value of {} must be a JSON object.", name));
    json out = json::object();
    for (const auto& [key, entry] : value.items()) {
        // Only the top level is thinned out. Zero, false, empty arrays and anything inside nested
        // objects stay as they are.
        if (entry.is_null() || (entry.is_string() && entry.get_ref<const std::string&>().empty())) continue;
        out[key] = entry;
    }
    // An object with nothing left counts as no value: {"rear": ""} becomes null, just as {} does.
    if (out.empty()) return json(nullptr);
    return out;
}

}  // namespace

std::span<const SetupColumn> columns() { return kColumns; }
std::span<const SetupGroup> groups() { return kGroups; }

// The result is a copy, but its key and column list refer to the constant tables above, so it can
// be kept for as long as needed.
std::optional<SetupGroup> group(std::string_view key) {
    for (const auto& g : kGroups)
        if (g.key == key) return g;
    return std::nullopt;
}

std::optional<SetupColumn> column(std::string_view name) {
    for (const auto& c : kColumns)
        if (c.name == name) return c;
    return std::nullopt;
}

std::expected<json, SetupError> canonical_column(const SetupColumn& column, const json& value) {
    // Null is accepted for every kind, so no column is mandatory.
    if (value.is_null()) return json(nullptr);
    switch (column.kind) {
        case ColumnKind::Text:
        case ColumnKind::LimitedText: {
            if (!value.is_string()) return refuse(fmt::format("The value of {} must be text.", column.name));
            const auto& s = value.get_ref<const std::string&>();
            // Empty text is stored as null. Text of blanks only is kept, because nothing is
            // trimmed here.
            if (s.empty()) return json(nullptr);
            if (column.kind == ColumnKind::LimitedText && text::length(s) > column.max_chars)
                return refuse(fmt::format("The value of {} is longer than {} characters.", column.name, column.max_chars));
            return value;
        }
        case ColumnKind::WholeNumber: return canonical_whole_number(column.name, value);
        case ColumnKind::Number: return canonical_number(column.name, value);
        case ColumnKind::Object: break;
    }
    return canonical_object(column.name, value);
}

std::expected<json, SetupError> canonical_setup(const json& sheet) {
    json out = json::object();
    for (const auto& c : kColumns) {
        const std::string name(c.name);
        // A lasting null for `value` to point at, so that a missing column takes the same path as
        // one given as null.
        static const json kNull = nullptr;
        const json* value = &kNull;
        if (sheet.is_object()) {
            const auto it = sheet.find(name);
            if (it != sheet.end()) value = &*it;
        }
        auto canonical = canonical_column(c, *value);
        if (!canonical) return std::unexpected(std::move(canonical.error()));
        out[name] = std::move(*canonical);
    }
    return out;
}

std::expected<std::vector<std::pair<std::string, json>>, SetupError> group_columns(const SetupGroup& group,
                                                                                   const json& value) {
    // Null is let through and gives a null entry for each column of the group.
    if (!value.is_null() && !value.is_object())
        return refuse(fmt::format("The value of the setup group {} must be a JSON object or null.", group.key));
    if (value.is_object()) {
        for (const auto& [key, entry] : value.items()) {
            // An unknown key is refused here, whereas canonical_setup drops it. All keys are
            // checked before any value, so a wrong name is reported ahead of a wrong value.
            if (std::find(group.columns.begin(), group.columns.end(), key) == group.columns.end())
                return refuse(fmt::format("The setup group {} has no field {}.", group.key, key));
        }
    }
    std::vector<std::pair<std::string, json>> out;
    out.reserve(group.columns.size());
    static const json kNull = nullptr;
    // The result covers the whole group, in group order, and not just the keys given. For
    // setup_gearing, {"front_sprocket": 11} yields 11 for front_sprocket and null for
    // rear_sprocket and chain_type.
    for (std::string_view name : group.columns) {
        const json* entry = &kNull;
        if (value.is_object()) {
            const auto it = value.find(std::string(name));
            if (it != value.end()) entry = &*it;
        }
        // The lookup is dereferenced unchecked, so each column name of the group must have a row
        // in kColumns.
        auto canonical = canonical_column(*column(name), *entry);
        if (!canonical) return std::unexpected(std::move(canonical.error()));
        out.emplace_back(std::string(name), std::move(*canonical));
    }
    return out;
}

// Entries are copied as the sheet holds them, without canonical form or refusal. A sheet that is
// not an object is treated like no sheet.
json group_value(const SetupGroup& group, const json* sheet) {
    json out = json::object();
    bool any = false;
    for (std::string_view name : group.columns) {
        const std::string key(name);
        json entry = nullptr;
        if (sheet && sheet->is_object()) {
            const auto it = sheet->find(key);
            if (it != sheet->end()) entry = *it;
        }
        any = any || !entry.is_null();
        out[key] = std::move(entry);
    }
    return any ? out : json(nullptr);
}

std::expected<json, SetupError> canonical_group_value(const SetupGroup& group, const json& value) {
    auto entries = group_columns(group, value);
    if (!entries) return std::unexpected(std::move(entries.error()));
    json sheet = json::object();
    for (auto& [name, entry] : *entries) sheet[name] = std::move(entry);
    // Passing the entries through group_value folds a group of nulls into a single null: for
    // setup_notes, {"notes": ""} first becomes {"notes": null} and then null.
    return group_value(group, &sheet);
}

bool same_group_value(std::string_view key, const json& a, const json& b) {
    if (const auto g = group(key)) {
        auto ca = canonical_group_value(*g, a);
        auto cb = canonical_group_value(*g, b);
        // Comparing canonical forms makes {}, null and {"notes": ""} the same value for
        // setup_notes. With an unknown key, or if either side is refused, the values are compared
        // as they stand.
        if (ca && cb) return same_json(*ca, *cb);
    }
    return same_json(a, b);
}

bool same_json(const json& a, const json& b) {
    if (a.is_number() && b.is_number()) {
        const auto as_i64 = [](const json& v) -> std::optional<std::int64_t> {
            if (v.is_number_unsigned()) {
                const auto u = v.get<std::uint64_t>();
                if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
                return static_cast<std::int64_t>(u);
            }
            if (v.is_number_integer()) return v.get<std::int64_t>();
            return std::nullopt;
        };
        const auto ia = as_i64(a);
        const auto ib = as_i64(b);
        // Integers that both fit in 64 signed bits are compared as integers, since as doubles
        // 9007199254740993 and 9007199254740992 would be equal. Other pairs of numbers are
        // compared as doubles.
        if (ia && ib) return *ia == *ib;
        return a.get<double>() == b.get<double>();
    }
    if (a.is_array() && b.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!same_json(a[i], b[i])) return false;
        return true;
    }
    if (a.is_object() && b.is_object()) {
        // Keys are unique within an object, so equal sizes and finding each key of `a` in `b`
        // prove that the key sets match. No second pass over `b` is needed.
        if (a.size() != b.size()) return false;
        for (const auto& [key, value] : a.items()) {
            const auto it = b.find(key);
            if (it == b.end() || !same_json(value, *it)) return false;
        }
        return true;
    }
    // Only strings, booleans, nulls and pairs of different types get here. Containers are walked
    // above because the numbers inside them need the same comparison by value.
    return a == b;
}

std::vector<std::string_view> not_named_columns(const json& sheet) {
    std::vector<std::string_view> out;
    // A key that is present with a null value counts as named: {"tire_type": null} yields
    // tire_sticker_color and driver_weight_kg. A sheet that is not an object yields all three
    // names.
    for (std::string_view name : kNotNamedCandidates)
        if (!sheet.is_object() || !sheet.contains(std::string(name))) out.push_back(name);
    return out;
}

std::optional<SetupError> check_person_group_value(const json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto it = value.find("driver_weight_kg");
    // No answer means no objection to the range, not that the value is valid. A weight given as
    // text passes here and is refused by canonical_number, which in turn knows no range, so a
    // caller needs both checks.
    if (it == value.end() || !it->is_number()) return std::nullopt;
    const double kg = it->get<double>();
    // Both bounds are allowed: 10 and 250 pass, 9.9 is refused.
    if (std::isfinite(kg) && kg >= 10.0 && kg <= 250.0) return std::nullopt;
    return SetupError{"The weight must be between 10 and 250 kg."};
}

}  // namespace velmora::session_setup
