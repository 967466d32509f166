/*
 * Pins down how raw setup JSON becomes canonical values and how such values are compared. The
 * column and group tables say what a sheet may hold; the canonical functions apply the column
 * rules to one value, a whole sheet or one group, and give back either the result or a refusal
 * whose exact text is checked. The comparison tests build on this, because group values are
 * compared in canonical form when both sides have one. The tests share no state and can run in any
 * order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include <nlohmann/json.hpp>

#include "session/session_setup.hpp"

namespace velmora::session_setup {
namespace {

using nlohmann::json;

TEST(SetupTables, ColumnsAndGroups) {
    ASSERT_EQ(columns().size(), 20u);
    ASSERT_EQ(groups().size(), 13u);
    // Every column belongs to exactly one group.
    std::multiset<std::string_view> grouped;
    for (const auto& g : groups())
        for (auto c : g.columns) grouped.insert(c);
    // A multiset keeps repeats, so a column listed in two groups would count 2 here and a column
    // in no group would count 0.
    for (const auto& c : columns()) EXPECT_EQ(grouped.count(c.name), 1u) << c.name;
    // With the 20 known names counted once each, a total of 20 also rules out a group that names a
    // column the table lacks.
    EXPECT_EQ(grouped.size(), 20u);
    EXPECT_EQ(columns().front().name, "front_sprocket");
    EXPECT_EQ(columns().back().name, "tire_sticker_color");
    EXPECT_EQ(column("tire_sticker_color")->max_chars, 30u);
    EXPECT_FALSE(column("gear"));
    EXPECT_EQ(group("setup_tires")->columns.size(), 5u);
    EXPECT_FALSE(group("setup_wings"));
}

struct ColumnCase {
    const char* column;
    json value;
    // JSON null is a value here, so a column that canonicalises to null is a success, not a
    // refusal.
    std::expected<json, std::string> expected;  // the canonical value or the message
};

TEST(SetupColumns, CanonicalValues) {
    const std::string range = "The value of front_sprocket must be a whole number between -2147483648 and 2147483647.";
    // std::unexpect marks the text as the error. A bare string converts to json and would be taken
    // as the expected value.
    const auto refused = [](std::string m) { return std::expected<json, std::string>(std::unexpect, std::move(m)); };
    // Whole doubles become integers (11.0 gives 11), while 9007199254740992.0 is whole but outside
    // 32 bits and gets the range message. Values of another type get the shorter message. Length
    // limits count characters: the é text takes two bytes for each in UTF-8, more than 30 in all,
    // and still passes. Pressures lose members that are null or "", and an object left empty
    // becomes null; 0, " ", [] and {} stay.
    const ColumnCase cases[] = {
        {"front_sprocket", 11.0, json(11)},
        {"front_sprocket", 11, json(11)},
        {"front_sprocket", -2147483648LL, json(-2147483648LL)},
        {"front_sprocket", 2147483647u, json(2147483647)},
        {"front_sprocket", 11.5, refused(range)},
        {"front_sprocket", 2147483648LL, refused(range)},
        {"front_sprocket", -2147483649LL, refused(range)},
        {"front_sprocket", 18446744073709551615ull, refused(range)},
        {"front_sprocket", 9007199254740992.0, refused(range)},
        {"front_sprocket", "11", refused("The value of front_sprocket must be a whole number.")},
        {"front_sprocket", true, refused("The value of front_sprocket must be a whole number.")},
        {"front_sprocket", nullptr, json(nullptr)},
        {"driver_weight_kg", 72.0, json(72)},
        {"driver_weight_kg", 72.4, json(72.4)},
        {"driver_weight_kg", 9007199254740993ll, json(9007199254740992.0)},
        {"driver_weight_kg", -0.0, json(0)},
        {"driver_weight_kg", "72", refused("The value of driver_weight_kg must be a number.")},
        {"chain_type", "", json(nullptr)},
        {"chain_type", " 428 ", json(" 428 ")},
        {"chain_type", std::string(50, 'x'), json(std::string(50, 'x'))},
        {"chain_type", std::string(51, 'x'), refused("The value of chain_type is longer than 50 characters.")},
        {"chain_type", 428, refused("The value of chain_type must be text.")},
        {"tire_sticker_color", "éééééééééééééééééééééééééééééé", json("éééééééééééééééééééééééééééééé")},
        {"notes", std::string(10000, 'n'), json(std::string(10000, 'n'))},
        {"notes", json::array(), refused("The value of notes must be text.")},
        {"pressures_cold", json{{"fl", 0.65}, {"fr", nullptr}, {"rl", ""}}, json{{"fl", 0.65}}},
        {"pressures_cold", json{{"fr", nullptr}}, json(nullptr)},
        {"pressures_cold", json::object(), json(nullptr)},
        {"pressures_cold", json{{"a", json::array()}, {"b", json::object()}, {"c", 0}, {"d", " "}},
         json{{"a", json::array()}, {"b", json::object()}, {"c", 0}, {"d", " "}}},
        {"pressures_cold", json::array({1}), refused("The value of pressures_cold must be a JSON object.")},
    };
    for (const auto& c : cases) {
        const auto got = canonical_column(*column(c.column), c.value);
        if (c.expected) {
            // The streamed text is evaluated only on failure, so got.error() is not touched while
            // a value is held.
            ASSERT_TRUE(got) << c.column << " " << c.value.dump() << ": " << got.error().text();
            // Comparing dumps catches the number type too: json(72) equals json(72.0), but they
            // print as "72" and "72.0". It also tells 0 from -0.0.
            EXPECT_EQ(got->dump(), c.expected->dump()) << c.column << " " << c.value.dump();
        } else {
            ASSERT_FALSE(got) << c.column << " " << c.value.dump();
            EXPECT_EQ(got.error().text(), c.expected.error()) << c.column;
        }
    }
}

TEST(SetupSheets, CanonicalSetup) {
    // A sheet is read leniently: the unknown key wing is dropped without a refusal, and columns
    // that were not given still appear in the result.
    const auto sheet = canonical_setup(json{{"front_sprocket", 11.0}, {"notes", ""}, {"wing", 3}});
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->size(), 20u);
    EXPECT_EQ((*sheet)["front_sprocket"], json(11));
    EXPECT_TRUE((*sheet)["notes"].is_null());
    EXPECT_FALSE(sheet->contains("wing"));
    // The first refusal in column order, not in key order.
    const auto bad = canonical_setup(json{{"chain_type", 5}, {"tire_sticker_color", 5}, {"rear_sprocket", "x"}});
    ASSERT_FALSE(bad);
    // Sorted by key, chain_type would come first; rear_sprocket wins because it stands earlier in
    // the column table.
    EXPECT_EQ(bad.error().text(), "The value of rear_sprocket must be a whole number.");
    // An array is treated like an object that names no column, so it still yields a full sheet.
    EXPECT_EQ(canonical_setup(json::array())->size(), 20u);
}

TEST(SetupGroups, GroupColumns) {
    // Unlike a whole sheet, a group refuses fields it does not know.
    const auto gearing = *group("setup_gearing");
    auto bad = group_columns(gearing, json{{"front_sprocket", 11}, {"gear", 2}, {"zz", 1}});
    ASSERT_FALSE(bad);
    // Both gear and zz are unknown; the first in key order is the one named.
    EXPECT_EQ(bad.error().text(), "The setup group setup_gearing has no field gear.");
    bad = group_columns(gearing, 5);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text(), "The value of the setup group setup_gearing must be a JSON object or null.");
    // Both values are bad. The group's own column order decides which is reported, so
    // rear_sprocket comes before chain_type.
    bad = group_columns(gearing, json{{"chain_type", 1}, {"rear_sprocket", 0.5}});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text(),
              "The value of rear_sprocket must be a whole number between -2147483648 and 2147483647.");

    const auto ok = group_columns(gearing, json{{"rear_sprocket", 80.0}});
    ASSERT_TRUE(ok);
    // The result lists the group's columns in table order, whatever was given, with null for the
    // missing ones. Callers can rely on the positions.
    ASSERT_EQ(ok->size(), 3u);
    EXPECT_EQ((*ok)[0].first, "front_sprocket");
    EXPECT_TRUE((*ok)[0].second.is_null());
    EXPECT_EQ((*ok)[1].second, json(80));
    EXPECT_EQ((*ok)[2].first, "chain_type");
    // A null group still gives an entry for each of its three columns.
    const auto nulls = group_columns(gearing, nullptr);
    ASSERT_TRUE(nulls);
    EXPECT_EQ(nulls->size(), 3u);
}

TEST(SetupGroups, GroupValue) {
    const auto tires = *group("setup_tires");
    const json sheet{{"tire_make", "Vega"}, {"notes", "x"}};
    // Columns the sheet lacks are filled with null, and notes is left out because it belongs to
    // another group. The dump sorts its keys, so the text is stable.
    EXPECT_EQ(group_value(tires, &sheet).dump(),
              R"({"tire_compound":null,"tire_compound_class":null,"tire_make":"Vega","tire_sessions":null,"tire_set_id":null})");
    const json no_tyres{{"notes", "x"}};
    // A group with none of its columns on the sheet collapses to null instead of an object full of
    // nulls; a missing sheet does the same.
    EXPECT_TRUE(group_value(tires, &no_tyres).is_null());
    EXPECT_TRUE(group_value(tires, nullptr).is_null());

    const auto weight = *group("setup_driver_weight");
    EXPECT_EQ(canonical_group_value(weight, json{{"driver_weight_kg", 72.0}})->dump(), R"({"driver_weight_kg":72})");
    // An object whose columns are all null has the canonical form null, so "cleared" and "never
    // set" look alike.
    EXPECT_TRUE(canonical_group_value(weight, json{{"driver_weight_kg", nullptr}})->is_null());
    EXPECT_FALSE(canonical_group_value(weight, json{{"driver_weight_kg", "heavy"}}));
}

struct SameCase {
    const char* name;
    json a;
    json b;
    bool same;
};

// Numbers match by value across integer and floating types, with no conversion between numbers,
// strings and null. 9007199254740993 and 9007199254740992 become the same double, so integers have
// to be compared as integers.
TEST(SetupValues, SameJson) {
    const SameCase cases[] = {
        {"70 and 70.0", 70, 70.0, true},
        {"0.65 and 0.650", json::parse("0.65"), json::parse("0.650"), true},
        {"unsigned and signed", json::parse("5"), -(-5LL), true},
        {"large integers compare exactly", 9007199254740993LL, 9007199254740992LL, false},
        {"u64 past i64 as doubles", 18446744073709551615ull, 18446744073709551615.0, true},
        {"number and string", 1, "1", false},
        {"arrays", json::array({1, 2.0}), json::array({1.0, 2}), true},
        {"arrays of other length", json::array({1}), json::array({1, 1}), false},
        {"objects", json{{"a", 1}, {"b", json{{"c", 2.0}}}}, json{{"b", json{{"c", 2}}}, {"a", 1.0}}, true},
        {"objects with other keys", json{{"a", 1}}, json{{"b", 1}}, false},
        {"null and null", nullptr, nullptr, true},
        {"null and empty object", nullptr, json::object(), false},
        {"strings", "x", "x", true},
        {"booleans", true, false, false},
    };
    for (const auto& c : cases) EXPECT_EQ(same_json(c.a, c.b), c.same) << c.name;
}

TEST(SetupValues, SameGroupValue) {
    EXPECT_TRUE(same_group_value("setup_pressures_cold", json{{"pressures_cold", json{{"fl", 0.65}, {"fr", ""}}}},
                                 json{{"pressures_cold", json{{"fl", 0.65}}}}));
    EXPECT_TRUE(same_group_value("setup_driver_weight", json{{"driver_weight_kg", 70}},
                                 json{{"driver_weight_kg", 70.0}}));
    // Empty notes canonicalise to null, which makes the object equal to a missing group.
    EXPECT_TRUE(same_group_value("setup_notes", json{{"notes", ""}}, nullptr));
    EXPECT_FALSE(same_group_value("setup_notes", json{{"notes", "a"}}, nullptr));
    // A refusal on either side compares the raw values.
    EXPECT_FALSE(same_group_value("setup_gearing", json{{"gear", 1}}, json{{"gear", 1.5}}));
    // Both sides are refused because of gear, so the raw values decide, and 1 equals 1.0 there.
    EXPECT_TRUE(same_group_value("setup_gearing", json{{"gear", 1}}, json{{"gear", 1.0}}));
    // The left side alone would canonicalise to null, but the right side is refused, so both are
    // compared raw.
    EXPECT_FALSE(same_group_value("setup_gearing", json{{"chain_type", ""}}, json{{"gear", 1}}));
    // An unknown group compares raw values too: "" and null differ.
    EXPECT_FALSE(same_group_value("setup_wings", json{{"a", ""}}, json{{"a", nullptr}}));
}

TEST(SetupValues, NotNamedColumns) {
    using V = std::vector<std::string_view>;
    EXPECT_EQ(not_named_columns(json{{"tire_type", "slick"}}), (V{"tire_sticker_color", "driver_weight_kg"}));
    // Naming a column means having its key: tire_type counts as named although its value is null.
    EXPECT_EQ(not_named_columns(json{{"tire_type", nullptr}, {"tire_sticker_color", 1}, {"driver_weight_kg", 1}}), V{});
    EXPECT_EQ(not_named_columns(json::object()), (V{"tire_type", "tire_sticker_color", "driver_weight_kg"}));
}

// The check returns the error, so EXPECT_FALSE means the weight is accepted. Both bounds, 10 and
// 250, are inside the range.
TEST(SetupValues, PersonWeight) {
    const auto check = [](json weight) { return check_person_group_value(json{{"driver_weight_kg", weight}}); };
    EXPECT_FALSE(check(10));
    EXPECT_FALSE(check(250));
    EXPECT_FALSE(check(72.5));
    EXPECT_EQ(check(9.99)->text(), "The weight must be between 10 and 250 kg.");
    EXPECT_TRUE(check(250.01));
    // NaN makes both "below 10" and "above 250" false, so a check built from those two tests alone
    // would let it through.
    EXPECT_TRUE(check(std::nan("")));
    EXPECT_TRUE(check(-1));
    EXPECT_FALSE(check("heavy"));  // left to the column rule
    EXPECT_FALSE(check(nullptr));
    // A value that is no object, or an object without the weight, has nothing to check and passes.
    EXPECT_FALSE(check_person_group_value(json::array({1000})));
    EXPECT_FALSE(check_person_group_value(json{{"other", 1000}}));
}

}  // namespace
}  // namespace velmora::session_setup
