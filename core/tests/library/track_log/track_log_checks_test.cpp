/*
 * Pins the rules a typed reading must meet to be created, edited or shown. The create cases start
 * from one valid reading, change a part of it and compare the outcome: "ok", "newer" or a refusal
 * code. Further tests look at what a passing check builds, with ids, times and names in canonical
 * form and absent members filled with null. The edit tests check one group at a time against the
 * facts of a checked reading. The view tests cover the order of readings and the days left after a
 * deletion. The clock is passed in, so these results do not depend on when the tests run.
 */
#include "library/track_log/track_log_checks.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "library/track_log/track_log_view.hpp"

namespace velmora::track_log {
namespace {

using nlohmann::json;

// One hour after the baseline reading was entered. At its offset of 120 minutes this is 14:00 on
// the same day, so 2024-05-02 is tomorrow and 2024-05-03 is a day too far.
constexpr std::int64_t kNow = 1'714'564'800'000;  // 2024-05-01T12:00:00Z
constexpr const char* kId1 = "0b6f2c1e-8c1f-4d7a-9a51-3f1f0e6b1a01";
constexpr const char* kId2 = "0b6f2c1e-8c1f-4d7a-9a51-3f1f0e6b1a02";

// Sets the fields a pressure does not use to null, while note() leaves its unused ones out; the
// check takes both.
json pressure(const char* id, const char* corner, json value, const char* unit = "bar") {
    return {{"id", id}, {"measure", "pressure_cold"}, {"corner", corner}, {"point", nullptr},
            {"value", std::move(value)}, {"unit", unit}, {"text_value", nullptr}, {"marks", nullptr}};
}

// The valid baseline, built anew on each call so that a case can change it freely. Its entered_at
// is 11:00Z, the same instant as confirmed_at, which is the earliest confirmation allowed: one
// millisecond less is refused. The blanks around the name are deliberate input for the trimming
// that the canonical reading shows. A change here reaches the whole table of cases, so "valid"
// must stay "ok" for the others to mean anything.
json reading() {
    return {{"facts",
             {{"day", "2024-05-01"},
              {"utc_offset_minutes", 120},
              {"way_in", "typed"},
              {"read_by", nullptr},
              {"entered_at", "2024-05-01T13:00:00+02:00"},
              {"picture_time", nullptr},
              {"device_clock", nullptr},
              {"clock_source", "phone"},
              {"device_memory", nullptr},
              {"entered_by_name", "  Ana  "},
              {"entered_by_role", "driver"},
              {"read_values", json::array()}}},
            {"values", json::array({pressure(kId1, "fl", 0.7)})},
            {"time", nullptr},
            {"pair", nullptr},
            {"place", nullptr},
            {"confirm",
             {{"confirmed_at", "2024-05-01T11:00:00Z"}, {"confirmed_by_name", "Ana"}, {"confirmed_by_role", "driver"}}},
            {"tag", nullptr}};
}

// Flattens the three possible results into one text, so that a table row can hold its expectation
// as a plain string. An error is either NeedsNewerRelease or a Refusal; std::get would throw on
// anything else.
std::string outcome_of(const std::expected<CheckedCreate, Rejection>& r) {
    if (r) return "ok";
    if (std::holds_alternative<NeedsNewerRelease>(r.error())) return "newer";
    return std::get<Refusal>(r.error()).code;
}

struct CreateCase {
    // Becomes part of the test's name, so it must be unique in the table and hold just letters,
    // digits and underscores, as gtest demands.
    const char* name;
    // Edits the baseline in place and may replace the whole tree, as "not_an_object" does.
    std::function<void(json&)> change;
    const char* outcome;
};

// The plain tests below share this suite name without a clash, because gtest lists the
// parameterised ones under Cases/CreateCheck.
class CreateCheck : public ::testing::TestWithParam<CreateCase> {};

TEST_P(CreateCheck, AnswersItsOutcome) {
    json value = reading();
    GetParam().change(value);
    EXPECT_EQ(outcome_of(check_create(value, kNow)), GetParam().outcome);
}

// Uses kId2 because the baseline's pressure already holds kId1; a note can then be appended
// without repeating an id.
json note(const std::string& text) {
    return {{"id", kId2}, {"measure", "note"}, {"text_value", text}};
}

// Many rows come in pairs around a limit: 840 and 841 minutes, 145 and 145.001 psi, three and four
// decimals, 4000 and 4001 characters. "newer" marks input that is recognised but not taken, such
// as way_in "photo", while "typing" is simply invalid. An offset of 60.0 fails because it is not a
// JSON integer. The largest uint64 must not be narrowed first, since as an int64 it would turn
// into -1, an offset within range. A note's outer blanks count towards its length: 1 + 3999 + 1 is
// 4001.
INSTANTIATE_TEST_SUITE_P(
    Cases, CreateCheck,
    ::testing::Values(
        CreateCase{"valid", [](json&) {}, "ok"},
        CreateCase{"not_an_object", [](json& v) { v = json::array(); }, "group_invalid"},
        CreateCase{"without_values", [](json& v) { v.erase("values"); }, "group_invalid"},
        CreateCase{"empty_values", [](json& v) { v["values"] = json::array(); }, "values_empty"},
        CreateCase{"value_not_object", [](json& v) { v["values"] = json::array({1}); }, "group_invalid"},
        CreateCase{"deleted_group", [](json& v) { v["deleted"] = false; }, "group_invalid"},
        CreateCase{"read_values_null", [](json& v) { v["facts"]["read_values"] = nullptr; }, "group_invalid"},
        CreateCase{"read_values_given", [](json& v) { v["facts"]["read_values"] = json::array({json::object()}); },
                   "typed_fields"},
        CreateCase{"pair_empty_object", [](json& v) { v["pair"] = json::object(); }, "newer"},
        CreateCase{"way_in_photo", [](json& v) { v["facts"]["way_in"] = "photo"; }, "newer"},
        CreateCase{"way_in_other", [](json& v) { v["facts"]["way_in"] = "typing"; }, "way_in_invalid"},
        CreateCase{"tag_tag_set", [](json& v) { v["tag"] = {{"tag", "x"}}; }, "newer"},
        CreateCase{"spoken_time_set", [](json& v) { v["time"] = {{"spoken_time", "x"}}; }, "newer"},
        CreateCase{"custom_measure", [](json& v) { v["values"][0]["measure"] = "custom:x"; }, "newer"},
        CreateCase{"bare_custom_measure", [](json& v) { v["values"][0]["measure"] = "custom:"; }, "measure_unknown"},
        CreateCase{"unknown_fact", [](json& v) { v["facts"]["colour"] = 1; }, "field_not_allowed"},
        CreateCase{"device_id_dropped", [](json& v) { v["facts"]["entered_device_id"] = "x"; }, "ok"},
        CreateCase{"offset_840", [](json& v) { v["facts"]["utc_offset_minutes"] = 840; }, "ok"},
        CreateCase{"offset_minus_720",
                   [](json& v) {
                       // At twelve hours behind UTC the day 2024-05-01 begins at 12:00Z, which is
                       // kNow exactly.
                       v["facts"]["utc_offset_minutes"] = -720;
                       // The baseline's instant written in UTC. It lies one hour before this day
                       // begins and still passes, whereas "entered_13h_before_day" is thirteen
                       // hours early and is refused.
                       v["facts"]["entered_at"] = "2024-05-01T11:00:00Z";
                   },
                   "ok"},
        CreateCase{"offset_841", [](json& v) { v["facts"]["utc_offset_minutes"] = 841; }, "offset_invalid"},
        CreateCase{"offset_fraction", [](json& v) { v["facts"]["utc_offset_minutes"] = 60.0; }, "offset_invalid"},
        CreateCase{"offset_beyond_int64",
                   [](json& v) { v["facts"]["utc_offset_minutes"] = std::uint64_t{18'446'744'073'709'551'615u}; },
                   "offset_invalid"},
        CreateCase{"day_2019", [](json& v) { v["facts"]["day"] = "2019-12-31"; }, "day_invalid"},
        CreateCase{"day_after_tomorrow", [](json& v) { v["facts"]["day"] = "2024-05-03"; }, "day_invalid"},
        CreateCase{"tomorrow_passes",
                   [](json& v) {
                       v["facts"]["day"] = "2024-05-02";
                       // 10:00 local time, inside the chosen day, which runs from 22:00Z on 1 May
                       // to 22:00Z on 2 May.
                       v["time"] = {{"person_time", "2024-05-02T08:00:00Z"}};
                   },
                   "ok"},
        CreateCase{"entered_13h_before_day", [](json& v) { v["facts"]["entered_at"] = "2024-04-30T09:00:00Z"; },
                   "entered_at_invalid"},
        CreateCase{"name_blank", [](json& v) { v["facts"]["entered_by_name"] = "   "; }, "name_invalid"},
        CreateCase{"role_capital", [](json& v) { v["facts"]["entered_by_role"] = "Driver"; }, "role_invalid"},
        CreateCase{"clock_source_null", [](json& v) { v["facts"]["clock_source"] = nullptr; }, "typed_fields"},
        CreateCase{"picture_time_set", [](json& v) { v["facts"]["picture_time"] = "x"; }, "typed_fields"},
        CreateCase{"corner_on_camber",
                   [](json& v) { v["values"][0] = {{"id", kId1}, {"measure", "camber_fl"}, {"corner", "fl"}}; },
                   "corner_invalid"},
        CreateCase{"pressure_without_corner", [](json& v) { v["values"][0]["corner"] = nullptr; }, "corner_invalid"},
        CreateCase{"tyre_temp_without_point",
                   [](json& v) {
                       // The corner is given, so the missing point is the one thing left to
                       // refuse.
                       v["values"][0] = {{"id", kId1}, {"measure", "tyre_temp_hot"}, {"corner", "fl"}, {"value", 60},
                                         {"unit", "c"}};
                   },
                   "point_invalid"},
        CreateCase{"four_decimals", [](json& v) { v["values"][0]["value"] = 1.2345; }, "value_invalid"},
        CreateCase{"three_decimals", [](json& v) { v["values"][0]["value"] = 1.234; }, "ok"},
        CreateCase{"psi_at_limit",
                   [](json& v) { v["values"][0] = pressure(kId1, "fl", 145, "psi"); }, "ok"},
        CreateCase{"psi_over_limit",
                   [](json& v) { v["values"][0] = pressure(kId1, "fl", 145.001, "psi"); }, "out_of_bounds"},
        CreateCase{"unit_missing", [](json& v) { v["values"][0].erase("unit"); }, "value_required"},
        CreateCase{"unit_unknown", [](json& v) { v["values"][0]["unit"] = "kpa"; }, "unit_invalid"},
        CreateCase{"value_missing", [](json& v) { v["values"][0]["value"] = nullptr; }, "value_required"},
        CreateCase{"text_on_number", [](json& v) { v["values"][0]["text_value"] = "x"; }, "field_not_allowed"},
        CreateCase{"results_dropped", [](json& v) { v["values"][0]["same_as"] = "x"; }, "ok"},
        CreateCase{"id_missing", [](json& v) { v["values"][0].erase("id"); }, "value_id_missing"},
        CreateCase{"ids_in_two_cases",
                   [](json& v) {
                       // The same id in capitals must count as a repeat, which means ids are
                       // compared in canonical form and not as they were typed.
                       std::string upper = kId1;
                       // toupper is undefined for negative values other than EOF, hence the step
                       // through unsigned char.
                       for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                       // Another corner than the baseline's "fl", so that the repeated measure
                       // cannot be the reason for the refusal.
                       v["values"].push_back(pressure(upper.c_str(), "fr", 0.7));
                   },
                   "value_id_repeated"},
        CreateCase{"two_corners", [](json& v) { v["values"].push_back(pressure(kId2, "fr", 0.7)); }, "ok"},
        CreateCase{"same_corner_twice", [](json& v) { v["values"].push_back(pressure(kId2, "fl", 0.8)); },
                   "measure_repeated"},
        CreateCase{"marks_repeated",
                   [](json& v) {
                       // The inner braces make a JSON array of two strings, not a key with its
                       // value, because neither element is itself a pair.
                       v["values"][0] = {{"id", kId1}, {"measure", "spark_plug"}, {"marks", {"soot", "soot"}}};
                   },
                   "marks_invalid"},
        CreateCase{"rating_empty",
                   [](json& v) {
                       // With neither a text nor a mark the rating says nothing. An empty list
                       // next to a text is fine, as a later test shows.
                       v["values"][0] = {{"id", kId1}, {"measure", "spark_plug"}, {"marks", json::array()}};
                   },
                   "rating_empty"},
        CreateCase{"mixture_unknown",
                   [](json& v) { v["values"][0] = {{"id", kId1}, {"measure", "spark_plug"}, {"text_value", "Lean"}}; },
                   "mixture_invalid"},
        CreateCase{"note_4000", [](json& v) { v["values"].push_back(note(std::string(4000, 'a'))); }, "ok"},
        CreateCase{"note_4001", [](json& v) { v["values"].push_back(note(std::string(4001, 'a'))); },
                   "text_too_long"},
        CreateCase{"note_4000_with_blanks", [](json& v) { v["values"].push_back(note(" " + std::string(3999, 'a') + " ")); },
                   "text_too_long"},
        CreateCase{"note_carriage_return", [](json& v) { v["values"].push_back(note("a\rb")); }, "text_invalid"},
        CreateCase{"note_tab_and_line_feed", [](json& v) { v["values"].push_back(note("a\tb\nc")); }, "ok"},
        CreateCase{"note_blank", [](json& v) { v["values"].push_back(note(" \u3000 ")); }, "note_empty"},
        CreateCase{"two_notes",
                   [](json& v) {
                       v["values"][0] = note("a");
                       // note() gives both notes kId2, so the first takes kId1; the second note is
                       // then the fault, not a repeated id.
                       v["values"][0]["id"] = kId1;
                       v["values"].push_back(note("b"));
                   },
                   "note_second"},
        CreateCase{"day_two_back_without_time",
                   [](json& v) {
                       v["facts"]["day"] = "2024-04-29";
                       // Puts the day's bounds on UTC midnights. The day ends at
                       // 2024-04-30T00:00Z, 35 hours before the reading was entered, too far back
                       // to go without a time given by the person.
                       v["facts"]["utc_offset_minutes"] = 0;
                   },
                   "person_time_required"},
        CreateCase{"day_two_back_with_time",
                   [](json& v) {
                       v["facts"]["day"] = "2024-04-29";
                       v["facts"]["utc_offset_minutes"] = 0;
                       // The same day as in the case before, now with a time that falls inside it.
                       v["time"] = {{"person_time", "2024-04-29T10:00:00Z"}};
                   },
                   "ok"},
        CreateCase{"person_time_outside_day",
                   [](json& v) { v["time"] = {{"person_time", "2024-05-03T10:00:00Z"}}; }, "person_time_invalid"},
        CreateCase{"unknown_time_key", [](json& v) { v["time"] = {{"at", 1}}; }, "field_not_allowed"},
        CreateCase{"confirm_missing", [](json& v) { v.erase("confirm"); }, "confirm_invalid"},
        CreateCase{"confirm_before_entered",
                   [](json& v) { v["confirm"]["confirmed_at"] = "2024-05-01T10:59:59.999Z"; }, "confirm_invalid"},
        CreateCase{"confirm_name_number", [](json& v) { v["confirm"]["confirmed_by_name"] = 1; }, "name_invalid"},
        CreateCase{"confirm_role_missing", [](json& v) { v["confirm"].erase("confirmed_by_role"); },
                   "confirm_invalid"},
        CreateCase{"tag_unknown_note_for", [](json& v) { v["tag"] = {{"note_for", "later"}}; }, "tag_invalid"},
        CreateCase{"time_not_object", [](json& v) { v["time"] = 3; }, "group_invalid"}),
    [](const auto& info) { return std::string(info.param.name); });

// Pins the order of two rules as well as the limit: the count is checked before repeats are looked
// for.
TEST(CreateCheck, SixtyFourValuesPassTheCountAndSixtyFiveDoNot) {
    json value = reading();
    value["values"] = json::array();
    const char* corners[] = {"fl", "fr", "rl", "rr"};
    for (int i = 0; i < 65; ++i) {
        // The text takes 36 characters and its terminator, so 40 bytes are enough.
        char id[40];
        // The counter fills the last four hex digits, which keeps all 65 ids valid and different.
        std::snprintf(id, sizeof id, "0b6f2c1e-8c1f-4d7a-9a51-3f1f0e6b%04x", i);
        // Four corners at one point give four distinct places, so the fifth value already repeats
        // the first.
        json v = {{"id", id}, {"measure", "tyre_temp_cold"}, {"corner", corners[i % 4]},
                  {"point", "inner"}, {"value", 40}, {"unit", "c"}};
        value["values"].push_back(v);
    }
    EXPECT_EQ(outcome_of(check_create(value, kNow)), "too_many_values");
    // Erases by index: entries 0 to 63 stay.
    value["values"].erase(64);
    // 64 values pass the count; the repeated corners are the next rule that speaks.
    EXPECT_EQ(outcome_of(check_create(value, kNow)), "measure_repeated");
}

// Follows one reading through the check and compares the whole result. The id loses its braces and
// capitals, times become UTC with three decimals, the name is trimmed, the tag gains its absent
// member as null, and confirmed_by_user_id is dropped without a refusal.
TEST(CreateCheck, BuildsTheCanonicalReading) {
    json value = reading();
    value["values"][0]["id"] = "{0B6F2C1E-8C1F-4D7A-9A51-3F1F0E6B1A01}";
    value["tag"] = {{"note_for", "next_session"}};
    value["confirm"]["confirmed_by_user_id"] = "someone";
    auto checked = check_create(value, kNow);
    ASSERT_TRUE(checked.has_value());
    const json expected = json::parse(R"({
        "confirm": {"confirmed_at": "2024-05-01T11:00:00.000Z", "confirmed_by_name": "Ana", "confirmed_by_role": "driver"},
        "facts": {"clock_source": "phone", "day": "2024-05-01", "device_clock": null, "device_memory": null,
                  "entered_at": "2024-05-01T11:00:00.000Z", "entered_by_name": "Ana", "entered_by_role": "driver",
                  "picture_time": null, "read_by": null, "read_values": [], "utc_offset_minutes": 120, "way_in": "typed"},
        "pair": null, "place": null,
        "tag": {"note_for": "next_session", "tag": null},
        "time": null,
        "values": [{"corner": "fl", "id": "0b6f2c1e-8c1f-4d7a-9a51-3f1f0e6b1a01", "marks": null, "measure": "pressure_cold",
                    "point": null, "text_value": null, "unit": "bar", "value": 0.7}]})");
    // Objects compare by their members and not by the order in which they were written, so the
    // layout of the expected text does not matter.
    EXPECT_EQ(checked->to_value(), expected);
    EXPECT_EQ(checked->day(), "2024-05-01");
}

TEST(CreateCheck, KeepsAnEmptyMarkListAsNullAndMarksInTheirOrder) {
    json value = reading();
    value["values"][0] = {{"id", kId1}, {"measure", "spark_plug"}, {"text_value", "lean"}, {"marks", json::array()}};
    auto checked = check_create(value, kNow);
    ASSERT_TRUE(checked.has_value());
    // No marks has one stored form, null, whether the input held an empty list or nothing.
    EXPECT_TRUE(checked->values[0]["marks"].is_null());
    // Not in alphabetical order, so a check that sorted the marks would be noticed.
    value["values"][0]["marks"] = {"wet", "glazed"};
    checked = check_create(value, kNow);
    ASSERT_TRUE(checked.has_value());
    EXPECT_EQ(checked->values[0]["marks"], json({"wet", "glazed"}));
}

TEST(CanonicalTexts, ReadAndWriteTimes) {
    EXPECT_EQ(time_ms("2024-05-01T10:00:00+02:00"), time_ms("2024-05-01T08:00:00Z"));
    // Digits past the millisecond are cut, so .9999 gives 999 and does not roll over into the next
    // second.
    EXPECT_EQ(time_ms("2024-05-01T08:00:00.9999Z"), time_ms("2024-05-01T08:00:00Z").value() + 999);
    // Before 1970 the cut still goes towards the past: the instant is 0.1 ms before zero and
    // becomes -1, not 0.
    EXPECT_EQ(time_ms("1969-12-31T23:59:59.9999Z"), -1);
    EXPECT_EQ(time_ms("2024-05-01"), std::nullopt);
    EXPECT_EQ(canonical_time_text(0), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(canonical_time_text(-1), "1969-12-31T23:59:59.999Z");
    // So many milliseconds lead far beyond year 9999, which the four-digit form cannot write; the
    // result is none, not a wrong text.
    EXPECT_EQ(canonical_time_text(std::numeric_limits<std::int64_t>::max()), std::nullopt);
}

TEST(CanonicalTexts, DaysThatRead) {
    EXPECT_TRUE(day_reads("2020-01-01"));
    // In turn: a day before the first one allowed, a date the calendar lacks, a month without its
    // zero, and a trailing blank, which is not trimmed.
    for (const char* day : {"2019-12-31", "2024-02-30", "2024-2-03", "2024-02-03 ", ""}) EXPECT_FALSE(day_reads(day)) << day;
    EXPECT_EQ(check_day_count(1999), std::nullopt);
    // The argument counts the readings the day already holds. With 1999 there is room for one
    // more; with 2000 the next would break the limit.
    EXPECT_EQ(check_day_count(2000), Refusal::of("day_full"));
    EXPECT_EQ(Refusal::of("day_full").sentence, "A day holds at most 2000 readings.");
    // An unknown code still gets a sentence, so a caller can show one for whatever code it holds.
    EXPECT_EQ(sentence_of("no_such_code"), "This value is not valid for this part of a reading.");
}

TEST(CanonicalTexts, ChecksThePerson) {
    const std::string hundred(100, 'x');
    // Outer blanks are removed before the length is checked: 103 characters come in and 100 are
    // counted. Notes differ, as their blanks do count.
    EXPECT_EQ(check_person("  " + hundred + " ", "mechanic"), (Person{hundred, "mechanic"}));
    for (const std::string& name : {hundred + "x", std::string(), std::string("   "), std::string("a\tb")})
        EXPECT_EQ(check_person(name, "driver").error().code, "name_invalid") << name;
    // Roles are matched exactly, capitals included.
    EXPECT_EQ(check_person("Ana", "Driver").error().code, "role_invalid");
    // Characters, not bytes, count: 100 two-byte letters pass.
    std::string wide;
    // Each letter takes two bytes in UTF-8, so the name is 200 bytes long.
    for (int i = 0; i < 100; ++i) wide += "é";
    EXPECT_TRUE(check_person(wide, "other").has_value());
}

TEST(BodyHash, IsTheHashOfTheCanonicalText) {
    // sha256 of {"device_id":"web","edit":{"body":{"a":1,"b":1e-7},"id":null}}
    const json body = json::parse(R"({"b": 1e-7, "a": 1})");
    const std::string hash = body_hash("web", std::nullopt, body);
    EXPECT_EQ(hash.size(), 64u);
    // Neither the order of the keys nor the spelling of a number matters, because the parsed value
    // is written out again before it is hashed.
    EXPECT_EQ(hash, body_hash("web", std::nullopt, json::parse(R"({"a": 1, "b": 0.0000001})")));
    // An integer 1 and a floating 1.0 are different texts in canonical form, so they hash
    // differently although they compare equal as numbers.
    EXPECT_NE(hash, body_hash("web", std::nullopt, json::parse(R"({"a": 1.0, "b": 1e-7})")));
    EXPECT_NE(hash, body_hash("web", std::string(kId1), body));
    // Pins the exact bytes. The comparisons above would still hold if the canonical text changed
    // for all bodies alike; this one would not.
    EXPECT_EQ(hash, "6d7db68a55252ab18dc0b5d75c1951d9492560ff851f22f4d6615bf214777da8");
}

// A known group that cannot be edited has its own refusal, apart from that of an unknown name. An
// edit is stale when its base does not name the edit that is current: ids match without regard to
// case, and a base without an id is stale too. Where the current stamp is null or its edit_id is
// not a text, there is nothing to be behind, so no base counts as stale.
TEST(EditCheck, GroupsAndStamps) {
    EXPECT_EQ(route_never_takes("facts"), Refusal::of("facts_fixed"));
    EXPECT_EQ(route_never_takes("colour"), Refusal::of("group_invalid"));
    EXPECT_EQ(route_never_takes("deleted"), std::nullopt);
    const json current = {{"edit_id", "ABC-1"}};
    EXPECT_FALSE(stale_base(current, {{"edit_id", "abc-1"}}));
    EXPECT_TRUE(stale_base(current, {{"edit_id", "abc-2"}}));
    EXPECT_TRUE(stale_base(current, json::object()));
    EXPECT_FALSE(stale_base(nullptr, json::object()));
    EXPECT_FALSE(stale_base({{"edit_id", 3}}, nullptr));
}

TEST(EditCheck, SizeLimitCountsCompactBytes) {
    // ["…"] is 4 bytes more than the text.
    EXPECT_EQ(check_edit_size(json::array({std::string(102'396, 'a')})), std::nullopt);
    // 102,397 + 4 is 102,401 bytes, one more than the 102,400 that still pass.
    EXPECT_EQ(check_edit_size(json::array({std::string(102'397, 'a')})), Refusal::of("edit_too_large"));
}

TEST(EditCheck, ChecksEachGroup) {
    auto checked = check_create(reading(), kNow);
    ASSERT_TRUE(checked.has_value());
    // Taken from a checked reading, because check_edit needs them in canonical form for rules that
    // reach across groups, such as day against time.
    const json& facts = checked->facts;
    const auto code = [&](std::string_view group, const json& value) -> std::string {
        auto r = check_edit(group, value, facts, kNow);
        if (r) return "ok";
        if (std::holds_alternative<NeedsNewerRelease>(r.error())) return "newer";
        return std::get<Refusal>(r.error()).code;
    };
    // The text "true" is not a JSON boolean and is refused.
    EXPECT_EQ(code("deleted", "true"), "group_invalid");
    EXPECT_EQ(code("deleted", false), "ok");
    EXPECT_EQ(code("confirm", nullptr), "confirm_invalid");
    EXPECT_EQ(code("values", json::array()), "values_empty");
    EXPECT_EQ(code("values", json::array({1})), "group_invalid");
    // Differs from creation, where a null pair passes: as an edit, even clearing the pair is
    // answered with "newer".
    EXPECT_EQ(code("pair", nullptr), "newer");
    EXPECT_EQ(code("tag", "x"), "group_invalid");
    EXPECT_EQ(code("time", {{"spoken_time", "x"}}), "newer");
    EXPECT_EQ(code("facts", json::object()), "facts_fixed");

    json old_facts = facts;
    // The day now ends 61 hours before the reading was entered. Clearing the time would leave such
    // a reading without the time it needs, so the removal is refused although null is a valid time
    // for a recent day.
    old_facts["day"] = "2024-04-28";
    auto removed = check_edit("time", nullptr, old_facts, kNow);
    ASSERT_FALSE(removed.has_value());
    EXPECT_EQ(std::get<Refusal>(removed.error()).code, "person_time_required");
    auto tag = check_edit("tag", {{"note_for", "next_session"}}, facts, kNow);
    ASSERT_TRUE(tag.has_value());
    // An edited group gets the same canonical form as in a creation, with its absent member as
    // null.
    EXPECT_EQ(*tag, json({{"note_for", "next_session"}, {"tag", nullptr}}));
}

struct ViewCase {
    const char* name;
    // Held as JSON so that a fraction and null can be tried beside integers; those two give null
    // days.
    json delete_from;
    json days_left;
};

class ReadingDaysLeft : public ::testing::TestWithParam<ViewCase> {};

// The span is 30 days from the deletion, rounded up to whole days and kept between 0 and 30.
// Deleted 29.5 days ago, half a day is left and counts as 1. The two int64 extremes must give 30
// and 0, so the sum may not wrap around on its way there.
TEST_P(ReadingDaysLeft, CountsWholeDaysUp) {
    const json inputs = json::array({{{"id", "a"}, {"facts", {{"entered_at", "2024-05-01T10:00:00Z"}}},
                                      {"delete_from_ms", GetParam().delete_from}}});
    const json view = entries_view(inputs, kNow);
    ASSERT_EQ(view.size(), 1u);
    // The view is const, and reading an absent key of a const object is undefined in
    // nlohmann::json. The member must therefore be present even where the expected value is null.
    EXPECT_EQ(view[0]["days_left"], GetParam().days_left);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadingDaysLeft,
    ::testing::Values(ViewCase{"just_deleted", kNow, 30}, ViewCase{"thirty_days_ago", kNow - 30 * kDayMs, 0},
                      ViewCase{"half_a_day_left", kNow - 29 * kDayMs - kDayMs / 2, 1},
                      ViewCase{"fraction", 2.5, nullptr}, ViewCase{"absent", nullptr, nullptr},
                      ViewCase{"far_future_saturates", std::numeric_limits<std::int64_t>::max(), 30},
                      ViewCase{"far_past_saturates", std::numeric_limits<std::int64_t>::min(), 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Sorts by the person's time where there is one, otherwise by the entry time, with the id settling
// ties. "b" was entered last but has a person's time of 08:00, so it comes first; "a" and "c" tie
// at 09:00.
TEST(EntriesView, OrdersByReadingTimeThenEntryThenId) {
    const auto input = [](const char* id, const char* entered, json time) {
        return json{{"id", id}, {"facts", {{"entered_at", entered}}}, {"time", std::move(time)}};
    };
    const json inputs = json::array({
        input("c", "2024-05-01T09:00:00Z", nullptr),
        input("b", "2024-05-01T11:00:00Z", {{"person_time", "2024-05-01T08:00:00Z"}}),
        input("a", "2024-05-01T09:00:00Z", nullptr),
        input("z", "not a time", {{"person_time", "2024-05-01T07:00:00Z"}}),
        input("", "2024-05-01T09:00:00Z", nullptr),
        json{{"facts", nullptr}},
    });
    const json view = entries_view(inputs, kNow);
    std::vector<std::string> ids;
    for (const auto& v : view) ids.push_back(v["id"]);
    // Six inputs give four entries: the fifth, and the one without an id, are left out. "z" goes
    // last although its person's time is the earliest, because its entry time cannot be read.
    EXPECT_EQ(ids, (std::vector<std::string>{"b", "a", "c", "z"}));
    EXPECT_EQ(view[0]["reading_time"], "2024-05-01T08:00:00.000Z");
    EXPECT_TRUE(view[3]["reading_time"].is_null());
    EXPECT_TRUE(entries_view(json::array(), kNow).empty());
}

}  // namespace
}  // namespace velmora::track_log
