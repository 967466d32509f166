/*
 * Decides which sensitive driver details may be shown and entered, from a stored age group, a date
 * of birth and a reference date. The effective group comes from age_group, and both visibility and
 * the refusal functions work from it. The accepted flags and the refusal codes state the same
 * rules in two places, so a change to one needs the same change in the other. Nothing is stored
 * here and no clock is read.
 */
#include "session/driver_privacy.hpp"

#include <array>

#include <nlohmann/json.hpp>

#include "base/text.hpp"

namespace velmora::driver_privacy {
namespace {

// The day a birthday falls on in `year`.
std::pair<std::uint32_t, std::uint32_t> birthday_in(const CalendarDate& born, std::int64_t year) {
    if (born.month == 2 && born.day == 29 && !is_leap_year(year)) return {3, 1};
    return {born.month, born.day};
}

enum class Rule : std::uint8_t { BodyValue, PhotoOrBio };

struct Governed {
    std::string_view record_type;
    std::string_view group;
    Rule rule;
};

// Matched on both fields by group_refusal; a new sensitive field has no protection there until its
// pair is listed.
constexpr std::array<Governed, 5> kGoverned = {{
    {"driver", "height_cm", Rule::BodyValue},
    {"driver_weight", "weight_kg", Rule::BodyValue},
    {"session", "setup_driver_weight", Rule::BodyValue},
    {"driver", "photo_url", Rule::PhotoOrBio},
    {"driver", "bio", Rule::PhotoOrBio},
}};

std::optional<AgeGroup> effective_group(const PrivacyFacts& facts) {
    return age_group(facts.age_group, facts.date_of_birth, facts.at);
}

Refusal refusal_by_rule(Rule rule, const PrivacyFacts& facts) {
    // The 0 is a refusal code in a filled optional, not "no refusal", so callers must test whether
    // a value is present. The order matters as well: the switch outranks a missing group, which
    // outranks the age rules.
    if (facts.details_hidden) return 0;
    const auto g = effective_group(facts);
    if (!g) return 1;
    switch (*g) {
    case AgeGroup::Under14: return 2;
    case AgeGroup::From14To17: return rule == Rule::BodyValue ? Refusal(3) : std::nullopt;
    case AgeGroup::Adult: return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

std::string_view age_group_text(AgeGroup group) {
    switch (group) {
    case AgeGroup::Under14: return "under_14";
    case AgeGroup::From14To17: return "14_to_17";
    case AgeGroup::Adult: return "adult";
    }
    return "adult";
}

// Must accept exactly the texts that age_group_text writes, or a group would be lost on reading
// back.
std::optional<AgeGroup> age_group_of_text(std::string_view text) {
    if (text == "under_14") return AgeGroup::Under14;
    if (text == "14_to_17") return AgeGroup::From14To17;
    if (text == "adult") return AgeGroup::Adult;
    return std::nullopt;
}

std::int64_t age_on(const CalendarDate& born, const CalendarDate& at) {
    std::int64_t age = static_cast<std::int64_t>(at.year) - born.year;
    const auto [month, day] = birthday_in(born, at.year);
    // The year difference is one too high until the birthday has come. Born 29 February 2008, a
    // driver is 13 on 28 February 2022 and 14 on 1 March.
    if (at.month < month || (at.month == month && at.day < day)) --age;
    return age;
}

AgeGroup group_of_birth(const CalendarDate& born, const CalendarDate& at) {
    const std::int64_t age = age_on(born, at);
    if (age < 14) return AgeGroup::Under14;
    if (age < 18) return AgeGroup::From14To17;
    return AgeGroup::Adult;
}

std::optional<AgeGroup> age_group(std::optional<AgeGroup> stored, std::optional<CalendarDate> date_of_birth,
                                  const CalendarDate& at) {
    if (!stored) return std::nullopt;
    // A stored group does not grow older, while one worked out from the date moves on with `at`.
    if (!date_of_birth) return stored;
    return group_of_birth(*date_of_birth, at);
}

std::expected<std::optional<AgeGroup>, std::string> checked_answer(std::optional<AgeGroup> group,
                                                                   std::optional<CalendarDate> date_of_birth,
                                                                   const CalendarDate& at) {
    if (!date_of_birth) return group;
    const AgeGroup of_birth = group_of_birth(*date_of_birth, at);
    // A missing answer is filled in from the date of birth; only a group that differs from it is
    // an error.
    if (!group || *group == of_birth) return of_birth;
    return std::unexpected(std::string(kGroupMismatch));
}

Visibility visibility(const PrivacyFacts& facts) {
    if (facts.details_hidden) return {};
    const auto g = effective_group(facts);
    Visibility v;
    // Without a stored group, photo and biography stay visible unless a date of birth puts the
    // driver under 14. Entering them is still not accepted.
    if (g) v.photo_and_bio_shown = *g != AgeGroup::Under14;
    else v.photo_and_bio_shown = !facts.date_of_birth || age_on(*facts.date_of_birth, facts.at) >= 14;
    // An absent group compares unequal to Adult, so it leaves both body value flags false.
    v.body_values_shown = v.body_values_accepted = g == AgeGroup::Adult;
    v.photo_and_bio_accepted = g == AgeGroup::From14To17 || g == AgeGroup::Adult;
    return v;
}

std::string_view refusal_text(std::uint8_t code) {
    switch (code) {
    case 0: return "Photo links, biographies, heights and weights cannot be entered for now.";
    case 1: return "Choose the age group of this driver first.";
    case 2: return "Velmora holds no height, weight, photo link or biography for a driver under 14.";
    default: return "Velmora holds no height or weight for a driver under 18.";
    }
}

Refusal group_refusal(std::string_view record_type, std::string_view group, const PrivacyFacts& facts) {
    for (const Governed& g : kGoverned)
        if (g.record_type == record_type && g.group == group) return refusal_by_rule(g.rule, facts);
    return std::nullopt;
}

Refusal body_values_refusal(const PrivacyFacts& facts) { return refusal_by_rule(Rule::BodyValue, facts); }

SessionWeightVisibility session_weight_visibility(bool details_hidden, const std::optional<PrivacyFacts>& facts) {
    // With no known driver there is no age to judge by, and the switch alone decides.
    if (!facts) return {!details_hidden, !details_hidden};
    const Visibility v = visibility(*facts);
    return {v.body_values_shown && !details_hidden, v.body_values_accepted && !details_hidden};
}

bool is_empty_value(const nlohmann::json& value) {
    if (value.is_null()) return true;
    // The type test must come first, since get_ref throws on a value that is not a string.
    // Numbers, zero included, count as values.
    return value.is_string() && text::trim(value.get_ref<const std::string&>()).empty();
}

}  // namespace velmora::driver_privacy
