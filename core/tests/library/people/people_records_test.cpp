// The people records as the library reads them, and what of them may leave it.
#include <gtest/gtest.h>

#include "library/people/people_records.hpp"
#include "library/sessions/read.hpp"
#include "support/library_builder.hpp"
#include "support/session_rows.hpp"

namespace velmora::library::people {
namespace {

using test_support::numbered_id;

constexpr std::string_view kCloud = "https://cloud.example/api/v1";
const Scope kScope{std::string(kCloud), "u"};

// Each test opens its own library in a new directory, so rows written by one test cannot reach
// another. The declaration order matters, because lib needs dir and conn needs lib.
class PeopleRecords : public ::testing::Test {
protected:
    test_support::TempDir dir;
    Library lib = test_support::open_library(dir / "library.sqlite");
    db::Connection& conn = lib.connection();

    // Runs raw SQL to bring rows into states such as malformed text or a wrong column type. The
    // message of a failed statement is printed with the assertion.
    void sql(std::string_view text) {
        auto done = conn.execute_batch(text);
        ASSERT_TRUE(done) << done.error().text();
    }
    // The weight is a general SQL value, so a test can store a real number, an integer or null in
    // the same column.
    void reading(std::string id, std::string driver, std::string on, test_support::SqlValue kg,
                 std::int64_t deleted = 0) {
        test_support::insert_row(conn, "driver_weight_readings",
                                 {{"id", id}, {"base_url", std::string(kCloud)}, {"account_user_id", std::string("u")},
                                  {"driver_id", driver}, {"recorded_on", on}, {"weight_kg", kg}, {"deleted", deleted}});
    }
    // Keeps the order of the list, so the comparisons below check sorting as well as membership.
    std::vector<std::string> names(const db::Result<std::vector<LocalDriver>>& drivers) {
        std::vector<std::string> out;
        for (const auto& d : drivers.value()) out.push_back(d.name);
        return out;
    }
};

TEST_F(PeopleRecords, ReadsADriverWithItsListsLeniently) {
    test_support::insert_driver(conn, kCloud, "u", "d1", "Ana",
                                {{"nationalities", std::string(R"(["PT","ES"])")}, {"height_cm", std::int64_t{172}},
                                 {"age_group", std::string("adult")}, {"archived", std::int64_t{1}}});
    // The first value() unwraps the database result and the second the optional record, because a
    // driver that is not found is an empty answer and not an error.
    const auto d = driver(conn, kScope, "d1").value().value();
    EXPECT_EQ(d.nationalities, (std::vector<std::string>{"PT", "ES"}));
    EXPECT_EQ(d.height_cm, 172);
    EXPECT_TRUE(d.archived);
    EXPECT_EQ(d.short_name_source, "auto");
    // The text "[1]" is valid JSON but holds a number, and "x" is not JSON at all. Either way the
    // list reads as empty and the driver is still returned.
    sql("UPDATE drivers SET nationalities = '[1]'");
    EXPECT_TRUE(driver(conn, kScope, "d1").value()->nationalities.empty());
    sql("UPDATE drivers SET nationalities = 'x'");
    EXPECT_TRUE(driver(conn, kScope, "d1").value()->nationalities.empty());
    EXPECT_EQ(driver(conn, Scope{std::string(kCloud), "v"}, "d1").value(), std::nullopt) << "another scope";
}

TEST_F(PeopleRecords, AColumnOfTheWrongTypeFailsTheRead) {
    test_support::insert_driver(conn, kCloud, "u", "d1", "Ana");
    // A blob in a text column is an error, unlike the malformed lists in the test before, which
    // are tolerated.
    sql("UPDATE drivers SET short_name = x'00'");
    EXPECT_FALSE(driver(conn, kScope, "d1"));
    // One unreadable row fails the whole list and is not silently left out.
    EXPECT_FALSE(listed_drivers(conn, kScope)) << "a list fails as a whole";
}

TEST_F(PeopleRecords, ListsShowListedRecordsThatWereNotRefused) {
    test_support::insert_driver(conn, kCloud, "u", "d2", "bea");
    test_support::insert_driver(conn, kCloud, "u", "d1", "Bea");
    test_support::insert_driver(conn, kCloud, "u", "d3", "Ana", {{"refused", std::string("no")}});
    test_support::insert_driver(conn, kCloud, "u", "d4", "Cy", {{"listed", std::int64_t{0}}});
    test_support::insert_driver(conn, kCloud, "u", "d5", "Al", {{"archived", std::int64_t{1}}});
    // Of the five drivers, d3 is refused and d4 is not listed. The archived d5 stays in, so
    // archiving alone does not hide a driver here. The result is not in insertion order, since
    // "bea" was stored first.
    EXPECT_EQ(names(listed_drivers(conn, kScope)), (std::vector<std::string>{"Al", "Bea", "bea"}));
    EXPECT_TRUE(driver(conn, kScope, "d3").value()) << "a refused driver is still read by id";

    test_support::insert_kart_profile(conn, kCloud, "u", "k1", "OTK", {{"tires", std::string(R"({"make":"MG"})")}});
    test_support::insert_kart_profile(conn, kCloud, "u", "k2", "CRG", {{"deleted", std::int64_t{1}}});
    const auto karts = listed_kart_profiles(conn, kScope).value();
    ASSERT_EQ(karts.size(), 1u);
    EXPECT_EQ(karts[0].tires, nlohmann::json::parse(R"({"make":"MG"})"));
    // A deleted profile leaves the list but is still read by id. Its missing tires read as absent
    // and not as a JSON null.
    EXPECT_EQ(kart_profile(conn, kScope, "k2").value()->tires, std::nullopt);
}

TEST_F(PeopleRecords, WeightReadingsThatCount) {
    reading("r1", "d1", "2024-01-01", 60.0);
    // The weight is stored as an integer and must read back as 61.0.
    reading("r2", "d1", "2024-02-01", std::int64_t{61});
    reading("r3", "d1", "2024-03-01", 62.0, 1);
    reading("r4", "d1", "2024-04-01", nullptr);
    // The readings from March and April are later, but one is deleted and the other has no weight.
    // February is therefore the latest that counts.
    EXPECT_EQ(latest_weight(conn, kScope, "d1").value(), (LatestWeight{61.0, "2024-02-01"}));
    const auto list = driver_readings(conn, kScope, "d1").value();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].id, "r1");
    EXPECT_TRUE(reading_on(conn, kScope, "d1", "2024-03-01").value()) << "a deleted reading is found by date";
    EXPECT_EQ(latest_weight(conn, kScope, "d2").value(), std::nullopt);

    // The newer reading is stored first, so taking the last inserted row would give the wrong
    // weight for d3.
    reading("r5", "d3", "2024-05-01", 50.0);
    reading("r6", "d3", "2024-04-15", 51.0);
    // This row belongs to another base URL and has the latest date of all. It would win for d1 if
    // the query ignored the scope.
    test_support::insert_row(conn, "driver_weight_readings",
                             {{"id", std::string("r9")}, {"base_url", std::string("https://other.example")},
                              {"account_user_id", std::string("u")}, {"driver_id", std::string("d1")},
                              {"recorded_on", std::string("2025-01-01")}, {"weight_kg", 99.0}});
    const auto all = latest_weights(conn, kScope).value();
    EXPECT_EQ(all.size(), 2u) << "d2 has none; the other scope's reading is not d1's here";
    // The bulk query must agree with the single one for each driver. A driver missing from the
    // map, such as d2, has to match an empty single answer.
    for (const std::string id : {"d1", "d2", "d3"}) {
        const auto one = latest_weight(conn, kScope, id).value();
        const auto it = all.find(id);
        EXPECT_EQ(it == all.end() ? std::nullopt : std::optional<LatestWeight>(it->second), one) << id;
    }
}

TEST_F(PeopleRecords, SessionVehicleAndShownName) {
    test_support::insert_kart_profile(conn, kCloud, "u", "k1", "OTK", {{"deleted", std::int64_t{1}}});
    // The session has both a profile link and a vehicle in its metadata, so the test can see which
    // of the two is used.
    test_support::insert_session(conn, numbered_id(1),
                                 {{"kart_profile_id", std::string("k1")}, {"metadata", std::string(R"({"vehicle":"CRG"})")}});
    EXPECT_EQ(read::session_vehicle(conn, numbered_id(1)).value(), "CRG") << "a deleted profile names nothing";
    sql("UPDATE kart_profiles SET deleted = 0");
    // Once the profile is no longer deleted, its name comes before the metadata text.
    EXPECT_EQ(read::session_vehicle(conn, numbered_id(1)).value(), "OTK");
    // No session has this id, and the answer is empty and not an error.
    EXPECT_EQ(read::session_vehicle(conn, numbered_id(2)).value(), std::nullopt);

    // A blank first name gives way to the second, which is returned untouched with its trailing
    // space. Blanks are trimmed only to decide whether a name is empty.
    EXPECT_EQ(shown_driver_name(std::string(" "), std::string("Bo ")), "Bo ");
    EXPECT_EQ(shown_driver_name(std::string("Ana"), std::string("Bo")), "Ana");
    EXPECT_EQ(shown_driver_name(std::nullopt, std::string("\t")), std::nullopt);
}

TEST_F(PeopleRecords, DeletedKartProfileByAnyKey) {
    test_support::insert_kart_profile(conn, kCloud, "u", "k1", "OTK", {{"deleted", std::int64_t{1}},
                                                                      {"cloud_id", std::string("c1")}});
    // The alias row makes "old" a third key for k1, next to its local id and its cloud id.
    test_support::insert_row(conn, "people_aliases",
                             {{"base_url", std::string(kCloud)}, {"account_user_id", std::string("u")},
                              {"record_type", std::string("kart_profile")}, {"alias_id", std::string("old")},
                              {"id", std::string("k1")}});
    for (const char* key : {"k1", "c1", "old"}) EXPECT_TRUE(kart_profile_deleted(conn, kScope, key).value()) << key;
    // Without a scope the answer is false even though k1 is deleted. An unknown key is also false,
    // so false does not prove that a live profile exists.
    EXPECT_FALSE(kart_profile_deleted(conn, std::nullopt, "k1").value());
    EXPECT_FALSE(kart_profile_deleted(conn, kScope, "nobody").value());
}

TEST_F(PeopleRecords, PendingEditsNamingARecord) {
    test_support::insert_driver(conn, kCloud, "u", "d1", "Ana", {{"cloud_id", std::string("c1")}});
    test_support::insert_row(conn, "people_aliases",
                             {{"base_url", std::string(kCloud)}, {"account_user_id", std::string("u")},
                              {"record_type", std::string("driver")}, {"alias_id", std::string("old")},
                              {"id", std::string("d1")}});
    test_support::insert_session(conn, numbered_id(1));
    int seq = 0;
    // Ids count up from e1 in call order, which is how the expected lists below name the edits.
    const auto edit = [&](std::string value, std::string group = "driver") {
        test_support::insert_row(conn, "sync_journal",
                                 {{"edit_id", "e" + std::to_string(++seq)}, {"session_id", numbered_id(1)},
                                  {"group_name", group}, {"value", value}, {"evidence", std::string("{}")},
                                  {"source", std::string("edit")}, {"created_at", std::string("2024-01-01T00:00:00.000Z")}});
    };
    edit(R"("old")");
    edit(R"("c1")");
    edit("null");
    edit("not json");
    edit(R"("d1")", "kart_profile");
    edit(R"("someone")");
    // The alias "old" and the cloud id c1 both lead to d1. The null value and the text that is not
    // JSON are skipped without an error, and e5 names d1 but belongs to the kart_profile group.
    EXPECT_EQ(pending_edits_naming(conn, kScope, "driver", "d1").value(), (std::vector<std::string>{"e1", "e2"}));
    // No driver record has this id, yet the edit is still found by comparing the id directly.
    EXPECT_EQ(pending_edits_naming(conn, kScope, "driver", "someone").value(), (std::vector<std::string>{"e6"}));
}

TEST_F(PeopleRecords, SensitiveValuesLeaveOnlyWhenTheyMayBeShown) {
    LocalDriver d;
    d.height_cm = 150;
    d.date_of_birth = "2012-03-04";
    d.photo_url = "https://photos.example/a.jpg";
    d.bio = "Fast";
    d.age_group = "under_14";
    // The day is fixed so that the ages worked out below do not change with the date of the test
    // run.
    const CalendarDate today{2024, 6, 1};
    // Born on 2012-03-04, the driver is 12 on that day, and all four sensitive values are held
    // back.
    const auto hidden = shown_driver(d, driver_privacy::visibility(privacy_facts(d, today, false)));
    EXPECT_EQ(hidden.height_cm, std::nullopt);
    EXPECT_EQ(hidden.date_of_birth, std::nullopt);
    EXPECT_EQ(hidden.photo_url, std::nullopt);
    EXPECT_EQ(hidden.bio, std::nullopt);

    // The age group still says under_14, so the change in what is shown comes from the birth date
    // alone.
    d.date_of_birth = "2008-03-04";  // 16 on that day: photo and bio, no body values
    const auto teen = shown_driver(d, driver_privacy::visibility(privacy_facts(d, today, false)));
    EXPECT_EQ(teen.height_cm, std::nullopt);
    EXPECT_EQ(teen.photo_url, d.photo_url);

    d.date_of_birth = "1990-03-04";
    // At 34 nothing is removed, and the whole record must come back equal to the original.
    EXPECT_EQ(shown_driver(d, driver_privacy::visibility(privacy_facts(d, today, false))), d);
    EXPECT_EQ(shown_driver(d, driver_privacy::visibility(privacy_facts(d, today, true))).bio, std::nullopt)
        << "the details-hidden switch";

    LocalReading r;
    r.weight_kg = 55.0;
    // A default visibility allows nothing, so the weight is hidden unless permission is given
    // explicitly.
    EXPECT_EQ(shown_reading(r, {}).weight_kg, std::nullopt);
    EXPECT_EQ(shown_reading(r, {true, true, true, true}).weight_kg, 55.0);
}

}  // namespace
}  // namespace velmora::library::people
