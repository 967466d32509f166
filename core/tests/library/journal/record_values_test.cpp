// The canonical values of record groups and their refusals.
#include <gtest/gtest.h>

#include "library/journal/record_values.hpp"
#include "support/case_names.hpp"

namespace velmora::library::journal::records {
namespace {

using nlohmann::json;

// `canonical` and `refusal` exclude each other: a row that expects a canonical value leaves
// `refusal` empty, and the test does not read it then. A `canonical` of json(nullptr) means the
// value is accepted and becomes null, which is not the same as std::nullopt, a refusal.
struct ValueCase {
    std::string name;
    std::string record_type;
    std::string group;
    json value;
    std::optional<json> canonical;  // none: refused with `refusal`
    std::string refusal;
};

class CanonicalValue : public ::testing::TestWithParam<ValueCase> {};

TEST_P(CanonicalValue, GivesTheCanonicalFormOrTheSentence) {
    const auto& c = GetParam();
    const auto out = canonical_record_value(c.record_type, c.group, c.value);
    if (c.canonical) {
        ASSERT_TRUE(out) << out.error();
        // The dumped texts are compared because nlohmann's == holds 180 and 180.0 equal, and
        // likewise 0.0 and -0.0. Only the text shows that a height of 180.0 became the integer 180
        // and that a weight of -0.001 did not end as "-0.0".
        EXPECT_EQ(out->dump(), c.canonical->dump());
    } else {
        ASSERT_FALSE(out) << out->dump();
        EXPECT_EQ(out.error(), c.refusal);
    }
}

// Spelled out in full, so the rows that use it also pin the wording of the sentence.
const std::string kShort = "Short name must be exactly 3 letters or digits (A-Z, 0-9)";
// Takes the expected text from not_valid_sentence itself, so these rows prove which group's
// sentence is given, not how it is worded.
std::string not_valid(std::string_view g) { return not_valid_sentence(g); }

// Several rows sit on a boundary. 72.345 lies halfway in decimal and must give 72.35, whichever
// side its binary double falls on. 999.99 passes, while 999.995 would round to 1000.00 and is
// refused. 2147483648 is one more than a signed 32-bit integer holds. A class may have 128
// characters but not 129. Null is accepted for a short name, yet refused for a weight or a kart
// name. Note the braces: json{"DE"} is an array of one text, whereas json("AB1") is the text
// itself.
INSTANTIATE_TEST_SUITE_P(
    Cases, CanonicalValue,
    ::testing::Values(
        ValueCase{"short name trimmed and upper cased", "driver", "short_name", " ab1 ", json("AB1"), ""},
        ValueCase{"short name of two", "driver", "short_name", "AB", std::nullopt, kShort},
        ValueCase{"short name with a hyphen", "driver", "short_name", "A-1", std::nullopt, kShort},
        ValueCase{"short name number", "driver", "short_name", 123, std::nullopt, not_valid("short_name")},
        ValueCase{"short name null", "driver", "short_name", nullptr, json(nullptr), ""},
        ValueCase{"name parts trimmed", "driver", "name", json{{"first_name", " Ana "}, {"last_name", ""}},
                  json{{"first_name", "Ana"}, {"last_name", nullptr}, {"middle_names", nullptr}}, ""},
        ValueCase{"name with a fourth key", "driver", "name", json{{"first_name", "A"}, {"nick", "x"}}, std::nullopt,
                  not_valid("name")},
        ValueCase{"name without first", "driver", "name", json{{"last_name", "B"}}, std::nullopt,
                  "First name is required"},
        ValueCase{"nationalities blanks dropped", "driver", "nationalities", json{" ", "DE"}, json{"DE"}, ""},
        ValueCase{"nationalities all blank", "driver", "nationalities", json{" "}, json(nullptr), ""},
        ValueCase{"nationalities number", "driver", "nationalities", json{1}, std::nullopt, not_valid("nationalities")},
        ValueCase{"height float whole", "driver", "height_cm", 180.0, json(180), ""},
        ValueCase{"height fraction", "driver", "height_cm", 180.5, std::nullopt, not_valid("height_cm")},
        ValueCase{"height too big", "driver", "height_cm", 2147483648LL, std::nullopt, not_valid("height_cm")},
        ValueCase{"weight rounds on its decimal form", "driver_weight", "weight_kg", 72.345, json(72.35), ""},
        ValueCase{"weight tiny negative", "driver_weight", "weight_kg", -0.001, json(0.0), ""},
        ValueCase{"weight just below the limit", "driver_weight", "weight_kg", 999.99, json(999.99), ""},
        ValueCase{"weight at the limit", "driver_weight", "weight_kg", 999.995, std::nullopt, not_valid("weight_kg")},
        ValueCase{"weight null", "driver_weight", "weight_kg", nullptr, std::nullopt, not_valid("weight_kg")},
        ValueCase{"date not a day", "driver", "date_of_birth", "2023-02-29", std::nullopt, not_valid("date_of_birth")},
        ValueCase{"date leap day", "driver", "date_of_birth", "2024-02-29", json("2024-02-29"), ""},
        ValueCase{"date blank", "driver", "date_of_birth", "   ", json(nullptr), ""},
        ValueCase{"age group", "driver", "age_group", json{{"age_group", "adult"}, {"guardian_confirmed", false}},
                  json{{"age_group", "adult"}, {"guardian_confirmed", false}}, ""},
        ValueCase{"age group third key", "driver", "age_group",
                  json{{"age_group", "adult"}, {"guardian_confirmed", false}, {"x", 1}}, std::nullopt,
                  not_valid("age_group")},
        ValueCase{"kart class of 129", "kart_profile", "class", std::string(129, 'c'), std::nullopt, not_valid("class")},
        ValueCase{"kart class of 128", "kart_profile", "class", std::string(128, 'c'), json(std::string(128, 'c')), ""},
        ValueCase{"kart name null", "kart_profile", "name", nullptr, std::nullopt, not_valid("name")},
        ValueCase{"reading facts pass", "track_log_entry", "facts", json{{"a", 1}}, json{{"a", 1}}, ""},
        ValueCase{"reading unknown group", "track_log_entry", "color", 1, std::nullopt,
                  "This value is not valid for this part of a reading."},
        ValueCase{"driver unknown group", "driver", "color", 1, std::nullopt,
                  "The group color does not sync from this computer yet."}),
    test_support::NameOfCase{});

TEST(CreateValue, ADriverCreateCarriesEightGroupsAndAnEmptyList) {
    // A create may not carry `deleted`, not even as false, which is_empty_record_value counts as
    // empty.
    EXPECT_EQ(canonical_create_value("driver", json{{"name", {{"first_name", "A"}}}, {"deleted", false}}).error(),
              not_valid_sentence("deleted"));
    const auto map = canonical_create_value("driver", json{{"name", {{"first_name", "A"}}}}).value();
    // Only the name was given, so the other seven groups were filled in by canonical_create_value.
    EXPECT_EQ(map.size(), 8u);
    // A list of blanks has the canonical value null in the table above, but the object built for a
    // create shows absent nationalities as an empty array.
    EXPECT_EQ(create_value_object("driver", map)["nationalities"], json::array());
    // A kart profile cannot be created without its name, and the refusal names that group although
    // the input never mentioned it.
    EXPECT_EQ(canonical_create_value("kart_profile", json::object()).error(), not_valid_sentence("name"));
}

TEST(SameValue, ComparesCanonicalForms) {
    // Both sides are made canonical first: 70.001 rounds to 70.00 at two decimals, and the integer
    // 70 equals it.
    EXPECT_TRUE(same_record_value("driver_weight", "weight_kg", 70, 70.001));
    EXPECT_TRUE(same_record_value("kart_profile", "notes", " note ", "note"));
    EXPECT_FALSE(same_record_value("kart_profile", "notes", "a", "b"));
    // For `deleted`, false is the empty value, so emptiness is not limited to null.
    EXPECT_TRUE(is_empty_record_value("driver", "deleted", false));
}

// The limit counts the bytes of the dumped JSON, so the two quotes around a text are included:
// 4094 letters make exactly 4096 bytes and pass, 4095 make 4097. The result is true in the case
// over the limit, so a false one means the value may stay.
TEST(TiresLimit, RefusesMoreThan4096BytesOfJson) {
    EXPECT_FALSE(tires_within_limit("kart_profile", "tires", json(std::string(4094, 'x'))));
    EXPECT_TRUE(tires_within_limit("kart_profile", "tires", json(std::string(4095, 'x'))));
}

}  // namespace
}  // namespace velmora::library::journal::records
