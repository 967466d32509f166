// The session write routes through the dispatch: each edit journalled, every refusal exact
// and leaving nothing behind, and a request of many edits kept whole or not at all.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <limits>

#include "seam/dispatch.hpp"
#include "seam/writes.hpp"
#include "support/deep_json.hpp"
#include "support/library_builder.hpp"
#include "support/session_rows.hpp"

namespace velmora::seam {
namespace {

using nlohmann::json;
using test_support::numbered_id;

// After SetUp, kS1 is live with a pilot and a lap, kS2 is live and bare, and kS3 is in the trash.
// kGone is never inserted.
const std::string kS1 = numbered_id(1), kS2 = numbered_id(2), kS3 = numbered_id(3), kGone = numbered_id(9);
const std::string kTrack = numbered_id(0x10), kLap = numbered_id(0xabcdef);

// Builds the complete body of a refusal, so a comparison with it also fails on any extra field.
std::string error_body(std::string_view text) { return json{{"error", text}}.dump(); }

class SessionWrites : public ::testing::Test {
protected:
    test_support::TempDir dir;
    library::Library lib = test_support::open_library(dir / "library.sqlite");
    library::db::Connection& conn = lib.connection();

    void SetUp() override {
        test_support::insert_track(conn, kTrack, "South Garda Karting");
        test_support::insert_session(conn, kS1, {{"pilot", std::string("Ana")}});
        test_support::insert_session(conn, kS2);
        // A value in deleted_at is what puts a session in the trash.
        test_support::insert_session(conn, kS3, {{"deleted_at", std::string("2024-06-01T00:00:00.000Z")}});
        test_support::insert_lap(conn, kLap, kS1, 1, 60000);
    }

    // Goes through the full dispatch with the path prefix added, so the routing and the reading of
    // the query are tested along with the edit.
    Reply call(std::string method, const std::string& path, std::string body = {}) {
        return dispatch(lib, request_from(std::move(method), "/api/v1" + path, std::move(body)));
    }
    // A query that fails gives -1, so it cannot pass for an empty journal where a test expects 0.
    std::int64_t journal_rows() {
        return test_support::sql_value<std::int64_t>(conn, "SELECT count(*) FROM sync_journal").value_or(-1);
    }
    // Gives nullopt for a NULL column and also when the query yields no value, so it cannot tell
    // the two apart. The column name is joined into the SQL because a name cannot be bound as a
    // parameter; the id is bound.
    std::optional<std::string> column(std::string_view col, const std::string& id) {
        return test_support::sql_value<std::optional<std::string>>(
                   conn, "SELECT " + std::string(col) + " FROM sessions WHERE id = ?1", id)
            .value_or(std::nullopt);
    }
};

// One request and the refusal expected for it; name is used in the failure message to tell the
// cases apart.
struct Refusal {
    const char* name;
    const char* method;
    std::string path;
    std::string body;
    std::uint16_t status;
    std::string text;
};

// Every refusal answers its exact text and journals nothing.
TEST_F(SessionWrites, RefusalsAnswerTheirTextAndWriteNothing) {
    const std::string s = "/sessions/" + kS1;
    // One character over the limit of 40. The test of single edits sends exactly 40.
    const std::string forty_one(41, 'x');
    // A trashed session is answered like an unknown one, and values must match in letter case:
    // "Race" and "DRY" are refused. Some PATCH cases put a valid racer beside a bad part, which
    // would show if the good part were written before the whole body was checked. An unknown key
    // or a key sent twice gives 501 and not 400.
    const Refusal cases[] = {
        {"class_number", "PATCH", s + "/class", R"({"class":3})", 400, "The class could not be read."},
        {"class_not_json", "PATCH", s + "/class", "class", 400, "The class could not be read."},
        {"class_empty_body", "PATCH", s + "/class", "", 400, "The class could not be read."},
        {"class_array_body", "PATCH", s + "/class", "[]", 400, "The class could not be read."},
        {"class_unknown", "PATCH", s + "/class", R"({"class":"formula"})", 400, "Invalid class: formula"},
        {"class_unknown_session", "PATCH", "/sessions/" + kGone + "/class", R"({"class":"ok"})", 404,
         "Session not found"},
        {"class_trashed_session", "PATCH", "/sessions/" + kS3 + "/class", R"({"class":"ok"})", 404,
         "Session not found"},
        {"type_letter_case", "PATCH", s + "/type", R"({"session_type":"Race"})", 400, "Invalid session_type: Race"},
        {"type_missing", "PATCH", s + "/type", "{}", 400, "The session type could not be read."},
        {"label_41", "PATCH", s + "/label", json{{"label", forty_one}}.dump(), 400, "A label has at most 40 characters."},
        {"label_tab", "PATCH", s + "/label", R"({"label":"a\tb"})", 400, "A label cannot hold line breaks or tabs."},
        {"label_missing", "PATCH", s + "/label", "{}", 400, "The label could not be read."},
        {"label_number", "PATCH", s + "/label", R"({"label":1})", 400, "The label could not be read."},
        {"track_blank_name", "PATCH", s + "/track", R"({"track_name":"  "})", 400,
         "Either track_id or track_name must be provided"},
        {"track_id_no_uuid", "PATCH", s + "/track", R"({"track_id":"abc"})", 400, "The track could not be read."},
        {"track_unknown_id", "PATCH", s + "/track", json{{"track_id", numbered_id(0x99)}}.dump(), 400,
         "Track not found"},
        {"lap_type_unknown", "PATCH", s + "/laps/" + kLap + "/type", R"({"lap_type":"Racing"})", 400,
         "Invalid lap_type: Racing"},
        {"lap_type_missing", "PATCH", s + "/laps/" + kLap + "/type", "{}", 400, "The lap role could not be read."},
        {"lap_unknown", "PATCH", s + "/laps/" + numbered_id(0x77) + "/type", R"({"lap_type":"racing"})", 404,
         "Lap not found"},
        {"lap_trashed_session", "PATCH", "/sessions/" + kS3 + "/laps/" + kLap + "/type", R"({"lap_type":"racing"})",
         404, "Session not found"},
        {"archive_unknown", "PUT", "/sessions/" + kGone + "/archive", "", 404, "Session not found"},
        {"unarchive_trashed", "PUT", "/sessions/" + kS3 + "/unarchive", "", 404, "Session not found"},
        {"patch_weather_capitals", "PATCH", s, R"({"racer":"Bo","weather":"DRY"})", 400, "Invalid weather: DRY"},
        {"patch_not_json", "PATCH", s, "{racer", 400, "The adjustment could not be read."},
        {"patch_unknown_key", "PATCH", s, R"({"foo":1})", 501, "Editing is not available on this computer yet."},
        {"patch_twice", "PATCH", s, R"({"racer":"a","racer":"b"})", 501,
         "Editing is not available on this computer yet."},
        {"patch_one_offset", "PATCH", s, R"({"racer":"Bo","gps_offset_lat":0.001})", 400,
         "Send both gps_offset_lat and gps_offset_lon, or send both as null to clear the shift."},
        {"patch_weather_trashed", "PATCH", "/sessions/" + kS3, R"({"weather":"dry"})", 404, "Session not found"},
        // A body nested past the bound (128 levels, the body's own counted) is answered as one
        // that is not JSON, whatever sits beside the deep member.
        {"label_beside_arrays_too_deep", "PATCH", s + "/label", testing::with_deep_member({{"label", "Heat 1"}}, 128),
         400, "The label could not be read."},
        {"class_beside_objects_too_deep", "PATCH", s + "/class",
         testing::with_deep_member({{"class", "ok"}}, 128, true), 400, "The class could not be read."},
        {"patch_beside_arrays_too_deep", "PATCH", s, testing::with_deep_member({{"racer", "Bo"}}, 128), 400,
         "The adjustment could not be read."},
        {"patch_objects_too_deep", "PATCH", s, testing::nested_text(129, true), 400,
         "The adjustment could not be read."},
    };
    // The cases share one library without a reset, so the two checks after the loop cover them
    // all.
    for (const auto& c : cases) {
        const Reply r = call(c.method, c.path, c.body);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.body, error_body(c.text)) << c.name;
    }
    EXPECT_EQ(journal_rows(), 0);
    // SetUp stored "Ana"; finding "Bo" here would mean that a refused PATCH had kept its racer.
    EXPECT_EQ(column("pilot", kS1), "Ana");
}

TEST_F(SessionWrites, SingleEditsAnswerAndApply) {
    const std::string s = "/sessions/" + kS1;
    Reply r = call("PATCH", s + "/class", R"({"class":"kz2"})");
    EXPECT_EQ(r.status, 200);
    // Compares parsed objects, so the order of the keys does not matter here. The session type
    // below is compared as raw text, which also fixes the key order and the confidence written as
    // 1.0 and not 1.
    EXPECT_EQ(json::parse(r.body), (json{{"session_id", kS1}, {"class", "kz2"}}));
    EXPECT_EQ(column("class", kS1), "kz2");

    r = call("PATCH", s + "/type", R"({"session_type":"race"})");
    EXPECT_EQ(r.body, R"({"session_id":")" + kS1 +
                          R"(","session_type":"race","session_type_confidence":1.0,"session_type_source":"manual"})");

    // With its two blanks the text has 42 characters, yet it is accepted, so the limit of 40 is
    // measured after trimming.
    const std::string forty = " " + std::string(40, 'y') + " ";
    r = call("PATCH", s + "/label", json{{"label", forty}}.dump());
    EXPECT_EQ(json::parse(r.body)["label"], std::string(40, 'y'));
    // Blanks alone clear the label to null; leaving the label out of the body is refused instead.
    r = call("PATCH", s + "/label", R"({"label":"   "})");
    EXPECT_EQ(json::parse(r.body), (json{{"session_id", kS1}, {"label", nullptr}}));

    r = call("PATCH", s + "/laps/" + kLap + "/type", R"({"lap_type":"in_lap"})");
    EXPECT_EQ(json::parse(r.body), (json{{"lap_id", kLap}, {"lap_type", "in_lap"}}));

    r = call("PUT", s + "/archive");
    EXPECT_EQ(r.status, 204);
    EXPECT_EQ(r.body, "");
    // Archiving sets archived_at and unarchiving clears it again. Both answer 204 with no body, so
    // the column has to be read to see the effect.
    EXPECT_TRUE(column("archived_at", kS1).has_value());
    EXPECT_EQ(call("PUT", s + "/unarchive").status, 204);
    EXPECT_FALSE(column("archived_at", kS1).has_value());
    // One entry for each edit above: class, type, two labels, lap type, archive and unarchive. The
    // later label and the unarchive do not replace the entry of the edit they undo.
    EXPECT_EQ(journal_rows(), 7);
}

// A body may nest as deep as the command bridge's arguments, itself the first of 128 levels.
TEST_F(SessionWrites, ABodyNestedToTheBoundIsRead) {
    // The deep member has 127 levels and the body around it adds one, which makes 128 and is still
    // read. The refusal cases send 128 inside the body, 129 in all.
    const Reply r = call("PATCH", "/sessions/" + kS1 + "/label", testing::with_deep_member({{"label", "Heat 1"}}, 127));
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(column("label", kS1), "Heat 1");
}

// A track id in any textual form is journalled in its one written form; a name sent beside it
// is ignored.
TEST_F(SessionWrites, TrackIdIsJournalledCanonical) {
    // Wraps the id in braces and puts it in upper case, one of the textual forms accepted for a
    // UUID.
    std::string braced = "{" + kTrack + "}";
    for (char& c : braced) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const Reply r = call("PATCH", "/sessions/" + kS1 + "/track", json{{"track_id", braced}, {"track_name", "X"}}.dump());
    ASSERT_EQ(r.status, 200) << r.body;
    // The name in the answer is that of the stored track and not the "X" that was sent.
    EXPECT_EQ(json::parse(r.body), (json{{"session_id", kS1},
                                         {"track_id", kTrack},
                                         {"track_name", "South Garda Karting"},
                                         {"track_confidence", "manual"},
                                         {"sessions_updated", 0}}));
    // Reads the journal's raw text: the id is in its plain form and the ignored name is written as
    // null, so "X" does not travel on with the entry.
    EXPECT_EQ(test_support::sql_value<std::string>(conn, "SELECT value FROM sync_journal WHERE group_name = 'track'"),
              R"({"track_id":")" + kTrack + R"(","track_name":null})");
    EXPECT_EQ(column("track_id", kS1), kTrack);

    // With a name alone, the name is trimmed and kept as text, and the session gets no track id.
    const Reply named = call("PATCH", "/sessions/" + kS2 + "/track", R"({"track_name":"  Adria "})");
    EXPECT_EQ(json::parse(named.body)["track_name"], "Adria");
    EXPECT_EQ(json::parse(named.body)["track_id"], nullptr);
}

TEST_F(SessionWrites, GeneralPatchMergesItsParts) {
    const std::string s = "/sessions/" + kS1;
    // The request calls the field racer, but the column and the answer call it pilot. A blank
    // racer clears the "Ana" that SetUp stored.
    Reply r = call("PATCH", s, R"({"racer":"  ","weather":"wet"})");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(json::parse(r.body), (json{{"id", kS1}, {"pilot", nullptr}, {"weather", "wet"}}));

    // Null leaves the weather as it is, so the answer still says "wet". A blank racer, by
    // contrast, clears its field.
    r = call("PATCH", s, R"({"weather":null})");
    EXPECT_EQ(json::parse(r.body), (json{{"id", kS1}, {"weather", "wet"}}));

    r = call("PATCH", s, R"({"racer":"Bo","gps_offset_lat":0.001,"gps_offset_lon":-0.002})");
    ASSERT_EQ(r.status, 200) << r.body;
    const json shift = json::parse(r.body);
    EXPECT_EQ(shift["gps_offset_lat"], 0.001);
    EXPECT_EQ(shift["gps_offset_lon"], -0.002);
    // The answer to a patch with a shift does not list the pilot, so whether the racer was stored
    // has to be read from the column.
    EXPECT_FALSE(shift.contains("pilot"));
    EXPECT_EQ(column("pilot", kS1), "Bo");

    // An empty object changes nothing but still answers with the session's current shift, set by
    // the patch before it.
    r = call("PATCH", s, "{}");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(json::parse(r.body)["gps_offset_lat"], 0.001);
    // Even with nothing to change, the session has to exist.
    EXPECT_EQ(call("PATCH", "/sessions/" + kGone, "{}").body, error_body("Session not found"));
}

// A field that fails after another was written leaves nothing of the request behind.
TEST_F(SessionWrites, GeneralPatchIsOneTransaction) {
    // The trigger makes any update of pilot fail. In SQLite, RAISE(ABORT) undoes just the failing
    // statement and keeps earlier changes of the same transaction, so the weather stays unset only
    // if the route rolls back the whole request.
    test_support::run(conn, "CREATE TRIGGER refuse_pilot BEFORE UPDATE OF pilot ON sessions BEGIN SELECT RAISE(ABORT, "
                            "'refused'); END");
    const Reply r = call("PATCH", "/sessions/" + kS1, R"({"weather":"wet","racer":"Bo"})");
    EXPECT_EQ(r.status, 500);
    // SetUp stores no weather, so nullopt means that the request left none behind.
    EXPECT_EQ(column("weather", kS1), std::nullopt);
    EXPECT_EQ(journal_rows(), 0);
}

// The kart profile part of a PATCH is recorded with the other parts and merged into the answer.
TEST_F(SessionWrites, GeneralPatchWithAKartProfileRecordsBoth) {
    // The null is a value for the profile and counts as an edit of its own: one journal entry is
    // for the racer and one for the profile.
    const Reply r = call("PATCH", "/sessions/" + kS1, R"({"racer":"Bo","kart_profile_id":null})");
    EXPECT_EQ(r.status, 200) << r.body;
    const auto answer = json::parse(r.body);
    EXPECT_EQ(answer["kart_profile_id"], nullptr);
    EXPECT_EQ(answer["id"], kS1);
    EXPECT_EQ(journal_rows(), 2);
}

TEST_F(SessionWrites, BulkRefusals) {
    // Some cases fix which problem is named first. With a class that is a number and no ids, the
    // class is reported; with neither label nor ids, the ids are. A missing or blank pilot and
    // missing ids share one text. A missing session type is answered as an invalid empty value,
    // unlike on the route for a single session.
    const Refusal cases[] = {
        {"ids_empty", "POST", "/sessions/bulk-assign-class", R"({"class":"ok","session_ids":[]})", 400,
         "session_ids are required"},
        {"ids_missing", "POST", "/sessions/bulk-assign-class", R"({"class":"ok"})", 400, "session_ids are required"},
        {"ids_null", "POST", "/sessions/bulk-assign-class", R"({"class":"ok","session_ids":null})", 400,
         "session_ids are required"},
        {"ids_number", "POST", "/sessions/bulk-assign-class", R"({"class":"ok","session_ids":[1]})", 400,
         "The class could not be read."},
        {"ids_no_uuid", "POST", "/sessions/bulk-assign-class", R"({"class":"ok","session_ids":["x"]})", 400,
         "The class could not be read."},
        {"ids_text", "POST", "/sessions/bulk-assign-track", R"({"session_ids":"x"})", 400,
         "The track could not be read."},
        {"class_number_first", "POST", "/sessions/bulk-assign-class", R"({"class":1})", 400,
         "The class could not be read."},
        {"class_unknown", "POST", "/sessions/bulk-assign-class", json{{"class", "x"}, {"session_ids", {kS1}}}.dump(),
         400, "Invalid class: x"},
        {"label_ids_first", "POST", "/sessions/bulk-assign-label", "{}", 400, "session_ids are required"},
        {"label_missing", "POST", "/sessions/bulk-assign-label", json{{"session_ids", {kS1}}}.dump(), 400,
         "The label could not be read."},
        {"pilot_blank", "POST", "/sessions/bulk-assign-pilot", json{{"pilot", "  "}, {"session_ids", {kS1}}}.dump(),
         400, "pilot and session_ids are required"},
        {"pilot_no_ids", "POST", "/sessions/bulk-assign-pilot", R"({"pilot":"Bo"})", 400,
         "pilot and session_ids are required"},
        {"track_no_uuid", "POST", "/sessions/bulk-assign-track",
         json{{"track_id", "abc"}, {"session_ids", {kS1}}}.dump(), 400, "The track could not be read."},
        {"weather_missing", "POST", "/sessions/bulk-assign-weather", json{{"session_ids", {kS1}}}.dump(), 400,
         "The weather could not be read."},
        {"weather_unknown", "POST", "/sessions/bulk-assign-weather",
         json{{"weather", "Dry"}, {"session_ids", {kS1}}}.dump(), 400, "Invalid weather: Dry"},
        {"type_missing", "POST", "/sessions/bulk-assign-session-type", json{{"session_ids", {kS1}}}.dump(), 400,
         "Invalid session_type: "},
        {"body_not_object", "POST", "/sessions/bulk-assign-session-type", "[]", 400,
         "The session type could not be read."},
        {"class_beside_arrays_too_deep", "POST", "/sessions/bulk-assign-class",
         testing::with_deep_member({{"class", "ok"}, {"session_ids", {kS1}}}, 128), 400,
         "The class could not be read."},
    };
    for (const auto& c : cases) {
        const Reply r = call(c.method, c.path, c.body);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.body, error_body(c.text)) << c.name;
    }
    // One check for the whole table, since the cases share a library and a stray entry would
    // remain.
    EXPECT_EQ(journal_rows(), 0);
}

TEST_F(SessionWrites, BulkCountsEachLiveSessionOnce) {
    std::string upper = kS1;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Five ids but two updates: kS1 is listed twice and counts once, while the unknown kGone and
    // the trashed kS3 are skipped without failing the request.
    Reply r = call("POST", "/sessions/bulk-assign-class",
                   json{{"class", "ok"}, {"session_ids", {kS1, kS2, kS1, kGone, kS3}}}.dump());
    EXPECT_EQ(r.body, R"({"updated":2})");
    EXPECT_EQ(column("class", kS2), "ok");
    // Leaving the class out is no error here but clears it, as the NULL column below shows. A
    // missing label or weather is refused.
    r = call("POST", "/sessions/bulk-assign-class", json{{"session_ids", {kS1, kS2}}}.dump());
    EXPECT_EQ(r.body, R"({"updated":2})");
    EXPECT_EQ(column("class", kS1), std::nullopt);
    // The track id is accepted in braces here as well, and the column gets it in the plain form.
    r = call("POST", "/sessions/bulk-assign-track", json{{"track_id", "{" + kTrack + "}"}, {"session_ids", {kS2}}}.dump());
    EXPECT_EQ(r.body, R"({"updated":1})");
    EXPECT_EQ(column("track_id", kS2), kTrack);
    // The blanks around the name are trimmed before it is stored.
    r = call("POST", "/sessions/bulk-assign-pilot", json{{"pilot", " Bo "}, {"session_ids", {kS1, kS2}}}.dump());
    EXPECT_EQ(r.body, R"({"updated":2})");
    EXPECT_EQ(column("pilot", kS2), "Bo");
}

// A failure that is not a missing session undoes the edits the request already made.
TEST_F(SessionWrites, BulkFailureLeavesNothing) {
    // Fails the weather update for kS2 alone. kS1 comes first in the list, so its edit is already
    // made when the failure comes and has to be undone.
    test_support::run(conn, "CREATE TRIGGER refuse_s2 BEFORE UPDATE OF weather ON sessions WHEN NEW.id = '" + kS2 +
                                "' BEGIN SELECT RAISE(ABORT, 'refused'); END");
    const Reply r = call("POST", "/sessions/bulk-assign-weather", json{{"weather", "wet"}, {"session_ids", {kS1, kS2}}}.dump());
    EXPECT_EQ(r.status, 500);
    // The page gets a general text; the "refused" from the database does not reach it.
    EXPECT_EQ(r.body, error_body("Operation failed"));
    EXPECT_EQ(column("weather", kS1), std::nullopt);
    EXPECT_EQ(journal_rows(), 0);
}

TEST_F(SessionWrites, TrashListsMovesAndRestores) {
    // kS3 is the one session that SetUp put in the trash.
    Reply r = call("GET", "/sessions/trash");
    ASSERT_EQ(r.status, 200);
    const json listed = json::parse(r.body);
    EXPECT_EQ(listed["total"], 1);
    EXPECT_EQ(listed["purge_enabled"], true);
    EXPECT_EQ(listed["sessions"][0]["id"], kS3);

    // The value must be a whole number from end to end: an empty text, a sign alone, a trailing
    // letter, a decimal point and a leading blank are refused. The last value has 20 digits and
    // does not fit in 64 bits.
    for (const char* bad : {"", "-", "+", "3x", "1.0", " 3", "99999999999999999999"}) {
        r = call("DELETE", "/sessions/" + kS1 + "?base_revision=" + bad);
        EXPECT_EQ(r.body, error_body("Invalid query value for base_revision.")) << bad;
    }
    // Checked before the valid delete below, so it shows that none of the bad values deleted kS1.
    EXPECT_EQ(journal_rows(), 0);
    // A query "+" is a blank; the sign is sent encoded.
    r = call("DELETE", "/sessions/" + kS1 + "?base_revision=%2B0");
    EXPECT_EQ(r.status, 204);
    EXPECT_TRUE(column("deleted_at", kS1).has_value());
    // base_revision may be left out, so this gets as far as the session, which is no longer live
    // after the first delete.
    EXPECT_EQ(call("DELETE", "/sessions/" + kS1).body, error_body("Session not found"));

    // Nothing here has tied the session to a cloud record, so its revision is 0.
    r = call("POST", "/sessions/" + kS1 + "/restore");
    EXPECT_EQ(json::parse(r.body), (json{{"outcome", "restored"}, {"id", kS1}, {"sync_revision", 0}}));
    // The session is live again, and a live session cannot be restored.
    EXPECT_EQ(call("POST", "/sessions/" + kS1 + "/restore").body, error_body("Session not found"));
}

// A delete based on an old revision is refused while another device's change is unseen.
TEST_F(SessionWrites, DeleteChecksTheRevisionItWasBasedOn) {
    // The revision is kept for an address, an account and a cloud id together. The scope, the
    // session's cloud_id and the record row must therefore name the same three values, or the
    // stored 5 would not belong to this session.
    test_support::store_scope(conn, "sync_scope", "https://cloud.example/api/v1", "u");
    test_support::run(conn, "UPDATE sessions SET cloud_id = 'c1' WHERE id = '" + kS1 + "'");
    test_support::run(conn, "INSERT INTO sync_records (base_url, account_user_id, record_type, record_id, "
                            "record_revision) VALUES ('https://cloud.example/api/v1', 'u', 'session', 'c1', 5)");
    // The page saw revision 4 and the library knows 5, so the delete is refused, and the answer
    // carries 5 for the page to reload to.
    const Reply changed = call("DELETE", "/sessions/" + kS1 + "?base_revision=4");
    EXPECT_EQ(changed.status, 409);
    EXPECT_EQ(json::parse(changed.body),
              (json{{"error", "This session was changed after you opened it. Reload to see the change, then delete again."},
                    {"code", "changed_since_opened"},
                    {"sync_revision", 5}}));
    EXPECT_EQ(journal_rows(), 0);
    // The same delete goes through once it names the current revision.
    EXPECT_EQ(call("DELETE", "/sessions/" + kS1 + "?base_revision=5").status, 204);
    EXPECT_EQ(json::parse(call("POST", "/sessions/" + kS1 + "/restore").body)["sync_revision"], 5);
}

TEST_F(SessionWrites, RestoringAFileThatIsLiveAgainAnswersItsTwin) {
    // Gives the live kS2 and the trashed kS3 the same file hash, as when a deleted file has been
    // imported again.
    test_support::run(conn, "UPDATE sessions SET file_hash = 'same' WHERE id IN ('" + kS2 + "', '" + kS3 + "')");
    const Reply r = call("POST", "/sessions/" + kS3 + "/restore");
    ASSERT_EQ(r.status, 200) << r.body;
    const json answer = json::parse(r.body);
    // An alias answer points the page to the live session in place of the one it asked for: id,
    // alias_of and the twin all name kS2.
    EXPECT_EQ(answer["outcome"], "alias");
    EXPECT_EQ(answer["id"], kS2);
    EXPECT_EQ(answer["alias_of"], kS2);
    EXPECT_EQ(answer["twin"]["id"], kS2);
    EXPECT_EQ(answer["twin"]["start_utc"], nullptr);
    // kS3 stays in the trash, so the library does not end up with two live sessions for one file.
    EXPECT_TRUE(column("deleted_at", kS3).has_value());
}

TEST(StrictInt64, ReadsSignsAndTheWholeRange) {
    EXPECT_EQ(writes::strict_int64("+12"), 12);
    // The smallest value has no positive counterpart in 64 bits, so reading the digits as a
    // positive number and then negating it would not work here.
    EXPECT_EQ(writes::strict_int64("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(writes::strict_int64("9223372036854775807"), std::numeric_limits<std::int64_t>::max());
    // One more than the largest value gives nullopt and does not wrap around or stop at the limit.
    EXPECT_EQ(writes::strict_int64("9223372036854775808"), std::nullopt);
    // One sign is allowed; a second one makes the whole text invalid.
    EXPECT_EQ(writes::strict_int64("+-1"), std::nullopt);
}

}  // namespace
}  // namespace velmora::seam
