#pragma once
// The rules on a driver's sensitive details: height and weights (the body values), photo
// link and biography. What may be shown and entered follows the driver's age group and a
// switch that turns them all off on this computer. Pure: the reference date is given.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/utc_time.hpp"

namespace velmora::driver_privacy {

// Ordered: a lower value is a younger group.
enum class AgeGroup : std::uint8_t { Under14 = 0, From14To17 = 1, Adult = 2 };

std::string_view age_group_text(AgeGroup group);  // "under_14", "14_to_17", "adult"
// Any other text is no group.
std::optional<AgeGroup> age_group_of_text(std::string_view text);

struct PrivacyFacts {
    std::optional<CalendarDate> date_of_birth;
    CalendarDate at;  // the reference date, normally today
    std::optional<AgeGroup> age_group;
    bool details_hidden = false;
};

struct Visibility {
    bool photo_and_bio_shown = false;
    bool body_values_shown = false;
    bool photo_and_bio_accepted = false;
    bool body_values_accepted = false;
    bool operator==(const Visibility&) const = default;
};

// Whole years from `born` to `at`; a birthday on 29 February falls on 1 March in common
// years. Negative when `born` lies after `at`.
std::int64_t age_on(const CalendarDate& born, const CalendarDate& at);

AgeGroup group_of_birth(const CalendarDate& born, const CalendarDate& at);

// No stored group: none, whatever the date says. With a date of birth the date decides.
std::optional<AgeGroup> age_group(std::optional<AgeGroup> stored, std::optional<CalendarDate> date_of_birth,
                                  const CalendarDate& at);

inline constexpr std::string_view kGroupMismatch = "The age group does not match the date of birth.";

// The group an answer leaves, or kGroupMismatch when it contradicts the date of birth.
std::expected<std::optional<AgeGroup>, std::string> checked_answer(std::optional<AgeGroup> group,
                                                                   std::optional<CalendarDate> date_of_birth,
                                                                   const CalendarDate& at);

Visibility visibility(const PrivacyFacts& facts);

// Refusal codes: 0 details hidden, 1 no age group yet, 2 under 14, 3 under 18.
using Refusal = std::optional<std::uint8_t>;
std::string_view refusal_text(std::uint8_t code);

// Whether that group of that record may hold a non-empty value; pairs not governed by
// these rules are never refused.
Refusal group_refusal(std::string_view record_type, std::string_view group, const PrivacyFacts& facts);
Refusal body_values_refusal(const PrivacyFacts& facts);

struct SessionWeightVisibility {
    bool shown = false;
    bool accepted = false;
    bool operator==(const SessionWeightVisibility&) const = default;
};
// The set-up sheet's driver weight; `facts` is none without a known driver.
SessionWeightVisibility session_weight_visibility(bool details_hidden, const std::optional<PrivacyFacts>& facts);

// JSON null, or a string of white space only.
bool is_empty_value(const nlohmann::json& value);

}  // namespace velmora::driver_privacy
