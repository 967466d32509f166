/*
 * Checks the lookups that the journal relies on when it opens: reading a stored scope record,
 * choosing a clock measurement and showing stored groups. The parsing tests work on plain text and
 * JSON values, while the others run against a freshly opened library and write their rows straight
 * into it. Across the database lookups, absent data is a normal empty or zero result, and a
 * failing database is an error.
 */
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "library/journal/measurements.hpp"
#include "library/journal/scope.hpp"
#include "library/exchange/show_stored.hpp"
#include "library/store/library.hpp"
#include "library/store/settings.hpp"
#include "support/library_builder.hpp"

namespace velmora::library::journal {
namespace {

// A scope is either an object with both string fields or an array of exactly two strings. Field
// order, surrounding spaces and unknown fields do not matter. A repeated field, a wrong type, a
// third array element or text after the closing brace makes the whole record unreadable, with no
// partly filled scope.
TEST(ParseScope, ReadsTheRecordInItsTwoFormsOnly) {
    const Scope scope{"https://c/api/v1", "u1"};
    struct Case {
        const char* json;
        bool reads;
    };
    const Case cases[] = {
        {R"({"base_url":"https://c/api/v1","account_user_id":"u1"})", true},
        {R"( {"account_user_id":"u1","extra":{"deep":[1,2]},"base_url":"https://c/api/v1"} )", true},
        {R"(["https://c/api/v1","u1"])", true},
        {R"({"base_url":"https://c/api/v1"})", false},
        {R"({"base_url":"https://c/api/v1","account_user_id":"u1","base_url":"x"})", false},
        {R"({"base_url":"https://c/api/v1","account_user_id":7})", false},
        {R"({"base_url":null,"account_user_id":"u1"})", false},
        {R"(["https://c/api/v1"])", false},
        {R"(["https://c/api/v1","u1","more"])", false},
        {R"(["https://c/api/v1",["u1"]])", false},
        {R"("https://c/api/v1")", false},
        {R"({"base_url":"https://c/api/v1","account_user_id":"u1"} x)", false},
        {"", false},
    };
    for (const auto& c : cases) {
        auto got = parse_scope(c.json);
        EXPECT_EQ(got.has_value(), c.reads) << c.json;
        // Refused texts have no value to compare, so dereferencing has to wait for this check.
        if (got) {
            EXPECT_EQ(*got, scope) << c.json;
        }
    }
    // Empty and untrimmed texts are kept as stored: trimming belongs to making a scope.
    EXPECT_EQ(parse_scope(R"({"base_url":"","account_user_id":" u1 "})"), (Scope{"", " u1 "}));
}

// The codec writes base_url first, but nlohmann::json sorts object keys, so the round trip also
// reads the fields in the opposite order. Unlike parse_scope, which just returns nothing, the
// codec names the field that is missing.
TEST(ParseScope, IsARecordOfTheCodec) {
    const Scope scope{"https://c/api/v1", "u1"};
    EXPECT_EQ(record_codec::to_text(scope), R"({"base_url":"https://c/api/v1","account_user_id":"u1"})");
    EXPECT_EQ(record_codec::from_value<Scope>(nlohmann::json::parse(record_codec::to_text(scope))), scope);
    EXPECT_EQ(record_codec::from_value<Scope>(nlohmann::json::array({"https://c/api/v1", "u1"})), scope);
    auto refused = record_codec::from_value<Scope>(nlohmann::json{{"base_url", "https://c/api/v1"}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "missing field `account_user_id`");
}

class OpenHelpers : public ::testing::Test {
protected:
    test_support::TempDir dir;
    // Opening can fail, and a member initializer has no result to return, so the failure is thrown
    // with its text. The folder above must be declared first because the path is built from it.
    Library lib = [this] {
        auto l = Library::open(dir / "library.sqlite");
        if (!l) throw std::runtime_error(l.error().text());
        return std::move(*l);
    }();
    // Refers into lib, so it has to be declared after it and is valid only as long as lib stays in
    // place.
    db::Connection& conn = lib.connection();
};

TEST_F(OpenHelpers, StoredScopeReadsASettingOrNone) {
    EXPECT_EQ(stored_scope(conn, kScopeKey).value(), std::nullopt);
    ASSERT_TRUE(write_setting(conn, kLastScopeKey, R"({"base_url":"B","account_user_id":"U"})"));
    EXPECT_EQ(stored_scope(conn, kLastScopeKey).value(), (Scope{"B", "U"}));
    // Unreadable text counts as no scope, just like a missing setting, so a damaged record does
    // not stop the caller with an error.
    ASSERT_TRUE(write_setting(conn, kScopeKey, "not a scope"));
    EXPECT_EQ(stored_scope(conn, kScopeKey).value(), std::nullopt);
    // From here on statements on this connection fail with this text. That must surface as an
    // error and not be mistaken for an absent scope.
    conn.set_fault_hook([](std::string_view) -> std::optional<std::string> { return "disk I/O error"; });
    auto failed = stored_scope(conn, kScopeKey);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "sqlite: disk I/O error");
}

// A measurement of the requested boot wins even when others are newer: boot-a is found although
// its row is one second older than the other two. Without such a row the newest measurement is
// used, and an empty table gives none.
TEST_F(OpenHelpers, MeasurementOfABootElseTheNewestElseNone) {
    EXPECT_EQ(measurement_for(conn, std::nullopt).value(), std::nullopt);
    EXPECT_EQ(measurement_for(conn, "boot-a").value(), std::nullopt);
    // The last two rows share one time on purpose, to force a tie. The row with an empty boot id
    // is an ordinary candidate and wins it.
    test_support::run(conn, R"sql(
INSERT INTO sync_clock_measurements (boot_id, server_ms, wall_ms, monotonic_ms, measured_at)
VALUES ('boot-a', 1000, 990, 5, '2024-05-01T00:00:02.000Z'),
       ('boot-b', 2000, 1990, NULL, '2024-05-01T00:00:03.000Z'),
       ('', 3000, 2990, NULL, '2024-05-01T00:00:03.000Z');
)sql");
    EXPECT_EQ(measurement_for(conn, "boot-a").value(), (Measurement{1000, 990, 5, "boot-a"}));
    // Same time: the later row wins.
    EXPECT_EQ(measurement_for(conn, std::nullopt).value(), (Measurement{3000, 2990, std::nullopt, ""}));
    // A boot id without a row of its own falls back exactly as a missing boot id does.
    EXPECT_EQ(measurement_for(conn, "unknown").value(), (Measurement{3000, 2990, std::nullopt, ""}));
}

TEST_F(OpenHelpers, ShowStoredGroupsWithoutAScopeShowsNothing) {
    const std::string_view groups[] = {"label"};
    // Having no stored scope is not a failure here: the call succeeds with a count of zero, and it
    // must not leave a transaction open on the connection.
    EXPECT_EQ(exchange::show_stored_groups(conn, groups).value(), 0u);
    auto before = test_support::schema_dump(conn);
    EXPECT_FALSE(conn.in_transaction());
    EXPECT_EQ(test_support::schema_dump(conn), before);
}

}  // namespace
}  // namespace velmora::library::journal
