// The JSON shapes of people records and the records the cloud sends down.
#include <gtest/gtest.h>

#include "library/people/people_json.hpp"
#include "support/case_names.hpp"
#include "support/library_builder.hpp"
#include "support/session_rows.hpp"

namespace velmora::library::people {
namespace {

using nlohmann::json;

constexpr std::string_view kCloud = "https://cloud.example/api/v1";
const Scope kScope{std::string(kCloud), "u"};

// The members depend on their order: the library opens a file inside dir, and conn refers into
// lib. Destruction runs in reverse, so the library goes before the directory.
class PeopleJson : public ::testing::Test {
protected:
    test_support::TempDir dir;
    Library lib = test_support::open_library(dir / "library.sqlite");
    db::Connection& conn = lib.connection();
};

// Without created_at the download time fills both time keys. Fields that are not set still appear,
// as null, an empty array or an empty object, so a reader can rely on the keys.
TEST(PeopleJsonForms, ADriverWithoutCreationTimeAnswersItsDownloadTimeForBoth) {
    LocalDriver d;
    d.id = "d1";
    d.account_user_id = "u";
    d.name = "Ana";
    d.short_name_source = "auto";
    d.downloaded_at = "2024-01-01T00:00:00.000Z";
    d.height_cm = 172;
    const json out = d.to_cloud_json();
    EXPECT_EQ(out["created_at"], "2024-01-01T00:00:00.000Z");
    EXPECT_EQ(out["updated_at"], "2024-01-01T00:00:00.000Z");
    EXPECT_EQ(out["height_cm"], 172);
    EXPECT_EQ(out["nationalities"], json::array());
    EXPECT_EQ(out["attributes"], json::object());
    EXPECT_TRUE(out["latest_weight_kg"].is_null());
    // The cloud id and the archived flag are local bookkeeping and do not belong in this shape.
    EXPECT_FALSE(out.contains("cloud_id"));
    EXPECT_FALSE(out.contains("archived"));
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The key age_group sorts before the others.
    EXPECT_EQ(out.dump().rfind("{\"age_group\":", 0), 0u) << "keys are written in byte order";
}

// Nearly every field gets a value, and the whole object is compared, so an extra key fails as
// surely as a missing one. The fields cloud_id, base_url, archived, listed and refused are set but
// must not appear. The two times differ, which shows that updated_at comes from downloaded_at and
// not from created_at.
TEST(PeopleJsonForms, ADriverAnswersEachFieldUnderItsKeyAndNoOther) {
    LocalDriver d;
    d.id = "d1";
    d.cloud_id = "c1";
    d.base_url = std::string(kCloud);
    d.account_user_id = "u";
    d.name = "Ana Lima";
    d.first_name = "Ana";
    d.middle_names = "Maria";
    d.last_name = "Lima";
    d.short_name = "ALI";
    d.short_name_source = "manual";
    d.archived = true;
    d.listed = true;
    d.downloaded_at = "2024-02-01T00:00:00.000Z";
    d.nationalities = {"PT", "BR"};
    d.license_type = "national";
    d.date_of_birth = "2012-03-04";
    d.height_cm = 150;
    d.photo_url = "https://photos.example/a.jpg";
    d.bio = "Karts since 2019";
    d.created_at = "2024-01-01T00:00:00.000Z";
    d.refused = "not allowed";
    d.age_group = "under_14";
    d.guardian_confirmed_at = "2024-01-02T00:00:00.000Z";
    EXPECT_EQ(d.to_cloud_json(), json({{"id", "d1"},
                                       {"user_id", "u"},
                                       {"name", "Ana Lima"},
                                       {"first_name", "Ana"},
                                       {"middle_names", "Maria"},
                                       {"last_name", "Lima"},
                                       {"nationalities", json::array({"PT", "BR"})},
                                       {"license_type", "national"},
                                       {"date_of_birth", "2012-03-04"},
                                       {"height_cm", 150},
                                       {"photo_url", "https://photos.example/a.jpg"},
                                       {"bio", "Karts since 2019"},
                                       {"age_group", "under_14"},
                                       {"guardian_confirmed_at", "2024-01-02T00:00:00.000Z"},
                                       {"attributes", json::object()},
                                       {"short_name", "ALI"},
                                       {"short_name_source", "manual"},
                                       {"latest_weight_kg", nullptr},
                                       {"latest_weight_on", nullptr},
                                       {"created_at", "2024-01-01T00:00:00.000Z"},
                                       {"updated_at", "2024-02-01T00:00:00.000Z"}}));
}

TEST(PeopleJsonForms, AKartProfileAnswersItsNullsAndYear) {
    LocalKartProfile k;
    k.id = "k1";
    k.account_user_id = "u";
    k.name = "Tony";
    k.chassis_year = 2019;
    k.downloaded_at = "t";
    const json out = k.to_cloud_json();
    EXPECT_TRUE(out["tires"].is_null());
    EXPECT_EQ(out["chassis_year"], 2019);
    // The JSON library treats 2019 and 2019.0 as equal, so the equality check alone would not
    // notice a year stored as a floating-point number.
    EXPECT_TRUE(out["chassis_year"].is_number_integer());
    EXPECT_TRUE(out["engine_hours_total"].is_null());
    // The number of keys is fixed, nulls included. A field added to or dropped from the shape has
    // to change this count.
    EXPECT_EQ(out.size(), 21u);
}

TEST(PeopleJsonForms, AReadingWithANonFiniteWeightAnswersNull) {
    LocalReading r;
    r.weight_kg = std::numeric_limits<double>::quiet_NaN();
    // A NaN put into a JSON value is still a number there and becomes null only when written out
    // as text. The conversion itself must therefore produce the null that is checked here.
    EXPECT_TRUE(r.to_cloud_json()["weight_kg"].is_null());
    r.weight_kg = 71.5;
    EXPECT_EQ(r.to_cloud_json()["weight_kg"], 71.5);
}

// The lookup key is the name trimmed and lower-cased, so "  ÉLISE Dupont " becomes "élise dupont".
// The lower-casing has to cover letters outside ASCII, or the É would miss its entry.
TEST(PeopleJsonForms, ABlankShortNameTakesTheCodeOfItsTrimmedLowerCasedName) {
    LocalDriver d;
    d.name = "  ÉLISE Dupont ";
    d.short_name = " ";
    const std::unordered_map<std::string, std::string> codes{{"élise dupont", "ELD"}};
    EXPECT_EQ(d.to_cloud_json_with_codes(codes)["short_name"], "ELD");
    EXPECT_EQ(d.to_cloud_json_with_codes({})["short_name"], " ") << "no code: the blank stays";
    // A short name that is not blank wins, even though the map has a code for this driver's name.
    d.short_name = "OWN";
    EXPECT_EQ(d.to_cloud_json_with_codes(codes)["short_name"], "OWN");
}

// Ana's newest reading, w2, is deleted, so the older w1 supplies both weight and date. Bo has only
// a deleted reading and still gets both keys, as null.
TEST_F(PeopleJson, TheListCarriesTheLatestVisibleWeightInTheDriversOwnScope) {
    test_support::insert_driver(conn, kCloud, "u", "d1", "Ana", {{"short_name", std::string("ANA")}});
    test_support::insert_driver(conn, kCloud, "u", "d2", "Bo", {{"short_name", std::string("BOB")}});
    // Each row gives id, driver, date, weight and the deleted flag. All of them share the scope of
    // the two drivers.
    for (const auto& [id, driver, on, kg, deleted] :
         std::vector<std::tuple<std::string, std::string, std::string, double, std::int64_t>>{
             {"w1", "d1", "2024-01-01", 70.0, 0}, {"w2", "d1", "2024-02-01", 71.0, 1}, {"w3", "d2", "2024-01-01", 60, 1}})
        test_support::insert_row(conn, "driver_weight_readings",
                                 {{"id", id}, {"base_url", std::string(kCloud)}, {"account_user_id", std::string("u")},
                                  {"driver_id", driver}, {"recorded_on", on}, {"weight_kg", kg}, {"deleted", deleted}});
    const auto list = drivers_to_cloud_json(conn, listed_drivers(conn, kScope).value()).value();
    // The size must be asserted first, because the lines below index into the list.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["latest_weight_kg"], 70.0);
    EXPECT_EQ(list[0]["latest_weight_on"], "2024-01-01");
    EXPECT_TRUE(list[1]["latest_weight_kg"].is_null()) << "its only reading is deleted";
    EXPECT_TRUE(list[1]["latest_weight_on"].is_null());
}

TEST_F(PeopleJson, AListWhereEveryDriverHasAShortNameNeverReadsThePilotNames) {
    test_support::insert_driver(conn, kCloud, "u", "d1", "Ana", {{"short_name", std::string("ANA")}});
    int pilot_reads = 0;
    conn.set_fault_hook([&](std::string_view sql) -> std::optional<std::string> {
        // A statement counts when its text mentions "pilot" at all, so the test does not depend on
        // the exact query. The hook only watches and lets each statement run.
        if (sql.find("pilot") != std::string_view::npos) ++pilot_reads;
        return std::nullopt;
    });
    ASSERT_TRUE(drivers_to_cloud_json(conn, listed_drivers(conn, kScope).value()));
    // The hook refers to the local counter, while the connection belongs to the fixture and
    // outlives it.
    conn.set_fault_hook(nullptr);
    EXPECT_EQ(pilot_reads, 0);
}

struct CloudCase {
    std::string name;
    std::string text;
    std::string error;  // empty: it reads
};

// The fixture is empty because parsing needs no database.
class CloudDriverText : public ::testing::TestWithParam<CloudCase> {};

// One body serves both outcomes, chosen by whether the case expects an error. Messages are
// compared in full, so changing their wording breaks these cases.
TEST_P(CloudDriverText, ReadsOrRefusesTheWholeRecord) {
    const auto read = record_codec::from_text<CloudDriver>(GetParam().text);
    if (GetParam().error.empty()) {
        ASSERT_TRUE(read) << read.error().text();
    } else {
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().message, GetParam().error);
    }
}

// Unknown keys such as "extra" are ignored, while a repeated key or a wrong type refuses the
// record. Null is accepted for last_name but not for first_name, which may be missing but, when
// present, must be a string. The case names contain spaces, which GoogleTest does not allow in
// test names, so a name generator is passed at the end.
INSTANTIATE_TEST_SUITE_P(
    Cases, CloudDriverText,
    ::testing::Values(CloudCase{"plain", R"({"id":"c1","name":"Ana","extra":[1,2]})", ""},
                      CloudCase{"nulls for optional texts", R"({"id":"c1","name":"A","last_name":null})", ""},
                      CloudCase{"no name", R"({"id":"c1"})", "missing field `name`"},
                      CloudCase{"duplicate id", R"({"id":"c1","id":"c2","name":"A"})", "duplicate field `id`"},
                      CloudCase{"null first name", R"({"id":"c1","name":"A","first_name":null})",
                                "invalid type: null, expected a string"},
                      CloudCase{"number as name", R"({"id":"c1","name":5})", "invalid type: integer `5`, expected a string"}),
    test_support::NameOfCase{});

// A missing first name becomes an empty string and a missing source becomes "auto", but a missing
// short name stays absent, so callers can tell that none was sent.
TEST(CloudDriverDefaults, MissingFirstNameAndSourceReadAsEmptyAndAuto) {
    const auto read = record_codec::from_text<CloudDriver>(R"({"id":"c1","name":"Ana"})").value();
    EXPECT_EQ(read.first_name, "");
    EXPECT_EQ(read.short_name_source, "auto");
    EXPECT_EQ(read.short_name, std::nullopt);
    const auto kart = record_codec::from_text<CloudKartProfile>(R"({"id":"k","name":"K","class":"OK"})").value();
    // The JSON key is "class", a reserved word in C++, so the member has to carry another name.
    EXPECT_EQ(kart.kart_class, "OK");
}

}  // namespace
}  // namespace velmora::library::people
