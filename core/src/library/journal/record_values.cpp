/*
 * Turns raw JSON group values into one canonical form, or answers the sentence that refuses them.
 * canonical_record_value picks a rule by record type and then by group. Creates, comparisons and
 * the emptiness test go through that same function, so a change to one rule also shifts what
 * counts as equal or empty. The byte limit on tires stands apart: canonical_record_value passes
 * tires of any size, and canonical_create_value asks tires_within_limit itself. Nothing is kept
 * between calls.
 */
#include "library/journal/record_values.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "base/iso_date.hpp"
#include "base/json_text.hpp"
#include "base/text.hpp"
#include "session/driver_short_name.hpp"

namespace velmora::library::journal::records {
namespace {

using nlohmann::json;
using Canonical = std::expected<json, std::string>;

// The order counts: a create is checked and returned in it, so of two bad values the one whose
// group is listed earlier supplies the sentence.
constexpr std::array<std::string_view, 10> kDriverGroups{"name",          "short_name", "nationalities", "license_type",
                                                         "date_of_birth", "height_cm",  "photo_url",     "bio",
                                                         "age_group",     "deleted"};
constexpr std::array<std::string_view, 15> kKartGroups{
    "name",         "chassis",       "engine",       "class",         "engine_class",
    "tires",        "notes",         "engine_make",  "engine_model",  "engine_serial",
    "chassis_make", "chassis_model", "chassis_year", "chassis_serial", "deleted"};
constexpr std::array<std::string_view, 2> kWeightGroups{"weight_kg", "deleted"};
constexpr std::array<std::string_view, 8> kReadingGroups{"facts", "values", "time", "pair",
                                                         "place", "confirm", "tag", "deleted"};

constexpr std::size_t kTiresLimit = 4096;
constexpr std::size_t kDriverNameLimit = 255;

std::unexpected<std::string> not_valid(std::string_view group) { return std::unexpected(not_valid_sentence(group)); }

// Trimmed text, blank as null, at most `limit` characters; null passes.
Canonical canonical_text(std::string_view group, const json& value, std::optional<std::size_t> limit = {}) {
    if (value.is_null()) return json(nullptr);
    if (!value.is_string()) return not_valid(group);
    const std::string_view trimmed = text::trim(value.get_ref<const std::string&>());
    if (trimmed.empty()) return json(nullptr);
    if (limit && text::length(trimmed) > *limit) return not_valid(group);
    return json(std::string(trimmed));
}

// Accepts integers, and floats without a fraction, within the signed 32-bit range and stores both
// as a signed integer: 180.0 becomes 180, while 180.5 and 2147483648 are refused. Null passes.
Canonical canonical_whole_number(std::string_view group, const json& value) {
    if (value.is_null()) return json(nullptr);
    constexpr auto lo = static_cast<double>(std::numeric_limits<std::int32_t>::min());
    constexpr auto hi = static_cast<double>(std::numeric_limits<std::int32_t>::max());
    if (value.is_number_integer()) {
        // nlohmann parses non-negative integers as unsigned. They are read as such because
        // 18446744073709551615 would come out of get<std::int64_t> as -1 and pass the range test.
        if (value.is_number_unsigned()) {
            const auto u = value.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return not_valid(group);
            return json(static_cast<std::int64_t>(u));
        }
        const auto i = value.get<std::int64_t>();
        if (i < std::numeric_limits<std::int32_t>::min() || i > std::numeric_limits<std::int32_t>::max())
            return not_valid(group);
        return json(i);
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // The range has to hold before the cast below, since converting a double that the integer
        // type cannot hold is undefined.
        if (!std::isfinite(d) || std::trunc(d) != d || d < lo || d > hi) return not_valid(group);
        return json(static_cast<std::int64_t>(d));
    }
    return not_valid(group);
}

// Null and blank pass as null. The parse is only a check: a date that reads is kept as its trimmed
// text, not rewritten from the parsed value.
Canonical canonical_date(std::string_view group, const json& value) {
    auto t = canonical_text(group, value);
    if (!t || t->is_null()) return t;
    if (!iso_date::parse(t->get_ref<const std::string&>())) return not_valid(group);
    return t;
}

// Full Unicode upper case; a short name is only three characters, so one ICU string serves.
std::string upper_case(std::string_view s) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())));
    std::string out;
    // The root locale keeps the result independent of the computer's language; under Turkish rules
    // "i" would become a dotted capital that fails the A-Z test.
    u.toUpper(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}

// Null passes but a blank text does not, as it trims to nothing and fails the length of three. The
// final tests run on the upper-cased form, so "abc" gives "ABC" and "aß" gives "ASS".
Canonical canonical_short_name(const json& value) {
    if (value.is_null()) return json(nullptr);
    if (!value.is_string()) return not_valid("short_name");
    static constexpr std::string_view kShortNameRule = "Short name must be exactly 3 letters or digits (A-Z, 0-9)";
    const std::string_view trimmed = text::trim(value.get_ref<const std::string&>());
    // Upper-casing never makes a text shorter, so a longer one cannot pass.
    if (text::length(trimmed) > 3) return std::unexpected(std::string(kShortNameRule));
    const std::string upper = upper_case(trimmed);
    const bool ok = upper.size() == 3 && std::ranges::all_of(upper, [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
    if (!ok) return std::unexpected(std::string(kShortNameRule));
    return json(upper);
}

// A part of a driver's name: missing or null none, a text trimmed with blank as none; none
// also for another type, which `bad` reports.
std::optional<std::string> name_part(const json& object, const char* key, bool& bad) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) {
        bad = true;
        return std::nullopt;
    }
    const std::string_view t = text::trim(it->get_ref<const std::string&>());
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

// Rebuilds the name with all three members present: {"first_name": " Ana "} becomes first_name
// "Ana" with middle_names and last_name null. An unknown member refuses the whole value.
Canonical canonical_driver_name(const json& value) {
    static constexpr std::string_view kFirstRequired = "First name is required";
    if (value.is_null()) return std::unexpected(std::string(kFirstRequired));
    if (!value.is_object()) return not_valid("name");
    for (const auto& [key, member] : value.items())
        if (key != "first_name" && key != "middle_names" && key != "last_name") return not_valid("name");
    bool bad = false;
    auto first = name_part(value, "first_name", bad);
    auto middle = name_part(value, "middle_names", bad);
    auto last = name_part(value, "last_name", bad);
    // Tested before the missing first name, because name_part answers none for a wrong type too: a
    // first_name of 5 is reported as not valid, not as absent.
    if (bad) return not_valid("name");
    if (!first) return std::unexpected(std::string(kFirstRequired));
    const std::string composed = driver_short_name::compose_name(
        *first, middle ? std::optional<std::string_view>(*middle) : std::nullopt,
        last ? std::optional<std::string_view>(*last) : std::nullopt);
    // The limit holds for the composed full name, so parts that are each short enough can still be
    // refused together.
    if (text::length(composed) > kDriverNameLimit) return not_valid("name");
    json out = json::object();
    out["first_name"] = *first;
    out["middle_names"] = middle ? json(*middle) : json(nullptr);
    out["last_name"] = last ? json(*last) : json(nullptr);
    return out;
}

// Trims each entry and drops blank ones, keeping order and duplicates: [" DE ", "", "FR"] gives
// ["DE", "FR"]. A list with nothing left becomes null, so null and [] share one canonical form.
Canonical canonical_nationalities(const json& value) {
    if (value.is_null()) return json(nullptr);
    if (!value.is_array()) return not_valid("nationalities");
    json out = json::array();
    for (const auto& e : value) {
        if (!e.is_string()) return not_valid("nationalities");
        const std::string_view t = text::trim(e.get_ref<const std::string&>());
        if (!t.empty()) out.push_back(std::string(t));
    }
    if (out.empty()) return json(nullptr);
    return out;
}

Canonical canonical_age_group(const json& value) {
    if (value.is_null()) return json(nullptr);
    if (!value.is_object() || value.size() != 2) return not_valid("age_group");
    const auto group = value.find("age_group");
    const auto confirmed = value.find("guardian_confirmed");
    if (group == value.end() || confirmed == value.end() || !group->is_string() || !confirmed->is_boolean())
        return not_valid("age_group");
    const auto& g = group->get_ref<const std::string&>();
    if (g != "under_14" && g != "14_to_17" && g != "adult") return not_valid("age_group");
    json out = json::object();
    out["age_group"] = g;
    out["guardian_confirmed"] = confirmed->get<bool>();
    return out;
}

// Hundredths rounded half away from zero on the 15-significant-digit decimal form, so
// 72.345 gives 72.35 although its binary value lies just below the half.
Canonical canonical_weight(const json& value) {
    if (!value.is_number()) return not_valid("weight_kg");
    const double d = value.get<double>();
    const double magnitude = std::fabs(d);
    // From 999.995 up the hundredths would round to 1000.00, so the bound lies there and not at
    // 1000.
    if (!std::isfinite(d) || magnitude >= 999.995) return not_valid("weight_kg");
    // Keeps the scale below within 64 bits: the smallest value that goes on has exponent -4 and so
    // a drop of 16, while 1e-30 would need 10^42.
    if (magnitude < 0.0001) return json(0.0);
    std::array<char, 32> buffer{};
    // One digit before the point and 14 after it make 15 significant digits. For 72.345 the text
    // is 7.23450000000000e+01: digits becomes 723450000000000, the exponent 1 and drop 11.
    // Dividing by 10^11 leaves 7234 and a remainder of exactly half, which rounds up to 7235 and
    // gives 72.35.
    std::snprintf(buffer.data(), buffer.size(), "%.14e", magnitude);
    const std::string_view form(buffer.data());
    const auto e_at = form.find('e');
    std::uint64_t digits = 0;
    // Taking digits only skips the decimal separator, whichever character the C locale prints.
    for (const char c : form.substr(0, e_at))
        if (c >= '0' && c <= '9') digits = digits * 10 + static_cast<std::uint64_t>(c - '0');
    const int exponent = std::stoi(std::string(form.substr(e_at + 1)));
    const int drop = 12 - exponent;  // digits below the hundredths
    std::uint64_t hundredths = digits;
    if (drop > 0) {
        std::uint64_t scale = 1;
        for (int i = 0; i < drop; ++i) scale *= 10;
        hundredths = digits / scale;
        if ((digits % scale) * 2 >= scale) ++hundredths;
    }
    double out = static_cast<double>(hundredths) / 100.0;
    // The sign was set aside by fabs and comes back here, except for zero: -0.004 gives 0.0, not
    // -0.0.
    if (out != 0.0 && d < 0) out = -out;
    return json(out);
}

Canonical canonical_boolean(std::string_view group, const json& value) {
    if (!value.is_boolean()) return not_valid(group);
    return value;
}

Canonical canonical_driver(std::string_view group, const json& value) {
    if (group == "name") return canonical_driver_name(value);
    if (group == "short_name") return canonical_short_name(value);
    if (group == "nationalities") return canonical_nationalities(value);
    if (group == "license_type" || group == "photo_url" || group == "bio") return canonical_text(group, value);
    if (group == "date_of_birth") return canonical_date(group, value);
    if (group == "height_cm") return canonical_whole_number(group, value);
    if (group == "age_group") return canonical_age_group(value);
    if (group == "deleted") return canonical_boolean(group, value);
    return std::unexpected(does_not_sync_sentence(group));
}

Canonical canonical_kart(std::string_view group, const json& value) {
    if (group == "name") {
        auto t = canonical_text(group, value, 255);
        if (!t) return t;
        // canonical_text turns blank into null, so this one test refuses a name of spaces as well
        // as a null one.
        if (t->is_null()) return not_valid(group);
        return t;
    }
    if (group == "chassis" || group == "engine") return canonical_text(group, value, 255);
    if (group == "class") return canonical_text(group, value, 128);
    if (group == "engine_class" || group == "notes") return canonical_text(group, value);
    if (group == "engine_make" || group == "engine_model" || group == "engine_serial" || group == "chassis_make" ||
        group == "chassis_model" || group == "chassis_serial")
        return canonical_text(group, value, 100);
    if (group == "tires") return value;
    if (group == "chassis_year") return canonical_whole_number(group, value);
    if (group == "deleted") return canonical_boolean(group, value);
    return std::unexpected(does_not_sync_sentence(group));
}

}  // namespace

std::string not_valid_sentence(std::string_view group) {
    return fmt::format("This value is not valid for the group {}.", group);
}
std::string does_not_sync_sentence(std::string_view group) {
    return fmt::format("The group {} does not sync from this computer yet.", group);
}

std::span<const std::string_view> record_groups(std::string_view record_type) {
    if (record_type == "driver") return kDriverGroups;
    if (record_type == "kart_profile") return kKartGroups;
    if (record_type == "driver_weight") return kWeightGroups;
    if (record_type == "track_log_entry") return kReadingGroups;
    return {};
}

// The views point into the static group arrays, so the result may outlive the call. It keeps their
// order; a driver_weight create has weight_kg alone.
std::vector<std::string_view> create_groups(std::string_view record_type) {
    std::vector<std::string_view> out;
    for (const auto g : record_groups(record_type)) {
        if (g == "deleted" || (record_type == "driver" && g == "short_name")) continue;
        out.push_back(g);
    }
    return out;
}

bool is_record_group(std::string_view record_type, std::string_view group) {
    // A span is a borrowed range, so the iterator found in the temporary stays valid, and both
    // calls view the same array. An unknown type has an empty span and matches nothing.
    return std::ranges::find(record_groups(record_type), group) != record_groups(record_type).end();
}

std::expected<json, std::string> canonical_record_value(std::string_view record_type, std::string_view group,
                                                        const json& value) {
    if (record_type == "driver") return canonical_driver(group, value);
    if (record_type == "kart_profile") return canonical_kart(group, value);
    if (record_type == "driver_weight") {
        if (group == "weight_kg") return canonical_weight(value);
        if (group == "deleted") return canonical_boolean(group, value);
        return std::unexpected(does_not_sync_sentence(group));
    }
    if (record_type == "track_log_entry") {
        // A reading's group is checked by name alone; its value goes through as it is.
        if (is_record_group(record_type, group)) return value;
        return std::unexpected(std::string("This value is not valid for this part of a reading."));
    }
    return std::unexpected(does_not_sync_sentence(group));
}

// Works in two passes: first a key that is no create group is refused, then each create group is
// made canonical, a missing one as null. A group that refuses null is therefore required: name for
// drivers and kart profiles, weight_kg for weights.
std::expected<CreateMap, std::string> canonical_create_value(std::string_view record_type, const json& value) {
    if (!value.is_object()) return std::unexpected(not_valid_sentence("create"));
    const auto groups = create_groups(record_type);
    for (const auto& [key, member] : value.items()) {  // nlohmann objects iterate in key order
        // These two keys may stand in a weight's create but are no groups, so they do not appear
        // in the returned map.
        const bool identity = record_type == "driver_weight" && (key == "driver_id" || key == "recorded_on");
        if (!identity && std::ranges::find(groups, key) == groups.end()) return std::unexpected(not_valid_sentence(key));
    }
    CreateMap out;
    for (const auto group : groups) {
        const auto it = value.find(group);
        const json member = it == value.end() ? json(nullptr) : *it;
        if (auto too_big = tires_within_limit(record_type, group, member)) return std::unexpected(*too_big);
        auto canonical = canonical_record_value(record_type, group, member);
        if (!canonical) return std::unexpected(canonical.error());
        out.emplace_back(std::string(group), std::move(*canonical));
    }
    return out;
}

// Goes back from the map to one object. A driver's nationalities become an empty list where the
// canonical value is null or absent, the reverse of what canonical_nationalities does to [].
json create_value_object(std::string_view record_type, const CreateMap& map) {
    json out = json::object();
    for (const auto& [group, value] : map) out[group] = value;
    if (record_type == "driver" && (!out.contains("nationalities") || out["nationalities"].is_null()))
        out["nationalities"] = json::array();
    return out;
}

std::optional<std::string> tires_within_limit(std::string_view record_type, std::string_view group, const json& value) {
    if (record_type != "kart_profile" || group != "tires") return std::nullopt;
    if (json_text::compact(value).size() > kTiresLimit) return not_valid_sentence("tires");
    return std::nullopt;
}

bool same_value(const json& a, const json& b) {
    if (a.is_number() && b.is_number()) return a.get<double>() == b.get<double>();
    if (a.is_array() && b.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!same_value(a[i], b[i])) return false;
        return true;
    }
    if (a.is_object() && b.is_object()) {
        // With equal sizes, finding each key of a in b proves that both have the same keys, so b
        // need not be walked.
        if (a.size() != b.size()) return false;
        for (const auto& [key, value] : a.items()) {
            const auto it = b.find(key);
            if (it == b.end() || !same_value(value, *it)) return false;
        }
        return true;
    }
    return a == b;
}

// Each side is made canonical on its own, so weights 72.345 and 72.35 are the same, and so are a
// kart's notes "" and null.
bool same_record_value(std::string_view record_type, std::string_view group, const json& a, const json& b) {
    const auto ca = canonical_record_value(record_type, group, a);
    const auto cb = canonical_record_value(record_type, group, b);
    return same_value(ca ? *ca : a, cb ? *cb : b);
}

// A deleted of false counts as empty, as do a blank bio and an empty nationalities list; a weight
// of 0 does not.
bool is_empty_record_value(std::string_view record_type, std::string_view group, const json& value) {
    const auto c = canonical_record_value(record_type, group, value);
    // Some groups refuse null itself, such as a driver's name; null still counts as empty there,
    // while another refused value does not.
    if (!c) return value.is_null();
    return c->is_null() || (group == "deleted" && *c == json(false));
}

// Null and blank succeed as null here too, so a caller that needs a date has to test for it.
std::expected<json, std::string> canonical_record_date(std::string_view group, const json& value) {
    return canonical_date(group, value);
}

}  // namespace velmora::library::journal::records
