// The read routes through the dispatch, on a small library: the exact answers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "seam/dispatch.hpp"
#include "support/library_builder.hpp"
#include "support/session_rows.hpp"

namespace velmora::seam {
namespace {

using nlohmann::json;
using test_support::numbered_id;

// The scope, the driver and the sync record all carry this address together with the account "u".
// The reads match on such rows, so a test that inserts one by hand has to use the same pair.
constexpr std::string_view kCloud = "https://cloud.example/api/v1";
const std::string kS1 = numbered_id(1), kS2 = numbered_id(2), kS3 = numbered_id(3);
const std::string kTrack = numbered_id(0x10), kAlias = numbered_id(0x11), kDriver = numbered_id(0x20);
// The hex letters matter here: upper-casing this id really changes its text, which the GPS shift
// test uses to ask for a lap that is not stored under that spelling.
const std::string kLap = numbered_id(0xabcdef);

class Dispatch : public ::testing::Test {
protected:
    test_support::TempDir dir;
    library::Library lib = test_support::open_library(dir / "library.sqlite");
    library::db::Connection& conn = lib.connection();

    // The three sessions are chosen to differ in what the list has to decide. kS1 has a track row,
    // a driver and a lap; kS2 shares its date but has just a track name as text and no driver; kS3
    // is archived. kAlias points at kTrack, so a lookup through it should land on the live track.
    void SetUp() override {
        test_support::store_scope(conn, "sync_scope", kCloud, "u");
        test_support::insert_track(conn, kTrack, "South Garda Karting", {{"short_name", std::string("SGK")}});
        test_support::insert_track(conn, kAlias, "Lonato (old)", {{"alias_of", kTrack}});
        test_support::insert_driver(conn, kCloud, "u", kDriver, "Ana Costa", {{"short_name", std::string("ACO")}});
        test_support::insert_session(conn, kS1, {{"name", std::string("Morning")}, {"session_date", std::string("2024-05-02")},
                                                 {"created_at", std::string("2024-06-01T10:00:00.000Z")},
                                                 {"track_id", kTrack}, {"driver_id", kDriver},
                                                 {"pilot", std::string("Ana")}, {"weather", std::string("dry")},
                                                 {"label", std::string("Race 1")}});
        test_support::insert_session(conn, kS2, {{"name", std::string("Evening")}, {"session_date", std::string("2024-05-02")},
                                                 {"created_at", std::string("2024-06-01T11:00:00.000Z")},
                                                 {"track_name", std::string("Adria")}, {"metadata", std::string("{}")}});
        test_support::insert_session(conn, kS3, {{"name", std::string("Old")}, {"session_date", std::string("2023-01-01")},
                                                 {"archived_at", std::string("2023-02-01T00:00:00.000Z")}});
        test_support::insert_lap(conn, kLap, kS1, 1, 60000, {{"sector_times", std::string("[30000,30000]")}});
        test_support::insert_channel(conn, kS1, "rpm", std::string("RPM"), nullptr);
    }

    // Takes a URI with or without the scheme and host, and returns the reply as dispatch gives it.
    // A step left for after the lock is not run here, so the routes asked through this helper must
    // fill in status and body at once.
    Reply get(std::string_view uri, std::string method = "GET", std::string body = {}) {
        return dispatch(lib, request_from(std::move(method), uri, std::move(body)));
    }
    // For states the insert helpers do not offer, such as metadata that is not JSON. A failed
    // ASSERT ends this helper and not the calling test, which goes on with the failure recorded.
    void sql(std::string_view text) {
        auto done = conn.execute_batch(text);
        ASSERT_TRUE(done) << done.error().text();
    }
};

// The text goes in unescaped, so it must not contain quotes, backslashes or control characters.
std::string error_body(std::string_view text) { return R"({"error":")" + std::string(text) + R"("})"; }

// The total is 2 because the archived kS3 is not counted, and two rows at two per page make one
// page. The text is compared whole, so key order counts, as does which keys are null and which are
// left out: the Evening session has no driver keys and no pilot at all, but a null racer. Its
// track name is the session's own text, while Morning takes name and short name from the track
// row.
TEST_F(Dispatch, SessionListAnswersTheExactPage) {
    const Reply r = get("api://localhost/api/v1/sessions?per_page=2");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body,
              R"({"pagination":{"page":1,"per_page":2,"total":2,"total_pages":1},"sessions":[)"
              R"({"archived":false,"best_lap_id":null,"best_lap_time_ms":null,"duration_secs":null,"end_utc":null,)"
              R"("file_type":"xrk","id":")" + kS2 + R"(","import_status":"ready","label":null,"lap_count":0,)"
              R"("name":"Evening","pilot_source":null,"racer":null,"session_date":"2024-05-02","session_time":null,)"
              R"("start_utc":null,"sync_revision":0,"track_city":null,"track_id":null,"track_name":"Adria","track_short_name":null,)"
              R"("utc_offset_minutes":null,"vehicle":null,"weather":null},)"
              R"({"archived":false,"best_lap_id":")" + kLap + R"(","best_lap_time_ms":60000,"driver_id":")" + kDriver +
                  R"(","driver_in_account":true,"driver_name":"Ana Costa","driver_short_name":"ACO",)"
              R"("duration_secs":null,"end_utc":null,"file_type":"xrk","id":")" + kS1 +
                  R"(","import_status":"ready","label":"Race 1","lap_count":1,"name":"Morning","pilot":"Ana",)"
              R"("pilot_source":null,"racer":null,"session_date":"2024-05-02","session_time":null,"start_utc":null,)"
              R"("sync_revision":0,"track_city":null,)"
              R"("track_id":")" + kTrack + R"(","track_name":"South Garda Karting","track_short_name":"SGK",)"
              R"("utc_offset_minutes":null,"vehicle":null,"weather":"dry"}]})");
}

TEST_F(Dispatch, SessionListFiltersAndRefusals) {
    const auto names = [&](std::string_view uri) {
        const Reply r = get(uri);
        EXPECT_EQ(r.status, 200) << uri << " " << r.body;
        std::vector<std::string> out;
        // Kept in a variable because the loop below walks a part of it; a parse result used
        // directly in the range could be destroyed before the first step.
        const json page = json::parse(r.body);
        for (const auto& s : page["sessions"]) out.push_back(s["name"]);
        return out;
    };
    using Names = std::vector<std::string>;
    // The direction turns the dates round, which puts the 2023 session first. Evening and Morning
    // share a date and keep the order they have in the default descending list.
    EXPECT_EQ(names("/api/v1/sessions?include_archived=true&sort_dir=asc"), (Names{"Old", "Evening", "Morning"}));
    // kS3 has no driver either, but it is archived and the filter does not bring archived sessions
    // back.
    EXPECT_EQ(names("/api/v1/sessions?driver_id=unassigned"), (Names{"Evening"}));
    // %4B decodes to K, so the filter text is "sgK". It finds the short name SGK, which shows that
    // the track_name filter ignores case and looks beyond the full name.
    EXPECT_EQ(names("/api/v1/sessions?track_name=sg%4B"), (Names{"Morning"}));
    EXPECT_EQ(names("/api/v1/sessions?track_id=" + kTrack + "&sort_by=pilot"), (Names{"Morning"}));
    // A repeated field is refused below when the list knows it, as with page; foo is unknown and
    // may repeat. Without a sort_dir the tracks come in descending order.
    EXPECT_EQ(names("/api/v1/sessions?foo=1&foo=2&sort_by=track"), (Names{"Morning", "Evening"})) << "SGK before Adria";

    const Reply dup = get("/api/v1/sessions?page=1&page=2");
    EXPECT_EQ(dup.status, 400);
    EXPECT_EQ(dup.body, error_body("Duplicate session-list query field."));
    // An empty value is refused rather than read as the default page, and the sort name in the
    // next check is case-sensitive: "Date" is not accepted.
    EXPECT_EQ(get("/api/v1/sessions?page=").body, error_body("Invalid query value for page."));
    EXPECT_EQ(get("/api/v1/sessions?sort_by=Date").body, error_body("Invalid query value for sort_by."));
}

// One session that does not read fails the list and its filters instead of vanishing from
// them; the reason goes to the log.
TEST_F(Dispatch, OneUnreadableSessionFailsTheListAndItsFilters) {
    // kS2 is not archived, so it belongs to what each of the three reads covers.
    sql("UPDATE sessions SET metadata = 'not json' WHERE id = '" + kS2 + "'");
    for (const char* uri : {"/api/v1/sessions", "/api/v1/sessions?include_archived=true", "/api/v1/sessions/filters"}) {
        const Reply r = get(uri);
        EXPECT_EQ(r.status, 500) << uri;
        EXPECT_EQ(r.body, error_body("Operation failed")) << uri;
    }
}

// Compared as raw text because the order is part of the answer: has_unassigned stands between
// tracks and vehicles, and parsing into json would sort the keys and hide a change. It is true
// through Evening, which has no driver. The alias and the bare name Adria are not offered as
// tracks.
TEST_F(Dispatch, FilterOptionsKeepTheirKeyOrder) {
    const Reply r = get("/api/v1/sessions/filters");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"tracks":[{"id":")" + kTrack + R"(","name":"South Garda Karting"}],"has_unassigned":true,)"
                      R"("vehicles":[],"racers":[],"drivers":[{"id":")" + kDriver +
                          R"(","name":"Ana Costa"}],"pilots":["Ana"]})");
}

TEST_F(Dispatch, SessionDetailAndChannels) {
    const Reply r = get("/api/v1/sessions/" + kS1);
    ASSERT_EQ(r.status, 200) << r.body;
    const json d = json::parse(r.body);
    // nlohmann::json keeps object keys sorted and dump() writes them compactly, so the round trip
    // gives the same text just when the answer was already sorted and compact.
    EXPECT_EQ(r.body, d.dump()) << "keys in byte order at every level";
    EXPECT_EQ(d["id"], kS1);
    EXPECT_EQ(d["driver_name"], "Ana Costa");
    EXPECT_EQ(d["pilot"], "Ana") << "the session's own driver text beside the driver's name";
    EXPECT_EQ(d["track_short_name"], "SGK");
    // With one lap stored, its second sector is its own best: delta 0 and is_best true. Sector
    // numbers start at 1, so index 1 is sector 2.
    EXPECT_EQ(d["laps"][0]["sector_times"][1], json::parse(R"({"delta_to_best_ms":0,"is_best":true,"sector_number":2,"time_ms":30000})"));
    // Pins the number of top-level keys; adding or dropping one in the detail means changing this
    // count.
    EXPECT_EQ(d.size(), 50u) << "of the five clock keys only the stored fidelity; five keys of the write side";
    EXPECT_EQ(get("/api/v1/sessions/" + kS3).status, 200) << "archived sessions are answered";

    const Reply missing = get("/api/v1/sessions/" + numbered_id(9));
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, error_body("Session not found"));
    EXPECT_EQ(get("/api/v1/sessions/" + kS1 + "/channels").body, R"([{"key":"rpm","name":"RPM","unit":null}])");
    EXPECT_EQ(get("/api/v1/sessions/" + numbered_id(9) + "/channels").body, error_body("Session not found"));

    // Done last, since from here on the detail of kS1 no longer reads and the checks above need it
    // intact.
    sql("UPDATE sessions SET metadata = 'not json' WHERE id = '" + kS1 + "'");
    const Reply broken = get("/api/v1/sessions/" + kS1);
    EXPECT_EQ(broken.status, 500);
    EXPECT_EQ(broken.body, error_body("Operation failed"));
}

// Both session reads carry what only the write side knows: the sync revision the front end
// sends back on a delete, the source of the pilot name and, in the detail, the naming state of
// the track.
TEST_F(Dispatch, SessionReadsCarryTheirRevisionsAndTrackNaming) {
    // The revision is reached through the session's cloud_id: 'cloud-1' leads to the sync record
    // of that name, stored for the same address and account as the scope, and its revision 7 must
    // appear in both reads. All three statements run as one batch.
    sql("UPDATE sessions SET cloud_id = 'cloud-1', pilot_source = 'manual' WHERE id = '" + kS1 + "';"
        "INSERT INTO sync_records (base_url, account_user_id, record_type, record_id, record_revision) VALUES ('" +
        std::string(kCloud) + "', 'u', 'session', 'cloud-1', 7);"
        "UPDATE tracks SET name_state = 'pending', osm_next_try_at = '2024-07-01T00:00:00.000Z', name_admin_set = 1 "
        "WHERE id = '" + kTrack + "'");
    const json list = json::parse(get("/api/v1/sessions").body);
    ASSERT_EQ(list["sessions"].size(), 2u);
    // Evening comes first in the default order, so kS1 is the second entry; the assertion after
    // this confirms it before its values are read.
    const json& s1 = list["sessions"][1];
    ASSERT_EQ(s1["id"], kS1);
    EXPECT_EQ(s1["sync_revision"], 7);
    EXPECT_EQ(s1["pilot_source"], "manual");
    EXPECT_EQ(list["sessions"][0]["sync_revision"], 0) << "a session without a cloud record";
    EXPECT_FALSE(s1.contains("track_name_state")) << "the track's naming is the detail's only";

    const json d1 = json::parse(get("/api/v1/sessions/" + kS1).body);
    EXPECT_EQ(d1["sync_revision"], 7);
    EXPECT_EQ(d1["pilot_source"], "manual");
    EXPECT_EQ(d1["track_name_state"], "pending");
    EXPECT_EQ(d1["track_osm_next_try_at"], "2024-07-01T00:00:00.000Z");
    EXPECT_EQ(d1["track_name_admin_set"], true);
    const json d2 = json::parse(get("/api/v1/sessions/" + kS2).body);
    EXPECT_EQ(d2["sync_revision"], 0);
    EXPECT_EQ(d2["pilot_source"], nullptr);
    EXPECT_EQ(d2["track_name_state"], nullptr) << "a session without a track";
    EXPECT_EQ(d2["track_osm_next_try_at"], nullptr);
    // Without a track the state and the next try are null, but this flag is a plain false.
    EXPECT_EQ(d2["track_name_admin_set"], false);
}

TEST_F(Dispatch, LabelSuggestions) {
    // The new session shares date and track with kS1, whose label is "Race 1", so the proposal
    // counts on to "Race 2". Without a session_id there is nothing to propose for, and the labels
    // are still listed.
    test_support::insert_session(conn, numbered_id(4), {{"session_date", std::string("2024-05-02")}, {"track_id", kTrack}});
    EXPECT_EQ(get("/api/v1/sessions/label-suggestions?session_id=" + numbered_id(4)).body,
              R"({"proposed":"Race 2","labels":["Race 1"]})");
    EXPECT_EQ(get("/api/v1/sessions/label-suggestions").body, R"({"proposed":null,"labels":["Race 1"]})");
    EXPECT_EQ(get("/api/v1/sessions/label-suggestions?session_id=x").body,
              error_body("Invalid query value for session_id."));
    EXPECT_EQ(get("/api/v1/sessions/label-suggestions?session_id=" + numbered_id(9)).body, error_body("Session not found"));
}

TEST_F(Dispatch, TrackViewPreferencesFollowAliases) {
    EXPECT_EQ(get("/api/v1/tracks/" + kTrack + "/view-prefs").body, R"({"rotation_deg":null})");
    // The write goes through the alias and the read that follows asks the live track, so the two
    // must resolve to one record. The unknown field "other" is ignored.
    EXPECT_EQ(get("/api/v1/tracks/" + kAlias + "/view-prefs", "PUT", R"({"rotation_deg":90.5,"other":true})").body,
              R"({"rotation_deg":90.5})");
    EXPECT_EQ(get("/api/v1/tracks/" + kTrack + "/view-prefs").body, R"({"rotation_deg":90.5})")
        << "stored under the live track";
    // A wrong type, a repeated key, an empty body, a positional value of the wrong type and
    // cut-off JSON all get the one answer. None of them may fall through to {}, which is readable
    // and clears the value.
    for (const char* body : {R"({"rotation_deg":"x"})", R"({"rotation_deg":1,"rotation_deg":2})", "", "[\"x\"]", "{"}) {
        const Reply r = get("/api/v1/tracks/" + kTrack + "/view-prefs", "PUT", body);
        EXPECT_EQ(r.status, 400) << body;
        EXPECT_EQ(r.body, error_body("The rotation value could not be read.")) << body;
    }
    // A body record also reads in its positional form.
    EXPECT_EQ(get("/api/v1/tracks/" + kTrack + "/view-prefs", "PUT", "[1]").body, R"({"rotation_deg":1.0})");
    EXPECT_EQ(get("/api/v1/tracks/" + kTrack + "/view-prefs", "PUT", "{}").body, R"({"rotation_deg":null})");
    EXPECT_EQ(get("/api/v1/tracks/" + kTrack + "/view-prefs").body, R"({"rotation_deg":null})") << "removed";
}

// The route no longer changes anything, yet it checks ids, body shape, completeness and range
// first, so a faulty request hears its own error and just a fully valid one gets the 409.
TEST_F(Dispatch, PerLapGpsShiftChecksThenRefuses) {
    const std::string uri = "/api/v1/sessions/" + kS1 + "/laps/" + kLap + "/gps-shift";
    const std::string valid = R"({"gps_offset_lat":0.001,"gps_offset_lon":-0.001})";
    const Reply refused = get(uri, "PATCH", valid);
    EXPECT_EQ(refused.status, 409);
    EXPECT_EQ(refused.body, error_body("Per-lap GPS adjustment is no longer available. Adjust the recording instead."));
    std::string upper = kLap;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The lap id is matched by its exact spelling, so the upper-case form counts as another,
    // unknown lap.
    EXPECT_EQ(get("/api/v1/sessions/" + kS1 + "/laps/" + upper + "/gps-shift", "PATCH", valid).body,
              error_body("Lap not found"));
    EXPECT_EQ(get("/api/v1/sessions/" + numbered_id(9) + "/laps/" + kLap + "/gps-shift", "PATCH", valid).body,
              error_body("Session not found"));
    // Unlike the track view body, this one refuses an unknown field such as "x". An empty object
    // passes this stage and fails the next check, because both offsets are missing.
    for (const char* body : {"", "null", R"({"gps_offset_lat":0,"gps_offset_lon":0,"x":1})",
                             R"({"gps_offset_lat":"0","gps_offset_lon":0})", R"({"gps_offset_lat":0,"gps_offset_lat":0})"})
        EXPECT_EQ(get(uri, "PATCH", body).body, error_body("The adjustment could not be read.")) << body;
    EXPECT_EQ(get(uri, "PATCH", "{}").body,
              error_body("Send both gps_offset_lat and gps_offset_lon, or send both as null to clear the shift."));
    EXPECT_EQ(get(uri, "PATCH", R"({"gps_offset_lat":0.02,"gps_offset_lon":0})").body,
              error_body("a GPS shift must be at most 0.01 degrees in each direction"));
}

TEST_F(Dispatch, TrackListsAndTheLocalSearch) {
    const Reply mine = get("api://localhost/api/v1/tracks/mine");
    EXPECT_EQ(mine.status, 200);
    EXPECT_EQ(json::parse(mine.body).size(), 1u) << mine.body;
    const Reply known = get("api://localhost/api/v1/tracks/known");
    EXPECT_EQ(known.body, R"([{"city":null,"id":")" + kTrack + R"(","name":"South Garda Karting"}])");
    // A limit of zero or below is valid and yields nothing, as do an empty query and the single
    // letter "g". "lonato" matches just the alias, which the search does not offer. %2B2 decodes
    // to "+2" and reads as 2.
    struct Case {
        std::string query;
        std::size_t found;
    } cases[] = {{"?q=garda", 1},         {"?q=GARDA&limit=-3", 0}, {"?q=g", 0},
                 {"", 0},                 {"?q=lonato", 0},         {"?q=garda&limit=1", 1},
                 {"?q=garda&limit=%2B2", 1}, {"?q=garda&limit=0", 0}};
    for (const auto& c : cases) {
        const Reply r = get("api://localhost/api/v1/tracks" + c.query);
        EXPECT_EQ(r.status, 200) << c.query;
        EXPECT_EQ(json::parse(r.body).size(), c.found) << c.query << ": " << r.body;
    }
    // A limit that is no whole number of 32 bits is refused, not read as the default.
    for (const char* limit : {"abc", "x", "", "-", "1.5", "+3", "99999999999", "2147483648", "-2147483649"}) {
        const Reply r = get("api://localhost/api/v1/tracks?q=garda&limit=" + std::string(limit));
        EXPECT_EQ(r.status, 400) << limit;
        EXPECT_EQ(r.body, error_body("Invalid query value for limit.")) << limit;
    }
}

TEST_F(Dispatch, RoutesWithoutTheirArmAnswerAsUnmatched) {
    const std::string not_here = error_body("Not available on this computer");
    const std::string no_editing = error_body("Editing is not available on this computer yet.");
    struct Case {
        const char* method;
        std::string uri;
        std::uint16_t status;
        std::string body;
    };
    // The method decides the answer when no arm takes the request: GET gets 404, PUT, PATCH and
    // DELETE get 501, and OPTIONS below the prefix gets an empty 204. The driver-inputs route has
    // its own text and status.
    const Case cases[] = {
        {"GET", "/api/v1", 404, not_here},
        {"GET", "/api", 404, not_here},
        {"GET", "/other/sessions", 404, not_here},
        {"OPTIONS", "/api/v1", 204, ""},
        {"GET", "/api/v1/nothing/here", 404, not_here},
        {"DELETE", "/api/v1/nothing/here", 501, no_editing},
        {"PUT", "/api/v1/drivers", 501, no_editing},
        {"PATCH", "/api/v1/sessions/" + kS1, 501, no_editing},
        {"POST", "/api/v1/driver-inputs/x", 400, error_body("Available after this session has synced to the cloud.")},
    };
    for (const auto& c : cases) {
        const Reply r = get(c.uri, c.method);
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.uri;
        EXPECT_EQ(r.body, c.body) << c.method << " " << c.uri;
    }
}

}  // namespace
}  // namespace velmora::seam
