/*
 * Checks the trash: when a deleted session is removed for good, which rows go with it, and whether
 * its stored file may go too. A pass first reads and stamps the purge clock with start_purge_pass,
 * then hands that time to purge_due, which removes rows and reports files; remove_purged_file
 * deletes them afterwards. run_maintenance strings these steps together and takes the library anew
 * for each file. Time comes in as TimeEvidence, so tests can move the wall clock and the monotonic
 * clock apart. file_rule holds state for the whole process, so the fixture resets it around each
 * test.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "library/files/file_rule.hpp"
#include "library/journal/scope.hpp"
#include "base/time_text.hpp"
#include "library/store/library.hpp"
#include "library/store/settings.hpp"
#include "library/sessions/trash.hpp"
#include "library/track_log/maintenance.hpp"
#include "base/rfc3339.hpp"
#include "support/fresh_library.hpp"
#include "support/library_builder.hpp"
#include "support/log_capture.hpp"

namespace velmora::library::trash {
namespace {

namespace fs = std::filesystem;
using journal::TimeEvidence;
using test_support::LogCapture;
using test_support::sql_value;
using test_support::TempDir;

constexpr std::int64_t kHourMs = 3'600'000;
constexpr std::int64_t kDayMs = 86'400'000;
constexpr std::int64_t kYearMs = 365 * kDayMs;

std::int64_t ms_of(const char* text) { return rfc3339::parse_unix_ms(text).value(); }
// 2024-06-01T12:00:00.000Z, the "now" of most tests.
const std::int64_t kT0 = ms_of("2024-06-01T12:00:00.000Z");
std::string text_of(std::int64_t ms) { return time_text::ms_to_rfc3339(ms); }
UtcTime time_at(std::int64_t ms) { return UtcTime::from_unix_ms(ms); }

// Without a boot id or a monotonic reading the evidence is the wall clock alone. Two monotonic
// readings can be compared only within one boot, which is what the boot id is for.
TimeEvidence evidence(std::int64_t wall_ms, std::optional<std::int64_t> monotonic_ms = std::nullopt,
                      std::optional<std::string> boot_id = std::nullopt) {
    return TimeEvidence{wall_ms, monotonic_ms, std::move(boot_id), std::nullopt};
}

// Describes one sessions row for add(). No deleted_at means a live session; an empty file becomes
// the id with .xrk, and a cloud_id marks a session that the cloud holds.
struct SessionSpec {
    std::string id;
    std::optional<std::string> deleted_at;
    std::string file;  // under the sessions folder unless absolute
    std::string hash;  // defaults to one of its own
    std::string created_at = "2024-01-01T00:00:00.000Z";
    std::optional<std::string> cloud_id = std::nullopt;
};

class Trash : public ::testing::Test {
protected:
    void SetUp() override {
        file_rule::reset_for_tests();
        // The temporary directory may itself be reached through a symbolic link. The purge reports
        // resolved paths, so the base is resolved here too; otherwise path comparisons in the
        // tests would fail on such a system.
        base_ = fs::canonical(dir_.path());
        sessions_ = base_ / "sessions";
        fs::create_directories(sessions_);
        lib_.emplace(test_support::fresh_library(base_ / "library.sqlite"));
        ASSERT_TRUE(set_sessions_dir(conn(), sessions_));
    }
    void TearDown() override { file_rule::reset_for_tests(); }

    db::Connection& conn() { return lib_->connection(); }
    void run(std::string_view sql) { test_support::run(conn(), sql); }

    std::string path_of(const std::string& file) const {
        return fs::path(file).is_absolute() ? file : (sessions_ / file).string();
    }
    // Writes the file too, unless it is named "missing...".
    void add(const SessionSpec& s) {
        std::string path = path_of(s.file.empty() ? s.id + ".xrk" : s.file);
        // An existing file is not written again, so several sessions can name one file, and links
        // or folders prepared by a test stay as they are.
        if (!fs::path(path).filename().string().starts_with("missing") && !fs::exists(path))
            std::ofstream(path) << "xrk";
        auto done = conn().execute(
            "INSERT INTO sessions (id, name, track_name, session_date, file_path, file_type, file_hash, created_at, "
            "deleted_at, cloud_id) VALUES (?1, ?2, 'Lonato', '2024-05-01', ?3, 'xrk', ?4, ?5, ?6, ?7)",
            s.id, "Session " + s.id, path, s.hash.empty() ? "hash-" + s.id : s.hash, s.created_at, s.deleted_at,
            s.cloud_id);
        ASSERT_TRUE(done) << done.error().text();
    }
    void trashed(const std::string& id, std::int64_t deleted_ms, std::string file = {}) {
        add({.id = id, .deleted_at = text_of(deleted_ms), .file = std::move(file), .hash = {}});
    }
    std::optional<std::string> deleted_at(const std::string& id) {
        return sql_value<std::string>(conn(), "SELECT deleted_at FROM sessions WHERE id = ?1", id);
    }
    bool exists(const std::string& id) {
        return sql_value<std::int64_t>(conn(), "SELECT count(*) FROM sessions WHERE id = ?1", id) == 1;
    }
    // Records one moment as seen by three clocks: the cloud's, the wall clock and the monotonic
    // clock of a boot. The cloud time later in that boot is server_ms plus the monotonic time
    // passed since.
    void measure(const std::string& boot, std::int64_t server_ms, std::int64_t wall_ms,
                 std::optional<std::int64_t> monotonic_ms) {
        auto done = conn().execute(
            "INSERT INTO sync_clock_measurements (boot_id, server_ms, wall_ms, monotonic_ms) VALUES (?1, ?2, ?3, ?4)",
            boot, server_ms, wall_ms, monotonic_ms);
        ASSERT_TRUE(done) << done.error().text();
    }
    // Runs the two steps of a pass in their order. The stamp is written even when nothing is due,
    // so a pass also prepares the time reading of the next one.
    PurgeReport pass(const TimeEvidence& e) {
        auto time = start_purge_pass(conn(), e);
        EXPECT_TRUE(time) << time.error().text();
        auto report = purge_due(conn(), *time);
        EXPECT_TRUE(report) << report.error().text();
        return report ? *report : PurgeReport{};
    }
    // A proposal that waits for sign-in has no user and no address yet; in the other states this
    // helper fills in both. The track is inserted with OR IGNORE because several proposals may
    // share it.
    void add_proposal(const std::string& session_id, const std::string& state) {
        run("INSERT OR IGNORE INTO tracks (id, name, lat, lon) VALUES ('t1', 'Lonato', 45.4, 10.5)");
        bool signed_in = state != "awaiting_sign_in";
        auto done = conn().execute(
            "INSERT INTO line_proposals (id, session_id, track_id, evidence_key, proposal_json, created_at, "
            "sync_state, "
            "submitted_user_id, submitted_base_url) VALUES (?1, ?2, 't1', 'k', '{}', '2024-05-01T00:00:00.000Z', ?3, "
            "?4, ?5)",
            "p-" + session_id, session_id, state, signed_in ? std::optional<std::string>("u1") : std::nullopt,
            signed_in ? std::optional<std::string>("https://cloud.example/api/v1") : std::nullopt);
        ASSERT_TRUE(done) << done.error().text();
    }

    TempDir dir_;
    fs::path base_;
    fs::path sessions_;
    std::optional<Library> lib_;
};

// ---- the purge clock

TEST(PurgeClockRecord, ReadsAndWritesInItsDeclaredForm) {
    using record_codec::from_text;
    // The object form may omit fields, which then read as null, while the array form needs all
    // three places: [5] is refused although the object with now_ms alone is accepted.
    EXPECT_EQ(from_text<PurgeClock>(R"({"now_ms":5})").value(), (PurgeClock{5, std::nullopt, std::nullopt}));
    EXPECT_EQ(from_text<PurgeClock>("[5,null,null]").value(), (PurgeClock{5, std::nullopt, std::nullopt}));
    EXPECT_EQ(from_text<PurgeClock>(R"([5,7,"b"])").value(), (PurgeClock{5, 7, "b"}));
    auto short_array = from_text<PurgeClock>("[5]");
    ASSERT_FALSE(short_array);
    EXPECT_EQ(short_array.error().message, "invalid length 1, expected struct PurgeClock with 3 elements");
    auto text = from_text<PurgeClock>(R"("now")");
    ASSERT_FALSE(text);
    EXPECT_NE(text.error().message.find("expected struct PurgeClock"), std::string::npos);
    EXPECT_EQ(record_codec::to_text(PurgeClock{5, std::nullopt, std::nullopt}),
              R"({"now_ms":5,"monotonic_ms":null,"boot_id":null})");
    EXPECT_EQ(record_codec::to_text(PurgeClock{-5, 7, "b"}), R"({"now_ms":-5,"monotonic_ms":7,"boot_id":"b"})");
}

// A measurement or a stamp, or both, and the evidence that is read against them. expected is the
// bounded time used for purging, and latest the later of the two clocks, used to judge whether a
// delete time lies in the future.
struct ClockCase {
    const char* name;
    std::optional<std::tuple<std::string, std::int64_t, std::optional<std::int64_t>>>
        measurement;  // boot, server, mono
    std::optional<std::string> stamp;
    TimeEvidence e;
    std::int64_t expected;  // bounded by the wall clock
    std::int64_t latest;
};

class PurgeClockReading : public Trash, public ::testing::WithParamInterface<ClockCase> {};

TEST_P(PurgeClockReading, FollowsTheMonotonicClockOfThisBootAndNeverRunsAheadOfTheWallClock) {
    const auto& c = GetParam();
    if (c.measurement) {
        auto& [boot, server, mono] = *c.measurement;
        // The wall time of the measurement is 0 in all cases, and no expected value rests on it.
        measure(boot, server, 0, mono);
    }
    if (c.stamp) {
        ASSERT_TRUE(write_setting(conn(), kPurgeClockKey, *c.stamp));
    }
    auto ms = read_purge_clock(conn(), c.e);
    ASSERT_TRUE(ms) << ms.error().text();
    EXPECT_EQ(*ms, c.expected) << c.name;
    auto both = purge_time(conn(), c.e);
    ASSERT_TRUE(both);
    EXPECT_EQ(both->latest, time_at(c.latest)) << c.name;
}

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Measurement of this boot: 500 + (300 - 100) = 700, below the wall's 10000, so 700 is used and
// latest is 10000. With the cloud ahead, 1000000 + 200 exceeds the wall, so 10000 is used and
// latest is 1000200. A stamp works the same way when no measurement fits: 2000 + (400 - 100) =
// 2300. If neither fits, the wall clock is left. In the last case kMax - 10 + 100 stops at kMax
// instead of overflowing; latest is 0 since such a time has no calendar form.
INSTANTIATE_TEST_SUITE_P(
    Cases, PurgeClockReading,
    ::testing::Values(
        ClockCase{"no boot id", std::tuple{"b", 500, 100}, std::nullopt, evidence(10'000, 300), 10'000, 10'000},
        ClockCase{"no monotonic reading", std::tuple{"b", 500, 100}, std::nullopt, evidence(10'000, std::nullopt, "b"),
                  10'000, 10'000},
        ClockCase{"the measurement of this boot", std::tuple{"b", 500, 100}, std::nullopt, evidence(10'000, 300, "b"),
                  700, 10'000},
        ClockCase{"a cloud clock ahead of the wall clock", std::tuple{"b", 1'000'000, 100}, std::nullopt,
                  evidence(10'000, 300, "b"), 10'000, 1'000'200},
        ClockCase{"the measurement of another boot, then the stamp", std::tuple{"a", 500, 100},
                  R"({"now_ms":2000,"monotonic_ms":100,"boot_id":"b"})", evidence(10'000, 400, "b"), 2'300, 10'000},
        ClockCase{"a measurement without monotonic reading, then the stamp", std::tuple{"b", 500, std::nullopt},
                  R"({"now_ms":2000,"monotonic_ms":100,"boot_id":"b"})", evidence(10'000, 400, "b"), 2'300, 10'000},
        ClockCase{"a stamp of another boot", std::nullopt, R"({"now_ms":2000,"monotonic_ms":100,"boot_id":"a"})",
                  evidence(10'000, 400, "b"), 10'000, 10'000},
        ClockCase{"a stamp ahead of the monotonic clock", std::nullopt,
                  R"({"now_ms":2000,"monotonic_ms":500,"boot_id":"b"})", evidence(10'000, 400, "b"), 10'000, 10'000},
        ClockCase{"a stamp without monotonic reading", std::nullopt, R"([2000,null,"b"])", evidence(10'000, 400, "b"),
                  10'000, 10'000},
        ClockCase{"a stamp that does not read", std::nullopt, R"({"now_ms":2000.5,"monotonic_ms":100,"boot_id":"b"})",
                  evidence(10'000, 400, "b"), 10'000, 10'000},
        ClockCase{"the stamp in its array form", std::nullopt, R"([2000,100,"b"])", evidence(10'000, 400, "b"), 2'300,
                  10'000},
        ClockCase{"sums saturate", std::tuple{"b", kMax - 10, 0}, std::nullopt, evidence(kMax, 100, "b"), kMax, 0}),
    [](const auto& info) {
        std::string name = info.param.name;
        // gtest allows letters, digits and underscores in the name of a case, so other characters
        // are replaced. isalnum needs the cast, as a negative char is outside its domain.
        for (auto& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

TEST_F(Trash, ATimeOutsideTheYearsReadsAsTheEpoch) {
    // Such a count of milliseconds lies far beyond the years a date can hold. With the epoch as
    // now, a session deleted in this century is not due, so the reading purges nothing.
    EXPECT_EQ(purge_now(conn(), evidence(kMax)).value(), UtcTime{});
    EXPECT_EQ(start_purge_pass(conn(), evidence(std::numeric_limits<std::int64_t>::min())).value(), PurgeTime::at({}));
    EXPECT_EQ(purge_now(conn(), evidence(kT0)).value(), time_at(kT0));
}

TEST_F(Trash, APassStampsThePurgeClockNotTheWallClock) {
    // The measurement and the evidence share the monotonic reading 1000, so the cloud time is
    // exactly one hour ahead of the wall. now is held at the wall clock, while latest and the
    // stamp take the hour ahead.
    measure("b", kT0 + kHourMs, kT0, 1'000);
    auto time = start_purge_pass(conn(), evidence(kT0, 1'000, "b"));
    ASSERT_TRUE(time);
    EXPECT_EQ(time->now, time_at(kT0));
    EXPECT_EQ(time->latest, time_at(kT0 + kHourMs));
    EXPECT_EQ(setting_value(conn(), kPurgeClockKey).value(),
              fmt::format(R"({{"now_ms":{},"monotonic_ms":1000,"boot_id":"b"}})", kT0 + kHourMs));
    // Evidence without a boot id replaces the stamp by the plain wall time with nulls. A later
    // reading cannot continue from such a stamp.
    ASSERT_TRUE(start_purge_pass(conn(), evidence(kT0)));
    EXPECT_EQ(setting_value(conn(), kPurgeClockKey).value(),
              fmt::format(R"({{"now_ms":{},"monotonic_ms":null,"boot_id":null}})", kT0));
}

// ---- the purge by both clocks

TEST_F(Trash, AWallClockSteppedForwardPurgesNothingEarly) {
    // One day of the 30 has passed at kT0, so 29 remain. The first pass finds nothing due but
    // leaves a stamp at monotonic 1000, from which later readings of this boot are counted.
    trashed("s1", kT0 - kDayMs);
    EXPECT_EQ(pass(evidence(kT0, 1'000, "b")).purged, 0u);

    // A year ahead on the wall, an hour on the monotonic clock.
    auto ahead = evidence(kT0 + kYearMs, 1'000 + kHourMs, "b");
    auto report = pass(ahead);
    EXPECT_EQ(report.purged, 0u);
    EXPECT_EQ(report.restarted, 0u);
    EXPECT_EQ(deleted_at("s1"), text_of(kT0 - kDayMs));
    auto rows = trash_rows(conn(), purge_now(conn(), ahead).value());
    ASSERT_TRUE(rows);
    // By the monotonic clock an hour has passed: 28 days and 23 hours are left, which round up to
    // 29.
    EXPECT_EQ(rows->at(0).days_left, 29);

    EXPECT_EQ(pass(evidence(kT0 + kYearMs, 1'000 + 29 * kDayMs - 1, "b")).purged, 0u);
    EXPECT_EQ(pass(evidence(kT0 + kYearMs, 1'000 + 29 * kDayMs, "b")).purged, 1u);
    EXPECT_FALSE(exists("s1"));
}

TEST_F(Trash, AWallClockSteppedBackNeitherPurgesNorRestarts) {
    trashed("s1", kT0 - kDayMs);
    EXPECT_EQ(pass(evidence(kT0, 1'000, "b")).purged, 0u);

    auto behind = evidence(kT0 - kYearMs, 1'000 + kHourMs, "b");
    // The delete time now lies 364 days ahead of the wall clock but 25 hours behind the monotonic
    // one. The check for a delete time in the future uses the later clock, so the 30 days do not
    // start again.
    auto report = pass(behind);
    EXPECT_EQ(report.restarted, 0u) << "the delete time still fits the monotonic clock";
    EXPECT_EQ(deleted_at("s1"), text_of(kT0 - kDayMs));
    // The stamp keeps following the monotonic clock, not the wall clock it was bounded by.
    EXPECT_EQ(purge_time(conn(), evidence(kT0 - kYearMs, 1'000 + 2 * kHourMs, "b")).value().latest,
              time_at(kT0 + 2 * kHourMs));

    // 30 days are over by the monotonic clock, not yet by the wall clock: the session waits.
    EXPECT_EQ(pass(evidence(kT0 - kYearMs + 29 * kDayMs, 1'000 + 29 * kDayMs, "b")).purged, 0u);
    EXPECT_TRUE(exists("s1"));
    // The wall clock set right again: over by both.
    EXPECT_EQ(pass(evidence(kT0 + 29 * kDayMs, 1'000 + 29 * kDayMs + kHourMs, "b")).purged, 1u);
}

TEST_F(Trash, ACloudClockThatRunsAheadPurgesNothingBeforeTheWallClockAgrees) {
    trashed("s1", kT0 - kDayMs);
    // The cloud time is a year ahead of the wall. now takes the earlier clock, so the session is
    // due when the wall clock itself has moved on 29 days, and one millisecond less still waits.
    measure("b", kT0 + kYearMs, kT0, 1'000);
    auto report = pass(evidence(kT0, 1'000 + kHourMs, "b"));
    EXPECT_EQ(report.purged, 0u);
    EXPECT_EQ(report.restarted, 0u);
    EXPECT_EQ(trash_rows(conn(), purge_now(conn(), evidence(kT0, 1'000, "b")).value()).value().at(0).days_left, 29);

    EXPECT_EQ(pass(evidence(kT0 + 29 * kDayMs - 1, 1'000 + 29 * kDayMs, "b")).purged, 0u);
    EXPECT_EQ(pass(evidence(kT0 + 29 * kDayMs, 1'000 + 29 * kDayMs, "b")).purged, 1u);
}

TEST_F(Trash, ARestartedSessionStartsAgainAtTheLaterClock) {
    // The text does not parse, so no age can be worked out from it. The pass writes a new delete
    // time instead of purging, and takes the later clock for it.
    add({.id = "s1", .deleted_at = "not a time", .file = {}, .hash = {}});
    measure("b", kT0 + kYearMs, kT0, 1'000);
    EXPECT_EQ(pass(evidence(kT0, 1'000, "b")).restarted, 1u);
    // Set to the cloud's time, it waits 30 days by the wall clock too, however far ahead the
    // cloud was.
    EXPECT_EQ(deleted_at("s1"), text_of(kT0 + kYearMs));
    EXPECT_EQ(pass(evidence(kT0 + 40 * kDayMs, 1'000 + 40 * kDayMs, "b")).purged, 0u);
    EXPECT_TRUE(exists("s1"));
}

struct DueCase {
    const char* name;
    std::string deleted_at;
    std::string created_at;
    enum { Purged, Waits, Restarted } outcome;
};

class DueTimes : public Trash, public ::testing::WithParamInterface<DueCase> {};

TEST_P(DueTimes, AreJudgedAgainstThePassTime) {
    const auto& c = GetParam();
    add({.id = "s1", .deleted_at = c.deleted_at, .file = {}, .hash = {}, .created_at = c.created_at});
    auto report = purge_due(conn(), PurgeTime::at(time_at(kT0)));
    ASSERT_TRUE(report) << report.error().text();
    switch (c.outcome) {
        case DueCase::Purged:
            EXPECT_EQ(report->purged, 1u) << c.name;
            EXPECT_FALSE(exists("s1")) << c.name;
            break;
        case DueCase::Waits:
            EXPECT_EQ(report->purged + report->restarted, 0u) << c.name;
            EXPECT_EQ(deleted_at("s1"), c.deleted_at) << c.name;
            break;
        case DueCase::Restarted:
            EXPECT_EQ(report->restarted, 1u) << c.name;
            EXPECT_EQ(deleted_at("s1"), "2024-06-01T12:00:00.000Z") << c.name;
            break;
    }
}

// 30 days after 2 May 12:00 is 1 June 12:00, the time of the pass: exactly then counts as due.
// 14:00 at +02:00 is the same moment. A delete time may run up to 60 seconds ahead of the clock,
// or lie up to 60 seconds before the creation time; at 61 seconds it no longer fits and the wait
// starts again. If the creation time does not parse, the second check is skipped.
INSTANTIATE_TEST_SUITE_P(
    Cases, DueTimes,
    ::testing::Values(
        DueCase{"exactly 30 days", "2024-05-02T12:00:00.000Z", "2024-01-01T00:00:00.000Z", DueCase::Purged},
        DueCase{"one millisecond short", "2024-05-02T12:00:00.001Z", "2024-01-01T00:00:00.000Z", DueCase::Waits},
        DueCase{"with an offset", "2024-05-02T14:00:00+02:00", "2024-01-01T00:00:00.000Z", DueCase::Purged},
        DueCase{"60 seconds ahead of the clock", "2024-06-01T12:01:00.000Z", "2024-01-01T00:00:00.000Z",
                DueCase::Waits},
        DueCase{"61 seconds ahead of the clock", "2024-06-01T12:01:01.000Z", "2024-01-01T00:00:00.000Z",
                DueCase::Restarted},
        DueCase{"60 seconds before its creation", "2024-04-01T00:00:00.000Z", "2024-04-01T00:01:00.000Z",
                DueCase::Purged},
        DueCase{"61 seconds before its creation", "2024-04-01T00:00:00.000Z", "2024-04-01T00:01:01.000Z",
                DueCase::Restarted},
        DueCase{"an unreadable creation time skips that check", "2024-04-01T00:00:00.000Z", "yesterday",
                DueCase::Purged},
        DueCase{"an unreadable delete time", "last week", "2024-01-01T00:00:00.000Z", DueCase::Restarted},
        DueCase{"a delete time in the year 9999", "9999-12-31T00:00:00.000Z", "9999-12-31T00:00:00.000Z",
                DueCase::Restarted}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (auto& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

TEST_F(Trash, ADueTimePastTheYear9999NeverComes) {
    add({.id = "s1",
         .deleted_at = "9999-12-31T00:00:00.000Z",
         .file = {},
         .hash = {},
         .created_at = "9999-12-30T00:00:00.000Z"});
    // 30 days after 31 December 9999 has no representation, so there is no due time even with the
    // clock at UtcTime::max(). The creation time is one day before the delete time, so the check
    // against it does not restart the session.
    auto late = UtcTime::max();
    auto report = purge_due(conn(), PurgeTime::at(late));
    ASSERT_TRUE(report);
    EXPECT_EQ(report->purged + report->restarted, 0u);
    auto rows = trash_rows(conn(), late).value();
    EXPECT_EQ(rows.at(0).purge_at, std::nullopt);
    EXPECT_EQ(rows.at(0).days_left, std::nullopt);
}

TEST_F(Trash, AnEmptyTrashWritesNothing) {
    add({.id = "live", .deleted_at = std::nullopt, .file = {}, .hash = {}});
    trashed("waiting", kT0 - kDayMs);
    // The hook turns a write into an error, and purge_due would pass that error on. A success
    // therefore shows that no savepoint was opened and no row written.
    conn().set_fault_hook([](std::string_view sql) -> std::optional<std::string> {
        for (std::string_view verb : {"SAVEPOINT", "UPDATE", "DELETE", "INSERT"})
            if (sql.starts_with(verb)) return "no writes expected";
        return std::nullopt;
    });
    auto report = purge_due(conn(), PurgeTime::at(time_at(kT0)));
    ASSERT_TRUE(report) << report.error().text();
    EXPECT_EQ(report->purged + report->restarted, 0u);
    EXPECT_TRUE(report->files.empty());
    EXPECT_TRUE(report->blocked.empty());
    conn().set_fault_hook(nullptr);
    run("DELETE FROM sessions");
    EXPECT_TRUE(trash_rows(conn(), time_at(kT0)).value().empty());
}

TEST_F(Trash, SessionsThatTheCloudHoldsAreNeverPurgedHere) {
    // 40 days in the trash would be enough for a local session; the cloud_id alone keeps it. The
    // listing gives no purge time, as none will come from here.
    add({.id = "cloud", .deleted_at = text_of(kT0 - 40 * kDayMs), .file = {}, .hash = {}, .cloud_id = "c-1"});
    EXPECT_EQ(purge_due(conn(), PurgeTime::at(time_at(kT0))).value().purged, 0u);
    auto rows = trash_rows(conn(), time_at(kT0)).value();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].purge_at, std::nullopt);
    EXPECT_EQ(rows[0].days_left, std::nullopt);
}

TEST_F(Trash, AWaitingLineProposalHoldsTheSessionUntilItIsSent) {
    trashed("s1", kT0 - 40 * kDayMs);
    add_proposal("s1", "pending");
    // The second round shows that purge_due reports a held session again; holding back repeated
    // log lines is left to the maintenance pass.
    for (int i = 0; i < 2; ++i) {
        auto report = purge_due(conn(), PurgeTime::at(time_at(kT0)));
        ASSERT_TRUE(report);
        EXPECT_EQ(report->blocked, std::vector<std::string>{"s1"});
        EXPECT_EQ(report->purged, 0u);
    }
    EXPECT_EQ(trash_rows(conn(), time_at(kT0)).value().at(0).days_left, std::nullopt);
    // A proposal waiting for sign-in has not been sent either, so it still blocks. Once it is
    // submitted, nothing holds the session and the next pass purges it.
    run("UPDATE line_proposals SET sync_state = 'awaiting_sign_in', submitted_user_id = NULL, submitted_base_url = "
        "NULL");
    EXPECT_EQ(purge_blocked(conn(), "s1").value(), true);
    run("UPDATE line_proposals SET sync_state = 'submitted', submitted_user_id = 'u1', submitted_base_url = 'b'");
    EXPECT_EQ(purge_blocked(conn(), "s1").value(), false);
    EXPECT_EQ(purge_due(conn(), PurgeTime::at(time_at(kT0))).value().purged, 1u);
}

TEST_F(Trash, PurgingASessionTakesItsRowsAndLeavesItsFileAndHistory) {
    trashed("s1", kT0 - 40 * kDayMs);
    trashed("s2", kT0 - 40 * kDayMs);
    // Session s1 gets rows in several tables, s2 just a lap with telemetry, so the counts below
    // tell rows of the purged session from those that have to stay.
    run(R"(
        INSERT INTO laps (id, session_id, lap_number, lap_time_ms) VALUES ('l1', 's1', 1, 60000), ('l2', 's2', 1, 60000);
        INSERT INTO telemetry_channels (key) VALUES ('rpm');
        INSERT INTO lap_telemetry (lap_id, channel_id, n_samples, values_f4) VALUES ('l1', 1, 1, x'00000000'),
                                                                                    ('l2', 1, 1, x'00000000');
        INSERT INTO session_channels (session_id, channel_key) VALUES ('s1', 'rpm');
        INSERT INTO recordings (id, codec, width, height, frame_rate, duration_s, size_bytes)
            VALUES ('r1', 'hvc1', 1, 1, 30, 10, 1);
        INSERT INTO alignments (id, recording_id, session_id, anchors, method) VALUES ('a1', 'r1', 's1', '[]', 'gps');
        INSERT INTO sync_conflicts (id, session_id, group_name, kind, replaced_value, replaced_source)
            VALUES ('k1', 's1', 'label', 'lost', '"x"', 'web');
        INSERT INTO sync_local_stamps (base_url, account_user_id, record_type, record_key, group_name, edit_id, edit_time)
            VALUES ('', '', 'session', 's1', 'label', 'e1', 't'), ('https://c', 'u', 'session', 's1', 'label', 'e2', 't');
        INSERT INTO sync_history (session_id, group_name, value, reason) VALUES ('s1', 'label', '"x"', 'local_edit');
    )");
    auto path = purge_session(conn(), "s1");
    ASSERT_TRUE(path) << path.error().text();
    // purge_session returns the stored path and leaves the file on disk; removing it is a later
    // step that checks again whether the file is in use.
    EXPECT_EQ(*path, (sessions_ / "s1.xrk").string());
    EXPECT_FALSE(exists("s1"));
    EXPECT_TRUE(exists("s2"));
    // The recording stays although its alignment to s1 goes, and the history row stays as well. Of
    // the two stamps for s1 one remains. The lap and telemetry counts of 1 are the rows of s2.
    for (auto [sql, left] :
         std::vector<std::pair<std::string, std::int64_t>>{{"SELECT count(*) FROM laps", 1},
                                                           {"SELECT count(*) FROM lap_telemetry", 1},
                                                           {"SELECT count(*) FROM session_channels", 0},
                                                           {"SELECT count(*) FROM alignments", 0},
                                                           {"SELECT count(*) FROM recordings", 1},
                                                           {"SELECT count(*) FROM sync_conflicts", 0},
                                                           {"SELECT count(*) FROM sync_local_stamps", 1},
                                                           {"SELECT count(*) FROM sync_history", 1}})
        EXPECT_EQ(sql_value<std::int64_t>(conn(), sql), left) << sql;
    EXPECT_TRUE(fs::exists(sessions_ / "s1.xrk"));
    EXPECT_EQ(purge_session(conn(), "s1").value(), std::nullopt);
}

TEST_F(Trash, AFailureLeavesNothingOfThePass) {
    trashed("s1", kT0 - 40 * kDayMs);
    trashed("s2", kT0 - 40 * kDayMs);
    add({.id = "s3", .deleted_at = "unreadable", .file = {}, .hash = {}});
    int deletes = 0;
    conn().set_fault_hook([&](std::string_view sql) -> std::optional<std::string> {
        // The counter advances on this exact statement alone, as && stops before it otherwise.
        // Failing the second delete means one session was already removed when the error comes.
        if (sql == "DELETE FROM sessions WHERE id = ?1" && ++deletes == 2) return "database is locked";
        return std::nullopt;
    });
    auto report = purge_due(conn(), PurgeTime::at(time_at(kT0)));
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().text(), "sqlite: database is locked");
    conn().set_fault_hook(nullptr);
    // The pass is one unit: neither the first deletion nor a new delete time for s3 survives the
    // error, and no transaction is left open behind it.
    EXPECT_FALSE(conn().in_transaction());
    EXPECT_TRUE(exists("s1"));
    EXPECT_TRUE(exists("s2"));
    EXPECT_EQ(deleted_at("s3"), "unreadable");
}

// ---- stored files

TEST_F(Trash, TwoSessionsSharingOneStoredFileGiveOneRemoval) {
    trashed("s1", kT0 - 40 * kDayMs, "shared.xrk");
    trashed("s2", kT0 - 35 * kDayMs, "shared.xrk");
    // The report collects files, not sessions, so two purged rows with one path give one entry.
    // Both rows must be gone before the file counts as unused.
    auto report = purge_due(conn(), PurgeTime::at(time_at(kT0))).value();
    EXPECT_EQ(report.purged, 2u);
    ASSERT_EQ(report.files.size(), 1u);
    EXPECT_EQ(report.files[0].stored_path, (sessions_ / "shared.xrk").string());
    EXPECT_EQ(report.files[0].resolved_path, sessions_ / "shared.xrk");
    EXPECT_TRUE(fs::exists(sessions_ / "shared.xrk")) << "the purge itself removes no file";
    EXPECT_EQ(remove_purged_file(conn(), report.files[0]).value(), true);
    EXPECT_FALSE(fs::exists(sessions_ / "shared.xrk"));
}

TEST_F(Trash, AFileThatAnotherSessionNamesStays) {
    trashed("due", kT0 - 40 * kDayMs, "a.xrk");
    // A remaining sessions row keeps the file, whether live or waiting in the trash: due shares
    // a.xrk with a live session, and due2 shares b.xrk with one that has 29 days left.
    add({.id = "live", .deleted_at = std::nullopt, .file = "a.xrk", .hash = "hash-due"});
    trashed("due2", kT0 - 40 * kDayMs, "b.xrk");
    trashed("waiting", kT0 - kDayMs, "b.xrk");
    auto report = purge_due(conn(), PurgeTime::at(time_at(kT0))).value();
    EXPECT_EQ(report.purged, 2u);
    EXPECT_TRUE(report.files.empty());
    EXPECT_TRUE(fs::exists(sessions_ / "a.xrk"));
    EXPECT_TRUE(fs::exists(sessions_ / "b.xrk"));
}

TEST_F(Trash, AFileOutsideTheSessionsFolderStays) {
    fs::create_directories(base_ / "elsewhere");
    std::string outside = (base_ / "elsewhere" / "o.xrk").string();
    // Three kinds of path are refused: one elsewhere, a link in the folder that resolves
    // elsewhere, and a directory, which is no file to remove although it lies within. The rows are
    // purged in all three cases; what they name stays, with a warning that gives the stored path.
    fs::create_symlink(base_ / "elsewhere" / "o.xrk", sessions_ / "link.xrk");
    fs::create_directories(sessions_ / "folder.xrk");
    trashed("s1", kT0 - 40 * kDayMs, outside);
    trashed("s2", kT0 - 40 * kDayMs, "link.xrk");
    trashed("s3", kT0 - 40 * kDayMs, "folder.xrk");
    LogCapture log("velmora::library");
    auto report = purge_due(conn(), PurgeTime::at(time_at(kT0))).value();
    EXPECT_EQ(report.purged, 3u);
    EXPECT_TRUE(report.files.empty());
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_EQ(
        log.text(),
        "warning a stored file outside the sessions folder stays file=" + outside +
            "\nwarning a stored file outside the sessions folder stays file=" + (sessions_ / "link.xrk").string() +
            "\nwarning a stored file outside the sessions folder stays file=" + (sessions_ / "folder.xrk").string() +
            "\n");
}

TEST_F(Trash, WithoutASessionsFolderNoFileIsRemoved) {
    // Without the setting there is nothing to check a path against, so the file is kept and the
    // purge of the row goes on.
    run("DELETE FROM settings WHERE key = 'sessions_dir'");
    EXPECT_EQ(sessions_dir(conn()).value(), std::nullopt);
    trashed("s1", kT0 - 40 * kDayMs);
    LogCapture log("velmora::library");
    auto report = purge_due(conn(), PurgeTime::at(time_at(kT0))).value();
    EXPECT_TRUE(report.files.empty());
    EXPECT_TRUE(fs::exists(sessions_ / "s1.xrk"));
    EXPECT_EQ(log.text(), "warning the sessions folder is not known; a stored file stays file=" +
                              (sessions_ / "s1.xrk").string() + "\n");
}

TEST_F(Trash, AMissingFileCountsAsRemoved) {
    trashed("s1", kT0 - 40 * kDayMs, "missing.xrk");
    LogCapture log("velmora::library");
    auto report = purge_due(conn(), PurgeTime::at(time_at(kT0))).value();
    EXPECT_EQ(report.purged, 1u);
    EXPECT_TRUE(report.files.empty());
    EXPECT_EQ(log.text(), "");

    EXPECT_EQ(stored_file_fate(conn(), (sessions_ / "missing.xrk").string()).value().kind, StoredFileFate::Kind::Gone);
    EXPECT_EQ(remove_stored_file_if_unused(conn(), (sessions_ / "missing.xrk").string()).value(), true);
    // Describes a file that disappears between the purge and its removal: it is gone as wanted, so
    // the answer is true.
    PurgedFile vanished{(sessions_ / "gone.xrk").string(), sessions_ / "gone.xrk"};
    EXPECT_EQ(remove_purged_file(conn(), vanished).value(), true);
}

TEST_F(Trash, AFileNamedAgainAfterThePurgeStays) {
    trashed("s1", kT0 - 40 * kDayMs, "again.xrk");
    auto report = purge_due(conn(), PurgeTime::at(time_at(kT0))).value();
    ASSERT_EQ(report.files.size(), 1u);
    // Between purge and removal another session takes the file into use. remove_purged_file asks
    // the database again, so the entry in the report is not enough to delete it.
    add({.id = "reimported", .deleted_at = std::nullopt, .file = "again.xrk", .hash = {}});
    EXPECT_EQ(remove_purged_file(conn(), report.files[0]).value(), false);
    EXPECT_TRUE(fs::exists(sessions_ / "again.xrk"));
}

TEST_F(Trash, FatesOfAStoredFile) {
    std::ofstream(sessions_ / "copy.xrk") << "xrk";
    std::string copy = (sessions_ / "copy.xrk").string();
    EXPECT_EQ(stored_file_fate_in(conn(), copy, sessions_).value(),
              (StoredFileFate{StoredFileFate::Kind::Remove, copy}));
    // A sessions folder that does not resolve, or is not known, gives Keep and not an error: when
    // it cannot be shown that a file lies inside, the file stays.
    EXPECT_EQ(stored_file_fate_in(conn(), copy, base_ / "no-such-folder").value().kind, StoredFileFate::Kind::Keep);
    EXPECT_EQ(stored_file_fate_in(conn(), copy, std::nullopt).value().kind, StoredFileFate::Kind::Keep);
    EXPECT_EQ(remove_stored_file_if_unused_in(conn(), copy, std::nullopt).value(), false);

    // Resolving a stored file can fail for other reasons than its absence.
    fs::create_symlink(sessions_ / "loop.xrk", sessions_ / "loop.xrk");
    // The link points to itself, so resolving it fails although the name exists. That is an error
    // and must not pass for Gone, which would report the file as removed.
    auto loop = stored_file_fate_in(conn(), (sessions_ / "loop.xrk").string(), sessions_);
    ASSERT_FALSE(loop);
    EXPECT_EQ(loop.error().kind, LibraryError::Kind::Io);

    // The length 3 is needed, since a literal would end at its first NUL. A system call reads a
    // path up to the NUL and would see copy itself, an unused file inside the folder.
    std::string with_nul = copy + std::string("\0/x", 3);
    EXPECT_EQ(stored_file_fate_in(conn(), with_nul, sessions_).value().kind, StoredFileFate::Kind::Keep);

    EXPECT_EQ(remove_stored_file_if_unused_in(conn(), copy, sessions_).value(), true);
    EXPECT_FALSE(fs::exists(copy));
}

TEST_F(Trash, TheFileRuleHasTheLastWordOnARemoval) {
    std::ofstream(sessions_ / "copy.xrk") << "xrk";
    std::string copy = (sessions_ / "copy.xrk").string();
    std::vector<fs::path> roots{base_ / "dev-folders"};
    // The sessions folder lies outside the one allowed root, so both ways to remove a file are
    // refused with an error, even though no session names it.
    file_rule::confine_to(roots);
    auto refused = remove_stored_file_if_unused_in(conn(), copy, sessions_);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "io: Velmora Dev does not change the files of the installed Velmora.");
    auto purged = remove_purged_file(conn(), PurgedFile{copy, copy});
    ASSERT_FALSE(purged);
    EXPECT_EQ(purged.error().kind, LibraryError::Kind::Io);
    EXPECT_TRUE(fs::exists(copy));

    file_rule::add_root(sessions_);
    EXPECT_EQ(remove_stored_file_if_unused_in(conn(), copy, sessions_).value(), true);
}

TEST_F(Trash, TheSessionsFolderSetting) {
    ASSERT_TRUE(set_sessions_dir(conn(), "/data/Velmora/sessions"));
    ASSERT_TRUE(set_sessions_dir(conn(), "/elsewhere/sessions"));
    EXPECT_EQ(sessions_dir(conn()).value(), "/elsewhere/sessions");
}

// ---- the listing

TEST_F(Trash, TheListingShowsEachSessionWithItsTrackTwinAndDaysLeft) {
    run("INSERT INTO tracks (id, name, lat, lon, city, short_name) VALUES ('t1', 'Lonato', 45.4, 10.5, 'Lonato del "
        "Garda', 'SLG')");
    // old and twin share a hash and a file, which makes the live twin the alias of the one in the
    // trash. twin itself is not listed.
    add({.id = "old", .deleted_at = "2024-05-20T10:00:00.250+02:00", .file = "x.xrk", .hash = "shared"});
    add({.id = "twin", .deleted_at = std::nullopt, .file = "x.xrk", .hash = "shared"});
    add({.id = "new", .deleted_at = "2024-05-30T12:00:00.000Z", .file = {}, .hash = {}});
    // The unreadable delete time sorts above the dates, because letters come after digits in the
    // text order.
    add({.id = "odd", .deleted_at = "whenever", .file = {}, .hash = {}});
    run(R"(UPDATE sessions SET track_id = 't1', pilot = 'Ana', metadata = '{"time":"10:41:07"}' WHERE id = 'old')");
    // Metadata that is not JSON must not fail the listing; the row comes without a session time.
    run(R"(UPDATE sessions SET metadata = 'not json' WHERE id = 'new')");

    auto rows = trash_rows(conn(), time_at(kT0));
    ASSERT_TRUE(rows) << rows.error().text();
    ASSERT_EQ(rows->size(), 3u);
    // Newest delete first, by the stored text.
    EXPECT_EQ((*rows)[0].id, "odd");
    EXPECT_EQ((*rows)[1].id, "new");
    const TrashRow& old = rows->back();
    EXPECT_EQ(old.id, "old");
    EXPECT_EQ(old.track_city, "Lonato del Garda");
    EXPECT_EQ(old.track_short_name, "SLG");
    EXPECT_EQ(old.session_time, "10:41:07");
    EXPECT_EQ(old.driver_name, "Ana");
    EXPECT_EQ(old.pilot, "Ana");
    EXPECT_EQ(old.deleted_at, "2024-05-20T10:00:00.250+02:00");
    // 30 days are added in the offset of the stored text, and the fraction loses its trailing
    // zero. That is 17 days and 20 hours after kT0, hence 18 days left.
    EXPECT_EQ(old.purge_at, "2024-06-19T10:00:00.25+02:00");
    EXPECT_EQ(old.days_left, 18);
    EXPECT_EQ(old.alias_of, "twin");

    const TrashRow& odd = (*rows)[0];
    EXPECT_EQ(odd.purge_at, std::nullopt);
    EXPECT_EQ(odd.days_left, std::nullopt);
    const TrashRow& fresh = (*rows)[1];
    EXPECT_EQ(fresh.session_time, std::nullopt);
    EXPECT_EQ(fresh.purge_at, "2024-06-29T12:00:00Z");
    EXPECT_EQ(fresh.alias_of, std::nullopt);

    EXPECT_EQ(
        trash_row_json(old).dump(),
        R"({"alias_of":"twin","days_left":18,"deleted_at":"2024-05-20T10:00:00.250+02:00","driver_name":"Ana",)"
        R"("id":"old","name":"Session old","pilot":"Ana","purge_at":"2024-06-19T10:00:00.25+02:00",)"
        R"("session_date":"2024-05-01","session_time":"10:41:07","start_utc":null,"track_city":"Lonato del Garda",)"
        R"("track_name":"Lonato","track_short_name":"SLG","utc_offset_minutes":null})");
}

struct DaysCase {
    const char* name;
    std::int64_t left_ms;  // from the listing's now to the purge time
    std::int64_t days;
};

class DaysLeft : public Trash, public ::testing::WithParamInterface<DaysCase> {};

TEST_P(DaysLeft, AreWholeDaysRoundedUp) {
    const auto& c = GetParam();
    // Places the delete time so that the 30 days end left_ms after the listing's now; a negative
    // value means they ended before it.
    trashed("s1", kT0 - 30 * kDayMs + c.left_ms);
    EXPECT_EQ(trash_rows(conn(), time_at(kT0)).value().at(0).days_left, c.days) << c.name;
}

// Parts of a second are dropped before the days are rounded up: 500 ms is 0 seconds and gives 0
// days, 1 second gives 1, a day and a second gives 2. A time already past gives 0, not a negative
// count.
INSTANTIATE_TEST_SUITE_P(Cases, DaysLeft,
                         ::testing::Values(DaysCase{"half a second", 500, 0}, DaysCase{"one second", 1'000, 1},
                                           DaysCase{"one day", kDayMs, 1},
                                           DaysCase{"a day and a second", kDayMs + 1'000, 2},
                                           DaysCase{"past due", -kDayMs, 0}, DaysCase{"thirty days", 30 * kDayMs, 30}),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             for (auto& ch : name)
                                 if (ch == ' ') ch = '_';
                             return name;
                         });

TEST_F(Trash, TheLiveTwinIsTheNewestLiveSessionOfTheSameFile) {
    add({.id = "gone", .deleted_at = text_of(kT0), .file = "f.xrk", .hash = "same"});
    add({.id = "gone2", .deleted_at = text_of(kT0), .file = "f.xrk", .hash = "same"});
    EXPECT_EQ(live_twin_of(conn(), "gone").value(), std::nullopt);
    add({.id = "live", .deleted_at = std::nullopt, .file = "f.xrk", .hash = "same"});
    EXPECT_EQ(live_twin_of(conn(), "gone").value(), "live");
    EXPECT_EQ(live_twin_of(conn(), "live").value(), std::nullopt) << "never itself; the others are in the trash";
    EXPECT_EQ(live_twin_of(conn(), "nobody").value(), std::nullopt);
}

// ---- the maintenance pass

class Maintenance : public Trash {
protected:
    // Gives the pass its access to the library: the returned function runs the work under a lock
    // and answers nothing on success, or an error text if the library cannot be had. A refused
    // call counts in locks_ too.
    WithLibrary with_library() {
        return [this](const std::function<void(db::Connection&)>& work) -> std::optional<std::string> {
            ++locks_;
            if (poisoned_) return std::string("The library is not available.");
            std::lock_guard lock(mutex_);
            work(conn());
            return std::nullopt;
        };
    }
    ReadClock clock(TimeEvidence e) {
        return [e] { return e; };
    }
    std::mutex mutex_;
    int locks_ = 0;
    bool poisoned_ = false;
    BlockedLog blocked_;
};

TEST_F(Maintenance, PurgesThenRemovesEachFileUnderALockOfItsOwn) {
    trashed("s1", kT0 - 40 * kDayMs);
    trashed("s2", kT0 - 40 * kDayMs);
    add({.id = "s3", .deleted_at = "unreadable", .file = {}, .hash = {}});
    trashed("held", kT0 - 40 * kDayMs);
    add_proposal("held", "pending");
    LogCapture log("velmora::library");
    auto outcome = run_maintenance(with_library(), clock(evidence(kT0, 5, "b")), blocked_);
    EXPECT_TRUE(outcome.completed);
    EXPECT_EQ(outcome.purged, 2u);
    EXPECT_EQ(outcome.restarted, 1u);
    EXPECT_EQ(outcome.files_removed, 2u);
    // One lock for the purge and one for each of the two files, so others can reach the library
    // between the removals.
    EXPECT_EQ(locks_, 3);
    EXPECT_FALSE(fs::exists(sessions_ / "s1.xrk"));
    EXPECT_TRUE(fs::exists(sessions_ / "s3.xrk"));
    EXPECT_EQ(
        log.text(),
        "warning a delete time did not fit this computer's clock; its 30 days in the trash start again session_id=s3\n"
        "info removed the sessions whose 30 days in the trash are over purged=2 restarted=1 files_removed=2\n"
        "info a session stays in the trash after its 30 days: its line proposal waits to be sent session_id=held\n");
    EXPECT_TRUE(setting_value(conn(), kPurgeClockKey).value());

    // The held session is reported once per run of the program.
    auto again = run_maintenance(with_library(), clock(evidence(kT0 + kHourMs, 5 + kHourMs, "b")), blocked_);
    EXPECT_TRUE(again.completed);
    // Looks for a second mention of the held session after the first; npos means that the second
    // pass did not log it again.
    EXPECT_EQ(log.text().find("session_id=held", log.text().find("session_id=held") + 1), std::string::npos);
}

TEST_F(Maintenance, AFailureEndsThePassWithAWarning) {
    trashed("s1", kT0 - 40 * kDayMs);
    LogCapture log("velmora::library");
    poisoned_ = true;
    auto outcome = run_maintenance(with_library(), clock(evidence(kT0)), blocked_);
    EXPECT_FALSE(outcome.completed);
    EXPECT_TRUE(exists("s1"));
    poisoned_ = false;

    conn().set_fault_hook([](std::string_view sql) -> std::optional<std::string> {
        // The write that fails is the stamp of the purge clock, made before the purge. The purge
        // does not start without it, so s1 is still there.
        if (sql.starts_with("INSERT INTO settings")) return "disk full";
        return std::nullopt;
    });
    outcome = run_maintenance(with_library(), clock(evidence(kT0)), blocked_);
    conn().set_fault_hook(nullptr);
    EXPECT_FALSE(outcome.completed);
    EXPECT_TRUE(exists("s1"));
    EXPECT_EQ(log.text(),
              "warning could not purge the trash error=The library is not available.\n"
              "warning could not purge the trash error=sqlite: disk full\n");
}

TEST_F(Maintenance, AFileThatCannotGoIsLoggedAndTheOthersGoOn) {
    trashed("s1", kT0 - 40 * kDayMs);
    trashed("s2", kT0 - 40 * kDayMs);
    int calls = 0;
    WithLibrary flaky = [&](const std::function<void(db::Connection&)>& work) -> std::optional<std::string> {
        // Call 1 is the purge and calls 2 and 3 remove the files, so this fails the first removal
        // after the rows are already gone. The pass still counts as completed.
        if (++calls == 2) return std::string("The library is not available.");
        work(conn());
        return std::nullopt;
    };
    LogCapture log("velmora::library");
    auto outcome = run_maintenance(flaky, clock(evidence(kT0)), blocked_);
    EXPECT_TRUE(outcome.completed);
    EXPECT_EQ(outcome.purged, 2u);
    EXPECT_EQ(outcome.files_removed, 1u);
    // Compares two booleans: exactly one of the files is left, whichever came first.
    EXPECT_TRUE(fs::exists(sessions_ / "s1.xrk") != fs::exists(sessions_ / "s2.xrk"));
    EXPECT_NE(log.text().find("warning a purged session's file stayed error=The library is not available. file="),
              std::string::npos);
}


TEST_F(Maintenance, PurgesTheRefusedReadingsOfTheScopeInForce) {
    const journal::Scope scope{"https://cloud.example/api/v1", "user-1"};
    const auto reading = [&](const char* id, const std::string& deleted_at) {
        ASSERT_TRUE(conn().execute(
            "INSERT INTO track_log_entries (base_url, account_user_id, id, day, utc_offset_minutes, way_in, entered_at, "
            "entered_device_id, entered_by_name, entered_by_role, refused, local_deleted_at, created_at) VALUES (?1, ?2, "
            "?3, '2024-04-01', 0, 'typed', '2024-04-01T10:00:00.000Z', 'mac', 'Ana', 'driver', 'no', ?4, "
            "'2024-04-01T10:00:00.000Z')",
            scope.base_url, scope.account_user_id, id, deleted_at));
    };
    reading("old", time_text::ms_to_rfc3339(kT0 - 31 * kDayMs));
    reading("recent", time_text::ms_to_rfc3339(kT0 - kDayMs));
    const auto count = [&] {
        // The parameter is compared with itself, so the condition holds and all entries are
        // counted, whatever their scope.
        return sql_value<std::int64_t>(conn(), "SELECT count(*) FROM track_log_entries WHERE ?1 = ?1", "").value_or(-1);
    };
    // Nobody was ever signed in: no scope, no purge of readings.
    EXPECT_TRUE(run_maintenance(with_library(), clock(evidence(kT0)), blocked_).completed);
    EXPECT_EQ(count(), 2);
    // Setting the scope is the one change between the two passes apart from a millisecond on the
    // clock, so the removal of the older entry is owed to the scope.
    ASSERT_TRUE(journal::set_scope(conn(), scope));
    EXPECT_TRUE(run_maintenance(with_library(), clock(evidence(kT0 + 1)), blocked_).completed);
    EXPECT_EQ(count(), 1);

    LogCapture log("velmora::library");
    conn().set_fault_hook([](std::string_view sql) -> std::optional<std::string> {
        // Fails just the step for the track log. Its error does not touch the outcome of the
        // session purge: it is logged and the pass still completes.
        if (sql.find("FROM track_log_entries") != std::string_view::npos) return "disk full";
        return std::nullopt;
    });
    auto outcome = run_maintenance(with_library(), clock(evidence(kT0 + 2)), blocked_);
    conn().set_fault_hook(nullptr);
    EXPECT_TRUE(outcome.completed);
    EXPECT_EQ(log.text(), "warning could not purge the refused readings of the track log error=sqlite: disk full\n");
}

}  // namespace
}  // namespace velmora::library::trash
