// A track's own and shared sector definitions: the owner check, the fallbacks, the stored
// record form, and the lines a session takes from its track.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "library/sessions/telemetry.hpp"
#include "library/tracks/track_library.hpp"
#include "support/packed_laps.hpp"
#include "support/library_builder.hpp"
#include "support/log_capture.hpp"
#include "support/session_rows.hpp"
#include "base/uuid.hpp"

namespace velmora::library::track_library {
namespace {

using nlohmann::json;
using test_support::numbered_id;

constexpr std::string_view kCloud = "https://cloud.example/api/v1";
// The id contains letters, so the owner check can be tried in upper case as well.
constexpr std::string_view kUser = "0a1b2c3d-0000-4000-8000-00000000abcd";
const std::string kTrack = numbered_id(0x10);
const std::string kAlias = numbered_id(0x11);
const std::string kSession = numbered_id(1);
// Compared with the log word for word, so a change to the logged message has to be made here too.
constexpr std::string_view kUnreadable = "the stored sector definition of a track cannot be read; it counts as none";

class TrackSectors : public ::testing::Test {
protected:
    test_support::TempDir dir;
    Library lib = test_support::open_library(dir / "library.sqlite");
    db::Connection& conn = lib.connection();

    // The second track is an alias of the first. Sessions can name the alias while the definitions
    // are written to the track it points to.
    void SetUp() override {
        test_support::insert_track(conn, kTrack, "Lonato");
        test_support::insert_track(conn, kAlias, "Lonato (old)", {{"alias_of", kTrack}});
    }
    void own(std::optional<std::string> text) { column("sectors", std::move(text)); }
    void shared(std::optional<std::string> text) { column("shared_sectors", std::move(text)); }
    // A column name cannot be bound as a parameter, so it is joined into the statement and must
    // come from the test code itself. The value is bound, and an empty optional writes SQL NULL,
    // which clears what an earlier case stored.
    void column(const std::string& name, std::optional<std::string> text) {
        const std::string sql = "UPDATE tracks SET " + name + " = ?2 WHERE id = ?1";
        auto done = text ? conn.execute(sql, kTrack, *text) : conn.execute(sql, kTrack, db::Null{});
        ASSERT_TRUE(done);
    }
    // Two kinds of "nothing" are kept apart here. An unknown track gives an empty optional and
    // fails the check, while a known track without a usable definition gives JSON null, which is
    // returned for the test to judge.
    json answer_of(db::Result<std::optional<json>> r) {
        EXPECT_TRUE(r) << r.error().text();
        EXPECT_TRUE(*r);
        return **r;
    }
};

TEST_F(TrackSectors, OwnerCheck) {
    struct Case {
        const char* name;
        std::string user_id;  // the JSON text of "user_id"
        bool signed_in;
        bool used;
    };
    // A definition with no owner is used by everyone, and one with an owner only by that account,
    // however its UUID is spelled. The last case shows that the check applies only while somebody
    // is signed in: the foreign owner that was refused above is accepted.
    const Case cases[] = {
        {"no owner", "null", true, true},
        {"the account, upper case", "\"0A1B2C3D-0000-4000-8000-00000000ABCD\"", true, true},
        {"the account, plain hex", "\"0a1b2c3d000040008000" "00000000abcd\"", true, true},
        {"another account", "\"" + numbered_id(5) + "\"", true, false},
        {"not a uuid, never equal", "\"someone\"", true, false},
        {"a number", "42", true, false},
        {"nobody signed in", "\"" + numbered_id(5) + "\"", false, true},
    };
    for (const auto& c : cases) {
        // The sign-in is kept in the settings, so clearing them stops one case's account from
        // carrying over. The last case depends on this, as it needs nobody signed in.
        ASSERT_TRUE(conn.execute_batch("DELETE FROM settings"));
        if (c.signed_in) test_support::store_scope(conn, "sync_scope", kCloud, kUser);
        own(R"({"id":"d","user_id":)" + c.user_id + R"(,"boundaries":[]})");
        const auto value = answer_of(sectors(conn, kTrack));
        EXPECT_EQ(!value.is_null(), c.used) << c.name;
    }
}

TEST_F(TrackSectors, TextUserIdsThatAreNotUuidsCompareIgnoringAsciiCase) {
    test_support::store_scope(conn, "sync_scope", kCloud, "Pilot-7");
    own(R"({"user_id":"pilot-7"})");
    EXPECT_FALSE(answer_of(sectors(conn, kTrack)).is_null());
    // One character more than the account's id, so a comparison by prefix would wrongly accept it.
    own(R"({"user_id":"pilot-77"})");
    EXPECT_TRUE(answer_of(sectors(conn, kTrack)).is_null());
}

TEST_F(TrackSectors, UnreadableTextCountsAsNoneWithAWarning) {
    // The first two are valid JSON but not objects, and the third does not parse. All three are
    // treated alike.
    for (const char* text : {"[]", "null", "{broken"}) {
        // A new capture for each text, so that a warning from an earlier round cannot satisfy a
        // later one.
        test_support::LogCapture log("velmora::library::tracks");
        own(std::string(text));
        EXPECT_TRUE(answer_of(sectors(conn, kTrack)).is_null()) << text;
        EXPECT_NE(log.text().find(kUnreadable), std::string::npos) << text;
    }
}

TEST_F(TrackSectors, SharedFallsBackToAnOwnerlessOwnDefinition) {
    // Somebody must be signed in for the third case to mean anything: the own definition belongs
    // to this very account and is still not offered as a shared one.
    test_support::store_scope(conn, "sync_scope", kCloud, kUser);
    struct Case {
        const char* name;
        std::optional<std::string> shared_text, own_text;
        json expected;
    };
    // A shared definition is taken whoever its owner is. If it is absent or unreadable, the
    // track's own one stands in, but only when it names no owner.
    const Case cases[] = {
        {"shared wins, no owner check", R"({"user_id":"x","n":1})", std::nullopt, json{{"user_id", "x"}, {"n", 1}}},
        {"ownerless own", std::nullopt, R"({"n":2})", json{{"n", 2}}},
        {"own of the account", std::nullopt, std::string(R"({"user_id":")") + std::string(kUser) + "\"}", nullptr},
        {"unreadable shared, ownerless own", "{", R"({"n":3})", json{{"n", 3}}},
        {"nothing", std::nullopt, std::nullopt, nullptr},
    };
    for (const auto& c : cases) {
        // Both columns are written in each round, so an empty optional removes the text of the
        // case before.
        shared(c.shared_text);
        own(c.own_text);
        EXPECT_EQ(answer_of(shared_sectors(conn, kTrack)), c.expected) << c.name;
    }
    // An unknown track gives an empty optional, unlike the JSON null of a known track with no
    // definition.
    EXPECT_FALSE(*sectors(conn, numbered_id(99)));
    EXPECT_FALSE(*shared_sectors(conn, numbered_id(99)));
}

TEST_F(TrackSectors, StoresTheRecordInItsOrder) {
    // The user id is left unset on purpose of the check below, where it must appear as an explicit
    // null and not be dropped.
    sectors::SectorDefinitionResponse d;
    d.id = uuid::parse(numbered_id(0xd))->bytes;
    d.track_id = uuid::parse(kTrack)->bytes;
    d.name = "Default";
    d.boundaries = {{45.5, 10.25, 90.0}};
    d.sector_names = {"S1", "S2"};
    d.sector_count = 2;
    d.is_default = true;
    d.source = "admin";
    auto changed = set_track_sectors(conn, kTrack, d);
    ASSERT_TRUE(changed);
    // The flag tells whether a track was updated, so the same call with an unknown id further down
    // succeeds with false.
    EXPECT_TRUE(*changed);
    auto text = conn.query_value<std::string>("SELECT sectors FROM tracks WHERE id = ?1", kTrack);
    // The raw text is compared, not parsed JSON, because parsing would lose the order of the keys
    // that this test fixes.
    EXPECT_EQ(**text, R"({"id":")" + numbered_id(0xd) + R"(","track_id":")" + kTrack +
                          R"(","user_id":null,"name":"Default","boundaries":[{"lat":45.5,"lon":10.25,"heading":90.0}],)"
                          R"("sector_names":["S1","S2"],"sector_count":2,"is_default":true,"source":"admin"})");
    EXPECT_FALSE(*set_track_sectors(conn, numbered_id(99), d));
    ASSERT_TRUE(set_track_shared_sectors(conn, kTrack, d));
    // Only the one track has shared sectors; the alias row is not counted along with it.
    EXPECT_EQ(*tracks_with_shared_sectors(conn), 1u);
    ASSERT_TRUE(set_track_sectors(conn, kTrack, std::nullopt));
    // Three layers are involved: the result of the query, the row, and the column. After two
    // dereferences an empty optional means that the row is there and its column is NULL, so
    // clearing does not store the text "null".
    EXPECT_EQ(**conn.query_value<std::optional<std::string>>("SELECT sectors FROM tracks WHERE id = ?1", kTrack),
              std::nullopt);
}

TEST_F(TrackSectors, TracksNamedByLiveSessionsFollowAliases) {
    // One session names the alias and the other the track itself, yet the list holds the track
    // once. The third track is left out because its only session is deleted.
    test_support::insert_session(conn, numbered_id(1), {{"track_id", kAlias}});
    test_support::insert_session(conn, numbered_id(2), {{"track_id", kTrack}});
    test_support::insert_track(conn, numbered_id(0x12), "Gone");
    test_support::insert_session(conn, numbered_id(3),
                                 {{"track_id", numbered_id(0x12)}, {"deleted_at", std::string("2024-01-01T00:00:00.000Z")}});
    auto ids = tracks_named_by_live_sessions(conn);
    ASSERT_TRUE(ids);
    EXPECT_EQ(*ids, std::vector<std::string>{kTrack});
}

TEST_F(TrackSectors, SessionTrackBoundaries) {
    // The session names the alias, while `own` and `shared` write to the main track, so any lines
    // found prove that the alias was followed.
    test_support::insert_session(conn, kSession, {{"track_id", kAlias}});
    test_support::insert_session(conn, numbered_id(2));
    struct Case {
        const char* name;
        std::optional<std::string> own_text, shared_text;
        std::string session;
        std::optional<std::vector<models::SectorBoundary>> expected;
    };
    // A line may be an object or an array of latitude, longitude and heading, and both forms can
    // be mixed in one list. One bad line discards the whole list, as does a repeated key, while an
    // unknown key is ignored. A shared definition is not used here, even when the track has none
    // of its own.
    const Case cases[] = {
        {"objects and arrays, through the alias", R"({"boundaries":[{"lat":1,"lon":2,"heading":3},[4,5,6]]})",
         std::nullopt, kSession, std::vector<models::SectorBoundary>{{1, 2, 3}, {4, 5, 6}}},
        {"no boundaries key", R"({"name":"x"})", std::nullopt, kSession, std::nullopt},
        {"a bad line", R"({"boundaries":[{"lat":1,"lon":2}]})", std::nullopt, kSession, std::nullopt},
        {"only a shared definition", std::nullopt, R"({"boundaries":[[4,5,6]]})", kSession, std::nullopt},
        {"a session without a track", R"({"boundaries":[]})", std::nullopt, numbered_id(2), std::nullopt},
        {"an unknown session", R"({"boundaries":[]})", std::nullopt, numbered_id(9), std::nullopt},
        {"a key repeated in a line", R"({"boundaries":[{"lat":1,"lon":2,"heading":3,"lat":9}]})", std::nullopt,
         kSession, std::nullopt},
        {"the boundaries repeated", R"({"boundaries":[[1,2,3]],"boundaries":[[4,5,6]]})", std::nullopt, kSession,
         std::nullopt},
        {"a line of four values", R"({"boundaries":[[1,2,3,4]]})", std::nullopt, kSession, std::nullopt},
        {"an unknown key in a line", R"({"boundaries":[{"lat":1,"lon":2,"heading":3,"width_m":5}]})", std::nullopt,
         kSession, std::vector<models::SectorBoundary>{{1, 2, 3}}},
    };
    for (const auto& c : cases) {
        own(c.own_text);
        shared(c.shared_text);
        auto lines = session_track_boundaries(conn, c.session);
        // Unreadable lines, a missing track and an unknown session all come back as success
        // without lines; an error here would mean that the read itself failed.
        ASSERT_TRUE(lines) << lines.error().text();
        EXPECT_EQ(*lines, c.expected) << c.name;
    }
}

TEST_F(TrackSectors, UnreadableBoundariesAreLoggedWithWhatIsWrong) {
    test_support::insert_session(conn, kSession, {{"track_id", kTrack}});
    // The column is where reading stopped. In the first text it is the closing brace of the line,
    // the 32nd character, where the heading is found to be missing. In the second it is the end of
    // the repeated "lat" key at 49, and in the third the last brace at 12.
    const struct {
        const char* stored;
        const char* error;
    } cases[] = {
        {R"({"boundaries":[{"lat":1,"lon":2}]})", "missing field `heading` at line 1 column 32"},
        {R"({"boundaries":[{"lat":1,"lon":2,"heading":3,"lat":9}]})", "duplicate field `lat` at line 1 column 49"},
        {R"({"name":"x"})", "missing field `boundaries` at line 1 column 12"},
    };
    for (const auto& c : cases) {
        own(c.stored);
        // Started after the definition is stored, so the capture covers just the read that
        // follows.
        test_support::LogCapture log("velmora::library::tracks");
        auto lines = session_track_boundaries(conn, kSession);
        ASSERT_TRUE(lines) << lines.error().text();
        EXPECT_FALSE(*lines) << c.stored;
        // The whole log is compared, which also proves that there is exactly one warning and that
        // it names the track.
        EXPECT_EQ(log.text(), "warning the boundaries of the stored sector definition of a track cannot be read "
                              "track_id=" + kTrack + " error=" + c.error + "\n")
            << c.stored;
    }
}

TEST(ReadBoundary, ObjectsAndArraysThroughTheRecordRules) {
    const struct {
        const char* name;
        json value;
        std::optional<models::SectorBoundary> line;
        const char* error;
    } cases[] = {
        {"an object", json::parse(R"({"heading":3,"lon":2.5,"lat":1})"), models::SectorBoundary{1, 2.5, 3}, ""},
        {"an array", json::parse("[1,2,3]"), models::SectorBoundary{1, 2, 3}, ""},
        {"an unknown key", json::parse(R"({"lat":1,"lon":2,"heading":3,"x":[]})"), models::SectorBoundary{1, 2, 3}, ""},
        {"a missing key", json::parse(R"({"lat":1,"lon":2})"), std::nullopt, "missing field `heading`"},
        {"two values", json::parse("[1,2]"), std::nullopt,
         "invalid length 2, expected struct SectorBoundary with 3 elements"},
        {"four values", json::parse("[1,2,3,4]"), std::nullopt, "invalid length 4, expected fewer elements in array"},
        {"a text", json("x"), std::nullopt, "invalid type: string \"x\", expected struct SectorBoundary"},
        {"a text in place of a number", json::parse(R"({"lat":"1","lon":2,"heading":3})"), std::nullopt,
         "invalid type: string \"1\", expected f64"},
    };
    for (const auto& c : cases) {
        auto got = read_boundary(c.value);
        // An expected line selects the success branch; the error text of such a case is not looked
        // at.
        if (c.line) {
            ASSERT_TRUE(got) << c.name << ": " << got.error().text();
            EXPECT_EQ(*got, *c.line) << c.name;
        } else {
            ASSERT_FALSE(got) << c.name;
            EXPECT_EQ(got.error().text(), c.error) << c.name;
        }
    }
}

TEST_F(TrackSectors, Corners) {
    struct Case {
        std::optional<std::string> stored;
        json expected;
    };
    // Entries without a usable number come first in their stored order, then the rest by number.
    // In the second case 3.0 is not an integer and 18446744073709551615 does not fit a signed
    // 64-bit value, so both count as unnumbered. The two corners numbered 2 keep their order, so
    // the sort must be stable. Anything that is not an array gives an empty list.
    const Case cases[] = {
        {R"([{"corner_number":3},{"name":"x"},{"corner_number":1}])",
         json::parse(R"([{"name":"x"},{"corner_number":1},{"corner_number":3}])")},
        {R"([{"corner_number":2,"a":1},{"corner_number":3.0},{"corner_number":18446744073709551615},{"corner_number":2,"a":2}])",
         json::parse(R"([{"corner_number":3.0},{"corner_number":18446744073709551615},{"corner_number":2,"a":1},{"corner_number":2,"a":2}])")},
        {"{}", json::array()},
        {"broken", json::array()},
        {std::nullopt, json::array()},
    };
    for (const auto& c : cases) {
        column("corners", c.stored);
        EXPECT_EQ(answer_of(corners(conn, kTrack)), c.expected) << c.stored.value_or("NULL");
    }
    EXPECT_FALSE(*corners(conn, numbered_id(99)));
}

TEST_F(TrackSectors, InfoFootprintAndUnavailable) {
    struct Case {
        const char* name;
        const char* sql;
        json footprint;
        std::size_t unavailable;
    };
    // A footprint that is "not_enough" shows its state only, so the stored 900 m lap stays hidden.
    // A seeded one shows what can be read: points that are no array become null and the other
    // values remain. Storing the track's own sectors takes one entry off the unavailable list,
    // from 9 to 8.
    const Case cases[] = {
        {"no footprint", "", nullptr, 9},
        {"not enough", "UPDATE tracks SET footprint_state = 'not_enough', footprint_lap_m = 900",
         json{{"state", "not_enough"}, {"points", nullptr}, {"lap_m", nullptr}, {"radius_m", nullptr},
              {"sessions", nullptr}, {"single_device", nullptr}},
         9},
        {"seeded, broken points, own sectors",
         "UPDATE tracks SET footprint_state = 'seeded', footprint_points = '{}', footprint_lap_m = 900,"
         " footprint_sessions = 3, footprint_single_device = 0, sectors = '{\"boundaries\":[]}'",
         json{{"state", "seeded"}, {"points", nullptr}, {"lap_m", 900.0}, {"radius_m", nullptr}, {"sessions", 3},
              {"single_device", false}},
         8},
    };
    // Changes stay in place from case to case; the last one sets the state and lap length again,
    // so nothing it checks depends on the one before.
    for (const auto& c : cases) {
        if (*c.sql) {
            ASSERT_TRUE(conn.execute_batch(c.sql)) << c.name;
        }
        const auto a = answer_of(info(conn, kTrack));
        EXPECT_EQ(a["track"]["footprint"], c.footprint) << c.name;
        EXPECT_EQ(a["read_context"]["unavailable"].size(), c.unavailable) << c.name;
        EXPECT_EQ(a["track"]["name"], "Lonato") << c.name;
        EXPECT_EQ(a["track"]["name_admin_set"], false) << c.name;
        // With no sessions and no overrides, the answer holds an empty array and an empty object,
        // not null.
        EXPECT_EQ(a["correction_targets"], json::array()) << c.name;
        EXPECT_EQ(a["overrides"], json::object()) << c.name;
    }
    EXPECT_FALSE(*info(conn, numbered_id(99)));
}

TEST_F(TrackSectors, TraceOfTheFastestValidLap) {
    test_support::insert_session(conn, kSession, {{"track_id", kTrack}});
    test_support::insert_session(conn, numbered_id(2), {{"track_id", kTrack},
                                                        {"archived_at", std::string("2024-01-01T00:00:00.000Z")}});
    test_support::insert_lap(conn, numbered_id(0x100), kSession, 1, 61000);
    test_support::insert_lap(conn, numbered_id(0x101), kSession, 2, 60000);
    // Laps 3 and 0x103 are quicker, but one is marked invalid and the other belongs to an archived
    // session. The trace must therefore come from lap 2 at 60 s, ahead of lap 1 at 61 s.
    test_support::insert_lap(conn, numbered_id(0x102), kSession, 3, 50000, {{"is_valid", std::int64_t{0}}});
    test_support::insert_lap(conn, numbered_id(0x103), numbered_id(2), 1, 40000);
    const double t0 = 1'714'550'400.0;
    ASSERT_TRUE(telemetry::insert_lap_packed(
        conn, test_support::packed_lap(uuid::parse(numbered_id(0x100))->bytes,
                                       {{"time", {t0, t0 + 1}}, {"gps_lat", {45.0, 45.1}}, {"gps_lon", {10.0, 10.1}}})));
    // The first sample has latitude 0 and is dropped, so time counts from the second one at 2.25
    // s. The third is then 3.0015 - 2.25 = 0.7515 s on, given as 752.0 ms, and the fourth 1750.0
    // ms.
    ASSERT_TRUE(telemetry::insert_lap_packed(
        conn, test_support::packed_lap(uuid::parse(numbered_id(0x101))->bytes,
                                       {{"time", {t0 + 2, t0 + 2.25, t0 + 3.0015, t0 + 4}},
                                        {"gps_lat", {0.0, 45.2, 45.3, 45.4}},
                                        {"gps_lon", {10.2, 10.2, 10.3, 10.4}}})));
    const auto a = answer_of(trace(conn, kTrack));
    // The headings are null because the lap was stored without that channel. The keys stand in
    // alphabetical order, as the JSON library sorts them.
    EXPECT_EQ(a.dump(), R"({"points":[{"elapsed_ms":0.0,"heading":null,"lat":45.2,"lon":10.2},)"
                        R"({"elapsed_ms":752.0,"heading":null,"lat":45.3,"lon":10.3},)"
                        R"({"elapsed_ms":1750.0,"heading":null,"lat":45.4,"lon":10.4}],"track_id":")" + kTrack + R"("})");
    EXPECT_FALSE(*trace(conn, numbered_id(99)));
}

TEST_F(TrackSectors, CorrectionTargetsNeedEveryChapterInTheLibrary) {
    test_support::insert_session(conn, kSession, {{"track_id", kTrack}, {"pilot", std::string("Ana")},
                                                  {"session_date", std::string("2024-05-02")}});
    // Related rows share the recording's number: recording n is 0x300 + n, and its chapters and
    // alignment derive their ids from the same n.
    const auto recording = [&](int n, std::string_view camera) {
        test_support::insert_row(conn, "recordings",
                                 {{"id", numbered_id(0x300 + n)}, {"camera_model", std::string(camera)},
                                  {"codec", std::string("h264")}, {"width", std::int64_t{1920}},
                                  {"height", std::int64_t{1080}}, {"frame_rate", 30.0}, {"duration_s", 60.0},
                                  {"size_bytes", std::int64_t{1}}});
    };
    // Multiplying by 10 keeps the ids distinct as long as a recording has fewer than ten chapters.
    // The file name is built from both numbers, so chapter 1 of recording 2 is "GX021.MP4", which
    // the labels below rely on.
    const auto chapter = [&](int recording_n, int no, std::int64_t on_disk) {
        test_support::insert_row(conn, "recording_chapters",
                                 {{"id", numbered_id(0x400 + recording_n * 10 + no)},
                                  {"recording_id", numbered_id(0x300 + recording_n)}, {"chapter_no", std::int64_t{no}},
                                  {"file_hash", numbered_id(0x500 + recording_n * 10 + no)},
                                  {"original_filename", "GX0" + std::to_string(recording_n) + std::to_string(no) + ".MP4"},
                                  {"library_path", std::string("/v/x")}, {"offset_s", 0.0}, {"duration_s", 30.0},
                                  {"size_bytes", std::int64_t{1}}, {"on_disk", on_disk}});
    };
    const auto alignment = [&](int recording_n, const char* updated, std::optional<std::string> confirmed) {
        test_support::Columns c = {{"id", numbered_id(0x600 + recording_n)},
                                   {"recording_id", numbered_id(0x300 + recording_n)},
                                   {"session_id", kSession},
                                   {"anchors", std::string("[]")},
                                   {"method", std::string("manual")},
                                   {"updated_at", std::string(updated)}};
        // Without a confirmation time the column is left out of the insert, which makes the
        // alignment an unconfirmed one.
        if (confirmed) c.push_back({"confirmed_at", *confirmed});
        test_support::insert_row(conn, "alignments", c);
    };
    recording(1, "HERO9");
    // The second chapter goes in before the first, so the label "GX011.MP4" expected below shows
    // that the chapter number decides and not the order of insertion.
    chapter(1, 2, 1);
    chapter(1, 1, 1);
    alignment(1, "2024-05-02T10:00:00.000Z", std::nullopt);
    recording(2, "HERO10");
    chapter(2, 1, 1);
    alignment(2, "2024-05-02T11:00:00.000Z", std::string("2024-05-02T11:00:00.000Z"));
    recording(3, "HERO11");
    chapter(3, 1, 1);
    // One chapter that is not on disk rules out the whole recording, although its alignment is
    // newer than the first two.
    chapter(3, 2, 0);
    alignment(3, "2024-05-02T12:00:00.000Z", std::nullopt);
    // A recording without chapters is left out as well, even with the newest alignment of all.
    recording(4, "HERO12");
    alignment(4, "2024-05-02T13:00:00.000Z", std::nullopt);

    const auto targets = answer_of(info(conn, kTrack))["correction_targets"];
    // Recordings 1 and 2 remain. Recording 2 comes first; it is both the later updated and the
    // confirmed one, so this order alone does not show which of the two decides.
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(targets[0], (json{{"session_id", kSession}, {"session_name", "Session 00000000"}, {"session_date", "2024-05-02"},
                                {"pilot", "Ana"}, {"recording_id", numbered_id(0x302)}, {"camera_model", "HERO10"},
                                {"alignment_confirmed", true}, {"alignment_method", "manual"},
                                {"recording_label", "GX021.MP4"}}));
    EXPECT_EQ(targets[1]["recording_id"], numbered_id(0x301));
    EXPECT_EQ(targets[1]["recording_label"], "GX011.MP4");
    EXPECT_EQ(targets[1]["alignment_confirmed"], false);
}

}  // namespace
}  // namespace velmora::library::track_library
