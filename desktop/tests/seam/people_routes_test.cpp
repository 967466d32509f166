// The people routes through the dispatch: reads in the cloud's shapes, changes through the
// journal, age answers, weight readings and session links, all under the privacy rules.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "seam/dispatch.hpp"
#include "support/case_names.hpp"
#include "support/library_builder.hpp"
#include "support/session_rows.hpp"

namespace velmora::seam {
namespace {

using nlohmann::json;
using test_support::numbered_id;

// The scope key is this base URL plus a user id. Rows of the signed-in account use "u" and foreign
// rows use "other" under the same URL, so only the user part separates them.
constexpr std::string_view kCloud = "https://cloud.example/api/v1";
// kOther and kForeignKart are stored under the user "other"; the remaining drivers and kKart
// belong to "u". Requests that name one of the two foreign ids are expected to be refused although
// the rows exist.
const std::string kAdult = numbered_id(101), kChild = numbered_id(102), kTeen = numbered_id(103),
                  kOther = numbered_id(104), kKart = numbered_id(201), kForeignKart = numbered_id(202);
const std::string kS1 = numbered_id(1), kS2 = numbered_id(2);

// Callers compare the result with a whole reply body, so an extra field or different spacing in
// the reply fails the test. For "Driver not found" it gives {"error":"Driver not found"}.
std::string error_body(std::string_view text) { return json{{"error", text}}.dump(); }

// GoogleTest builds a new fixture object for each test, so each one starts from its own seeded
// library. Requests run through dispatch on lib, while conn looks into the same database; a test
// can therefore check both the answer and what was really stored.
class PeopleRoutes : public ::testing::Test {
protected:
    // The order of these three members matters: lib opens a file under dir, and conn is a
    // reference into lib. Members are destroyed in reverse order, so the library goes before its
    // directory object.
    test_support::TempDir dir;
    library::Library lib = test_support::open_library(dir / "library.sqlite");
    library::db::Connection& conn = lib.connection();

    // Seeds three drivers and one kart profile for "u", and one of each for "other". Counts and
    // list positions in the tests rest on these rows: another driver for "u" would break the list
    // size of 3.
    void SetUp() override {
        test_support::store_scope(conn, "sync_scope", kCloud, "u");
        test_support::insert_driver(conn, kCloud, "u", kAdult, "Ada Adult",
                                    {{"first_name", std::string("Ada")}, {"last_name", std::string("Adult")},
                                     {"middle_names", std::string("M")}, {"cloud_id", std::string("cloud-adult")},
                                     {"age_group", std::string("adult")}, {"height_cm", std::int64_t{180}}});
        // Written straight into the table, because the PATCH route refuses a biography for this
        // driver with 422. The unusual values are the ones NoRouteAnswersAWithheldValueOfAChild
        // searches for in the replies.
        test_support::insert_driver(conn, kCloud, "u", kChild, "Cy Child",
                                    {{"first_name", std::string("Cy")}, {"age_group", std::string("under_14")},
                                     {"height_cm", std::int64_t{131}}, {"photo_url", std::string("http://secret/p")},
                                     {"bio", std::string("SECRET-BIO")}, {"date_of_birth", std::string("2016-04-04")}});
        // No last_name is stored here; the surname stands only in the display name "Tia Teen". The
        // test that revives an archived driver matches first name "Tia" and last name "Teen"
        // against this row.
        test_support::insert_driver(conn, kCloud, "u", kTeen, "Tia Teen",
                                    {{"first_name", std::string("Tia")}, {"age_group", std::string("14_to_17")}});
        test_support::insert_driver(conn, kCloud, "other", kOther, "Oz Other");
        test_support::insert_kart_profile(conn, kCloud, "u", kKart, "Tony");
        test_support::insert_kart_profile(conn, kCloud, "other", kForeignKart, "Theirs");
        // Both readings use weights that a double holds exactly (33.25 and 80.5), so they can be
        // compared or searched for without a tolerance.
        test_support::insert_row(conn, "driver_weight_readings",
                                 {{"id", std::string("w-child")}, {"base_url", std::string(kCloud)},
                                  {"account_user_id", std::string("u")}, {"driver_id", kChild},
                                  {"recorded_on", std::string("2024-01-01")}, {"weight_kg", 33.25}});
        test_support::insert_row(conn, "driver_weight_readings",
                                 {{"id", std::string("w-adult")}, {"base_url", std::string(kCloud)},
                                  {"account_user_id", std::string("u")}, {"driver_id", kAdult},
                                  {"recorded_on", std::string("2024-01-01")}, {"weight_kg", 80.5}});
        test_support::insert_session(conn, kS1);
        test_support::insert_session(conn, kS2);
        // Only kS1 gets a set-up row. Its driver weight of 77 is what must be gone after the
        // session is linked to the teen.
        test_support::insert_row(conn, "session_setups", {{"id", std::string("setup-1")}, {"session_id", kS1}, {"driver_weight_kg", 77.0}});
    }
    // Tests pass paths without the "/api/v1" prefix, which is added here. The reply comes back
    // unchecked, which suits refusals and empty answers.
    Reply call(std::string method, const std::string& path, std::string body = {}) {
        return dispatch(lib, request_from(std::move(method), "/api/v1" + path, std::move(body)));
    }
    // Checks the status and parses the body. After a wrong status or an empty body it returns a
    // null json instead of parsing, and the failure message shows path and body. It uses EXPECT
    // because the ASSERT macros work only in functions that return void.
    json ok(std::string method, const std::string& path, std::string body = {}, std::uint16_t status = 200) {
        const Reply r = call(std::move(method), path, std::move(body));
        EXPECT_EQ(r.status, status) << path << " " << r.body;
        return r.status == status && !r.body.empty() ? json::parse(r.body) : json();
    }
    // Tests take this count before and after a request to see whether it recorded a change. A
    // missing result becomes -1, which no real count can be.
    std::int64_t journal_rows() {
        return test_support::sql_value<std::int64_t>(conn, "SELECT count(*) FROM sync_journal").value_or(-1);
    }
};

TEST_F(PeopleRoutes, ListsAnswerEmptyBeforeAnyoneSignedIn) {
    // Removing the scope row stands for a computer where nobody has signed in. The driver and kart
    // rows stay in the database, so the empty lists come from the missing scope and not from
    // missing data.
    conn.execute("DELETE FROM settings WHERE key = 'sync_scope'").value();
    EXPECT_EQ(ok("GET", "/drivers"), json::array());
    EXPECT_EQ(ok("GET", "/kart-profiles"), json::array());
    EXPECT_EQ(call("GET", "/drivers/" + kAdult).body, error_body("Driver not found"));
}

TEST_F(PeopleRoutes, ADriverReadsTheSameByCloudIdAndNotFromAnotherScope) {
    // A path id may be the stored cloud_id or the local id; both must lead to the same answer.
    EXPECT_EQ(ok("GET", "/drivers/cloud-adult"), ok("GET", "/drivers/" + kAdult));
    // The driver exists, but under the user "other". The reply is the same 404 and sentence as for
    // an id that does not exist, so it does not tell that the row is there.
    const Reply foreign = call("GET", "/drivers/" + kOther);
    EXPECT_EQ(foreign.status, 404);
    EXPECT_EQ(foreign.body, error_body("Driver not found"));
    const auto list = ok("GET", "/drivers");
    // ASSERT stops the test here, because the lines below index into the list. The order by name
    // is Ada Adult, Cy Child, Tia Teen; Oz Other belongs to the other scope and is left out.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]["name"], "Ada Adult") << "by name";
    EXPECT_EQ(list[0]["latest_weight_kg"], 80.5);
    EXPECT_EQ(list[0]["height_cm"], 180);
}

TEST_F(PeopleRoutes, EraseByAnswerFollowsTheCurrentGroup) {
    const auto adult = ok("GET", "/drivers/" + kAdult);
    // For each answer the user could give, the reply tells what would be erased. From adult,
    // "under_14" erases body values as well as photo and bio, "14_to_17" erases only body values,
    // and "adult" erases nothing.
    EXPECT_EQ(adult["erase_by_answer"],
              json::parse(R"({"under_14":{"body_values":true,"photo_and_bio":true},"14_to_17":{"body_values":true,)"
                          R"("photo_and_bio":false},"adult":{"body_values":false,"photo_and_bio":false}})"));
    const auto child = ok("GET", "/drivers/" + kChild);
    // The child is already in the strictest group, so no answer would erase anything more.
    for (const auto& [answer, erase] : child["erase_by_answer"].items())
        EXPECT_EQ(erase, json::parse(R"({"body_values":false,"photo_and_bio":false})")) << answer;
    // The reply tells that values are stored without giving them: flags for bio, height and photo
    // link, and a count of 1 for the reading w-child.
    EXPECT_EQ(child["body_value_counts"],
              json::parse(R"({"bio":true,"height":true,"photo_url":true,"session_driver_weights":0,"weight_readings":1})"));
}

TEST_F(PeopleRoutes, NoRouteAnswersAWithheldValueOfAChild) {
    // Links a session to the child, so that the child also has session data while the replies are
    // searched.
    test_support::insert_session(conn, numbered_id(3), {{"driver_id", kChild}});
    std::vector<std::string> answers;
    answers.push_back(call("GET", "/drivers").body);
    answers.push_back(call("GET", "/drivers/" + kChild).body);
    answers.push_back(call("GET", "/drivers/" + kChild + "/weights").body);
    // Changes a field that is not withheld, so the request gets past the body value rules and its
    // reply can be searched too.
    answers.push_back(call("PATCH", "/drivers/" + kChild, R"({"license_type":"A"})").body);
    // The brace levels matter to nlohmann::json: the inner pairs form an object and the level
    // around them makes an array with one entry. With one level less, "answers" would become an
    // object, which the route refuses.
    answers.push_back(call("POST", "/drivers/age-answers",
                           json{{"answers", {{{"driver_id", kChild}, {"age_group", "under_14"}}}}}.dump())
                          .body);
    // The search for ":131" and ":33.25" relies on compact JSON, where a number follows the colon
    // without a space.
    for (const auto& body : answers) {
        // Numbers are looked for as values: a bare "131" also turns up in a timestamp's milliseconds.
        for (const char* secret : {"SECRET-BIO", "http://secret/p", ":131", "2016-04-04", ":33.25"})
            EXPECT_EQ(body.find(secret), std::string::npos) << secret << " in " << body;
    }
    // Index 2 is the reply of the weights route, so the order of the push_back calls matters. The
    // list is empty although the reading w-child is stored.
    EXPECT_EQ(json::parse(answers[2]), json::array());
}

TEST_F(PeopleRoutes, DetailsStateFollowsTheSwitchDate) {
    EXPECT_EQ(ok("GET", "/drivers/details-state"), (json{{"hidden_now", false}}));
    // The setting holds the date from which details are hidden. A date in 2000 has passed, so the
    // switch is on for the rest of this test; without the row it was off.
    test_support::insert_row(conn, "settings", {{"key", std::string("driver_details_hidden_from")},
                                                {"value", std::string("2000-01-01")}});
    EXPECT_EQ(ok("GET", "/drivers/details-state"), (json{{"hidden_now", true}}));
    // Hiding reaches adults as well: the seeded height of 180 and the reading of 80.5 are both
    // withheld.
    EXPECT_EQ(ok("GET", "/drivers/" + kAdult)["height_cm"], nullptr) << "nothing is shown while hidden";
    EXPECT_EQ(ok("GET", "/drivers/" + kAdult + "/weights"), json::array());
}

TEST_F(PeopleRoutes, APatchOfTheStoredValuesRecordsNothing) {
    const auto before = journal_rows();
    // "Ada" equals the stored first name, and null equals a licence type that was never set.
    // Neither is a change, so the request succeeds and the journal keeps its length.
    const auto answer = ok("PATCH", "/drivers/" + kAdult, R"({"first_name":"Ada","license_type":null})");
    EXPECT_EQ(answer["id"], kAdult);
    EXPECT_EQ(journal_rows(), before);
}

TEST_F(PeopleRoutes, APatchOfTheLastNameKeepsTheOtherParts) {
    // A short name of blanks counts as none, and none is stored, so it must leave no journal
    // entry.
    ok("PATCH", "/drivers/" + kAdult, R"({"last_name":"Lovelace","short_name":"   "})");
    // The name parts travel as one group. A change of the last name alone still records all three
    // parts, so the stored "Ada" and "M" appear beside the new value.
    const auto value = test_support::sql_value<std::string>(
        conn, "SELECT value FROM sync_journal WHERE record_type = 'driver' AND group_name = 'name'");
    EXPECT_EQ(value, R"({"first_name":"Ada","last_name":"Lovelace","middle_names":"M"})");
    EXPECT_EQ(test_support::sql_value<std::int64_t>(
                  conn, "SELECT count(*) FROM sync_journal WHERE group_name = 'short_name'"),
              0);
    // The display name is put together again from first, middle and last name. It was seeded as
    // "Ada Adult", without the middle part.
    EXPECT_EQ(ok("GET", "/drivers/" + kAdult)["name"], "Ada M Lovelace");
}

// The strings are owned, because paths such as "/drivers/" + kTeen are temporaries that a stored
// pointer would outlive.
struct PatchCase {
    std::string name;
    std::string path;
    std::string body;
    std::uint16_t status;
    std::string error;
};

// Combines the seeded library with a parameter, so each case runs against fresh rows and cannot be
// affected by an earlier one.
class PatchRefusals : public PeopleRoutes, public ::testing::WithParamInterface<PatchCase> {};

// Compares only the "error" field, so a refusal may carry further fields. The journal count shows
// that nothing was recorded along with the refusal.
TEST_P(PatchRefusals, AnswerTheirSentenceAndChangeNothing) {
    const auto before = journal_rows();
    const Reply r = call("PATCH", GetParam().path, GetParam().body);
    EXPECT_EQ(r.status, GetParam().status);
    EXPECT_EQ(json::parse(r.body)["error"], GetParam().error);
    EXPECT_EQ(journal_rows(), before);
}

// In these cases an unreadable body, a bad short name and a null kart name answer 400, while the
// age group rules answer 422. The teen is refused only height and weight, the child also photo
// link and biography. Lowering an adult to "under_14" needs a confirmation, which the body of that
// case lacks.
INSTANTIATE_TEST_SUITE_P(
    Cases, PatchRefusals,
    ::testing::Values(
        PatchCase{"unknown id", "/drivers/" + numbered_id(999), R"({"height_cm":170})", 404, "Driver not found"},
        PatchCase{"not an object", "/drivers/" + kAdult, "[]", 400, "The driver could not be read."},
        PatchCase{"kart not an object", "/kart-profiles/" + kKart, "[]", 400, "The kart profile could not be read."},
        PatchCase{"height of a teen", "/drivers/" + kTeen, R"({"height_cm":170})", 422,
                  "Velmora holds no height or weight for a driver under 18."},
        PatchCase{"bio of a child", "/drivers/" + kChild, R"({"bio":"new"})", 422,
                  "Velmora holds no height, weight, photo link or biography for a driver under 14."},
        PatchCase{"invalid group", "/drivers/" + kAdult, R"({"age_group":"teen"})", 422,
                  "This value is not valid for the group age_group."},
        PatchCase{"lowering without the tick", "/drivers/" + kAdult, R"({"age_group":"under_14"})", 422,
                  "Tick the box for a driver under 14 to save."},
        PatchCase{"bad short name", "/drivers/" + kAdult, R"({"short_name":"AB"})", 400,
                  "Short name must be exactly 3 letters or digits (A-Z, 0-9)"},
        PatchCase{"kart name null", "/kart-profiles/" + kKart, R"({"name":null})", 400,
                  "This value is not valid for the group name."}),
    test_support::NameOfCase{});

TEST_F(PeopleRoutes, LoweringAnAdultErasesTheBodyValuesInTheSameRequest) {
    // Unlike "under_14", this step down needs no confirmation. The erasing belongs to the same
    // request, so both values must already be gone when the reply arrives.
    const auto answer = ok("PATCH", "/drivers/" + kAdult, R"({"age_group":"14_to_17"})");
    EXPECT_EQ(answer["age_group"], "14_to_17");
    EXPECT_EQ(test_support::sql_value<std::int64_t>(conn, "SELECT count(*) FROM driver_weight_readings WHERE "
                                                          "driver_id = ?1",
                                                    kAdult),
              0);
    // coalesce turns a NULL height into 'none'. A missing driver row would give no value at all,
    // so the check also proves that the driver itself is still there.
    EXPECT_EQ(test_support::sql_value<std::string>(conn, "SELECT coalesce(height_cm, 'none') FROM drivers WHERE id = ?1",
                                                   kAdult),
              "none");
}

TEST_F(PeopleRoutes, AgeAnswersAreAllOrNothing) {
    // An empty list of answers is valid and changes no driver.
    EXPECT_EQ(ok("POST", "/drivers/age-answers", R"({"answers":[]})"), (json{{"drivers", json::array()}}));
    const auto before = journal_rows();
    // The first answer is complete, the second has no age_group. The refusal names kAdult, the
    // driver whose answer is missing, and the journal must not hold the teen's answer either.
    const Reply r = call("POST", "/drivers/age-answers",
                         json{{"answers", {{{"driver_id", kTeen}, {"age_group", "adult"}}, {{"driver_id", kAdult}}}}}
                             .dump());
    EXPECT_EQ(r.status, 422);
    EXPECT_EQ(json::parse(r.body), (json{{"error", "Choose the age group of this driver first."}, {"driver_id", kAdult}}));
    EXPECT_EQ(journal_rows(), before) << "the first answer is not stored either";
    // The same answer for the teen succeeds when sent alone, so the refusal above came from the
    // second entry.
    const auto done = ok("POST", "/drivers/age-answers",
                         json{{"answers", {{{"driver_id", kTeen}, {"age_group", "adult"}}}}}.dump());
    EXPECT_EQ(done["drivers"][0]["age_group"], "adult");
    EXPECT_EQ(call("POST", "/drivers/age-answers", R"({"answers":{}})").body, error_body("The answers could not be read."));
}

TEST_F(PeopleRoutes, LinkingASessionDriverChecksTheIdAndErasesATeensSetUpWeight) {
    // A number is not accepted as an id, and the next request shows that a string which is not a
    // UUID answers 400 too.
    EXPECT_EQ(call("PUT", "/sessions/" + kS1 + "/driver", R"({"driver_id":42})").body,
              error_body("The driver could not be read."));
    EXPECT_EQ(call("PUT", "/sessions/" + kS1 + "/driver", R"({"driver_id":"not-a-uuid"})").status, 400);
    // The session exists in this account and the driver is the foreign one, yet the reply speaks
    // of the session.
    EXPECT_EQ(call("PUT", "/sessions/" + kS1 + "/driver", json{{"driver_id", kOther}}.dump()).body,
              error_body("Session not found"));
    EXPECT_EQ(call("PUT", "/sessions/" + kS1 + "/driver", json{{"driver_id", kTeen}}.dump()).status, 204);
    EXPECT_EQ(test_support::sql_value<std::string>(conn, "SELECT driver_id FROM sessions WHERE id = ?1", kS1), kTeen);
    // Counts set-ups that still hold a weight. The 77 seeded for kS1 must be cleared by linking
    // the teen, for whom no weight may be held.
    EXPECT_EQ(test_support::sql_value<std::int64_t>(
                  conn, "SELECT count(*) FROM session_setups WHERE session_id = ?1 AND driver_weight_kg IS NOT NULL", kS1),
              0);
    // A body without driver_id clears the link, as the 'none' below shows.
    EXPECT_EQ(call("PUT", "/sessions/" + kS1 + "/driver", "{}").status, 204);
    EXPECT_EQ(test_support::sql_value<std::string>(conn, "SELECT coalesce(driver_id, 'none') FROM sessions WHERE id = ?1",
                                                   kS1),
              "none");
}

TEST_F(PeopleRoutes, BulkAssignmentsCountEachSessionOnceAndRefuseForeignPeople) {
    // The same session is sent twice and counted once: two ids, one update.
    EXPECT_EQ(ok("POST", "/sessions/bulk-assign-driver",
                 json{{"session_ids", {kS1, kS1}}, {"driver_id", kAdult}}.dump()),
              (json{{"updated", 1}}));
    // Taken after the successful assignment, so that the comparison below measures only the
    // refused request.
    const auto before = journal_rows();
    const Reply r = call("POST", "/sessions/bulk-assign-kart-profile",
                         json{{"session_ids", {kS1, kS2}}, {"kart_profile_id", kForeignKart}}.dump());
    EXPECT_EQ(r.body, error_body("kart_profile_id does not belong to the authenticated user"));
    EXPECT_EQ(journal_rows(), before);
}

TEST_F(PeopleRoutes, ASessionPatchSetsTheKartProfileAndAnswersTheVehicle) {
    const auto answer = ok("PATCH", "/sessions/" + kS1, json{{"kart_profile_id", kKart}}.dump());
    // The answer holds exactly these three fields. The vehicle "Tony" is the name of the linked
    // kart profile.
    EXPECT_EQ(answer, (json{{"id", kS1}, {"kart_profile_id", kKart}, {"vehicle", "Tony"}}));
    const Reply foreign = call("PATCH", "/sessions/" + kS1, json{{"kart_profile_id", kForeignKart}}.dump());
    EXPECT_EQ(foreign.body, error_body("kart_profile_id does not belong to the authenticated user"));
    // An explicit null removes the profile that was set above.
    EXPECT_EQ(ok("PATCH", "/sessions/" + kS1, R"({"kart_profile_id":null})")["kart_profile_id"], nullptr);
}

TEST_F(PeopleRoutes, CreatingADriverChecksItsNameAndAgeAnswer) {
    EXPECT_EQ(call("POST", "/drivers", R"({"last_name":"X"})").body, error_body("First name is required"));
    // A height needs an age group first, because the group decides whether it may be held. A
    // create without body values goes through without one, as the tests below show.
    EXPECT_EQ(call("POST", "/drivers", R"({"first_name":"New","height_cm":170})").body,
              error_body("Choose the age group of this driver first."));
    EXPECT_EQ(call("POST", "/drivers", R"({"first_name":"New","age_group":"teen"})").body,
              error_body("This value is not valid for the group age_group."));
    const auto created = ok("POST", "/drivers", R"({"first_name":"New","short_name":"NEW","age_group":"adult",)"
                                                R"("height_cm":170})",
                            201);
    EXPECT_EQ(created["name"], "New");
    EXPECT_EQ(created["height_cm"], 170);
    // The body asked for "NEW", but the source stays "auto".
    EXPECT_EQ(created["short_name_source"], "auto") << "a new driver takes no short name from the body";
    EXPECT_EQ(created["age_group"], "adult");
}

TEST_F(PeopleRoutes, ASameNameCreateAsksOrConflicts) {
    // Without on_same_name the clash is a plain conflict with nothing but the error sentence.
    const Reply plain = call("POST", "/drivers", R"({"first_name":"Ada","last_name":"Adult"})");
    EXPECT_EQ(plain.status, 409);
    EXPECT_EQ(plain.body, error_body("A driver with that name already exists"));
    // "ada" and " Adult" still match "Ada Adult", so letter case and outer spaces do not count.
    // With "ask" the 409 also names the existing driver and offers a with_identifier object.
    const Reply asked =
        call("POST", "/drivers", R"({"first_name":"ada","last_name":" Adult","on_same_name":"ask"})");
    EXPECT_EQ(asked.status, 409);
    const auto body = json::parse(asked.body);
    EXPECT_EQ(body["error"], "A driver named Ada Adult exists.");
    EXPECT_EQ(body["same_name"]["driver_id"], kAdult);
    EXPECT_TRUE(body["with_identifier"].is_object());
}

TEST_F(PeopleRoutes, ACreateWithTheNameOfAnArchivedDriverBringsItBack) {
    // Deleting only archives: the row stays, which lets the next request find it by name.
    EXPECT_EQ(ok("DELETE", "/drivers/" + kTeen), (json{{"archived", true}}));
    // The reply has the status of a create but the old id, and the count at the end proves that no
    // second row was made.
    const auto revived = ok("POST", "/drivers", R"({"first_name":"Tia","last_name":"Teen"})", 201);
    EXPECT_EQ(revived["id"], kTeen);
    EXPECT_EQ(revived["revived"], true);
    EXPECT_EQ(revived["archived"], false);
    EXPECT_EQ(test_support::sql_value<std::int64_t>(conn, "SELECT count(*) FROM drivers WHERE name = 'Tia Teen'"), 1);
}

TEST_F(PeopleRoutes, WhileDetailsAreHiddenACreateDropsEmptyBodyValuesAndRefusesOthers) {
    test_support::insert_row(conn, "settings", {{"key", std::string("driver_details_hidden_from")},
                                                {"value", std::string("2000-01-01")}});
    EXPECT_EQ(call("POST", "/drivers", R"({"first_name":"Hid","bio":"Fast"})").body,
              error_body("Photo links, biographies, heights and weights cannot be entered for now."));
    // A biography of blanks and a null height count as empty, so they are dropped and the driver
    // is created. "Fast" above is a real value and is refused.
    EXPECT_EQ(call("POST", "/drivers", R"({"first_name":"Hid","bio":" ","height_cm":null})").status, 201);
}

TEST_F(PeopleRoutes, DeletingAKartProfileAnswersNoContent) {
    const Reply r = call("DELETE", "/kart-profiles/" + kKart);
    EXPECT_EQ(r.status, 204);
    EXPECT_TRUE(r.body.empty());
    EXPECT_EQ(ok("GET", "/kart-profiles"), json::array());
    // The outer spaces of the name are trimmed before it is stored and answered.
    EXPECT_EQ(ok("POST", "/kart-profiles", R"({"name":" Rotax "})", 201)["name"], "Rotax");
}

TEST_F(PeopleRoutes, DeletingADriverArchivesItAndAnUnknownOneIsNotFound) {
    // Path ids need not be UUIDs, since cloud ids are accepted too, so this text answers 404 and
    // not 400.
    EXPECT_EQ(call("DELETE", "/drivers/no-such-driver").body, error_body("Driver not found"));
    EXPECT_EQ(call("DELETE", "/drivers/no-such-driver").status, 404);
    EXPECT_EQ(ok("DELETE", "/drivers/" + kAdult), (json{{"archived", true}}));
    EXPECT_EQ(test_support::sql_value<std::int64_t>(conn, "SELECT archived FROM drivers WHERE id = '" + kAdult + "'"), 1);
}

TEST_F(PeopleRoutes, WeightReadingsFollowTheRules) {
    // 9.9 lies just under the lower limit of 10, which is itself allowed: the request with exactly
    // 10 below succeeds.
    EXPECT_EQ(call("POST", "/drivers/" + kAdult + "/weights", R"({"weight_kg":9.9,"recorded_on":"2024-02-01"})").body,
              error_body("The weight must be between 10 and 250 kg."));
    EXPECT_EQ(call("POST", "/drivers/" + kTeen + "/weights", R"({"weight_kg":50,"recorded_on":"2024-02-01"})").body,
              error_body("Velmora holds no height or weight for a driver under 18."));
    const auto added = ok("POST", "/drivers/" + kAdult + "/weights", R"({"weight_kg":10,"recorded_on":"2024-02-01"})", 201);
    EXPECT_EQ(added["weight_kg"], 10.0);
    // The seeded reading w-adult and the new one make two.
    EXPECT_EQ(ok("GET", "/drivers/" + kAdult + "/weights").size(), 2u);
    const std::string id = added["id"];
    // A reading is looked up together with the driver in the path. The adult's reading is not
    // found under the teen and survives this request, because the next one still deletes it. A
    // second delete then finds nothing.
    EXPECT_EQ(call("DELETE", "/drivers/" + kTeen + "/weights/" + id).body, error_body("Weight reading not found"));
    EXPECT_EQ(call("DELETE", "/drivers/" + kAdult + "/weights/" + id).status, 204);
    EXPECT_EQ(call("DELETE", "/drivers/" + kAdult + "/weights/" + id).body, error_body("Weight reading not found"));
}

TEST_F(PeopleRoutes, BackfillMakesOneDriverPerPilotNameAndLinksTheUnlinkedSessions) {
    // The two names differ in case, in outer spaces and in the spaces between the words. They
    // count as one pilot, so one driver is made and two sessions are linked.
    conn.execute("UPDATE sessions SET pilot = ?1 WHERE id = ?2", std::string("  lia   Rossi "), kS1).value();
    conn.execute("UPDATE sessions SET pilot = ?1 WHERE id = ?2", std::string("Lia Rossi"), kS2).value();
    EXPECT_EQ(ok("POST", "/drivers/backfill-from-pilots"), (json{{"drivers", 1}, {"sessions_linked", 2}}));
    EXPECT_EQ(ok("POST", "/drivers/backfill-from-pilots"), (json{{"drivers", 1}, {"sessions_linked", 0}}))
        << "a second run finds the driver it made";
    // Without a scope there is no account that a new driver could belong to, so the route asks for
    // a sign-in instead of answering with zero counts.
    conn.execute("DELETE FROM settings WHERE key = 'sync_scope'").value();
    EXPECT_EQ(call("POST", "/drivers/backfill-from-pilots").body,
              error_body("Sign in once on the Cloud screen to add drivers on this computer."));
}

}  // namespace
}  // namespace velmora::seam
