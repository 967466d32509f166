// The track-log routes on a fresh library with a fixed clock: their answers, what they store
// and what a repeated request gets.
#include "seam/track_log.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "library/exchange/record_tombstones.hpp"
#include "library/journal/scope.hpp"
#include "library/track_log/track_log.hpp"
#include "seam/dispatch.hpp"
#include "support/deep_json.hpp"
#include "support/library_builder.hpp"
#include "support/session_rows.hpp"

namespace velmora::seam {
namespace {

using nlohmann::json;

// One hour after the entered_at and confirmed_at of reading(), so a reading is never dated ahead
// of the clock.
constexpr std::int64_t kNow = 1'714'564'800'000;  // 2024-05-01T12:00:00Z
// The signed-in account: SetUp stores it, and rows or tombstones written directly use the same
// pair so that they belong to that account.
const library::journal::Scope kScope{"https://cloud.example/api/v1", "u"};
constexpr const char* kRecord = "5d1c3f7a-2b4e-4c9d-8e6f-0a1b2c3d4e5f";
// Edit ids name one request each; sending one again with the same body is a replay. They contain
// hex letters, so the upper-case test really changes the text.
constexpr const char* kEdit1 = "0190e4a0-0000-7000-8000-000000000001";
constexpr const char* kEdit2 = "0190e4a0-0000-7000-8000-000000000002";
constexpr const char* kEdit3 = "0190e4a0-0000-7000-8000-000000000003";

// A complete value that the create route accepts as it stands. Tests change one member of it, so a
// refusal can be traced to that member. A different cold_fl is the simplest way to get a body that
// is valid but not the same.
json reading(double cold_fl = 0.7, const char* day = "2024-05-01") {
    return {{"facts",
             {{"day", day},
              {"utc_offset_minutes", 120},
              {"way_in", "typed"},
              {"read_by", nullptr},
              {"entered_at", "2024-05-01T11:00:00.000Z"},
              {"picture_time", nullptr},
              {"device_clock", nullptr},
              {"clock_source", "phone"},
              {"device_memory", nullptr},
              {"entered_by_name", "Ana"},
              {"entered_by_role", "driver"},
              {"read_values", json::array()}}},
            {"values",
             json::array({{{"id", "0b6f2c1e-8c1f-4d7a-9a51-3f1f0e6b1a01"}, {"measure", "pressure_cold"},
                           {"corner", "fl"}, {"point", nullptr}, {"value", cold_fl}, {"unit", "bar"},
                           {"text_value", nullptr}, {"marks", nullptr}}})},
            {"time", nullptr},
            {"pair", nullptr},
            {"place", nullptr},
            {"confirm",
             {{"confirmed_at", "2024-05-01T11:00:00.000Z"}, {"confirmed_by_name", "Ana"}, {"confirmed_by_role", "driver"}}},
            {"tag", nullptr}};
}

// The same arguments give the same text byte for byte, since the json type writes its keys in
// sorted order. The replay tests depend on that, because the stored hash is of the body as sent.
std::string post_body(const char* edit_id, const json& value, const char* record = kRecord) {
    return json{{"edit_id", edit_id}, {"record_id", record}, {"value", value}}.dump();
}

// The stamp says which state of the group the edit was based on. It is null for a group that has
// not been written yet, such as deleted on a new reading.
std::string patch_body(const char* edit_id, const char* group, const json& value, const json& stamp) {
    return json{{"edit_id", edit_id}, {"group", group}, {"value", value}, {"base", {{"stamp", stamp}}}}.dump();
}

// Calls the route functions directly, passing the connection and a clock the test owns, so results
// that depend on time are fixed. Only the last test goes through dispatch. The library starts with
// an account signed in, and the test that needs nobody signed in removes it again.
class TrackLogRoutes : public ::testing::Test {
protected:
    test_support::TempDir dir;
    library::Library lib = test_support::open_library(dir / "library.sqlite");
    library::db::Connection& conn = lib.connection();
    // No test moves this clock, so everything in a test happens at kNow.
    clock_reading::ManualSource clock{clock_reading::Reading{kNow, 1'000, std::string("boot-1")}};

    void SetUp() override { test_support::store_scope(conn, "sync_scope", kScope.base_url, kScope.account_user_id); }

    Reply post(const std::string& body) { return track_log::create_entry(conn, clock, body); }
    // The id is what the path of the request would carry. It is separate from the body so a test
    // can send a good body to a wrong id.
    Reply patch(const std::string& body, std::string_view id = kRecord) {
        return track_log::edit_entry(conn, clock, id, body);
    }
    // For answers expected to be 200 only; the refusal of a missing day calls day_entries itself.
    json day(const char* d = "2024-05-01") {
        const Reply r = track_log::day_entries(conn, clock, QueryMap{{"day", d}});
        EXPECT_EQ(r.status, 200) << r.body;
        return json::parse(r.body);
    }
    // -1 means the query gave no value, which can never equal a real count.
    std::int64_t count(std::string_view sql) {
        return conn.query_value<std::int64_t>(sql).value().value_or(-1);
    }
    static json error_of(const Reply& r) { return json::parse(r.body); }
};

TEST_F(TrackLogRoutes, CreatingTwiceAnswersTheReadingAndJournalsOnce) {
    const std::string body = post_body(kEdit1, reading());
    const Reply first = post(body);
    ASSERT_EQ(first.status, 200) << first.body;
    const json entry = json::parse(first.body)["entry"];
    EXPECT_EQ(entry["id"], kRecord);
    EXPECT_EQ(entry["groups"]["values"]["value"][0]["value"], 0.7);
    // The second request finds the stored outcome of the first and answers the same entry, where a
    // new decision would find the record id already taken.
    const Reply second = post(body);
    EXPECT_EQ(second.status, 200);
    EXPECT_EQ(json::parse(second.body)["entry"], entry);
    // The replay adds neither a second journal row nor a second outcome.
    EXPECT_EQ(count("SELECT count(*) FROM sync_journal WHERE group_name = 'create'"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM track_log_route_outcomes WHERE status = 200"), 1);
    // This computer's id was made on first use and recorded with the reading.
    EXPECT_EQ(count("SELECT count(*) FROM track_log_entries e JOIN settings s ON s.key = 'device_id' AND "
                    "s.value = e.entered_device_id"),
              1);

    const json listed = day();
    EXPECT_EQ(listed["day"], "2024-05-01");
    EXPECT_EQ(listed["late_change_readings"], 0);
    ASSERT_EQ(listed["entries"].size(), 1u);
    // Listing and creating must describe a reading in the same form, stamps included.
    EXPECT_EQ(listed["entries"][0], entry);
}

TEST_F(TrackLogRoutes, AnEditIdUsedForAnotherBodyOrAccountIsRefused) {
    ASSERT_EQ(post(post_body(kEdit1, reading())).status, 200);
    // A valid body that differs only in its pressure, 0.8 for 0.7. The used id is what gets it
    // refused.
    const Reply other = post(post_body(kEdit1, reading(0.8)));
    EXPECT_EQ(other.status, 422);
    EXPECT_EQ(error_of(other), json({{"code", "edit_id_reused"},
                                      {"error", "This edit id was already used for a different edit."}}));
    // The hash covers the body as sent: the same id in upper case is another body.
    std::string upper = kEdit1;
    // The cast to unsigned char is needed because toupper is undefined for negative char values.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(error_of(post(post_body(upper.c_str(), reading())))["code"], "edit_id_reused");

    // Body and id are those of the first request and only the account differs. The stored answer
    // must not be given to another account, so this counts as reuse too.
    test_support::store_scope(conn, "sync_scope", kScope.base_url, "someone-else");
    EXPECT_EQ(error_of(post(post_body(kEdit1, reading())))["code"], "edit_id_reused");
}

TEST_F(TrackLogRoutes, ARefusedCreationIsStoredAndReplayedAndLeavesNoReading) {
    json bad = reading();
    // Four decimals, one more than a value may have.
    bad["values"][0]["value"] = 1.2345;
    const std::string body = post_body(kEdit1, bad);
    const Reply refused = post(body);
    EXPECT_EQ(refused.status, 422);
    EXPECT_EQ(error_of(refused),
              json({{"code", "value_invalid"}, {"error", "A value is a finite number with at most 3 decimals."}}));
    // The reading and its journal row must both be absent, while the refusal itself is kept for
    // the replay below.
    EXPECT_EQ(count("SELECT count(*) FROM track_log_entries"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM sync_journal"), 0);
    EXPECT_EQ(post(body).body, refused.body);
}

TEST_F(TrackLogRoutes, ACreationWhoseOutcomeCannotBeStoredLeavesNoReading) {
    // Makes just the storing of the outcome fail. The reading, its journal row and the outcome
    // must share one transaction: a reading kept without its outcome would turn the client's retry
    // into record_exists.
    ASSERT_TRUE(conn.execute_batch("CREATE TEMP TRIGGER outcome_fails BEFORE INSERT ON track_log_route_outcomes "
                                   "BEGIN SELECT RAISE(ABORT, 'injected'); END"));
    const std::string body = post_body(kEdit1, reading());
    EXPECT_EQ(post(body).status, 500);
    EXPECT_EQ(count("SELECT count(*) FROM track_log_entries"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM sync_journal"), 0);
    ASSERT_TRUE(conn.execute_batch("DROP TRIGGER outcome_fails"));
    EXPECT_EQ(post(body).status, 200) << "nothing of the failed attempt holds the record id";
}

TEST_F(TrackLogRoutes, AFullDayIsRefusedFromItsStoredOutcomeEvenWhenThereIsRoomLater) {
    // Fills the day to its limit of 2000 so that the next reading would be number 2001. The rows
    // are inserted directly under the signed-in account, which counts them for its day without
    // adding journal rows or outcomes.
    for (int i = 0; i < 2000; ++i)
        ASSERT_TRUE(conn.execute(
            "INSERT INTO track_log_entries (base_url, account_user_id, id, day, utc_offset_minutes, way_in, entered_at, "
            "entered_device_id, entered_by_name, entered_by_role) VALUES (?1, ?2, ?3, '2024-05-01', 0, 'typed', "
            "'2024-05-01T10:00:00.000Z', 'd', 'Ana', 'driver')",
            kScope.base_url, kScope.account_user_id, "filler-" + std::to_string(i)));
    const std::string body = post_body(kEdit1, reading());
    EXPECT_EQ(error_of(post(body)), json({{"code", "day_full"}, {"error", "A day holds at most 2000 readings."}}));
    ASSERT_TRUE(conn.execute("DELETE FROM track_log_entries WHERE id LIKE 'filler-%'"));
    // There is room again, but this edit id was already decided, so its stored refusal is
    // repeated.
    EXPECT_EQ(error_of(post(body))["code"], "day_full");
    // A new edit id is decided afresh and succeeds with the same record id, which the refused
    // creation did not take.
    EXPECT_EQ(post(post_body(kEdit2, reading())).status, 200);
}

TEST_F(TrackLogRoutes, RequestsThatAreNotStored) {
    const json bad_request = {{"code", "bad_request"}, {"error", "The request is not valid."}};
    EXPECT_EQ(error_of(post("not json")), bad_request);
    // Nested past the bound of every body (128 levels), a body reads as one that is not JSON.
    EXPECT_EQ(error_of(post(testing::with_deep_member(json::parse(post_body(kEdit1, reading())), 128))), bad_request);
    // The JSON is well formed, but the edit id is not a UUID and the value is not an object.
    EXPECT_EQ(post(json{{"edit_id", "x"}, {"record_id", kRecord}, {"value", 1}}.dump()).status, 400);
    json photo = reading();
    // A way in that this release does not take. It answers 503, so the client can send the same
    // edit again later.
    photo["facts"]["way_in"] = "photo";
    const Reply newer = post(post_body(kEdit1, photo));
    EXPECT_EQ(newer.status, 503);
    EXPECT_EQ(error_of(newer)["code"], "needs_newer_release");
    ASSERT_EQ(post(post_body(kEdit2, reading())).status, 200);
    // A new edit id for a record that exists is not a replay, so the answer is record_exists and
    // not the stored entry.
    const Reply exists = post(post_body(kEdit3, reading()));
    EXPECT_EQ(error_of(exists), json({{"code", "record_exists"}, {"error", "This record already exists."}}));
    // The one outcome belongs to the successful creation. None of the malformed bodies, the 503 or
    // the record_exists answer left a row.
    EXPECT_EQ(count("SELECT count(*) FROM track_log_route_outcomes"), 1);
    // The 503 left nothing behind, so its edit id is free for the same request again.
    EXPECT_EQ(post(post_body(kEdit1, photo)).status, 503);
}

TEST_F(TrackLogRoutes, ATombstonedReadingIsRefusedAsPurged) {
    // The tombstone is applied although the reading was never in this library, so the refusals
    // below rest on the tombstone alone.
    ASSERT_TRUE(
        library::exchange::records::apply_record_tombstone(conn, kScope, {"track_log_entry", kRecord, "a", "b"}));
    const Reply purged = post(post_body(kEdit1, reading()));
    EXPECT_EQ(error_of(purged),
              json({{"code", "purged_reading"}, {"error", "This reading was removed after 30 days in the trash."}}));
    // An edit says purged as well, where an id with neither a reading nor a tombstone gets a 404.
    EXPECT_EQ(error_of(patch(patch_body(kEdit2, "values", json::array(), nullptr)))["code"], "purged_reading");
}

TEST_F(TrackLogRoutes, EditsCheckTheBaseStampAndReplay) {
    const json entry = json::parse(post(post_body(kEdit1, reading())).body)["entry"];
    const json stamp = entry["groups"]["values"]["stamp"];
    json values = reading(0.9)["values"];

    // The stamp names an edit that did not write this group, as if another device had changed it
    // in between.
    const Reply stale = patch(patch_body(kEdit2, "values", values, {{"edit_id", "someone-else"}}));
    EXPECT_EQ(error_of(stale), json({{"code", "reading_changed"}, {"error", "This reading changed. Reload it."}}));
    // Answered 409, so the same edit id is decided anew with a fresh stamp.
    const std::string good = patch_body(kEdit2, "values", values, stamp);
    const Reply edited = patch(good);
    ASSERT_EQ(edited.status, 200) << edited.body;
    const json after = json::parse(edited.body)["entry"];
    EXPECT_EQ(after["groups"]["values"]["value"][0]["value"], 0.9);
    EXPECT_NE(after["groups"]["values"]["stamp"], stamp);
    // The base stamp in this body is out of date by now, because the edit itself replaced it. The
    // stored outcome must therefore be looked up before the stamp is compared, or a repeated
    // request would get reading_changed.
    EXPECT_EQ(patch(good).body, edited.body);
    // One row for the edit, none for its replay or the stale attempt. The creation was journalled
    // under its own group name.
    EXPECT_EQ(count("SELECT count(*) FROM sync_journal WHERE group_name = 'values'"), 1);

    // The facts of a reading cannot be edited after it is created. Sending the same edit twice
    // must give the same refusal both times.
    EXPECT_EQ(error_of(patch(patch_body(kEdit3, "facts", json::object(), nullptr)))["code"], "facts_fixed");
    EXPECT_EQ(error_of(patch(patch_body(kEdit3, "facts", json::object(), nullptr)))["code"], "facts_fixed");
    // Uses an edit id no other request has had, so the answer is about the group and not about
    // reuse.
    EXPECT_EQ(error_of(patch(patch_body("0190e4a0-0000-7000-8000-000000000004", "pair", nullptr, nullptr)))["code"],
              "needs_newer_release");
    // kEdit1 already belongs to the creation, yet the answer is 404 and not edit_id_reused: a path
    // id that is not a UUID is turned away before the edit id matters.
    EXPECT_EQ(patch(patch_body(kEdit1, "values", values, stamp), "not-a-uuid").status, 404);
    // A well-formed id that no reading has gets the same 404.
    EXPECT_EQ(patch(patch_body("0190e4a0-0000-7000-8000-000000000005", "values", values, stamp),
                    "6d1c3f7a-2b4e-4c9d-8e6f-0a1b2c3d4e5f")
                  .status,
              404);
}

TEST_F(TrackLogRoutes, DeletingARefusedReadingWorksButOtherEditsAreRefused) {
    const json entry = json::parse(post(post_body(kEdit1, reading())).body)["entry"];
    // Sets the refused mark directly in the table, so the test needs no exchange with a server.
    ASSERT_TRUE(conn.execute("UPDATE track_log_entries SET refused = 'no'"));
    // The stamp is the current one, so the refusal comes from the mark and not from a stale base.
    const Reply other = patch(patch_body(kEdit2, "values", reading()["values"], entry["groups"]["values"]["stamp"]));
    EXPECT_EQ(error_of(other)["code"], "reading_refused");
    // Deletion stays open so that a refused reading can still be cleared away.
    const Reply deleted = patch(patch_body(kEdit3, "deleted", true, nullptr));
    ASSERT_EQ(deleted.status, 200) << deleted.body;
    EXPECT_EQ(json::parse(deleted.body)["entry"]["groups"]["deleted"]["value"], true);
    // The clock has not moved since the deletion, so the full 30 days are left.
    EXPECT_EQ(json::parse(deleted.body)["entry"]["days_left"], 30);
}

TEST_F(TrackLogRoutes, DeleteAndRestoreThroughTheEditRoute) {
    ASSERT_EQ(post(post_body(kEdit1, reading())).status, 200);
    const Reply deleted = patch(patch_body(kEdit2, "deleted", true, nullptr));
    ASSERT_EQ(deleted.status, 200) << deleted.body;
    const json stamp = json::parse(deleted.body)["entry"]["groups"]["deleted"]["stamp"];
    // The text "true" is not the boolean true. The stamp is valid, so the type alone causes the
    // refusal.
    EXPECT_EQ(error_of(patch(patch_body(kEdit3, "deleted", "true", stamp)))["code"], "group_invalid");
    // The deletion gave the group a stamp, so restoring has to name that stamp where the first
    // deletion could send null.
    const Reply restored = patch(patch_body("0190e4a0-0000-7000-8000-000000000006", "deleted", false, stamp));
    ASSERT_EQ(restored.status, 200);
    EXPECT_EQ(json::parse(restored.body)["entry"]["groups"]["deleted"]["value"], false);
}

TEST_F(TrackLogRoutes, PersonAndLateChanges) {
    EXPECT_EQ(track_log::read_person(conn).body, "null");
    // A missing role makes the request malformed, while a blank name in a complete request has a
    // code of its own.
    EXPECT_EQ(error_of(track_log::save_person(conn, R"({"name": "Ana"})"))["code"], "bad_request");
    EXPECT_EQ(error_of(track_log::save_person(conn, R"({"name": " ", "role": "driver"})"))["code"], "name_invalid");
    // Spaces around the name are removed before it is stored, so the answer and the later read
    // both show the trimmed form.
    const Reply saved = track_log::save_person(conn, R"({"name": "  Ana ", "role": "mechanic"})");
    EXPECT_EQ(saved.body, R"({"name":"Ana","role":"mechanic"})");
    EXPECT_EQ(track_log::read_person(conn).body, R"({"name":"Ana","role":"mechanic"})");
    // February has no 30th even in the leap year 2024, so this is no date. The valid day next to
    // it answers 204 although there is nothing to forget.
    EXPECT_EQ(track_log::forget_late_changes(conn, "2024-02-30").status, 400);
    EXPECT_EQ(track_log::forget_late_changes(conn, "2024-02-28").status, 204);
    EXPECT_EQ(track_log::day_entries(conn, clock, QueryMap{}).status, 400);
}

TEST_F(TrackLogRoutes, WithNobodySignedIn) {
    // Removes the remembered last scope as well as the current one, so no account is left for the
    // routes to use.
    ASSERT_TRUE(conn.execute("DELETE FROM settings WHERE key IN ('sync_scope', 'sync_last_scope')"));
    // Reads answer as if nothing were stored, while the two saves below are refused with sign_in.
    EXPECT_EQ(day("2024-05-01"), json({{"day", "2024-05-01"}, {"entries", json::array()}, {"late_change_readings", 0}}));
    EXPECT_EQ(track_log::read_person(conn).body, "null");
    EXPECT_EQ(error_of(post(post_body(kEdit1, reading())))["code"], "sign_in");
    EXPECT_EQ(error_of(track_log::save_person(conn, R"({"name": "Ana", "role": "driver"})"))["code"], "sign_in");
    EXPECT_EQ(track_log::forget_late_changes(conn, "2024-02-28").status, 204);
}

TEST_F(TrackLogRoutes, NumbersAreWrittenInTheSystemsOwnForm) {
    json value = reading();
    // These two values leave out the members that do not apply to them, such as corner and marks,
    // which reading() writes as null.
    value["values"].push_back({{"id", "0b6f2c1e-8c1f-4d7a-9a51-3f1f0e6b1a02"}, {"measure", "camber_fl"},
                               {"value", 0.001}, {"unit", "deg"}});
    value["values"].push_back({{"id", "0b6f2c1e-8c1f-4d7a-9a51-3f1f0e6b1a03"}, {"measure", "air_temp"},
                               {"value", 12.0}, {"unit", "c"}});
    const Reply r = post(post_body(kEdit1, value));
    ASSERT_EQ(r.status, 200) << r.body;
    // Searches the text, because after parsing 12 and 12.0 compare equal and the difference would
    // be lost. The closing brace in the pattern shows that the number ends there, with no further
    // digits.
    EXPECT_NE(r.body.find("\"value\":0.001}"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("\"value\":12.0}"), std::string::npos) << r.body;
}

TEST_F(TrackLogRoutes, TheDispatchReachesTheRoutes) {
    // dispatch is not given the fixture's clock, so the checks in this test do not depend on the
    // time.
    const Reply r = dispatch(lib, Request{"GET", "/api/v1/track-log/entries", "day=2024-05-01", ""});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(json::parse(r.body)["entries"], json::array());
    // The impossible date shows that the day in the path reaches the route, which answers 400 as
    // it does when called directly.
    EXPECT_EQ(dispatch(lib, Request{"DELETE", "/api/v1/track-log/late-changes/2024-02-30", "", ""}).status, 400);
    EXPECT_EQ(dispatch(lib, Request{"GET", "/api/v1/track-log/person", "", ""}).body, "null");
}

}  // namespace
}  // namespace velmora::seam
