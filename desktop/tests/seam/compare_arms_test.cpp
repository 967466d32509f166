// The comparison routes through the dispatch: their query refusals, the answers of the
// library's comparison reads and the statuses of its refusals.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "library/sessions/telemetry.hpp"
#include "seam/dispatch.hpp"
#include "seam/reply.hpp"
#include "support/library_builder.hpp"
#include "support/packed_laps.hpp"
#include "support/session_rows.hpp"
#include "base/uuid.hpp"

namespace velmora::seam {
namespace {

using nlohmann::json;
using test_support::numbered_id;

const std::string kTrack = numbered_id(0x10);
const std::string kS1 = numbered_id(1), kS2 = numbered_id(2), kLoose = numbered_id(3);
const std::string kLap1 = numbered_id(0x101), kLap2 = numbered_id(0x102), kLoneLap = numbered_id(0x103);
// Unix seconds of 2024-05-01T08:00:00Z, the instant stored as gps_start_utc for kS1, so the
// telemetry clock and the session's start agree.
constexpr double kT0 = 1'714'550'400.0;

class CompareArms : public ::testing::Test {
protected:
    test_support::TempDir dir;
    // Built after the directory its file lies in and destroyed before it; conn borrows from lib,
    // so these three members must keep this order.
    library::Library lib = test_support::open_library(dir / "library.sqlite");
    library::db::Connection& conn = lib.connection();

    void SetUp() override {
        test_support::insert_track(conn, kTrack, "Lonato");
        // kS1 has a stored start and the fidelity gps, while kS2 has neither, just a bare clock
        // time in its metadata. The context test needs that difference to see one of them
        // excluded.
        test_support::insert_session(conn, kS1, {{"track_id", kTrack}, {"time_sync_fidelity", std::string("gps")},
                                                 {"gps_start_utc", std::string("2024-05-01T08:00:00.000Z")}});
        test_support::insert_session(conn, kS2, {{"track_id", kTrack}, {"pilot", std::string("Ana")},
                                                 {"metadata", std::string(R"({"time":"9:05"})")}});
        test_support::insert_session(conn, kLoose);
        stored_lap(kLap1, kS1, 40.0);
        stored_lap(kLap2, kS2, 41.0);
        stored_lap(kLoneLap, kLoose, 40.0);
    }
    // Stores a lap row and 101 evenly spaced samples. span_s sets both the lap time and the clock:
    // 40.0 gives 40000 ms and a last sample at kT0 + 40. The positions are the same for every lap,
    // latitude 45.00 to 45.01, so two laps differ in time and not in distance.
    void stored_lap(const std::string& id, const std::string& session, double span_s) {
        test_support::insert_lap(conn, id, session, 1, static_cast<std::int64_t>(span_s * 1000));
        std::vector<double> time, lat, lon;
        for (int i = 0; i <= 100; ++i) {
            time.push_back(kT0 + span_s * i / 100.0);
            lat.push_back(45.0 + i * 1e-4);
            lon.push_back(10.0);
        }
        ASSERT_TRUE(library::telemetry::insert_lap_packed(
            conn, test_support::packed_lap(uuid::parse(id)->bytes, {{"time", time}, {"gps_lat", lat}, {"gps_lon", lon}})));
    }
    // A reply can carry a second step, meant to run once the library lock is free. No frame stands
    // around dispatch here, so the helper runs that step itself and hands the tests the finished
    // answer.
    Reply get(std::string_view path) {
        Reply r = dispatch(lib, request_from("GET", "api://localhost/api/v1" + std::string(path), {}));
        if (r.after_unlock) return r.after_unlock();
        return r;
    }
};

TEST_F(CompareArms, Refusals) {
    struct Case {
        std::string path;
        std::uint16_t status;
        std::string error;
    };
    // The ids 0x999 and 0x77 are well formed but have no row, hence 404 where a malformed id gets
    // 400. A single lap without a track is refused just like a mixed pair, and one gate field out
    // of four is refused rather than ignored.
    const Case cases[] = {
        {"/compare/sessions", 400, "Invalid track_id: must be a valid UUID"},
        {"/compare/sessions?track_id=lonato", 400, "Invalid track_id: must be a valid UUID"},
        {"/compare/telemetry?lap_ids=" + kLap1 + "&lap_ids=" + kLap2, 400, "Duplicate comparison query field."},
        {"/compare/telemetry?lap_ids=" + kLap1 + "&reference=x", 400, "Invalid reference: must be a valid UUID"},
        {"/compare/telemetry?lap_ids=" + kLap1 + "&align_by=speed", 400, "align_by must be 'distance' or 'time'"},
        {"/compare/telemetry?lap_ids=" + kLap1 + "," + kLoneLap, 400,
         "All laps must be from sessions with a track assignment"},
        {"/compare/telemetry?lap_ids=" + kLoneLap, 400, "All laps must be from sessions with a track assignment"},
        {"/compare/telemetry?lap_ids=" + kLap1 + "&reference=" + kLap2, 400,
         "reference must be one of the provided lap_ids"},
        {"/compare/telemetry?lap_ids=" + numbered_id(0x999), 404, "Lap not found"},
        {"/compare/delta?lap_ids=" + kLap1, 400, "Invalid reference: must be a valid UUID"},
        {"/compare/pair?reference=" + kLap1, 400, "Provide a reference lap and a comparison lap."},
        {"/compare/pair?reference=" + kLap1 + "&comparison=" + kLap2 + "&gate_lat=45", 400,
         "A gate needs gate_lat, gate_lon, gate_heading, and gate_width."},
        {"/compare/context?sessions=" + kS1 + "&sessions=" + kS2, 400, "Duplicate comparison query field."},
        {"/compare/context?sessions=" + numbered_id(0x77), 404, "Session not found"},
    };
    for (const auto& c : cases) {
        const Reply r = get(c.path);
        EXPECT_EQ(r.status, c.status) << c.path;
        // value() falls back to an empty string, so an answer object without an error member fails
        // this comparison with its path shown instead of throwing.
        EXPECT_EQ(json::parse(r.body).value("error", ""), c.error) << c.path;
    }
}

TEST_F(CompareArms, Answers) {
    // An upper-case track id still finds the sessions stored in lower case.
    std::string upper = kTrack;
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const Reply sessions = get("/compare/sessions?track_id=" + upper);
    ASSERT_EQ(sessions.status, 200) << sessions.body;
    EXPECT_EQ(json::parse(sessions.body)["sessions"].size(), 2u);

    const Reply telemetry = get("/compare/telemetry?lap_ids=" + kLap1 + "," + kLap2 + "&align_by=TIME");
    ASSERT_EQ(telemetry.status, 200) << telemetry.body;
    EXPECT_EQ(json::parse(telemetry.body)["align_by"], "time");

    const Reply delta = get("/compare/delta?lap_ids=" + kLap1 + "," + kLap2 + "&reference=" + kLap1);
    ASSERT_EQ(delta.status, 200) << delta.body;
    // kLap1 is the reference at 40 s and kLap2 takes 41 s, so the delta is 41 - 40 = 1.0; a
    // positive number means slower than the reference.
    EXPECT_EQ(json::parse(delta.body)["deltas"][0]["total_delta_seconds"], 1.0);

    // The local API lower-cases the alignment: "Distance" reads as distance here.
    const Reply by_distance =
        get("/compare/delta?lap_ids=" + kLap1 + "," + kLap2 + "&reference=" + kLap1 + "&align_by=Distance");
    ASSERT_EQ(by_distance.status, 200) << by_distance.body;
    const auto last = json::parse(by_distance.body)["deltas"][0]["points"].back();
    // A hundred steps of 0.0001 degrees of latitude make 0.01 degrees, about 1.1 km, so the last
    // position passes 1000 in metres. Laps of 40 and 41 seconds could not reach that on a time
    // axis in seconds.
    EXPECT_GT(last["position"].get<double>(), 1000.0);

    const Reply pair = get("/compare/pair?reference=" + kLap1 + "&comparison=" + kLap2);
    ASSERT_EQ(pair.status, 200) << pair.body;
    EXPECT_TRUE(json::parse(pair.body)["gate"].is_null());
}

TEST_F(CompareArms, SelectionContextExcludesUntrustedClocks) {
    const Reply r = get("/compare/context?sessions=" + kS1 + "," + kS2);
    ASSERT_EQ(r.status, 200) << r.body;
    const auto answer = json::parse(r.body);
    EXPECT_EQ(answer["kind"], "selection");
    ASSERT_EQ(answer["members"].size(), 2u);
    // The start comes back without its stored milliseconds, and the end below is that start plus
    // the 40 s of the session's one lap.
    EXPECT_EQ(answer["members"][0]["gps_start_utc"], "2024-05-01T08:00:00Z");
    EXPECT_EQ(answer["members"][0]["end_utc"], "2024-05-01T08:00:40Z");
    ASSERT_EQ(answer["exclusions"].size(), 1u);
    const auto& excluded = answer["exclusions"][0];
    EXPECT_EQ(excluded["session_id"], kS2);
    // The reason names the pilot and the time from the metadata, with 9:05 padded to 09:05. Just
    // the opening is compared, so the wording after the colon may change.
    EXPECT_TRUE(excluded["reason"].get<std::string>().starts_with("The recording of Ana at 09:05: "))
        << excluded["reason"];
}

}  // namespace
}  // namespace velmora::seam
