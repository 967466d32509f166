// The comparison reads on a small library: two sessions of one track, one of another and
// one without a track, with packed laps along a meridian.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "library/sessions/telemetry.hpp"
#include "library/tracks/comparison.hpp"
#include "support/case_names.hpp"
#include "support/library_builder.hpp"
#include "support/packed_laps.hpp"
#include "support/session_rows.hpp"
#include "track/track_timezone.hpp"

namespace velmora::library::comparison {
namespace {

using nlohmann::json;
using test_support::numbered_id;

// The number ranges stay apart: sessions use 1 to 4, tracks 0x10 and 0x11, and laps count up from
// 0x100. A test that adds rows has to pick numbers outside those.
const std::string kTrack = numbered_id(0x10);
const std::string kOtherTrack = numbered_id(0x11);
const std::string kSessionA = numbered_id(1);
const std::string kSessionB = numbered_id(2);
const std::string kSessionOther = numbered_id(3);
const std::string kSessionNoTrack = numbered_id(4);
// Laps exist in two forms, the text for SQL rows and JSON answers and the parsed Uuid for the
// calls under test. Both come from the same n, so lap(3) and lap_text(3) name one lap. SetUp
// stores 1 to 7; numbers such as 99 are free to stand for a lap that doesn't exist.
std::string lap_text(int n) { return numbered_id(0x100 + n); }
Uuid lap(int n) { return *uuid::parse(lap_text(n)); }

// Base of the time channel in seconds. Lap n starts 1000 * n seconds after it, so laps of about 40
// s never overlap, and a result that forgot to count from each lap's own start would be far off.
constexpr double kT0 = 1'714'550'400.0;

// Gives each test a fresh library on disk with four sessions and seven laps, six of which carry
// samples. The derived fixtures below build on the same rows, so a changed lap time or channel
// here shifts expected numbers in many tests.
class ComparisonRead : public ::testing::Test {
protected:
    // Declaration order matters: lib opens a file inside dir and conn refers into lib. Members are
    // destroyed in reverse, so the library goes before its directory.
    test_support::TempDir dir;
    Library lib = test_support::open_library(dir / "library.sqlite");
    db::Connection& conn = lib.connection();

    void SetUp() override {
        test_support::insert_track(conn, kTrack, "Lonato", {{"city", std::string("Lonato del Garda")}});
        test_support::insert_track(conn, kOtherTrack, "Franciacorta");
        test_support::insert_session(conn, kSessionA, {{"track_id", kTrack}, {"session_date", std::string("2024-05-01")},
                                                       {"pilot", std::string("Ana Costa")},
                                                       {"metadata", std::string(R"({"time":"09:05:00"})")},
                                                       {"label", std::string("Morning")}});
        // Only the latitude half of the GPS offset is set, which PairGateIgnoresAHalfSetOffset
        // relies on. The later date also makes this session the first row in the list of its
        // track.
        test_support::insert_session(conn, kSessionB, {{"track_id", kTrack}, {"session_date", std::string("2024-05-02")},
                                                       {"gps_offset_lat", 0.001}});
        test_support::insert_session(conn, kSessionOther, {{"track_id", kOtherTrack}});
        test_support::insert_session(conn, kSessionNoTrack);
        for (const auto& s : {kSessionA, kSessionB}) {
            test_support::insert_channel(conn, s, "rpm", std::string("RPM"), std::string("1/min"));
            // A null display name here is what makes the answer fall back to the key: the label
            // expected for this channel is "speed", while rpm gets its stored "RPM".
            test_support::insert_channel(conn, s, "speed", nullptr, std::string("km/h"));
        }
        // Declared for session A alone, so it must be absent from the common channels of laps 1
        // and 5.
        test_support::insert_channel(conn, kSessionA, "water_temp");
        // Session A: laps 1 and 2 of 40 s, lap 3 of 41 s, an out lap.
        stored_lap(1, kSessionA, 1, 40000, 40.0);
        // Deliberately the same time as lap 1, to create the tie for best lap.
        stored_lap(2, kSessionA, 2, 40000, 40.0);
        stored_lap(3, kSessionA, 3, 41000, 41.0);
        // At 30 s this would be the fastest lap of the session if out laps counted. It has a row
        // but no packed samples, and the expected lap_count of 3 and best time of 40000 both
        // depend on it being left out.
        test_support::insert_lap(conn, lap_text(4), kSessionA, 4, 30000, {{"lap_type", std::string("out_lap")}});
        stored_lap(5, kSessionB, 1, 41000, 41.0);
        // The laps on the other track and on no track have the same shape as lap 1, so the
        // refusals they provoke can only come from their session's track.
        stored_lap(6, kSessionOther, 1, 40000, 40.0);
        stored_lap(7, kSessionNoTrack, 1, 40000, 40.0);
    }

    // 201 samples along 1000 m of the meridian, evenly over `span_s`.
    void stored_lap(int n, const std::string& session, int number, int lap_time_ms, double span_s) {
        // The lap row goes in first and the packed samples follow under the same id. lap_time_ms
        // and span_s are passed separately, so a caller has to keep them in step, as 41000 with
        // 41.0.
        test_support::insert_lap(conn, lap_text(n), session, number, lap_time_ms);
        std::vector<double> time, lat, lon, rpm, speed;
        for (int i = 0; i <= 200; ++i) {
            time.push_back(kT0 + 1000.0 * n + span_s * i / 200.0);
            // Each step is 5.00001 m turned into degrees of latitude: divided by the earth radius
            // of 6371000 m for radians, then by pi/180. After 200 steps the lap is 1000.002 m
            // long, slightly over 1000, which is the total the distance checks expect.
            lat.push_back(45.0 + 5.00001 * i / 6371000.0 / 0.017453292519943295);
            lon.push_back(10.0);
            // A ramp that encodes the sample index, so a test can tell which sample it was given:
            // index 3 reads 9003.
            rpm.push_back(9000 + i);
            speed.push_back(80.0);
        }
        auto stored = telemetry::insert_lap_packed(
            conn, test_support::packed_lap(lap(n).bytes, {{"time", time},
                                                                     {"gps_lat", lat},
                                                                     {"gps_lon", lon},
                                                                     {"rpm", rpm},
                                                                     {"speed", speed}}));
        // ASSERT returns from this helper only, so SetUp carries on with the next lap after a
        // failure; gtest still marks the test as failed.
        ASSERT_TRUE(stored) << stored.error().text();
    }
};

// Sessions A and B share the track, and the sessions on the other track and on none must not
// appear. B is dated one day later, so it comes at index 0 and A at index 1.
TEST_F(ComparisonRead, SessionsOfATrackNewestFirst) {
    auto text = compare_session_rows(conn, kTrack);
    ASSERT_TRUE(text) << text.error().text();
    const auto sessions = json::parse(*text)["sessions"];
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_EQ(sessions[0]["id"], kSessionB);
    const auto& a = sessions[1];
    EXPECT_EQ(a["track_city"], "Lonato del Garda");
    EXPECT_EQ(a["session_time"], "09:05:00");
    EXPECT_EQ(a["label"], "Morning");
    EXPECT_TRUE(sessions[0]["label"].is_null());
    EXPECT_EQ(a["lap_count"], 3);
    // Laps 1 and 2 tie on the best time: the lower number wins.
    EXPECT_EQ(a["best_lap_id"], lap_text(1));
    EXPECT_EQ(a["best_lap_time_ms"], 40000);
    EXPECT_TRUE(a["kart_profile_name"].is_null());
    EXPECT_TRUE(a["start_utc"].is_null());
    EXPECT_TRUE(a["driver_short_name"].is_string());
    // Racing laps come in lap order, so index 2 is lap 3. Comparing the whole object also fails if
    // an entry gains a key.
    EXPECT_EQ(a["racing_laps"][2], (json{{"id", lap_text(3)}, {"lap_number", 3}, {"lap_time_ms", 41000}}));

    // Keys in their declared order, the label last.
    const auto ordered = nlohmann::ordered_json::parse(*text)["sessions"][0];
    // Plain json sorts its keys on parsing and would hide the order, whereas ordered_json keeps
    // them as they stand in the text. A new field in the answer has to be added to this list at
    // its exact place.
    std::vector<std::string> order;
    for (const auto& [k, v] : ordered.items()) order.push_back(k);
    EXPECT_EQ(order, (std::vector<std::string>{"id", "date", "name", "track_name", "track_city", "track_short_name",
                                               "driver_short_name", "pilot", "session_type", "kart_profile_name",
                                               "session_time", "start_utc", "utc_offset_minutes", "class", "lap_count",
                                               "best_lap_time_ms", "best_lap_id", "racing_laps", "label"}));
}

// A session without laps is still listed: its count is 0, its best lap fields are null and
// racing_laps is an empty array, not null. The 2030 date puts it ahead of the session already on
// that track, so index 0 is the empty one.
TEST_F(ComparisonRead, SessionWithoutRacingLaps) {
    const std::string empty = numbered_id(9);
    test_support::insert_session(conn, empty, {{"track_id", kOtherTrack}, {"session_date", std::string("2030-01-01")}});
    auto text = compare_session_rows(conn, kOtherTrack);
    ASSERT_TRUE(text);
    const auto s = json::parse(*text)["sessions"][0];
    EXPECT_EQ(s["lap_count"], 0);
    EXPECT_TRUE(s["best_lap_time_ms"].is_null());
    EXPECT_TRUE(s["best_lap_id"].is_null());
    EXPECT_EQ(s["racing_laps"], json::array());
}

// One refused call to compare_telemetry and the error it must give. The laps are the small numbers
// that lap() turns into ids, and an empty reference means that none is passed.
struct RefusalCase {
    const char* name;
    std::vector<int> laps;
    std::string align_by;
    std::optional<int> reference;
    int status;
    std::string message;
};
class ComparisonRefusal : public ComparisonRead, public ::testing::WithParamInterface<RefusalCase> {};
// Runs once for each row of the table below. Status and sentence are both compared exactly, so
// rewording a message in the library means changing the table too.
TEST_P(ComparisonRefusal, TelemetryRefusesWithItsSentence) {
    const auto& c = GetParam();
    std::vector<Uuid> ids;
    for (const int n : c.laps) ids.push_back(lap(n));
    std::optional<Uuid> reference;
    if (c.reference) reference = lap(*c.reference);
    const auto result = compare_telemetry(conn, ids, reference, std::nullopt, c.align_by);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().status(), c.status);
    EXPECT_EQ(result.error().text(), c.message);
}
// Distinct lap numbers from 100 up, none of them stored. Because they are distinct and unknown, a
// refusal about the count can't be confused with the one for duplicates, and it shows that the
// count is checked before the laps are looked up.
std::vector<int> many(int count) {
    std::vector<int> out;
    for (int i = 0; i < count; ++i) out.push_back(100 + i);
    return out;
}
// Several rows pin the order of the checks. Twenty ids with "speed" break two rules, and the
// align_by sentence must win. Lap 3 exists on the same track, yet it is refused as reference
// because it isn't among laps 1 and 2. Lap 7 shows that a missing track is refused even for a
// single lap. gtest allows only letters, digits and underscores in test names, while these labels
// contain spaces, so the naming goes through NameOfCase.
INSTANTIATE_TEST_SUITE_P(
    Cases, ComparisonRefusal,
    ::testing::Values(RefusalCase{"eleven ids", many(11), "distance", {}, 400, "Provide 1-10 unique IDs"},
                      RefusalCase{"no ids", {}, "distance", {}, 400, "Provide 1-10 unique IDs"},
                      RefusalCase{"an id twice", {1, 1}, "distance", {}, 400, "IDs must be unique"},
                      RefusalCase{"align_by before the ids", many(20), "speed", {}, 400,
                                  "align_by must be 'distance' or 'time'"},
                      RefusalCase{"align_by is exact", {1}, "Distance", {}, 400, "align_by must be 'distance' or 'time'"},
                      RefusalCase{"unknown lap", {1, 99}, "distance", {}, 404, "Lap not found"},
                      RefusalCase{"a lap without a track", {7}, "distance", {}, 400,
                                  "All laps must be from sessions with a track assignment"},
                      RefusalCase{"two tracks", {1, 6}, "distance", {}, 400, "All laps must be from the same track"},
                      RefusalCase{"reference not among the laps", {1, 2}, "time", 3, 400,
                                  "reference must be one of the provided lap_ids"}),
    test_support::NameOfCase{});

// The same-track rule compares the given laps with each other, not with a fixed track, so lap 6
// alone loads and reports the track of its own session.
TEST_F(ComparisonRead, OneLapOfAnotherTrackStillLoads) {
    auto metas = lap_metas(conn, std::vector<Uuid>{lap(6)});
    ASSERT_TRUE(metas);
    EXPECT_EQ(metas->front().track_id, uuid::parse(kOtherTrack));
}

// Laps 1 and 5 come from different sessions, so the channel list is what both sessions share.
// gps_speed appears in it although SetUp declares no such channel and packs none.
TEST_F(ComparisonRead, TelemetryOnCommonChannels) {
    auto text = compare_telemetry(conn, std::vector<Uuid>{lap(1), lap(5)}, lap(1), std::nullopt, "distance");
    ASSERT_TRUE(text) << text.error().text();
    const auto answer = json::parse(*text);
    EXPECT_EQ(answer["align_by"], "distance");
    EXPECT_EQ(answer["common_channels"],
              (json::array({{{"key", "gps_speed"}, {"unit", "km/h"}, {"label", "GPS Speed"}},
                            {{"key", "rpm"}, {"unit", "1/min"}, {"label", "RPM"}},
                            {{"key", "speed"}, {"unit", "km/h"}, {"label", "speed"}}})));
    const auto& laps = answer["laps"];
    ASSERT_EQ(laps.size(), 2u);
    // Laps are answered in the order they were asked for, lap 1 of session A and then lap 5 of
    // session B.
    EXPECT_EQ(laps[0]["lap_id"], lap_text(1));
    EXPECT_EQ(laps[1]["session_id"], kSessionB);
    EXPECT_TRUE(laps[0]["track_session_id"].is_null());
    EXPECT_EQ(laps[0]["driver_name"], "Ana Costa");
    const auto& points = laps[0]["data"];
    // One point for each stored sample: the telemetry isn't resampled, unlike the 501 points of
    // the delta answers.
    ASSERT_EQ(points.size(), 201u);
    // Exact equality on the first sample: rpm starts its ramp at 9000. It also shows that time and
    // position stay out of the channels object, as does gps_speed.
    EXPECT_EQ(points[0]["channels"], (json{{"rpm", 9000.0}, {"speed", 80.0}}));
    // 200 steps of 5.00001 m add up to 1000.002 m, and the time counts from the lap's own first
    // sample, giving 40 s instead of the large stored value.
    EXPECT_NEAR(points[200]["distance_meters"].get<double>(), 1000.002, 1e-3);
    EXPECT_NEAR(points[200]["elapsed_seconds"].get<double>(), 40.0, 1e-6);
    EXPECT_EQ(points[0]["gps_lon"], 10.0);
}

// The wanted list narrows both the channel list and the values at each point: speed is stored for
// this lap but must be missing. Sample 3 of the ramp is 9000 + 3. No reference is given, which is
// allowed.
TEST_F(ComparisonRead, TelemetryLimitedToWantedChannels) {
    auto text = compare_telemetry(conn, std::vector<Uuid>{lap(1)}, std::nullopt, std::vector<std::string>{"rpm"}, "time");
    ASSERT_TRUE(text);
    const auto answer = json::parse(*text);
    ASSERT_EQ(answer["common_channels"].size(), 1u);
    EXPECT_EQ(answer["laps"][0]["data"][3]["channels"], (json{{"rpm", 9003.0}}));
}

// The reference itself gets no entry, so three laps give two deltas. Lap 3 runs at constant speed
// over the same path in 41 s against 40 s, so it loses time evenly: at point 250 of 500, half-way,
// it is at 20.5 s against 20.0 s, a delta of 0.5, and at the end 1.0.
TEST_F(ComparisonRead, DeltaAgainstTheReference) {
    auto text = compare_delta(conn, std::vector<Uuid>{lap(1), lap(3), lap(5)}, lap(1), "distance");
    ASSERT_TRUE(text) << text.error().text();
    const auto answer = json::parse(*text);
    EXPECT_EQ(answer["reference_lap_id"], lap_text(1));
    const auto& deltas = answer["deltas"];
    ASSERT_EQ(deltas.size(), 2u);
    EXPECT_EQ(deltas[0]["lap_id"], lap_text(3));
    EXPECT_EQ(deltas[0]["lap_number"], 3);
    EXPECT_EQ(deltas[0]["total_delta_seconds"], 1.0);
    ASSERT_EQ(deltas[0]["points"].size(), 501u);
    EXPECT_NEAR(deltas[0]["points"][250]["position"].get<double>(), 500.0, 1e-2);
    EXPECT_NEAR(deltas[0]["points"][250]["delta_seconds"].get<double>(), 0.5, 1e-9);

    // The reference on its own is a valid request with an empty array as its answer, not an error.
    auto alone = compare_delta(conn, std::vector<Uuid>{lap(1)}, lap(1), "time");
    ASSERT_TRUE(alone);
    EXPECT_EQ(json::parse(*alone)["deltas"], json::array());
}

// This read takes the lap ids as text and always compares exactly two, the reference first. A
// positive delta means that the comparison lap is slower: 41 s against 40 s leaves 1.0 s at the
// last of the 501 points. Without a gate argument the gate field is null.
TEST_F(ComparisonRead, LapPair) {
    auto text = lap_pair(conn, lap_text(1), lap_text(3), std::nullopt);
    ASSERT_TRUE(text) << text.error().text();
    const auto answer = json::parse(*text);
    EXPECT_EQ(answer["reference_lap_time_ms"], 40000);
    EXPECT_EQ(answer["comparison_lap_time_ms"], 41000);
    EXPECT_NEAR(answer["comparison_span_s"].get<double>(), 41.0, 1e-6);
    EXPECT_TRUE(answer["gate"].is_null());
    ASSERT_EQ(answer["points"].size(), 501u);
    EXPECT_EQ(answer["points"][500]["delta_s"], 1.0);
    EXPECT_NEAR(answer["points"][500]["distance_m"].get<double>(), 1000.0, 1e-2);

    // An unknown lap and a lap of another track give the same sentences as compare_telemetry does.
    EXPECT_EQ(lap_pair(conn, lap_text(1), lap_text(99), std::nullopt).error().text(), "Lap not found");
    EXPECT_EQ(lap_pair(conn, lap_text(1), lap_text(6), std::nullopt).error().text(),
              "All laps must be from the same track");
}

TEST_F(ComparisonRead, PairGateIgnoresAHalfSetOffset) {
    // Session B has only a latitude offset: it counts as no offset, so the same gate 500 m
    // up the meridian is crossed half-way through both laps.
    const models::StartFinishLine gate{45.0 + 500.0 / 6371000.0 / 0.017453292519943295, 10.0, 0.0, 20.0};
    // Half of 40 s is 20.0 and half of 41 s is 20.5. If the 0.001 degrees of session B were
    // applied, about 111 m, its crossing would move by roughly 4.5 s, far outside the tolerance of
    // 0.25 s.
    auto text = lap_pair(conn, lap_text(1), lap_text(5), gate);
    ASSERT_TRUE(text) << text.error().text();
    const auto answer = json::parse(*text)["gate"];
    EXPECT_NEAR(answer["reference_s"].get<double>(), 20.0, 0.25);
    EXPECT_NEAR(answer["comparison_s"].get<double>(), 20.5, 0.25);
}

// Adds sessions on the shared track with columns chosen by each test, and reads the selection
// context back as JSON.
class SelectionContext : public ComparisonRead {
protected:
    // Ids start from 0x40, clear of the base fixture's rows. The track is added here, so callers
    // must not pass track_id themselves.
    std::string session(int n, test_support::Columns columns) {
        const std::string id = numbered_id(0x40 + static_cast<std::uint64_t>(n));
        columns.push_back({"track_id", kTrack});
        test_support::insert_session(conn, id, std::move(columns));
        return id;
    }
    // Uses EXPECT because ASSERT can't be used in a function that returns a value. After a failed
    // read the caller gets a null json, and its own checks then fail as well.
    json context(const std::vector<std::string>& ids) {
        std::vector<Uuid> parsed;
        for (const auto& id : ids) parsed.push_back(*uuid::parse(id));
        auto text = compare_selection_context(conn, parsed);
        EXPECT_TRUE(text) << text.error().text();
        return text ? json::parse(*text) : json();
    }
};

// All three sessions have the same GPS start and differ in their fidelity. "gps" and "suspect" are
// kept, "device" is excluded even with a start time. An excluded session is still listed among the
// members, hence three members and one exclusion.
TEST_F(SelectionContext, OnlyTrustedClocksAreKept) {
    const std::string start = "2024-05-01T08:00:00.000Z";
    const auto gps = session(1, {{"time_sync_fidelity", std::string("gps")}, {"gps_start_utc", start}});
    const auto suspect = session(2, {{"time_sync_fidelity", std::string("suspect")}, {"sync_offset_ms", std::int64_t{1500}},
                                     {"gps_start_utc", start}});
    const auto other = session(3, {{"time_sync_fidelity", std::string("device")}, {"gps_start_utc", start}});
    const auto answer = context({gps, suspect, other});
    EXPECT_EQ(answer["kind"], "selection");
    ASSERT_EQ(answer["members"].size(), 3u);
    EXPECT_EQ(answer["members"][1]["sync_offset_ms"], 1500);
    ASSERT_EQ(answer["exclusions"].size(), 1u);
    EXPECT_EQ(answer["exclusions"][0]["session_id"], other);
    // The zone at the track's position (the builder's 45° N 10° E), as the finder answers
    // it: a name with its data, none without.
    const auto zone = track_timezone::at_coordinates(45.0, 10.0);
    EXPECT_EQ(answer["members"][0]["track_time_zone"], zone ? json(std::string(*zone)) : json(nullptr));
}

// The columns that a session is given and how the reason for its exclusion must begin.
struct LabelCase {
    const char* name;
    test_support::Columns columns;
    std::string reason_start;
};
class ExclusionLabel : public SelectionContext, public ::testing::WithParamInterface<LabelCase> {};
// Each row of the table lacks a usable clock, so there is exactly one exclusion to read. Only the
// start of the reason is compared, since what follows the label isn't the subject here.
TEST_P(ExclusionLabel, NamesTheRecording) {
    const auto& c = GetParam();
    const auto id = session(1, c.columns);
    const auto answer = context({id});
    ASSERT_EQ(answer["exclusions"].size(), 1u);
    const auto reason = answer["exclusions"][0]["reason"].get<std::string>();
    EXPECT_TRUE(reason.starts_with(c.reason_start)) << reason;
}
// The label takes the driver and the time when they are there. "9:05:00" is shown as 09:05, with
// the hour padded and the seconds dropped, and a pilot of two spaces counts as no driver. In the
// last row the fidelity says gps but there is no start time, so the session is still excluded, and
// the reason says why.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExclusionLabel,
    ::testing::Values(
        LabelCase{"no driver and no time", {}, "This recording: "},
        LabelCase{"driver and time",
                  {{"pilot", std::string("Ana")}, {"metadata", std::string(R"({"time":"9:05:00"})")}},
                  "The recording of Ana at 09:05: "},
        LabelCase{"time only", {{"metadata", std::string(R"({"time":"14:30"})")}}, "The recording at 14:30: "},
        LabelCase{"blank driver", {{"pilot", std::string("  ")}}, "This recording: "},
        LabelCase{"gps fidelity without a GPS start",
                  {{"pilot", std::string("Ana")}, {"time_sync_fidelity", std::string("gps")}},
                  "The recording of Ana: No GPS time in this recording"}),
    test_support::NameOfCase{});

TEST_F(SelectionContext, Refusals) {
    const auto a = session(1, {});
    std::vector<Uuid> eleven;
    // Lap ids stand in for session ids here: the count is refused before any of them is looked up.
    for (int i = 0; i < 11; ++i) eleven.push_back(lap(i));
    EXPECT_EQ(compare_selection_context(conn, eleven).error().text(), "Provide 1-10 unique IDs");
    const std::vector<Uuid> twice{*uuid::parse(a), *uuid::parse(a)};
    EXPECT_EQ(compare_selection_context(conn, twice).error().text(), "IDs must be unique");
    // The row stays in the table with deleted_at set, and the read must answer as if the session
    // didn't exist.
    test_support::run(conn, "UPDATE sessions SET deleted_at = '2024-06-01T00:00:00.000Z' WHERE id = '" + a + "'");
    const std::vector<Uuid> trashed{*uuid::parse(a)};
    const auto gone = compare_selection_context(conn, trashed);
    EXPECT_EQ(gone.error().status(), 404);
    EXPECT_EQ(gone.error().text(), "Session not found");
    // Sessions are refused with the same sentences as laps, so the text speaks of laps although
    // session ids were passed.
    const std::vector<Uuid> two_tracks{*uuid::parse(kSessionA), *uuid::parse(kSessionOther)};
    EXPECT_EQ(compare_selection_context(conn, two_tracks).error().text(), "All laps must be from the same track");
    const std::vector<Uuid> no_track{*uuid::parse(kSessionNoTrack)};
    EXPECT_EQ(compare_selection_context(conn, no_track).error().text(),
              "All laps must be from sessions with a track assignment");
}

}  // namespace
}  // namespace velmora::library::comparison
