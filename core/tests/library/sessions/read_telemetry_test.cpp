// Session and lap telemetry on small stored sessions: which laps are read, the time line,
// the window, the thinning and the exact answers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "library/sessions/read_telemetry.hpp"
#include "library/sessions/telemetry.hpp"
#include "support/library_builder.hpp"
#include "support/packed_laps.hpp"
#include "support/session_rows.hpp"

namespace velmora::library::read {
namespace {

using nlohmann::json;
using test_support::numbered_id;

constexpr std::string_view kCloud = "https://cloud.example/api/v1";
const std::string kSession = numbered_id(1);
const std::string kDriver = numbered_id(0x20);
// Lap n takes id number 0x100 + n, so laps 0 to 30 used below sit at 0x100 to 0x11E, clear of the
// session's 1 and the driver's 0x20.
std::string lap_id(int n) { return numbered_id(0x100 + n); }
// Dereferences the parse result directly, so lap_id must keep producing text that parses as a
// UUID.
UuidBytes lap_bytes(int n) { return uuid::parse(lap_id(n))->bytes; }

constexpr double kT0 = 1'714'550'400.0;  // 2024-05-01T08:00:00Z

class TelemetryRead : public ::testing::Test {
protected:
    test_support::TempDir dir;
    // Members are built in this order and destroyed in reverse: the directory has to exist before
    // the library opens in it and outlive it, and conn is a reference obtained from lib.
    Library lib = test_support::open_library(dir / "library.sqlite");
    db::Connection& conn = lib.connection();

    // The driver is stored under the same cloud and user that the scope names, and the session
    // points at that driver. The spaces around ACO are deliberate: the exact answer below holds
    // the trimmed form.
    void SetUp() override {
        test_support::store_scope(conn, "sync_scope", kCloud, "u");
        test_support::insert_driver(conn, kCloud, "u", kDriver, "Ana Costa", {{"short_name", std::string(" ACO ")}});
        test_support::insert_session(conn, kSession, {{"metadata", std::string(R"({"time":"09:41:07"})")},
                                                      {"driver_id", kDriver}});
        test_support::insert_channel(conn, kSession, "rpm");
    }
    // A lap of `n` samples 1 s apart from `start`, rpm 1000 + i.
    void lap(int number, std::string_view type, double start, int n) {
        // The lap time is n whole seconds while the samples span n - 1: with n = 3 the row says
        // 3000 ms and the samples lie at 0, 1 and 2 s.
        test_support::insert_lap(conn, lap_id(number), kSession, number, n * 1000,
                                 {{"lap_type", std::string(type)}});
        std::vector<double> time, rpm, lat, lon;
        for (int i = 0; i < n; ++i) {
            time.push_back(start + i);
            rpm.push_back(1000 + i);
            lat.push_back(45.0 + i * 1e-4);
            lon.push_back(10.0);
        }
        auto stored = telemetry::insert_lap_packed(
            conn, test_support::packed_lap(lap_bytes(number),
                                           {{"time", time}, {"rpm", rpm}, {"gps_lat", lat}, {"gps_lon", lon}}));
        // ASSERT_TRUE requires a void function and returns only from this helper, not from the
        // test that called it.
        ASSERT_TRUE(stored) << stored.error().text();
    }
    // The read answers in two layers: the outer one carries an error, the inner one is empty when
    // there is no such session. JSON exists only when both are filled, so each is checked on its
    // own.
    json session(SessionTelemetryQuery q = {}) {
        auto text = session_telemetry(conn, kSession, q);
        EXPECT_TRUE(text) << text.error().text();
        EXPECT_TRUE(*text);
        return json::parse(**text);
    }
    // Keeps the order of the rows, so comparing the result checks the sorting as well as the
    // values.
    static std::vector<double> elapsed(const json& answer) {
        std::vector<double> out;
        for (const auto& p : answer["data"]) out.push_back(p["elapsed_s"].get<double>());
        return out;
    }
};

TEST_F(TelemetryRead, AnswersTheExactSessionForm) {
    lap(1, "racing", kT0, 2);
    auto text = session_telemetry(conn, kSession, {});
    ASSERT_TRUE(text && *text);
    // Comparing text instead of parsed JSON also pins the key order and the number form (0.0, not
    // 0), which a parsed comparison would let through. Two samples give start_index 0 and
    // end_index 1, so the end index is inclusive.
    EXPECT_EQ(**text,
              R"({"session_time":"09:41:07","driver_short_name":"ACO","laps":[{"lap_number":1,"lap_type":"racing",)"
              R"("lap_id":")" + lap_id(1) +
                  R"(","start_index":0,"end_index":1}],"data":[{"elapsed_s":0.0,"lap_number":1,"gps_lat":45.0,)"
                  R"("gps_lon":10.0,"channels":{"rpm":1000.0}},{"elapsed_s":1.0,"lap_number":1,"gps_lat":45.0001,)"
                  R"("gps_lon":10.0,"channels":{"rpm":1001.0}}]})");
}

// Elapsed time counts from the first sample that was read, not from the start of the session.
// Without the out lap, zero is kT0 + 10 and the racing samples are 0, 1, 2; with it, zero is kT0
// and the same samples become 10, 11, 12.
TEST_F(TelemetryRead, RolesChooseTheLapsAndTheZero) {
    lap(0, "out_lap", kT0, 3);
    lap(1, "racing", kT0 + 10, 3);
    struct Case {
        const char* name;
        bool all_roles;
        std::vector<double> elapsed;
        std::size_t laps;
    };
    const Case cases[] = {
        {"racing laps only, timed from the first racing sample", false, {0, 1, 2}, 1},
        {"all laps, timed from the out lap", true, {0, 1, 2, 10, 11, 12}, 2},
    };
    for (const auto& c : cases) {
        const auto answer = session({.downsample = std::nullopt, .all_roles = c.all_roles, .window = std::nullopt});
        EXPECT_EQ(elapsed(answer), c.elapsed) << c.name;
        EXPECT_EQ(answer["laps"].size(), c.laps) << c.name;
    }
}

// A session with no lap to show is still found: the arrays are empty and the session fields stay
// filled.
TEST_F(TelemetryRead, NoRacingLapsAnswersEmptyArrays) {
    lap(0, "out_lap", kT0, 3);
    const auto answer = session();
    EXPECT_EQ(answer["laps"], json::array());
    EXPECT_EQ(answer["data"], json::array());
    EXPECT_EQ(answer["session_time"], "09:41:07");
}

// The window is given in elapsed seconds and keeps both ends, so 2 to 5 leaves four rows. A step
// of 3 keeps rows 0, 3, 6 and 9, and steps of 1 or less keep everything. With both, 2 to 6 holds
// five rows and a step of 2 leaves 2, 4 and 6.
TEST_F(TelemetryRead, DownsampleAndWindow) {
    lap(1, "racing", kT0, 10);
    struct Case {
        const char* name;
        std::optional<std::int32_t> downsample;
        std::optional<session_telemetry::Window> window;
        std::vector<double> elapsed;
    };
    const std::vector<double> all{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    const Case cases[] = {
        {"every third row", 3, std::nullopt, {0, 3, 6, 9}},
        {"one keeps every row", 1, std::nullopt, all},
        {"zero keeps every row", 0, std::nullopt, all},
        {"negative keeps every row", -5, std::nullopt, all},
        {"window ends included", 1, session_telemetry::Window{2.0, 5.0}, {2, 3, 4, 5}},
        {"window then thinning", 2, session_telemetry::Window{2.0, 6.0}, {2, 4, 6}},
    };
    for (const auto& c : cases) {
        const auto answer = session({.downsample = c.downsample, .all_roles = false, .window = c.window});
        EXPECT_EQ(elapsed(answer), c.elapsed) << c.name;
    }
}

// Sorted by time the samples are lap 1 at 0, lap 2 at 0.5, lap 1 at 1 and lap 2 at 1.5. An entry
// in laps describes a run of neighbouring rows, so one lap number can appear more than once.
TEST_F(TelemetryRead, InterleavedLapsGiveOneRunEach) {
    lap(1, "racing", kT0, 2);
    lap(2, "racing", kT0 + 0.5, 2);
    const auto answer = session({.downsample = 1, .all_roles = false, .window = std::nullopt});
    std::vector<int> numbers;
    for (const auto& run : answer["laps"]) numbers.push_back(run["lap_number"].get<int>());
    EXPECT_EQ(numbers, (std::vector<int>{1, 2, 1, 2}));
}

TEST_F(TelemetryRead, ALongSessionStaysWithinTheCap) {
    // Thirty laps of 1000 samples make 30000 rows; starts 1000 s apart with samples spanning 999 s
    // keep the laps from overlapping.
    for (int n = 1; n <= 30; ++n) lap(n, "racing", kT0 + n * 1000.0, 1000);
    const auto answer = session();
    EXPECT_LE(answer["data"].size(), session_telemetry::kDisplayLimit);
    // The lower bound rules out an answer that meets the cap by dropping nearly everything.
    EXPECT_GT(answer["data"].size(), 1000u);
}

TEST_F(TelemetryRead, MissingAndTrashedSessionsAreNone) {
    // The star opens the outer result, so this expects a successful read with nothing in it, not
    // an error.
    EXPECT_FALSE(*session_telemetry(conn, numbered_id(9), {}));
    ASSERT_TRUE(conn.execute("UPDATE sessions SET deleted_at = '2024-06-01T00:00:00.000Z' WHERE id = ?1", kSession));
    EXPECT_FALSE(*session_telemetry(conn, kSession, {}));
}

TEST_F(TelemetryRead, DriverShortName) {
    struct Case {
        const char* name;
        const char* sql;
        std::optional<std::string> expected;
    };
    // The cases run in order on one session row and changes stay in place. The empty SQL of the
    // first leaves the row as SetUp wrote it.
    const Case cases[] = {
        {"the driver's own, trimmed", "", "ACO"},
        {"no driver, no pilot", "UPDATE sessions SET driver_id = NULL, pilot = NULL", std::nullopt},
    };
    for (const auto& c : cases) {
        if (*c.sql) {
            ASSERT_TRUE(conn.execute_batch(c.sql));
        }
        auto name = session_driver_short_name(conn, kSession);
        ASSERT_TRUE(name) << name.error().text();
        EXPECT_EQ(*name, c.expected) << c.name;
    }
    // An unknown session gives no name rather than an error.
    EXPECT_EQ(*session_driver_short_name(conn, numbered_id(9)), std::nullopt);
}

TEST_F(TelemetryRead, LapTelemetry) {
    lap(1, "racing", kT0, 5);
    struct Case {
        const char* name;
        std::optional<std::int32_t> downsample;
        std::size_t points;
        bool downsampled;
    };
    // Five samples with a step of 2 keep rows 0, 2 and 4, hence three points. The downsampled flag
    // is set only when a step really thins: 1 and -1 return all five and report false.
    const Case cases[] = {
        {"every sample", std::nullopt, 5, false},
        {"step one", 1, 5, false},
        {"step two", 2, 3, true},
        {"negative", -1, 5, false},
    };
    for (const auto& c : cases) {
        auto text = lap_telemetry(conn, lap_id(1), c.downsample);
        ASSERT_TRUE(text && *text) << c.name;
        const auto answer = json::parse(**text);
        EXPECT_EQ(answer["point_count"], c.points) << c.name;
        EXPECT_EQ(answer["data"].size(), c.points) << c.name;
        EXPECT_EQ(answer["downsampled"], c.downsampled) << c.name;
    }
    const auto first = json::parse(**lap_telemetry(conn, lap_id(1), 2));
    EXPECT_EQ(first["lap_id"], lap_id(1));
    EXPECT_EQ(first["data"][0]["time"], "2024-05-01T08:00:00Z");
    // With a step of 2 the second row is sample 2, whose rpm is 1000 + 2.
    EXPECT_EQ(first["data"][1]["rpm"], 1002.0);
}

// A stored lap without samples gets a real answer with zero points. A malformed id, an unknown lap
// and a lap of a trashed session all give none, without an error.
TEST_F(TelemetryRead, LapTelemetryOfMissingLapsAndLapsWithoutSamples) {
    test_support::insert_lap(conn, lap_id(7), kSession, 7, 60000);
    auto empty = lap_telemetry(conn, lap_id(7), std::nullopt);
    ASSERT_TRUE(empty && *empty);
    EXPECT_EQ(**empty, R"({"lap_id":")" + lap_id(7) + R"(","point_count":0,"downsampled":false,"data":[]})");
    EXPECT_FALSE(*lap_telemetry(conn, "not-a-uuid", std::nullopt));
    EXPECT_FALSE(*lap_telemetry(conn, lap_id(8), std::nullopt));
    // The mark is on the session, yet it hides lap 7, which was answered a moment ago.
    ASSERT_TRUE(conn.execute("UPDATE sessions SET deleted_at = '2024-06-01T00:00:00.000Z' WHERE id = ?1", kSession));
    EXPECT_FALSE(*lap_telemetry(conn, lap_id(7), std::nullopt));
}

// Here the outer result itself is false: broken metadata is an error, unlike a session that is not
// found.
TEST_F(TelemetryRead, BrokenMetadataFailsTheSessionRead) {
    ASSERT_TRUE(conn.execute("UPDATE sessions SET metadata = '{' WHERE id = ?1", kSession));
    EXPECT_FALSE(session_telemetry(conn, kSession, {}));
}

}  // namespace
}  // namespace velmora::library::read
