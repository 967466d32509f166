// The privacy rules on a driver's body values, photo link and biography.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "session/driver_privacy.hpp"

namespace velmora::driver_privacy {
namespace {

// Shortens the tables below; the order is year, month, day.
constexpr CalendarDate d(std::int32_t y, std::uint32_t m, std::uint32_t day) { return {y, m, day}; }

// A birthday counts from the day itself. Someone born on 29 Feb 2008 is still 17 on 28 Feb 2026
// and turns 18 on 1 Mar. A birth date after the day asked about lands in the youngest group.
TEST(AgeGroups, FollowTheBirthdayAndLeapDays) {
    struct Case {
        const char* name;
        CalendarDate born, at;
        AgeGroup expected;
    };
    const Case cases[] = {
        {"the day before the 14th birthday", d(2010, 6, 15), d(2024, 6, 14), AgeGroup::Under14},
        {"the 14th birthday", d(2010, 6, 15), d(2024, 6, 15), AgeGroup::From14To17},
        {"leap-day birth, 28 Feb of a common year", d(2008, 2, 29), d(2026, 2, 28), AgeGroup::From14To17},
        {"leap-day birth, 1 Mar of a common year", d(2008, 2, 29), d(2026, 3, 1), AgeGroup::Adult},
        {"born in the future", d(2030, 1, 1), d(2024, 1, 1), AgeGroup::Under14},
    };
    for (const auto& c : cases) EXPECT_EQ(group_of_birth(c.born, c.at), c.expected) << c.name;
    // In a leap year the birthday is 29 Feb itself: 2024 − 2004 gives 20 on that day and 19 the
    // day before.
    EXPECT_EQ(age_on(d(2004, 2, 29), d(2024, 2, 29)), 20);
    EXPECT_EQ(age_on(d(2004, 2, 29), d(2024, 2, 28)), 19);
}

TEST(AgeGroups, TheDateOfBirthDecidesOnceAGroupIsChosen) {
    const auto at = d(2024, 6, 1);
    // A date of birth alone yields no group, even for a 34-year-old; a group has to be chosen
    // first.
    EXPECT_EQ(age_group(std::nullopt, d(1990, 1, 1), at), std::nullopt);
    EXPECT_EQ(age_group(AgeGroup::Under14, std::nullopt, at), AgeGroup::Under14);
    // Born on 1 Jan 2008 means 16 on this day, so the date overrules the stored Adult.
    EXPECT_EQ(age_group(AgeGroup::Adult, d(2008, 1, 1), at), AgeGroup::From14To17);
    // Without an answer the group comes from the date. With one that contradicts it, the next call
    // reports an error where age_group would quietly correct it.
    EXPECT_EQ(checked_answer(std::nullopt, d(1990, 1, 1), at).value(), AgeGroup::Adult);
    EXPECT_EQ(checked_answer(AgeGroup::Adult, d(2012, 1, 1), at).error(), kGroupMismatch);
    EXPECT_EQ(age_group_of_text("Adult"), std::nullopt);
    EXPECT_EQ(age_group_text(AgeGroup::From14To17), "14_to_17");
}

TEST(Visibility, ByEffectiveGroup) {
    const auto at = d(2024, 6, 1);
    struct Case {
        const char* name;
        // Filled by position: date of birth, the day asked about, the chosen group, and whether
        // details are hidden.
        PrivacyFacts facts;
        Visibility expected;
        // Refusals are numbers, and nullopt means the value may be held. In this table body and
        // bio differ in the 14 to 17 case alone.
        Refusal body, bio;
    };
    // Hidden details win even for an adult. A missing group refuses with 1 whatever the date says,
    // yet the date still counts for visibility: at 15 the first flag stays on, at 12 it goes off.
    const Case cases[] = {
        {"adult", {std::nullopt, at, AgeGroup::Adult, false}, {true, true, true, true}, std::nullopt, std::nullopt},
        {"stored adult, date says 16", {d(2008, 1, 1), at, AgeGroup::Adult, false}, {true, false, true, false}, 3,
         std::nullopt},
        {"under 14", {std::nullopt, at, AgeGroup::Under14, false}, {false, false, false, false}, 2, 2},
        {"no group, date says 15", {d(2009, 1, 1), at, std::nullopt, false}, {true, false, false, false}, 1, 1},
        {"no group, date says 12", {d(2012, 1, 1), at, std::nullopt, false}, {false, false, false, false}, 1, 1},
        {"no group, no date", {std::nullopt, at, std::nullopt, false}, {true, false, false, false}, 1, 1},
        {"details hidden", {std::nullopt, at, AgeGroup::Adult, true}, {false, false, false, false}, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(visibility(c.facts), c.expected) << c.name;
        EXPECT_EQ(group_refusal("driver", "height_cm", c.facts), c.body) << c.name;
        // The single-column check and the check of both body values must agree, whichever table
        // holds the column.
        EXPECT_EQ(group_refusal("driver_weight", "weight_kg", c.facts), c.body) << c.name;
        EXPECT_EQ(body_values_refusal(c.facts), c.body) << c.name;
        EXPECT_EQ(group_refusal("driver", "bio", c.facts), c.bio) << c.name;
        EXPECT_EQ(group_refusal("driver", "name", c.facts), std::nullopt) << c.name;
        // Table names are matched with their case, so "Driver" falls under no rule and callers
        // must pass "driver".
        EXPECT_EQ(group_refusal("Driver", "height_cm", c.facts), std::nullopt) << c.name;
    }
}

TEST(Visibility, SessionWeightWithoutADriver) {
    // With no driver facts the first argument decides alone: true clears both flags, false sets
    // both.
    EXPECT_EQ(session_weight_visibility(true, std::nullopt), (SessionWeightVisibility{false, false}));
    EXPECT_EQ(session_weight_visibility(false, std::nullopt), (SessionWeightVisibility{true, true}));
    const PrivacyFacts minor{std::nullopt, d(2024, 1, 1), AgeGroup::From14To17, false};
    EXPECT_EQ(session_weight_visibility(false, minor), (SessionWeightVisibility{false, false}));
}

TEST(EmptyValues, AreNullAndBlankStrings) {
    EXPECT_TRUE(is_empty_value(nullptr));
    EXPECT_TRUE(is_empty_value("   "));
    // Zero, false and an empty array are values, so a stored 0 does not pass for a missing one.
    EXPECT_FALSE(is_empty_value(0));
    EXPECT_FALSE(is_empty_value(false));
    EXPECT_FALSE(is_empty_value(nlohmann::json::array()));
    EXPECT_EQ(refusal_text(3), "Velmora holds no height or weight for a driver under 18.");
}

}  // namespace
}  // namespace velmora::driver_privacy
