// The small stores beside a session: tyre makes, the cloud's class and the cloud's weather.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/record_codec.hpp"
#include "library/sessions/session_class.hpp"
#include "library/sessions/session_weather.hpp"
#include "library/sessions/tire_makes.hpp"
#include "session/session_setup.hpp"
#include "support/library_builder.hpp"
#include "support/log_capture.hpp"
#include "support/session_rows.hpp"

namespace velmora::library {
namespace {

using test_support::numbered_id;

// Runs three small stores against a real library file in a temporary directory, each test with its
// own. A test writes through a store's functions, then checks what they return and, where it
// matters, counts the table rows with SQL. Tyre makes and weather are kept by scope, a base URL
// with a user, so the same name or cloud session can exist in several scopes. The class functions
// take a session id instead and must give way to a choice made locally that has not been sent yet.
constexpr std::string_view kBase = "https://cloud.example/api/v1";
constexpr std::string_view kUser = "u1";

// Opens a library for the tyre make and weather tests, and is the base of the class tests.
// GoogleTest constructs a new fixture object for each test, so rows never carry over.
class Stores : public ::testing::Test {
protected:
    // Declared before the library because members are destroyed in reverse order: the library
    // closes before its directory object goes.
    test_support::TempDir dir;
    Library lib = test_support::open_library(dir / "library.sqlite");
    // Refers into lib, so it must stay declared after it.
    db::Connection& conn = lib.connection();

    // Copies the names into owning strings so that the list can be compared with a result by ==,
    // which checks the order as well.
    std::vector<std::string> builtins() {
        std::vector<std::string> out;
        for (const auto n : session_setup::builtin_tire_makes()) out.emplace_back(n);
        return out;
    }
    // The fallback of -1 is a value count(*) cannot give, so a query without a result never passes
    // for a real count, not even for 0.
    std::int64_t count(std::string_view sql) { return test_support::sql_value<std::int64_t>(conn, sql).value_or(-1); }
};

// ---- tyre makes

TEST_F(Stores, AScopeWithoutRowsShowsTheBuiltInMakes) {
    auto shown = tire_makes::shown(conn, kBase, kUser);
    ASSERT_TRUE(shown);
    EXPECT_EQ(*shown, builtins());
    // The counts of 13, 12 and 14 in the tests below rest on this number and change with the
    // built-in list.
    EXPECT_EQ(shown->size(), 13u);
}

TEST_F(Stores, AnEmptyDownloadLeavesTheBuiltInsUnlisted) {
    ASSERT_TRUE(tire_makes::replace_cached(conn, kBase, kUser, {"", "\n"}));
    auto shown = tire_makes::shown(conn, kBase, kUser);
    ASSERT_TRUE(shown);
    EXPECT_TRUE(shown->empty());
    // The built-ins are stored as unlisted rows rather than left out. With no rows at all the
    // scope would look as if nothing had been downloaded, and they would show again.
    EXPECT_EQ(count("SELECT count(*) FROM tire_makes WHERE listed = 0"), 13);
}

TEST_F(Stores, DownloadDropsRepeatsAndNamesPastTheLimit) {
    test_support::LogCapture log("velmora::library");
    // 502 names go in: "komet" repeats "Komet", which leaves 501, and one more is past the limit
    // of 500.
    std::vector<std::string> names{"Komet", "komet"};
    for (int i = 0; i < 500; ++i) names.push_back(fmt::format("Make {:03}", i));
    ASSERT_TRUE(tire_makes::replace_cached(conn, kBase, kUser, names));
    EXPECT_EQ(count("SELECT count(*) FROM tire_makes"), 500);
    // COLLATE BINARY compares the exact case, so this proves that the first spelling was the one
    // kept.
    EXPECT_EQ(count("SELECT count(*) FROM tire_makes WHERE name = 'Komet' COLLATE BINARY"), 1);
    EXPECT_NE(log.text().find("refused=0 repeated=1 over_limit=1"), std::string::npos) << log.text();
}

TEST_F(Stores, AChoiceLandsOnTheRowOfItsKey) {
    auto shown = tire_makes::choose(conn, kBase, kUser, "mojo", false, "2024-05-01T10:00:00.000Z");
    ASSERT_TRUE(shown);
    // The scope had no rows, so the choice first wrote the 13 built-ins and then marked one of
    // them. A separate row for "mojo" would make 14.
    EXPECT_EQ(count("SELECT count(*) FROM tire_makes"), 13);
    EXPECT_EQ(test_support::sql_value<std::string>(conn, "SELECT name FROM tire_makes WHERE pending_chosen_at IS NOT NULL"),
              "Mojo");
    EXPECT_EQ(shown->size(), 12u);
    // Beyond ASCII, where NOCASE does not fold: still one row.
    ASSERT_TRUE(tire_makes::choose(conn, kBase, kUser, "Évinco Pro", true, "2024-05-01T10:00:01.000Z"));
    ASSERT_TRUE(tire_makes::choose(conn, kBase, kUser, "évinco pro", false, "2024-05-01T10:00:02.000Z"));
    // The 13 built-ins and one new row that both accented spellings share.
    EXPECT_EQ(count("SELECT count(*) FROM tire_makes"), 14);
}

TEST_F(Stores, ChoicesGetIncreasingTimesAndAcknowledgementsClearOnlyTheirOwn) {
    const std::string now = "2024-05-01T10:00:00.000Z";
    ASSERT_TRUE(tire_makes::choose(conn, kBase, kUser, "Vega", false, now));
    auto first = tire_makes::pending(conn, kBase, kUser);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->size(), 1u);
    EXPECT_EQ((*first)[0].chosen_at, now);
    // The id follows from the user, the name, the choice and its time, so it can be computed again
    // for the same choice.
    EXPECT_EQ((*first)[0].op_id, tire_makes::op_id(kUser, "Vega", false, now));
    // The same millisecond again, while the first was being sent.
    ASSERT_TRUE(tire_makes::choose(conn, kBase, kUser, "Vega", true, now));
    // The acknowledgement names the time it answers, .000, while the waiting choice now has .001.
    // Had both kept the same time, this would clear a choice that was never sent.
    ASSERT_TRUE(tire_makes::acknowledge(conn, kBase, kUser, "Vega", now));
    auto second = tire_makes::pending(conn, kBase, kUser);
    ASSERT_TRUE(second);
    ASSERT_EQ(second->size(), 1u);
    EXPECT_EQ((*second)[0].chosen_at, "2024-05-01T10:00:00.001Z");
    EXPECT_TRUE((*second)[0].listed);
    // A download keeps the pending row as it is.
    ASSERT_TRUE(tire_makes::replace_cached(conn, kBase, kUser, {"vega", "Komet"}));
    // Of the 13 rows before, the download leaves "Vega", which it matches as "vega", and "Komet".
    EXPECT_EQ(count("SELECT count(*) FROM tire_makes"), 2);
    EXPECT_EQ(count("SELECT count(*) FROM tire_makes WHERE name = 'Vega' COLLATE BINARY AND pending_chosen_at IS NOT NULL"), 1);
}

// ---- the cloud's class

class CloudClass : public Stores {
protected:
    // One session for each state the class rules tell apart. They are built before SetUp runs,
    // which inserts the rows.
    const std::string kLive = numbered_id(1), kPending = numbered_id(2), kJournalled = numbered_id(3),
                      kTrashed = numbered_id(4), kClassed = numbered_id(5);
    void SetUp() override {
        test_support::insert_session(conn, kLive);
        test_support::insert_session(conn, kPending, {{"class", std::string("ok")}, {"class_sync_pending", 1}});
        test_support::insert_session(conn, kJournalled, {{"class", std::string("ok")}});
        // Here the waiting edit shows only in the journal, as class_sync_pending is not set on the
        // session. Both signs of a local choice must hold the cloud's value back.
        test_support::run(conn, "INSERT INTO sync_journal (edit_id, session_id, record_type, group_name, value, evidence, "
                                "source, created_at) VALUES ('e1', '" + kJournalled +
                                    "', 'session', 'class', '\"ok\"', '{}', 'edit', '2024-01-01T00:00:00.000Z')");
        test_support::insert_session(conn, kTrashed, {{"deleted_at", std::string("2024-01-01T00:00:00.000Z")}});
        test_support::insert_session(conn, kClassed, {{"class", std::string("kz")}});
    }
    // Gives nullopt both for a session without a class and for an id without a row, so a test must
    // know by other means that the row exists.
    std::optional<std::string> class_of(const std::string& id) {
        return test_support::sql_value<std::optional<std::string>>(conn, "SELECT class FROM sessions WHERE id = ?1", id)
            .value_or(std::nullopt);
    }
};

TEST_F(CloudClass, NeverOverridesALocalChoice) {
    // The result is the number of sessions changed, so 0 is a refusal without an error.
    EXPECT_EQ(session_class::set_cloud_class(conn, kPending, "kz2"), 0);
    EXPECT_EQ(session_class::set_cloud_class(conn, kJournalled, "kz2"), 0);
    EXPECT_EQ(session_class::set_cloud_class(conn, kTrashed, "kz2"), 0);
    EXPECT_EQ(class_of(kPending), "ok");
    EXPECT_EQ(class_of(kJournalled), "ok");
    // Without a pending choice the cloud may also clear a class, here "kz".
    EXPECT_EQ(session_class::set_cloud_class(conn, kClassed, std::nullopt), 1);
    EXPECT_EQ(class_of(kClassed), std::nullopt);
    // Adopting fills an empty class and leaves a set one alone, so the second call changes
    // nothing.
    EXPECT_EQ(session_class::adopt_cloud_class(conn, kLive, "ok"), 1);
    EXPECT_EQ(session_class::adopt_cloud_class(conn, kLive, "kz"), 0);
    EXPECT_EQ(class_of(kLive), "ok");
}

TEST_F(CloudClass, UnknownCodesAndWishes) {
    auto refused = session_class::set_cloud_class(conn, kLive, "formula");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "schema: invalid class: formula");
    // Still true after the refused code, so nothing was stored for the session.
    EXPECT_EQ(session_class::wants_cloud_class(conn, kLive), true);
    // An id without a session gives false, not an error.
    for (const auto& id : {numbered_id(9), kTrashed, kClassed, kPending})
        EXPECT_EQ(session_class::wants_cloud_class(conn, id), false) << id;
}

// ---- the cloud's weather

session_weather::CloudWeather weather(std::string cloud_session, double temp) {
    session_weather::CloudWeather w;
    // Must come before the move below, which may leave cloud_session empty.
    w.id = "w-" + cloud_session;
    w.session_id = std::move(cloud_session);
    w.ambient_temp = temp;
    w.track_condition = "damp";
    w.source = "station";
    w.created_at = "2024-05-01T10:00:00.000Z";
    return w;
}

TEST_F(Stores, WeatherIsReadInTheSignedInScope) {
    const std::string session = numbered_id(1);
    test_support::insert_session(conn, session, {{"cloud_id", std::string("c1")}});
    // An empty cloud_id counts as not synced, as the second lookup shows.
    test_support::insert_session(conn, numbered_id(2), {{"cloud_id", std::string("")}});
    const session_weather::Scope mine{std::string(kBase), "u1"}, other{std::string(kBase), "u2"};

    auto lookup = session_weather::read_for_session(conn, session);
    ASSERT_TRUE(lookup);
    EXPECT_EQ(lookup->kind, session_weather::WeatherLookup::Kind::NoWeather);
    EXPECT_EQ(session_weather::read_for_session(conn, numbered_id(2))->kind,
              session_weather::WeatherLookup::Kind::NotSynced);
    EXPECT_EQ(session_weather::read_for_session(conn, numbered_id(3))->kind,
              session_weather::WeatherLookup::Kind::NoSession);

    ASSERT_TRUE(session_weather::store_row(conn, mine, weather("c1", 10.0)));
    // Replaces the 10.0 stored just before, while the other user's row stays beside it: three
    // stores, two rows.
    ASSERT_TRUE(session_weather::store_row(conn, mine, weather("c1", 21.5)));
    ASSERT_TRUE(session_weather::store_row(conn, other, weather("c1", 3.0)));
    EXPECT_EQ(count("SELECT count(*) FROM session_weather"), 2);
    // From here the lookup reads as u1 and must find 21.5, not the 3.0 of u2.
    test_support::store_scope(conn, "sync_scope", kBase, "u1");
    lookup = session_weather::read_for_session(conn, session);
    ASSERT_EQ(lookup->kind, session_weather::WeatherLookup::Kind::Found);
    // Comparing the text fixes the order of the keys and the nulls for values not set. The
    // session_id is the cloud's c1, not the local id.
    EXPECT_EQ(lookup->weather.dump(),
              R"({"id":"w-c1","session_id":"c1","ambient_temp":21.5,"humidity":null,"barometric_pressure":null,)"
              R"("wind_speed":null,"wind_direction":null,"cloud_cover":null,"precipitation":null,)"
              R"("weather_description":null,"track_temp_estimate":null,"track_temp_measured":null,)"
              R"("track_condition":"damp","rubber_level":null,"source":"station","fetched_at":null,)"
              R"("created_at":"2024-05-01T10:00:00.000Z"})");
    EXPECT_EQ(session_weather::remove_for_cloud_session(conn, mine, "c1"), 1);
}

TEST_F(Stores, AWeatherPageIsKeptWholeOrNotAtAll) {
    const session_weather::Scope scope{std::string(kBase), "u1"};
    auto page = record_codec::from_text<session_weather::WeatherPage>(
        R"({"rows":[{"id":"a","session_id":"c1","source":"s","created_at":"t"},)"
        R"({"id":"b","session_id":"c2","source":"s","created_at":"t"}],"horizon":"h1","complete":false})");
    ASSERT_TRUE(page) << page.error().message;
    auto applied = session_weather::apply_page(conn, scope, *page);
    ASSERT_TRUE(applied);
    EXPECT_EQ(applied->rows, 2u);
    // The rows of an incomplete page are stored, but its horizon h1 is not.
    EXPECT_EQ(session_weather::pull_horizon(conn, scope), std::nullopt);

    page->complete = true;
    page->horizon = "h2";
    ASSERT_TRUE(session_weather::apply_page(conn, scope, *page));
    EXPECT_EQ(session_weather::pull_horizon(conn, scope), "h2");

    // ABORT undoes just the failing statement. That c3 is gone afterwards therefore shows that the
    // whole page was rolled back, along with its horizon.
    test_support::run(conn, "CREATE TRIGGER refuse_c4 BEFORE INSERT ON session_weather WHEN NEW.cloud_session_id = 'c4' "
                            "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    page->rows = {weather("c3", 1.0), weather("c4", 2.0)};
    page->horizon = "h3";
    EXPECT_FALSE(session_weather::apply_page(conn, scope, *page));
    EXPECT_EQ(count("SELECT count(*) FROM session_weather WHERE cloud_session_id = 'c3'"), 0);
    EXPECT_EQ(session_weather::pull_horizon(conn, scope), "h2");

    // A page without a rows key is read as one with no rows, and its horizon still moves on.
    auto bare = record_codec::from_text<session_weather::WeatherPage>(R"({"horizon":"h4","complete":true})");
    ASSERT_TRUE(bare);
    ASSERT_TRUE(session_weather::apply_page(conn, scope, *bare));
    EXPECT_EQ(session_weather::pull_horizon(conn, scope), "h4");
}

}  // namespace
}  // namespace velmora::library
