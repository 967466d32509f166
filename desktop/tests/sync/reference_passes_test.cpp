// The people, set-up fields and tyre makes passes against the fake cloud.
#include <gtest/gtest.h>

#include <limits>

#include <fmt/format.h>

#include "library/edits/edits.hpp"
#include "library/sessions/tire_makes.hpp"
#include "support/case_names.hpp"
#include "support/journal_builder.hpp"
#include "support/library_builder.hpp"
#include "sync/reference_fixture.hpp"
#include "sync/sync_people.hpp"
#include "sync/sync_setup_fields.hpp"
#include "sync/sync_tire_makes.hpp"

namespace velmora {
namespace {

using nlohmann::json;
using velmora::testing::FakeAnswer;
using velmora::testing::FakeReference;
using velmora::testing::RecordedRequest;
using Level = desktop_log::Level;

constexpr const char* kDriver = "d0d0d0d0-0000-4000-8000-000000000001";
constexpr const char* kOther = "d0d0d0d0-0000-4000-8000-000000000002";

// ---- people

struct PeoplePass : velmora::testing::ReferenceFixture {
    sync_people::PeopleDownOutcome pass() { return sync_people::people_pass_for_session(*lib, client(), cloud, session); }
    // The SQL must yield an integer that is not null, as COUNT(*) does: the first value() unwraps
    // the query's result, the second the value that may be missing.
    std::int64_t count(std::string_view sql) {
        return with_conn([&](auto& conn) { return conn.template query_value<std::int64_t>(sql).value().value(); });
    }
    // One live session per driver, none of whom the library holds.
    void sessions_naming(std::vector<std::string> driver_ids) {
        // The new sessions have ids numbered from 0 in twelve hex digits, so driver_ids[0] lands
        // on the session ending in 000000000000 and driver_ids[1] on the one ending in
        // 000000000001. The ids are written as raw text, which lets a test store forms that are
        // not canonical.
        with_conn([&](auto& conn) {
            test_support::insert_sessions(conn, driver_ids.size(), 1);
            for (std::size_t i = 0; i < driver_ids.size(); ++i)
                EXPECT_TRUE(conn.execute("UPDATE sessions SET driver_id = ?1 WHERE id = ?2", driver_ids[i],
                                         fmt::format("00000000-0000-4000-8000-{:012x}", i))
                                .has_value());
            return 0;
        });
    }
};

TEST_F(PeoplePass, StoresBothListsAndReadsNamedDriversById) {
    // Ana carries only the required keys, while Ben adds a null short_name and a first_name; both
    // must read.
    FakeReference ref;
    ref.drivers = json::array({{{"id", "c1c1c1c1-0000-4000-8000-000000000001"}, {"name", "Ana"}},
                               {{"id", "c1c1c1c1-0000-4000-8000-000000000002"},
                                {"name", "Ben"},
                                {"short_name", nullptr},
                                {"first_name", "Ben"}}});
    ref.kart_profiles = json::array({{{"id", "c1c1c1c1-0000-4000-8000-00000000000a"}, {"name", "Rotax"}}});
    // This driver is in no list and can only be found by its id, which the pass learns from the
    // session that names it.
    ref.drivers_by_id[kDriver] = {{"id", kDriver}, {"name", "Archived One"}};
    fake.set_reference(ref);
    sessions_naming({kDriver, kOther});  // the cloud does not hold the second: 404, nothing pending to refuse

    const auto outcome = pass();
    ASSERT_TRUE(std::holds_alternative<sync_people::Read>(outcome))
        << std::get<sync_people::Failed>(outcome).error;
    const auto& c = std::get<sync_people::Read>(outcome).counts;
    // Two listed drivers, one kart profile, one driver read by id and nothing refused. The last
    // field is compared with itself, so its value is not checked here.
    EXPECT_EQ(c, (sync_people::PeopleCounts{2, 1, 1, 0, c.shown}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM drivers WHERE listed = 1"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM kart_profiles WHERE listed = 1"), 1);
    // A driver found only by its id is stored as archived and not listed, which keeps it apart
    // from the two in the list.
    EXPECT_EQ(count("SELECT COUNT(*) FROM drivers WHERE archived = 1 AND listed = 0"), 1);
    // No record gave a short_name_source, so Ana, Ben and Archived One all get the default.
    EXPECT_EQ(count("SELECT COUNT(*) FROM drivers WHERE short_name_source = 'auto'"), 3);
    // Both lists are read before any single driver, since only then is it known which named
    // drivers are not in them.
    EXPECT_EQ(paths(), (std::vector<std::string>{"GET /drivers", "GET /kart-profiles",
                                                 std::string("GET /drivers/") + kDriver,
                                                 std::string("GET /drivers/") + kOther}));
    EXPECT_EQ(logs.find("read the cloud's drivers and kart profiles").size(), 1u);
}

// Driver ids that sessions name go into a path only as canonical UUIDs: the braced and the
// "urn:uuid:" forms are rewritten, anything else is never asked for.
TEST_F(PeoplePass, NamedDriverIdsGoIntoThePathOnlyAsCanonicalUuids) {
    sessions_naming({"{D0D0D0D0-0000-4000-8000-000000000001}", "urn:uuid:d0d0d0d0-0000-4000-8000-000000000002",
                     std::string("../../../evil/") + kDriver + "?q=1#"});
    const auto outcome = pass();
    ASSERT_TRUE(std::holds_alternative<sync_people::Read>(outcome)) << std::get<sync_people::Failed>(outcome).error;
    // Three sessions lead to two reads. The expected order is that of the texts as stored, where
    // "urn:" sorts before "{", and not the order in which the sessions were made.
    EXPECT_EQ(paths(), (std::vector<std::string>{"GET /drivers", "GET /kart-profiles",
                                                 std::string("GET /drivers/") + kOther,
                                                 std::string("GET /drivers/") + kDriver}));
}

// The listed drivers and kart profiles and a driver read by id are stored under the cloud's
// ids as their keys: each in its canonical form, so one driver is never held twice, and one
// that reads as no UUID is left out with a warning, whatever else it would point at.
TEST_F(PeoplePass, ListedAndReadIdsAreStoredCanonicalAndOthersAreLeftOut) {
    struct Case {
        std::string name;
        std::string id;
        std::optional<std::string> stored;  // none: left out
    };
    // Five cases are left out and four are stored. The blank after an otherwise good UUID shows
    // that the id is not trimmed before it is read.
    const Case cases[] = {
        {"a path upward", "../x", std::nullopt},
        {"a path with a query and a fragment", "a/b?c#d", std::nullopt},
        {"percent-encoded dots", "%2e%2e%2fx", std::nullopt},
        {"empty", "", std::nullopt},
        {"a UUID with a blank after it", "e0e0e0e0-0000-4000-8000-000000000009 ", std::nullopt},
        {"braced upper case", "{E0E0E0E0-0000-4000-8000-000000000001}", "e0e0e0e0-0000-4000-8000-000000000001"},
        {"urn", "urn:uuid:e0e0e0e0-0000-4000-8000-000000000002", "e0e0e0e0-0000-4000-8000-000000000002"},
        {"32 hex digits", "E0E0E0E0000040008000000000000003", "e0e0e0e0-0000-4000-8000-000000000003"},
        {"canonical", "e0e0e0e0-0000-4000-8000-000000000004", "e0e0e0e0-0000-4000-8000-000000000004"},
    };
    FakeReference ref;
    // Counted from the table, so the number of warnings expected at the end follows when a case is
    // added.
    std::size_t left_out = 0;
    for (const auto& c : cases) {
        // Each case goes into both lists, so drivers and kart profiles are held to the same rule.
        ref.drivers.push_back({{"id", c.id}, {"name", "D " + c.name}});
        ref.kart_profiles.push_back({{"id", c.id}, {"name", "K " + c.name}});
        if (!c.stored) ++left_out;
    }
    // The urn form again, apart from its canonical form: still one driver.
    ref.drivers.push_back({{"id", "e0e0e0e0-0000-4000-8000-000000000002"}, {"name", "D urn again"}});
    // Asked for by its canonical id, answered with a braced one; and one answered with a path.
    ref.drivers_by_id[kDriver] = {{"id", "{D0D0D0D0-0000-4000-8000-000000000001}"}, {"name", "Archived One"}};
    ref.drivers_by_id[kOther] = {{"id", "../../x"}, {"name", "Archived Two"}};
    fake.set_reference(ref);
    sessions_naming({kDriver, kOther});

    const auto outcome = pass();
    ASSERT_TRUE(std::holds_alternative<sync_people::Read>(outcome)) << std::get<sync_people::Failed>(outcome).error;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Builds a quoted SQL literal such as 'K urn'. Nothing is escaped, so a case name must not
        // contain an apostrophe.
        const auto name = [&](std::string_view prefix) { return fmt::format("'{} {}'", prefix, c.name); };
        if (c.stored) {
            // Only the kart profile is looked up by name. The urn driver comes twice under two
            // names, and the test leaves open which of them stays; the driver rows are counted
            // below instead.
            EXPECT_EQ(count("SELECT COUNT(*) FROM kart_profiles WHERE id = '" + *c.stored + "' AND name = " + name("K")), 1);
        } else {
            EXPECT_EQ(count("SELECT COUNT(*) FROM drivers WHERE name = " + name("D")), 0);
            EXPECT_EQ(count("SELECT COUNT(*) FROM kart_profiles WHERE name = " + name("K")), 0);
        }
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM drivers WHERE id = 'e0e0e0e0-0000-4000-8000-000000000002'"), 1);
    // Four stored cases give four listed drivers: the repeated urn driver adds no row, and the
    // drivers read by id are not listed.
    EXPECT_EQ(count("SELECT COUNT(*) FROM drivers WHERE listed = 1"), 4);
    EXPECT_EQ(count("SELECT COUNT(*) FROM kart_profiles"), 4);
    // The braced id in the answer was brought to the same key that the session names, and the row
    // is not listed because it came from a read by id.
    EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM drivers WHERE id = '") + kDriver + "' AND listed = 0"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM drivers WHERE name = 'Archived Two'"), 0);
    // Sweeps the whole table for keys that are not canonical: upper case letters, a slash or an
    // opening brace.
    EXPECT_EQ(count("SELECT COUNT(*) FROM drivers WHERE id <> lower(id) OR id LIKE '%/%' OR id LIKE '{%'"), 0);
    // One warning for each record left out: five drivers, five kart profiles and the driver whose
    // read by id was answered with "../../x", so 2 * 5 + 1 = 11.
    EXPECT_EQ(logs.find("a pulled record with a value that does not read was left out").size(), 2 * left_out + 1);
}

// One answer to a list request that must end the pass, with the exact error expected. With status
// 200 it is the body that fails: a missing name, a null where text is needed, a key given twice,
// or text after the array.
struct ListFailure {
    const char* name;
    std::string path;
    int status;
    std::string body;
    // The whole error text. It names the list that failed and the reason, except for a 401, which
    // gives the bare word "unauthorized".
    std::string error;
};

// PeoplePass already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class PeopleListFailures : public PeoplePass, public ::testing::WithParamInterface<ListFailure> {};

TEST_P(PeopleListFailures, EndThePassAndStoreNothing) {
    const auto& c = GetParam();
    answer("GET", c.path, c.status, c.body);
    const auto outcome = pass();
    ASSERT_TRUE(std::holds_alternative<sync_people::Failed>(outcome));
    EXPECT_EQ(std::get<sync_people::Failed>(outcome).error, c.error);
    EXPECT_EQ(count("SELECT COUNT(*) FROM drivers"), 0);
    // The drivers are read first, so a failure there must end the pass before the kart profiles
    // are asked for.
    if (c.path == "/drivers") {
        EXPECT_TRUE(fake.requests_to("/kart-profiles").empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PeopleListFailures,
    ::testing::Values(
        ListFailure{"drivers_404", "/drivers", 404, "{}", "could not read the drivers: the cloud answered with status 404"},
        ListFailure{"kart_profiles_503", "/kart-profiles", 503, "{}",
                    "could not read the kart profiles: the cloud answered with status 503"},
        ListFailure{"element_without_name", "/drivers", 200, R"([{"id":"a"}])",
                    "could not read the drivers: the cloud's answer could not be read"},
        ListFailure{"first_name_null", "/drivers", 200, R"([{"id":"a","name":"A","first_name":null}])",
                    "could not read the drivers: the cloud's answer could not be read"},
        ListFailure{"key_twice", "/drivers", 200, R"([{"id":"a","name":"A","name":"B"}])",
                    "could not read the drivers: the cloud's answer could not be read"},
        ListFailure{"text_after_the_array", "/kart-profiles", 200, "[] []",
                    "could not read the kart profiles: the cloud's answer could not be read"},
        ListFailure{"unauthorized", "/drivers", 401, "{}", "unauthorized"}),
    velmora::test_support::NameOfCase{});

TEST_F(PeoplePass, TheChangeFeedCarryingBothKindsReadsNothing) {
    // The key is made of "sync_kinds", the base URL and the user id, separated by blanks, so the
    // setting counts for this account on this cloud. The value lists the kinds the change feed
    // carries; driver and kart_profile are both in it, and the pass then has nothing to read for
    // itself.
    exec("INSERT INTO settings (key, value) VALUES ('sync_kinds " + session.base_url +
         " u-1', 'driver,kart_profile,driver_weight')");
    const auto outcome = pass();
    EXPECT_TRUE(std::holds_alternative<sync_people::FeedCarries>(outcome));
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(PeoplePass, AFailedReadByIdIsReadAgainNextPass) {
    sessions_naming({kDriver});
    // The :id part stands for whichever driver is asked for, so the lists still answer as usual
    // and only the single read fails.
    answer("GET", "/drivers/:id", 500);
    const auto outcome = pass();
    // Unlike a failed list, a failed read by id does not fail the pass: the row is left out of the
    // count and one line is logged for it.
    ASSERT_TRUE(std::holds_alternative<sync_people::Read>(outcome));
    EXPECT_EQ(std::get<sync_people::Read>(outcome).counts.read_by_id, 0u);
    const auto line = logs.find("could not read this row; it is read again next pass");
    ASSERT_EQ(line.size(), 1u);
    EXPECT_NE(line[0].text.find("the cloud answered with status 500"), std::string::npos) << line[0].text;
}

TEST_F(PeoplePass, UnauthorizedOnAReadByIdStoresNoReadAndExpiresSilently) {
    sessions_naming({kDriver});
    // A 401 is not treated like the 500 above. It says that the session is no longer accepted, so
    // the whole pass fails even though both lists were read.
    answer("GET", "/drivers/:id", 401);
    const auto outcome = pass();
    ASSERT_TRUE(std::holds_alternative<sync_people::Failed>(outcome));
    EXPECT_EQ(std::get<sync_people::Failed>(outcome).error, "unauthorized");
    // The pass itself ends the sync session in the shared cloud state. The usual failure line
    // stays out of the log, as the next check shows.
    EXPECT_FALSE(cloud.sync_session());
    EXPECT_TRUE(logs.find("could not read the cloud's drivers and kart profiles").empty());
}

// A 404 for a record read by id refuses the waiting edits that link a session to it; an
// edit naming a record the cloud still holds stays in the journal.
TEST_F(PeoplePass, A404ReadByIdRefusesTheWaitingEditsThatNameTheRecord) {
    constexpr const char* kKartId = "0c0c0c0c-0000-4000-8000-000000000001";
    FakeReference ref;
    ref.drivers_by_id[kOther] = {{"id", kOther}, {"name", "Still Here"}};
    fake.set_reference(ref);
    std::string kept_edit;
    with_conn([&](auto& conn) {
        // Links name the library's own rows, which stand for cloud records not in the lists.
        const library::journal::Scope scope{session.base_url, session.user_id};
        // Done before the rows are inserted, under the scope the pass will use: the same base URL
        // and user id as the session.
        test_support::sign_in(conn, scope);
        // The library's row id and the cloud's id differ on purpose: the edit stores "d-gone",
        // while the request has to name kDriver. The pass must translate between them to ask for
        // the record and to find the edits that wait on it.
        test_support::insert_driver(conn, scope, test_support::PersonRow::of("d-gone", kDriver));
        test_support::insert_driver(conn, scope, test_support::PersonRow::of("d-here", kOther));
        test_support::insert_kart_profile(conn, scope, test_support::PersonRow::of("k-gone", kKartId));
        test_support::insert_sessions(conn, 3, 1);
        // Records one edit that links a session, given by its number, to a library row, and
        // returns the edit's id. On failure it reports the error and returns an empty id, so the
        // rest of the set-up still runs.
        auto edit = [&](std::size_t session, const char* group, const char* value) {
            auto id = library::edits::record_edit(conn, fmt::format("00000000-0000-4000-8000-{:012x}", session), group,
                                                  value, library::journal::TimeEvidence{1'714'557'600'000, {}, {}, {}});
            EXPECT_TRUE(id) << id.error().text();
            return id.value_or("");
        };
        edit(0, "driver", "d-gone");
        edit(1, "kart_profile", "k-gone");
        // Its driver is still answered by the cloud, so this is the edit that must outlive the
        // pass.
        kept_edit = edit(2, "driver", "d-here");
        return 0;
    });

    const auto outcome = pass();
    ASSERT_TRUE(std::holds_alternative<sync_people::Read>(outcome))
        << std::get<sync_people::Failed>(outcome).error;
    const auto& c = std::get<sync_people::Read>(outcome).counts;
    // Three records are asked for by id. Only kOther is answered and counts as read; the two 404s
    // count as refusals, one edit each.
    EXPECT_EQ(c.read_by_id, 1u);
    EXPECT_EQ(c.refused, 2u);
    EXPECT_EQ(paths(), (std::vector<std::string>{"GET /drivers", "GET /kart-profiles",
                                                 std::string("GET /drivers/") + kDriver,
                                                 std::string("GET /drivers/") + kOther,
                                                 std::string("GET /kart-profiles/") + kKartId}));
    // The surviving journal row is compared by its id, which proves that the right edit was kept
    // and not merely that one was.
    EXPECT_EQ(with_conn([](auto& conn) {
                  return conn.template query_rows<std::string>("SELECT edit_id FROM sync_journal").value();
              }),
              (std::vector<std::tuple<std::string>>{{kept_edit}}));
    // Refused edits move from the journal to the history, each with a note for its kind of record.
    // Sorting by group_name makes the order of the rows certain.
    EXPECT_EQ(with_conn([](auto& conn) {
                  return conn
                      .template query_rows<std::string, std::string>(
                          "SELECT group_name, note FROM sync_history WHERE reason = 'refused' ORDER BY group_name")
                      .value();
              }),
              (std::vector<std::tuple<std::string, std::string>>{{"driver", "Driver not found"},
                                                                 {"kart_profile", "Kart profile not found"}}));
    // The refused links fall back to what the sessions held before the edits: none.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sessions WHERE driver_id IS NOT NULL OR kart_profile_id IS NOT NULL"), 1);
    // One conflict for each refused edit, the driver link and the kart profile link; the kept edit
    // adds none.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_conflicts WHERE kind = 'replaced'"), 2);
    const auto line = logs.find("read the cloud's drivers and kart profiles");
    ASSERT_EQ(line.size(), 1u);
    EXPECT_NE(line[0].text.find("refused=2"), std::string::npos) << line[0].text;

    // Nothing names the missing records any more: the next pass neither asks for them nor refuses.
    fake.clear_requests();
    // A second pass over the same library shows that the refusal is final: the sessions fell back
    // to no link, so nothing leads to those ids.
    const auto again = pass();
    ASSERT_TRUE(std::holds_alternative<sync_people::Read>(again));
    EXPECT_EQ(std::get<sync_people::Read>(again).counts.refused, 0u);
    EXPECT_TRUE(fake.requests_to(std::string("/drivers/") + kDriver).empty());
    EXPECT_TRUE(fake.requests_to(std::string("/kart-profiles/") + kKartId).empty());
}

// ---- set-up fields

struct SetupFieldsPass : velmora::testing::ReferenceFixture {
    sync_setup_fields::SetupFieldsOutcome pass() {
        return sync_setup_fields::setup_fields_pass_for_session(*lib, client(), cloud, session);
    }
    // Sorted by field_key, so two results can be compared whatever order the rows were written in.
    std::vector<std::tuple<std::string, std::string, std::optional<std::string>, std::int64_t>> rows() {
        return with_conn([](auto& conn) {
            return conn
                .template query_rows<std::string, std::string, std::optional<std::string>, std::int64_t>(
                    "SELECT field_key, field_type, options, sort_order FROM setup_field_definitions ORDER BY field_key")
                .value();
        });
    }
};

// Two of the three definitions share the key toe, and the table ends up with one row for each key.
TEST_F(SetupFieldsPass, ReplacesTheDefinitionsAndARepeatedPassChangesNothing) {
    FakeReference ref;
    ref.setup_fields = json::array(
        {{{"id", "f1"}, {"field_key", "toe"}, {"label", "Toe"}, {"created_at", "2026-01-01T00:00:00Z"},
          {"options", json::array({"in", "out"})}},
         {{"id", "f2"}, {"field_key", "camber"}, {"label", "Camber"}, {"field_type", "number"}, {"sort_order", 2},
          {"created_at", "2026-01-01T00:00:00Z"}, {"options", "one"}},
         {{"id", "f3"}, {"field_key", "toe"}, {"label", "Toe again"}, {"created_at", "2026-01-02T00:00:00Z"},
          {"user_id", nullptr}}});
    fake.set_reference(ref);
    const auto outcome = pass();
    ASSERT_TRUE(outcome) << outcome.error();
    // The outcome counts the definitions in the answer, 3, and not the rows they leave, 2.
    EXPECT_EQ(*outcome, 3u);
    const auto first = rows();
    ASSERT_EQ(first.size(), 2u);
    // The options are stored as JSON text, so the plain string one keeps its quotes.
    EXPECT_EQ(first[0], std::make_tuple(std::string("camber"), std::string("number"),
                                        std::optional<std::string>(R"("one")"), std::int64_t{2}));
    // The toe row has no options, so it comes from f3 and not from f1, which had "in" and "out";
    // f3 is later both in created_at and in the list. Its type and order were not given and take
    // the defaults, text and 0.
    EXPECT_EQ(first[1], std::make_tuple(std::string("toe"), std::string("text"), std::optional<std::string>(),
                                        std::int64_t{0}));
    // The same answer again must leave the same rows: replacing neither doubles them nor changes
    // which toe is kept.
    ASSERT_TRUE(pass());
    EXPECT_EQ(rows(), first);
    EXPECT_EQ(logs.find("read the cloud's setup fields").size(), 2u);
}

TEST_F(SetupFieldsPass, AnUnreadableAnswerKeepsTheStoredDefinitions) {
    FakeReference ref;
    // The created_at here is "x" and the pass still succeeds, so the field has to be present but
    // need not read as a time.
    ref.setup_fields = json::array({{{"id", "f1"}, {"field_key", "toe"}, {"label", "Toe"}, {"created_at", "x"}}});
    fake.set_reference(ref);
    ASSERT_TRUE(pass());
    // Each body breaks one rule: a fraction as sort_order, a null field_type, no created_at, a
    // sort_order of 2147483648, which is one more than a signed 32-bit integer holds, and arrays
    // nested 300 deep.
    for (const std::string& body : std::vector<std::string>{R"([{"id":"f","field_key":"k","label":"L","created_at":"x","sort_order":1.5}])",
                                   R"([{"id":"f","field_key":"k","label":"L","created_at":"x","field_type":null}])",
                                   R"([{"id":"f","field_key":"k","label":"L"}])",
                                   R"([{"id":"f","field_key":"k","label":"L","created_at":"x","sort_order":2147483648}])",
                                   std::string(300, '[') + std::string(300, ']')}) {
        answer("GET", "/setup-fields", 200, body);
        const auto outcome = pass();
        ASSERT_FALSE(outcome) << body;
        EXPECT_EQ(outcome.error(), "could not read the setup fields: the cloud's answer could not be read") << body;
        // The one definition stored at the start is still there, so the old rows are not cleared
        // before the new answer has been read in full.
        EXPECT_EQ(rows().size(), 1u);
    }
    answer("GET", "/setup-fields", 404);
    EXPECT_EQ(pass().error(), "could not read the setup fields: the cloud answered with status 404");
    // Five unreadable bodies and one 404, each with its own warning.
    EXPECT_EQ(lines_at(Level::Warn, "could not read the cloud's setup fields"), 6u);
}

// ---- tyre makes

struct TireMakesPassTest : velmora::testing::ReferenceFixture {
    sync_tire_makes::TireMakesOutcome pass() {
        return sync_tire_makes::tire_makes_pass_for_session(*lib, client(), cloud, session);
    }
    // Records a choice that lists the make, dated by the caller. Tests with several choices give
    // rising times, so the choices have a clear order.
    void choose(std::string_view name, std::string_view at) {
        with_conn([&](auto& conn) {
            EXPECT_TRUE(library::tire_makes::choose(conn, session.base_url, "u-1", name, true, at).has_value());
            return 0;
        });
    }
    // Counts the choices still waiting to be acknowledged, for the same base URL and user as
    // choose() writes them.
    std::size_t pending() {
        return with_conn([&](auto& conn) { return library::tire_makes::pending(conn, session.base_url, "u-1").value().size(); });
    }
};

TEST_F(TireMakesPassTest, SendsPendingChoicesThenReadsTheList) {
    FakeReference ref;
    ref.tire_makes = {"Vega", "MG"};
    fake.set_reference(ref);
    // LeCont is not in the fake's list, so its place in the count of makes below comes from the
    // choice.
    choose("LeCont", "2026-01-01T10:00:00.000Z");
    const auto outcome = pass();
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->sent, 1u);
    // The two makes the fake began with and the one just sent. This holds because the choices go
    // out before the list is read.
    EXPECT_EQ(outcome->makes, 3u);
    EXPECT_TRUE(outcome->read);
    EXPECT_EQ(pending(), 0u);
    const auto posted = fake.requests_to("/tire-makes");
    // The POST and the GET share the path, and the POST comes first, so posted[0] is the choice.
    ASSERT_EQ(posted.size(), 2u);
    const auto body = posted[0].body;
    // The comparison ends where the op_id begins, because its value is not known to the test.
    EXPECT_TRUE(body.starts_with(R"({"chosen_at":"2026-01-01T10:00:00.000Z","listed":true,"name":"LeCont","op_id":")"))
        << body;
    fake.clear_requests();
    const auto again = pass();
    ASSERT_TRUE(again);
    // An acknowledged choice is not sent again; only the list is read.
    EXPECT_EQ(paths(), (std::vector<std::string>{"GET /tire-makes"}));
}

TEST_F(TireMakesPassTest, A429StopsThePassWithItsRetryAfter) {
    choose("A", "2026-01-01T10:00:00.000Z");
    choose("B", "2026-01-01T10:00:01.000Z");
    choose("C", "2026-01-01T10:00:02.000Z");
    int n = 0;
    // The handler counts through a reference to n, which works because the requests are made while
    // pass() runs and n is still in scope. The second POST is the one that is turned away.
    fake.route("POST", "/tire-makes", [&n](const RecordedRequest&) {
        if (++n == 2) return FakeAnswer{429, "{}", "application/json", {{"Retry-After", "120"}}};
        return FakeAnswer::json(200, json::object());
    });
    const auto outcome = pass();
    ASSERT_TRUE(outcome) << outcome.error();
    // A was accepted and B got the 429. C is never posted, so sent and failed add up to 2 and not
    // to 3.
    EXPECT_EQ(outcome->sent, 1u);
    EXPECT_EQ(outcome->failed, 1u);
    EXPECT_EQ(outcome->retry_after, std::chrono::seconds(120));
    // Only the two POSTs: the pass stops at the 429 and does not go on to read the list either.
    EXPECT_TRUE(fake.requests_to("/tire-makes").size() == 2u);
    // B and C. A choice answered with a 429 stays pending, unlike one refused with a 400.
    EXPECT_EQ(pending(), 2u);
}

TEST_F(TireMakesPassTest, TheListIsCappedAtOneMebibyte) {
    // Builds a valid answer of exactly the given length. The opening takes 11 characters and the
    // closing 3, so for 100 bytes the name gets 100 - 11 - 3 = 86 letters. Below 14 bytes the
    // unsigned subtraction would wrap round.
    auto list_of = [](std::size_t bytes) {
        std::string body = R"({"makes":[")";
        body += std::string(bytes - body.size() - 3, 'x');
        body += R"("]})";
        return body;
    };
    // The limit itself still fits; one byte more, tried next, does not.
    answer("GET", "/tire-makes", 200, list_of(sync_tire_makes::kListLimit));
    auto read = pass();
    ASSERT_TRUE(read) << read.error();
    EXPECT_TRUE(read->read);
    answer("GET", "/tire-makes", 200, list_of(sync_tire_makes::kListLimit + 1));
    read = pass();
    ASSERT_TRUE(read) << read.error();
    // A list that is too long does not make the pass an error: it returns a result with read false
    // and one failure counted.
    EXPECT_FALSE(read->read);
    EXPECT_EQ(read->failed, 1u);
    EXPECT_EQ(lines_at(Level::Warn, "the cloud's tyre make list is longer than the limit; the list stays"), 1u);
    // A number among the names, a missing list and a repeated key are likewise counted as
    // failures, and the pass itself still returns a result.
    for (const std::string body : {R"({"makes":["a",1]})", R"({})", R"({"makes":[],"makes":[]})"}) {
        answer("GET", "/tire-makes", 200, body);
        const auto bad = pass();
        ASSERT_TRUE(bad);
        EXPECT_EQ(bad->failed, 1u) << body;
    }
    // The record also reads from an array, field by field in order, so the inner array is the list
    // of makes.
    EXPECT_TRUE(sync_tire_makes::read_makes_answer(R"([["a"]])"));
}

TEST(TireMakesRetryAfter, ReadsWholeSecondsOf429And503Only) {
    auto of = [](int status, std::string value) {
        return sync_tire_makes::retry_after_of(status, {{"retry-after", value}});
    };
    // A leading plus sign and blanks or tabs around the digits are accepted.
    EXPECT_EQ(of(503, "+120"), std::chrono::seconds(120));
    EXPECT_EQ(of(503, "120 "), std::chrono::seconds(120));
    EXPECT_EQ(of(429, "\t7\t"), std::chrono::seconds(7));
    // The same text that reads well elsewhere is ignored here, because the status is neither 429
    // nor 503.
    EXPECT_EQ(of(500, "120"), std::nullopt);
    // None of these is a whole number of seconds: trailing letters, a minus sign, a sign alone, a
    // date, nothing at all, 2^64, which is one more than 64 bits hold, and a control character
    // after the digit.
    for (const char* bad : {"12a", "-5", "+", "Wed, 21 Oct 2015 07:28:00 GMT", "", "18446744073709551616", "1\x7f"})
        EXPECT_EQ(of(503, bad), std::nullopt) << bad;
}

TEST(TireMakesBackOff, WaitsGrowAndAreCapped) {
    using sync_tire_makes::after_pass;
    using sync_tire_makes::TireMakesPass;
    sync_tire_makes::TireMakesBackOff s;
    // A pass that came back with one failure and no wait asked for by the cloud.
    const TireMakesPass failing{std::nullopt, 0, 0, 0, 1, false};
    after_pass(s, 1'000'000, failing);
    // The first failure waits 60 seconds from the given time: 1'000'000 + 60'000 = 1'060'000 ms,
    // with a streak of 1.
    EXPECT_EQ(s, (sync_tire_makes::TireMakesBackOff{true, 1'060'000, 1}));
    after_pass(s, 0, failing);
    // The wait doubles with the streak: the second failure gives 120'000 ms from time 0.
    EXPECT_EQ(s.next_try_ms, 120'000);
    after_pass(s, 0, std::unexpected(std::string("offline")));
    // Being offline does not lengthen the streak, so a spell without a network does not push later
    // waits towards the cap.
    EXPECT_EQ(s.streak, 2u);
    after_pass(s, 0, std::unexpected(std::string("sqlite: disk I/O error")));
    // Another error does count. The streak goes from 2 to 3, which doubles the wait to 240'000 ms.
    EXPECT_EQ(s.next_try_ms, 240'000);
    // Four more failures would give 480'000, 960'000, 1'920'000 and 3'840'000 ms; the last is cut
    // to one hour, 3'600'000 ms.
    for (int i = 0; i < 4; ++i) after_pass(s, 0, failing);
    EXPECT_EQ(s.next_try_ms, 3'600'000);
    sync_tire_makes::TireMakesBackOff r;
    // The cap also holds for a wait the cloud asks for: 7200 seconds are cut to 3600.
    after_pass(r, 0, TireMakesPass{std::chrono::seconds(7200), 0, 0, 0, 1, false});
    EXPECT_EQ(r.next_try_ms, 3'600'000);
    // Five milliseconds below the largest value, adding the wait would overflow; the sum stops at
    // the maximum instead.
    after_pass(r, std::numeric_limits<std::int64_t>::max() - 5, failing);
    EXPECT_EQ(r.next_try_ms, std::numeric_limits<std::int64_t>::max());
    after_pass(r, 0, TireMakesPass{});
    // A pass without failures clears the flag and the streak. The time is compared with itself and
    // so is not checked.
    EXPECT_EQ(r, (sync_tire_makes::TireMakesBackOff{false, r.next_try_ms, 0}));
}

TEST_F(TireMakesPassTest, ARefusedChoiceIsAcknowledgedAndASignOutStopsBeforeTheNext) {
    choose("A", "2026-01-01T10:00:00.000Z");
    choose("B", "2026-01-01T10:00:01.000Z");
    // A is refused with a 400. For B the sign-out happens inside the handler, so the session has
    // already ended when the 200 reaches the pass.
    fake.route("POST", "/tire-makes", [this](const RecordedRequest& r) {
        if (r.body.find(R"("name":"A")") != std::string::npos) return FakeAnswer::json(400, json::object());
        cloud.sign_out();
        return FakeAnswer::json(200, json::object());
    });
    const auto outcome = pass();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "stopped");  // B's answer came after the sign-out: not acknowledged
    // Only B is left. The 400 settled A for good, since sending the same choice again would not
    // help.
    EXPECT_EQ(pending(), 1u);
    // The two POSTs and no GET: after the sign-out the list is not read.
    EXPECT_TRUE(fake.requests_to("/tire-makes").size() == 2u);
}

TEST_F(TireMakesPassTest, HeldOnlyWhileAChoiceWaits) {
    // Nothing about the fake changes between the two calls; one waiting choice in the library
    // turns the answer from false to true.
    EXPECT_FALSE(sync_tire_makes::tire_makes_held_for_session(*lib, client(), session));
    choose("A", "2026-01-01T10:00:00.000Z");
    EXPECT_TRUE(sync_tire_makes::tire_makes_held_for_session(*lib, client(), session));
}

}  // namespace
}  // namespace velmora
