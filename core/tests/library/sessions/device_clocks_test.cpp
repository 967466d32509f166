/*
 * Exercises the rule that derives a session's clock offset from its device clock and its GPS
 * start. add() stores sessions with both readings, a re-evaluation call processes them, and
 * evidence() tells whether a session was reached, since the evidence column is empty until then. A
 * start-up pass runs the same rule only while the version held in the settings is older, and
 * records the new version on success. The last tests cover session ids as UUIDs and the stored
 * rotation of a track view.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "library/sessions/device_clocks.hpp"
#include "library/store/library.hpp"
#include "library/store/settings.hpp"
#include "library/tracks/track_view.hpp"
#include "base/sha256.hpp"
#include "support/fresh_library.hpp"
#include "support/library_builder.hpp"

namespace velmora::library {
namespace {

using test_support::sql_value;
using test_support::TempDir;

class ClockRule : public ::testing::Test {
protected:
    void SetUp() override { lib_.emplace(test_support::fresh_library(dir_ / "library.sqlite")); }
    db::Connection& conn() { return lib_->connection(); }
    void run(std::string_view sql) { test_support::run(conn(), sql); }
    // A live session recorded by `device` whose GPS start lies `seed_late_s` after its
    // device clock reading of 10:00 (plus `n` minutes).
    void add(std::string_view id, std::optional<std::string_view> device, int n, int seed_late_s = 0,
             std::string_view metadata_date = "2024-05-01") {
        // Doubled braces are literal braces to fmt, so n = 5 gives a time of "10:05:00" inside a
        // JSON object.
        const std::string metadata =
            fmt::format(R"({{"date":"{}","time":"10:{:02}:00"}})", metadata_date, n);
        // n and seed_late_s are written straight into the minute and second fields, so both must
        // stay below 60 to form a valid time.
        const std::string gps = fmt::format("2024-05-01T10:{:02}:{:02}.000Z", n, seed_late_s);
        // ?1 is bound once and used for both the id and the file hash, which gives each session a
        // hash of its own.
        auto w = conn().execute(
            "INSERT INTO sessions (id, name, track_name, session_date, file_path, file_type, file_hash, metadata, "
            "device_id, gps_start_utc, time_base_provenance) VALUES (?1, 'S', 'T', '2024-05-01', '/s', 'xrk', ?1, ?2, "
            "?3, ?4, 'synthesized')",
            id, metadata, device, gps);
        ASSERT_TRUE(w) << w.error().text();
    }
    std::optional<std::string> evidence(std::string_view id) {
        // Two kinds of nothing are folded into one: no value from the query and a NULL column both
        // come out as nullopt.
        return sql_value<std::optional<std::string>>(conn(), "SELECT sync_offset_evidence FROM sessions WHERE id = ?1",
                                                     id)
            .value_or(std::nullopt);
    }

    TempDir dir_;
    std::optional<Library> lib_;
    // This is 2024-06-01T12:00:00Z, which the track view test expects to find as updated_at.
    ManualClock clock_ = ManualClock::at_unix_ms(1'717'243'200'000);
};

TEST_F(ClockRule, EverySessionIsEvaluatedButAManualOffsetIsKept) {
    add("a1", "dev-a", 0);
    add("a2", "dev-a", 10);
    add("b1", std::nullopt, 20);
    add("m1", "dev-a", 30);
    // The manual session is on the same device as a1 and a2, so it is the offset source, not the
    // device, that keeps it out of the count and leaves 5000 in place.
    run("UPDATE sessions SET sync_offset_source = 'manual', sync_offset_ms = 5000 WHERE id = 'm1'");
    auto n = reevaluate_clocks(conn(), clock_);
    ASSERT_TRUE(n) << n.error().text();
    EXPECT_EQ(*n, 3u);
    for (const char* id : {"a1", "a2", "b1"}) EXPECT_TRUE(evidence(id)) << id;
    EXPECT_FALSE(evidence("m1"));
    EXPECT_EQ(sql_value<std::int64_t>(conn(), "SELECT sync_offset_ms FROM sessions WHERE id = 'm1'"), 5000);
}

TEST_F(ClockRule, OneDeviceOrOneSession) {
    add("a1", "dev-a", 0);
    add("a2", "dev-a", 10);
    add("b1", "dev-b", 20);
    add("c1", std::nullopt, 30);
    // When a device is given, the session id plays no part: "ignored" names no session, yet both
    // sessions of dev-a are evaluated.
    auto device = reevaluate_device_clocks(conn(), "dev-a", "ignored", clock_);
    ASSERT_TRUE(device);
    EXPECT_EQ(*device, 2u);
    EXPECT_FALSE(evidence("b1"));
    // Without a device only the named session is evaluated, and dev-b's session stays untouched.
    auto one = reevaluate_device_clocks(conn(), std::nullopt, "c1", clock_);
    ASSERT_TRUE(one);
    EXPECT_EQ(*one, 1u);
    EXPECT_TRUE(evidence("c1"));
    EXPECT_FALSE(evidence("b1"));
}

TEST_F(ClockRule, MetadataThatIsNotJsonIsEvaluatedWithoutADeviceClock) {
    add("a1", "dev-a", 0);
    run("UPDATE sessions SET metadata = 'not json'");
    auto n = reevaluate_clocks(conn(), clock_);
    ASSERT_TRUE(n);
    // Unreadable metadata neither fails the pass nor skips the session; the evidence records why
    // no device clock was used.
    EXPECT_EQ(*n, 1u);
    const auto text = evidence("a1");
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("no_device_clock"), std::string::npos) << *text;
}

TEST_F(ClockRule, ATrashedSessionIsNotStored) {
    add("a1", "dev-a", 0);
    run("UPDATE sessions SET deleted_at = '2024-06-01T00:00:00.000Z'");
    auto stored = store_clock_resolution(conn(), "a1", session_time_anchor::ClockResolution{}, clock_.now_utc());
    ASSERT_TRUE(stored);
    // A trashed session is a normal outcome, reported as false inside a successful result, not as
    // an error.
    EXPECT_FALSE(*stored);
}

TEST_F(ClockRule, RunsAtStartUpOnlyWhileTheStoredVersionIsOlder) {
    // The current version is 2. Text that is no integer ("abc", "", "2.0") counts as older, while
    // a plus sign and leading zeros are accepted. Numbers too large for 64 bits still compare by
    // sign: 99999999999999999999 is newer and its negative is older.
    const struct {
        std::optional<const char*> stored;
        bool runs;
    } cases[] = {{std::nullopt, true},
                 {"1", true},
                 {"abc", true},
                 {"-7", true},
                 {"2", false},
                 {"+2", false},
                 {"3", false},
                 {"99999999999999999999", false},
                 {"+00000000000000000000000002", false},
                 {"-99999999999999999999", true},
                 {"000000000000000000000000001", true},
                 {"", true},
                 {"2.0", true}};
    for (const auto& c : cases) {
        // Both tables are emptied for each case; otherwise the version and the evidence left by an
        // earlier pass would decide the next one.
        run("DELETE FROM sessions; DELETE FROM settings");
        add("a1", "dev-a", 0);
        if (c.stored) {
            ASSERT_TRUE(write_setting(conn(), kClockRuleVersionKey, *c.stored));
        }
        auto r = run_clock_rule_if_outdated(conn(), clock_);
        ASSERT_TRUE(r) << r.error().text();
        // The inner optional is empty when the pass was not needed and holds the number of
        // evaluated sessions when it ran.
        EXPECT_EQ(r->has_value(), c.runs) << c.stored.value_or("absent");
        if (c.runs) {
            EXPECT_EQ(**r, 1u);
        }
        EXPECT_EQ(evidence("a1").has_value(), c.runs) << c.stored.value_or("absent");
        // A skipped pass leaves the setting as it was written, so "+2" is not rewritten as "2".
        // stored.value() is reached only when the pass does not run, and the case without a stored
        // version does run.
        EXPECT_EQ(setting_value(conn(), kClockRuleVersionKey).value(), c.runs ? "2" : c.stored.value())
            << c.stored.value_or("absent");
        EXPECT_FALSE(conn().in_transaction());
    }
}

TEST_F(ClockRule, AFailedStartUpPassLeavesTheVersionBehind) {
    add("a1", "dev-a", 0);
    conn().set_fault_hook([](std::string_view sql) -> std::optional<std::string> {
        // The hook fails any statement that begins with these words, so the test depends on how
        // the library words its update. If that changes, the fault no longer strikes and
        // ASSERT_FALSE fails.
        if (sql.starts_with("UPDATE sessions SET time_sync_fidelity")) return "disk full";
        return std::nullopt;
    });
    auto r = run_clock_rule_if_outdated(conn(), clock_);
    // Removed before the assertions, so that an early return cannot leave the hook in place.
    conn().set_fault_hook(nullptr);
    ASSERT_FALSE(r);
    // With no version recorded, the next start-up runs the pass again instead of taking the failed
    // one as done.
    EXPECT_EQ(setting_value(conn(), kClockRuleVersionKey).value(), std::nullopt);
    EXPECT_FALSE(conn().in_transaction());
}

TEST(SessionUuid, TheFirstBytesOfTheSha256OfAnIdThatIsNoUuid) {
    // An id that already is a UUID is kept, with its letters in lower case.
    EXPECT_EQ(session_uuid("0B6F1E2D-3C4B-4A59-8677-8899AABBCCDD").to_string(), "0b6f1e2d-3c4b-4a59-8677-8899aabbccdd");
    const Uuid a = session_uuid("legacy-7");
    EXPECT_EQ(a, session_uuid("legacy-7"));
    const auto digest = sha256::digest(std::string_view("legacy-7"));
    // The digest has 32 bytes and a UUID 16, so the first half is compared. No version or variant
    // bits are set over the hash.
    EXPECT_TRUE(std::equal(a.bytes.begin(), a.bytes.end(), digest.begin()));
}

TEST_F(ClockRule, TrackViewRotation) {
    ASSERT_TRUE(set_track_view_pref(conn(), "t1", std::nullopt, clock_));  // nothing to remove
    ASSERT_TRUE(set_track_view_pref(conn(), "t1", 90.0, clock_));
    // A second value for the same track replaces the first, and nullopt further down deletes the
    // row instead of storing an empty rotation.
    ASSERT_TRUE(set_track_view_pref(conn(), "t1", 45.5, clock_));
    EXPECT_EQ(sql_value<double>(conn(), "SELECT rotation_deg FROM track_view_prefs WHERE track_id = 't1'"), 45.5);
    EXPECT_EQ(sql_value<std::string>(conn(), "SELECT updated_at FROM track_view_prefs"), "2024-06-01T12:00:00.000Z");
    ASSERT_TRUE(set_track_view_pref(conn(), "t1", std::nullopt, clock_));
    EXPECT_EQ(sql_value<std::int64_t>(conn(), "SELECT COUNT(*) FROM track_view_prefs"), 0);
}

}  // namespace
}  // namespace velmora::library
