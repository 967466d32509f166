// The session detail and the small shared reads, on libraries written row by row.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/json_text.hpp"
#include "library/sessions/read.hpp"
#include "library/sessions/read_session_detail.hpp"
#include "support/library_builder.hpp"
#include "support/session_rows.hpp"

namespace velmora::library::read {
namespace {

using nlohmann::json;
using test_support::Columns;
using test_support::numbered_id;

constexpr std::string_view kCloud = "https://cloud.example/api/v1";

const std::string kSession = numbered_id(1);
const std::string kTrack = numbered_id(0x10);
const std::string kDriver = numbered_id(0x20);
const std::string kKart = numbered_id(0x30);
// Lap numbers start above 0x100 so that their ids never meet those of the session, track, driver
// and kart.
std::string lap_id(int n) { return numbered_id(0x100 + n); }

class SessionDetailRead : public ::testing::Test {
protected:
    // The declaration order matters: the library opens inside the directory and must be destroyed
    // before it, and conn refers into lib.
    test_support::TempDir dir;
    Library lib = test_support::open_library(dir / "library.sqlite");
    db::Connection& conn = lib.connection();

    void session(Columns columns = {}) { test_support::insert_session(conn, kSession, std::move(columns)); }
    void lap(int n, std::int64_t time_ms, Columns columns = {}) {
        test_support::insert_lap(conn, lap_id(n), kSession, n, time_ms, std::move(columns));
    }
    // Runs a batch, so one call may hold several statements. It must return void because of
    // ASSERT_TRUE, and a failure leaves only this helper.
    void sql(std::string_view text) {
        auto done = conn.execute_batch(text);
        ASSERT_TRUE(done) << done.error().text();
    }
    // Reads the database afresh on each call, so a test can change a row with sql() and compare
    // again. An error is thrown, which ends the test as failed, while a session that is not found
    // becomes JSON null, so that tests can compare with nullptr.
    json detail() {
        auto d = session_detail(conn, kSession);
        if (!d) throw std::runtime_error(d.error().text());
        if (!*d) return nullptr;
        return detail_json(**d);
    }
    // The text for a successful read does not begin with "sqlite: ", so the prefix check further
    // down cannot mistake success for the expected error.
    std::string failure() {
        auto d = session_detail(conn, kSession);
        return d ? std::string("no failure") : d.error().text();
    }
};

TEST_F(SessionDetailRead, AnswersTheWholeDetailWithSortedKeys) {
    // The shifts here and the offsets on the session are powers of two, so their sums are exact in
    // a double. Latitude gives 0.0009765625 + 0.00048828125 = 0.00146484375, and longitude
    // -0.001953125 + 0.001953125 = 0.0. The expected JSON can therefore compare without a
    // tolerance.
    test_support::insert_track(conn, kTrack, "South Garda Karting",
                               {{"city", std::string("Lonato")}, {"short_name", std::string("SGK")},
                                {"gps_shift_lat", 0.0009765625}, {"gps_shift_lon", -0.001953125}});
    // Driver and kart profile are stored under the same user-1 scope that is named here as the
    // current one.
    test_support::store_scope(conn, "sync_scope", kCloud, "user-1");
    test_support::insert_driver(conn, kCloud, "user-1", kDriver, "Ana Costa");
    test_support::insert_kart_profile(conn, kCloud, "user-1", kKart, "OTK 2024");
    // Several answers come from the metadata text and not from a column: session_time, vehicle,
    // racer, duration_secs and sample_rate. The racer "Ana" and the pilot "ana" differ in case to
    // show that they are separate values. The answered track_name is Lonato although the track row
    // is named South Garda Karting.
    session({{"name", std::string("Race 1")},
             {"track_name", std::string("Lonato")},
             {"track_id", kTrack},
             {"track_confidence", std::string("link")},
             {"session_date", std::string("2024-05-01")},
             {"weather", std::string("dry")},
             {"kart_profile_id", kKart},
             {"driver_id", kDriver},
             {"pilot", std::string("ana")},
             {"original_filename", std::string("a.xrk")},
             {"session_type", std::string("race")},
             {"session_type_confidence", 0.75},
             {"session_type_source", std::string("guessed")},
             {"metadata", std::string(R"({"time":"10:15","vehicle":"OTK","racer":"Ana","duration":1800,"sample_rate":20})")},
             {"time_sync_fidelity", std::string("gps")},
             {"time_base_provenance", std::string("live")},
             {"lap_cut_source", std::string("device")},
             {"gps_offset_lat", 0.00048828125},
             {"gps_offset_lon", 0.001953125},
             {"class", std::string("senior")},
             {"label", std::string("Race 1")}});
    // Only laps 2 and 3 are racing laps, so they bound the green and checkered flags and only they
    // get a delta: 61000 - 60000 = 1000 for lap 2 and 0 for lap 3. The best sectors come from
    // different laps: 30000 in sector 1 from lap 2, 29500 in sector 2 from lap 3. That leaves lap
    // 2 at 31000 - 29500 = 1500 behind in sector 2 and lap 3 at 500 behind in sector 1.
    lap(1, 70000, {{"lap_type", std::string("formation")}});
    lap(2, 61000, {{"sector_times", std::string("[30000, 31000]")}});
    lap(3, 60000, {{"sector_times", std::string("[30500, 29500]")}, {"is_best_lap", std::int64_t{1}}});
    // The uncertain role appears in the answer as needs_check, with its reason next to it.
    lap(4, 65000, {{"lap_type", std::string("in_lap")}, {"role_uncertain", std::int64_t{1}},
                   {"role_uncertain_reason", std::string("slow")}});

    // The literal is cut and rejoined around each generated id. Parsing it into nlohmann's default
    // json type sorts the keys, so the order in which they are written here has no effect.
    const json expected = json::parse(R"({
      "archived": false, "best_lap_id": ")" + lap_id(3) + R"(",
      "best_sectors": [
        {"lap_id": ")" + lap_id(2) + R"(", "lap_number": 2, "sector_number": 1, "time_ms": 30000},
        {"lap_id": ")" + lap_id(3) + R"(", "lap_number": 3, "sector_number": 2, "time_ms": 29500}],
      "checkered_flag_lap": 3, "class": "senior", "clock_reason": "live GPS time", "driver_id": ")" + kDriver + R"(",
      "driver_name": "Ana Costa", "duration_secs": 1800.0, "end_utc": null, "file_type": "xrk",
      "gps_offset_lat": 0.00048828125, "gps_offset_lon": 0.001953125,
      "gps_shift_effective": {"lat": 0.00146484375, "lon": 0.0},
      "gps_shift_track": {"lat": 0.0009765625, "lon": -0.001953125}, "green_flag_lap": 2, "id": ")" + kSession + R"(",
      "import_error": null, "import_status": "ready", "kart_profile_id": ")" + kKart + R"(", "label": "Race 1",
      "lap_cut_source": "device",
      "laps": [
        {"delta_to_best_ms": null, "gps_offset_lat": null, "gps_offset_lon": null,
         "gps_shift_effective": {"lat": 0.00146484375, "lon": 0.0}, "id": ")" + lap_id(1) + R"(", "is_best_lap": false,
         "lap_number": 1, "lap_time_ms": 70000, "lap_type": "formation", "needs_check": false,
         "role_uncertain_reason": null, "sector_times": null, "top_speed_kmh": null},
        {"delta_to_best_ms": 1000, "gps_offset_lat": null, "gps_offset_lon": null,
         "gps_shift_effective": {"lat": 0.00146484375, "lon": 0.0}, "id": ")" + lap_id(2) + R"(", "is_best_lap": false,
         "lap_number": 2, "lap_time_ms": 61000, "lap_type": "racing", "needs_check": false,
         "role_uncertain_reason": null,
         "sector_times": [{"delta_to_best_ms": 0, "is_best": true, "sector_number": 1, "time_ms": 30000},
                          {"delta_to_best_ms": 1500, "is_best": false, "sector_number": 2, "time_ms": 31000}],
         "top_speed_kmh": null},
        {"delta_to_best_ms": 0, "gps_offset_lat": null, "gps_offset_lon": null,
         "gps_shift_effective": {"lat": 0.00146484375, "lon": 0.0}, "id": ")" + lap_id(3) + R"(", "is_best_lap": true,
         "lap_number": 3, "lap_time_ms": 60000, "lap_type": "racing", "needs_check": false,
         "role_uncertain_reason": null,
         "sector_times": [{"delta_to_best_ms": 500, "is_best": false, "sector_number": 1, "time_ms": 30500},
                          {"delta_to_best_ms": 0, "is_best": true, "sector_number": 2, "time_ms": 29500}],
         "top_speed_kmh": null},
        {"delta_to_best_ms": null, "gps_offset_lat": null, "gps_offset_lon": null,
         "gps_shift_effective": {"lat": 0.00146484375, "lon": 0.0}, "id": ")" + lap_id(4) + R"(", "is_best_lap": false,
         "lap_number": 4, "lap_time_ms": 65000, "lap_type": "in_lap", "needs_check": true,
         "role_uncertain_reason": "slow", "sector_times": null, "top_speed_kmh": null}],
      "name": "Race 1", "original_filename": "a.xrk", "pilot": "ana", "racer": "Ana", "sample_rate": 20, "session_date": "2024-05-01",
      "session_time": "10:15", "session_type": "race", "session_type_confidence": 0.75,
      "session_type_source": "guessed", "start_utc": null, "time_base_provenance": "live",
      "time_sync_fidelity": "gps", "track_city": "Lonato", "track_confidence": "link", "track_id": ")" + kTrack + R"(",
      "track_name": "Lonato", "track_session_id": null, "track_short_name": "SGK", "unmatched_lap_roles": [],
      "utc_offset_minutes": null, "vehicle": "OTK", "weather": "dry"})");
    const json got = detail();
    // Compared by value first, with the whole answer printed on a mismatch. This comparison treats
    // 1800 and 1800.0 as equal; the text comparison after it also catches a change of number type.
    EXPECT_EQ(got, expected) << got.dump(1);
    // The answer's own text lists the keys in byte order at every level.
    EXPECT_EQ(json_text::dump(got), expected.dump());
}

TEST_F(SessionDetailRead, MissingTrashedAndArchivedSessions) {
    // Runs before any session is inserted, so the id is unknown at this point.
    EXPECT_EQ(detail(), nullptr) << "an unknown id";
    session({{"archived_at", std::string("2024-06-01T00:00:00.000Z")}});
    EXPECT_EQ(detail()["archived"], true);
    // The row is still archived when it goes to the trash, and the trash wins: archived sessions
    // are answered with a flag, trashed ones not at all.
    sql("UPDATE sessions SET deleted_at = '2024-06-02T00:00:00.000Z'");
    EXPECT_EQ(detail(), nullptr) << "a session in the trash";
}

// Without laps the lists are empty arrays and the single values are null. The track shift is a
// pair of zeros and not null, even though no track is set.
TEST_F(SessionDetailRead, ASessionWithoutLaps) {
    session();
    const json d = detail();
    EXPECT_EQ(d["laps"], json::array());
    EXPECT_EQ(d["best_lap_id"], nullptr);
    EXPECT_EQ(d["best_sectors"], json::array());
    EXPECT_EQ(d["green_flag_lap"], nullptr);
    EXPECT_EQ(d["checkered_flag_lap"], nullptr);
    EXPECT_EQ(d["gps_shift_track"], json::parse(R"({"lat":0.0,"lon":0.0})"));
    EXPECT_EQ(d["clock_reason"], "no GPS time in this recording");
    // These keys are left out of the answer altogether when nothing is stored, unlike the fields
    // above, which are present as null.
    for (const char* key : {"time_base_provenance", "sync_offset_ms", "sync_offset_source", "sync_offset_confidence"})
        EXPECT_FALSE(d.contains(key)) << key;
    EXPECT_EQ(d["time_sync_fidelity"], "none") << "the column's default";
}

TEST_F(SessionDetailRead, SectorEntriesKeepTheirPositions) {
    session();
    // The middle entry is not a whole number, so it is dropped, but the entry after it keeps
    // sector number 3 instead of moving up to 2.
    lap(1, 60000, {{"sector_times", std::string("[30000, 29.5, 31000]")}});
    // The out lap is measured against the racing laps: 20000 - 30000 = -10000 in sector 1. Its 1
    // in sector 2 would be a best time if out laps counted, and no racing lap has a usable value
    // there.
    lap(2, 70000, {{"lap_type", std::string("out_lap")}, {"sector_times", std::string("[20000, 1, 31000]")}});
    // Valid JSON of the wrong shape gives null sector times; text that is not JSON at all fails
    // the read, as a later test shows.
    lap(3, 62000, {{"sector_times", std::string(R"({"a": 1})")}});
    const json d = detail();
    const json& first = d["laps"][0]["sector_times"];
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0]["sector_number"], 1);
    EXPECT_EQ(first[1]["sector_number"], 3);
    EXPECT_EQ(first[1]["is_best"], true);
    const json& out_lap = d["laps"][1]["sector_times"];
    EXPECT_EQ(out_lap[0]["delta_to_best_ms"], -10000) << "an out lap is compared but never sets the best";
    EXPECT_EQ(out_lap[1]["delta_to_best_ms"], nullptr) << "sector 2 has no best time";
    // The out lap's 31000 equals the best of sector 3. It is marked as best because the times
    // match, although it did not set that time.
    EXPECT_EQ(out_lap[2]["is_best"], true);
    EXPECT_EQ(d["laps"][2]["sector_times"], nullptr);
    EXPECT_EQ(d["laps"][1]["delta_to_best_ms"], nullptr);
    // Sectors 1 and 3 have a best time and sector 2 has none, so it gets no entry.
    EXPECT_EQ(d["best_sectors"].size(), 2u);
}

// One session is changed step by step. Blankness is judged after trimming, but the value that is
// answered is never trimmed: " Ana " keeps its spaces, and a pilot of one space gives no driver
// name while pilot itself stays " ".
TEST_F(SessionDetailRead, DriverNameFallsBackToThePilot) {
    test_support::insert_driver(conn, kCloud, "u", kDriver, "   ");
    session({{"driver_id", kDriver}, {"pilot", std::string(" Ana ")}});
    EXPECT_EQ(detail()["driver_name"], " Ana ") << "a blank driver name gives the pilot, unchanged";
    EXPECT_EQ(detail()["pilot"], " Ana ");
    sql("UPDATE sessions SET pilot = ' '");
    EXPECT_EQ(detail()["driver_name"], nullptr);
    EXPECT_EQ(detail()["pilot"], " ") << "the pilot is answered as stored";
    sql("UPDATE sessions SET pilot = NULL");
    EXPECT_EQ(detail()["pilot"], nullptr);
    // A driver id that is no UUID is answered as null and the pilot's name steps in. The track id
    // is treated more strictly: a malformed one fails the whole read.
    sql("UPDATE sessions SET driver_id = 'not-a-uuid', pilot = 'Bo'");
    EXPECT_EQ(detail()["driver_id"], nullptr) << "a malformed driver id is no failure";
    EXPECT_EQ(detail()["driver_name"], "Bo");
}

// The same driver id exists in five scopes with five names, so the name shows which row was
// chosen. Each step adds a scope that outranks those before it: any scope, then the last one, then
// the current one, then the one in which the session was synced.
TEST_F(SessionDetailRead, DriverAndKartAreChosenByAccountScope) {
    const std::string other = "https://a.example/api/v1";
    // Of the three addresses used here a.example sorts lowest, and its row answers while no scope
    // is stored.
    test_support::insert_driver(conn, other, "u0", kDriver, "Any lowest");
    test_support::insert_driver(conn, "https://z.example/api/v1", "u0", kDriver, "Any highest");
    test_support::insert_driver(conn, kCloud, "last", kDriver, "Last scope");
    test_support::insert_driver(conn, kCloud, "now", kDriver, "Current scope");
    test_support::insert_driver(conn, kCloud, "synced", kDriver, "Synced scope");
    // The cloud id has no effect until a sync record with the same record id is inserted below.
    session({{"driver_id", kDriver}, {"cloud_id", std::string("cloud-1")}});
    EXPECT_EQ(detail()["driver_name"], "Any lowest");
    test_support::store_scope(conn, "sync_last_scope", kCloud, "last");
    EXPECT_EQ(detail()["driver_name"], "Last scope");
    test_support::store_scope(conn, "sync_scope", kCloud, "now");
    EXPECT_EQ(detail()["driver_name"], "Current scope");
    // This record ties cloud-1 to the account "synced". That account now decides, even though the
    // current scope still names "now".
    sql(std::string("INSERT INTO sync_records (base_url, account_user_id, record_type, record_id, record_revision)"
                    " VALUES ('") + std::string(kCloud) + "', 'synced', 'session', 'cloud-1', 1)");
    EXPECT_EQ(detail()["driver_name"], "Synced scope");
    // A broken scope setting is ignored, whereas broken JSON in the session's own columns makes
    // the read fail.
    sql("UPDATE settings SET value = 'not json' WHERE key = 'sync_scope'");
    EXPECT_EQ(detail()["driver_name"], "Synced scope") << "a settings value that is not JSON is no scope";
}

// The deleted row in the current scope decides: the id is answered as null, and the live row of
// the same id in account v does not bring it back. An id with no row in any account is passed
// through, so deleted and unknown are told apart.
TEST_F(SessionDetailRead, ADeletedKartProfileHidesTheId) {
    test_support::store_scope(conn, "sync_scope", kCloud, "u");
    test_support::insert_kart_profile(conn, kCloud, "u", kKart, "OTK", {{"deleted", std::int64_t{1}}});
    test_support::insert_kart_profile(conn, kCloud, "v", kKart, "OTK in another account");
    session({{"kart_profile_id", kKart}});
    EXPECT_EQ(detail()["kart_profile_id"], nullptr);
    sql("UPDATE sessions SET kart_profile_id = '" + numbered_id(0x31) + "'");
    EXPECT_EQ(detail()["kart_profile_id"], numbered_id(0x31)) << "no kart profile row: the id as stored";
}

TEST_F(SessionDetailRead, EffectiveShiftSnapsTinyComponents) {
    // The track has a latitude shift but a null longitude, so the pair counts as no shift and both
    // parts are zero.
    test_support::insert_track(conn, kTrack, "T", {{"gps_shift_lat", 5e-10}, {"gps_shift_lon", nullptr}});
    session({{"track_id", kTrack}, {"gps_offset_lat", 5e-10}, {"gps_offset_lon", 2e-9}});
    json d = detail();
    EXPECT_EQ(d["gps_shift_track"], json::parse(R"({"lat":0.0,"lon":0.0})")) << "half a track shift is none";
    // Only the session's offsets are left. The latitude of 5e-10 is snapped to zero, the longitude
    // of 2e-9 is kept, and each component is judged separately.
    EXPECT_EQ(d["gps_shift_effective"], json::parse(R"({"lat":0.0,"lon":2e-9})"));
    // With both parts present the track shift counts, and latitude becomes 5e-10 + 5e-10 = 1e-9,
    // which is kept. Snapping applies to the sum: either half alone would have been zeroed.
    sql("UPDATE tracks SET gps_shift_lon = 0.001");
    EXPECT_EQ(detail()["gps_shift_effective"]["lat"], 1e-9) << "two halves of 1e-9 reach it";
}

TEST_F(SessionDetailRead, ClockColumnsAppearOnlyWhenStored) {
    // The offset is stored in milliseconds and worded in seconds, so -3000 reads as -3 s. The
    // confidence of 2.5 is answered unchanged, not limited to 1.
    session({{"sync_offset_ms", std::int64_t{-3000}}, {"sync_offset_source", std::string("manual")},
             {"sync_offset_confidence", 2.5}});
    const json d = detail();
    EXPECT_EQ(d["sync_offset_ms"], -3000);
    EXPECT_EQ(d["sync_offset_source"], "manual");
    EXPECT_EQ(d["sync_offset_confidence"], 2.5);
    EXPECT_EQ(d["clock_reason"], "corrected by -3 s by an operator");
    EXPECT_FALSE(d.contains("time_base_provenance"));
}

TEST_F(SessionDetailRead, StoredValuesThatBreakTheirRuleFailTheRead) {
    struct Case {
        const char* name;
        const char* breakage;
    };
    // Each case breaks one stored value of an otherwise readable session. The date case begins
    // with a valid date, so a matching prefix is not enough. The offset of 3000000000 would fit an
    // unsigned 32-bit integer but exceeds the signed maximum of 2147483647, and the lap number
    // 4294967296 is 2^32. Foreign keys are switched off for the track id because no track has the
    // id 'lonato'.
    const Case cases[] = {
        {"metadata that is not JSON", "UPDATE sessions SET metadata = '{'"},
        {"evidence that is not JSON", "UPDATE sessions SET sync_offset_evidence = 'x'"},
        {"a date that is no calendar date", "UPDATE sessions SET session_date = '2024-05-01T10:00:00.000Z'"},
        {"a track id that is no UUID", "PRAGMA foreign_keys = OFF; UPDATE sessions SET track_id = 'lonato'"},
        {"a sync offset past 32 bits", "UPDATE sessions SET sync_offset_ms = 3000000000"},
        {"a lap id that is no UUID", "UPDATE laps SET id = 'lap-1'"},
        {"a lap time that is no RFC 3339 time", "UPDATE laps SET created_at = 'yesterday'"},
        {"sector times that are not JSON", "UPDATE laps SET sector_times = '[1,'"},
        {"a lap number past 32 bits", "UPDATE laps SET lap_number = 4294967296"},
    };
    for (const auto& c : cases) {
        sql("DELETE FROM laps; DELETE FROM sessions; PRAGMA foreign_keys = ON;");
        session();
        lap(1, 60000);
        sql(c.breakage);
        EXPECT_TRUE(failure().starts_with("sqlite: ")) << c.name << ": " << failure();
    }
    sql("DELETE FROM laps; DELETE FROM sessions; PRAGMA foreign_keys = ON;");
    // The id itself is malformed here, so the read is called directly: detail() and failure() are
    // bound to kSession. The message has to name the offending column.
    test_support::insert_session(conn, "session-1");
    auto d = session_detail(conn, "session-1");
    ASSERT_FALSE(d);
    EXPECT_NE(d.error().message.find("name: id"), std::string::npos) << d.error().message;
}

// Keys sort by byte value, so "Water" comes before "gps_speed": capital letters precede small
// ones. A channel without a name answers its key as the name, while a unit that is not set stays
// null.
TEST_F(SessionDetailRead, ChannelsAreSortedByKeyAndNamedByTheirKeyWithoutAName) {
    session();
    test_support::insert_channel(conn, kSession, "rpm", std::string("RPM"), std::string("rpm"));
    test_support::insert_channel(conn, kSession, "gps_speed", nullptr, std::string("km/h"));
    test_support::insert_channel(conn, kSession, "Water", std::string("Water Temp"), nullptr);
    auto channels = session_channels(conn, kSession);
    ASSERT_TRUE(channels && *channels);
    EXPECT_EQ(json_text::dump(channels_json(**channels)),
              R"([{"key":"Water","name":"Water Temp","unit":null},{"key":"gps_speed","name":"gps_speed","unit":"km/h"},)"
              R"({"key":"rpm","name":"RPM","unit":"rpm"}])");
    auto units = channel_units(conn, kSession);
    ASSERT_TRUE(units);
    // A channel without a unit is still in the map, with an empty value; at() would throw if the
    // key were absent.
    EXPECT_EQ(units->at("Water"), std::nullopt);
    EXPECT_EQ(registered_channels(conn, kSession).value(), (std::set<std::string>{"Water", "gps_speed", "rpm"}));
    // In the trash the channel list becomes none, while the set of registered keys still holds all
    // three.
    sql("UPDATE sessions SET deleted_at = '2024-01-01T00:00:00.000Z'");
    EXPECT_EQ(session_channels(conn, kSession).value(), std::nullopt);
    EXPECT_EQ(registered_channels(conn, kSession).value().size(), 3u) << "the set does not look at the session";
}

// Lap 2 is stored without a lap type and reads back as "racing", the only role kept when the flag
// is false. The map is keyed by the parsed UUID, not by the id text.
TEST_F(SessionDetailRead, LapMetaLeavesOutOtherRolesUnlessAsked) {
    session();
    lap(1, 70000, {{"lap_type", std::string("out_lap")}});
    lap(2, 60000);
    lap(3, 60000, {{"lap_type", std::string("formation")}});
    lap(4, 65000, {{"lap_type", std::string("in_lap")}});
    auto racing = lap_meta(conn, kSession, false);
    ASSERT_TRUE(racing);
    ASSERT_EQ(racing->size(), 1u);
    EXPECT_EQ(racing->at(*uuid::parse(lap_id(2))), (LapMeta{2, "racing"}));
    EXPECT_EQ(lap_meta(conn, kSession, true).value().size(), 4u);
}

// No row and a row with a null rotation give the same empty answer, so a caller cannot tell them
// apart.
TEST_F(SessionDetailRead, TrackViewPreference) {
    EXPECT_EQ(track_view_pref(conn, kTrack).value(), std::nullopt);
    sql("INSERT INTO track_view_prefs (track_id, rotation_deg) VALUES ('" + kTrack + "', 90)");
    EXPECT_EQ(track_view_pref(conn, kTrack).value(), 90.0) << "an integer column value reads as degrees";
    sql("UPDATE track_view_prefs SET rotation_deg = NULL");
    EXPECT_EQ(track_view_pref(conn, kTrack).value(), std::nullopt);
}

}  // namespace
}  // namespace velmora::library::read
