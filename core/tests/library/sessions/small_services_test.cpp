// The small library services the journal relies on: the live twin of a trashed session, the
// device assignment of a day, the device-clock rule, the pilot's attribution and the facts of
// a session's metadata.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "base/clock.hpp"
#include "library/sessions/device_assignments.hpp"
#include "library/sessions/device_clocks.hpp"
#include "library/sessions/trash.hpp"
#include "analysis/pilot_attribution.hpp"
#include "analysis/session_class.hpp"
#include "session/session_detail.hpp"
#include "support/journal_builder.hpp"
#include "support/library_test.hpp"

namespace velmora::library {
namespace {

using test_support::SessionRow;
using test_support::sql_value;

class Services : public test_support::LibraryTest {
protected:
    // Every row shares one device kind and serial, so lookups are decided by the dates alone. An
    // empty end date leaves the range open, and the kart id is stored as given, which lets a test
    // plant one that is not a UUID.
    void assign(std::string_view id, std::string_view from, std::optional<std::string_view> to,
                std::optional<std::string_view> kart = std::nullopt, std::string_view driver = "Driver") {
        ASSERT_TRUE(conn().execute("INSERT INTO device_assignments (id, device_kind, device_serial, driver_name, "
                                   "kart_profile_id, valid_from, valid_to) VALUES (?1, 'mychron', 'mc-1', ?2, ?3, ?4, ?5)",
                                   id, driver, kart, from, to));
    }
    // A failed lookup also returns nullopt, but the EXPECT records it first, so an error cannot
    // pass for a day without a driver.
    std::optional<std::string> driver_on(CalendarDate day) {
        auto a = assignment_for(conn(), "mychron", "mc-1", day);
        EXPECT_TRUE(a);
        if (!a || !*a) return std::nullopt;
        return (*a)->driver_name;
    }
};

TEST_F(Services, TheLiveTwinIsTheNewestLiveSessionOfTheSameFile) {
    const auto trashed = test_support::insert_session(conn(), SessionRow().hash("h").trashed("2024-01-01T00:00:00.000Z"));
    // The trashed session is the only one with this hash, and it does not count as its own twin.
    EXPECT_EQ(trash::live_twin_of(conn(), trashed).value(), std::nullopt);
    test_support::insert_session(conn(), SessionRow().hash("h").created("2024-01-01T00:00:00.000Z"));
    // Inserted under h2 because the index on the file hash is still in place; the hash is changed
    // to h once that index is dropped.
    const auto newer = test_support::insert_session(conn(), SessionRow().hash("h2").created("2024-02-01T00:00:00.000Z"));
    ASSERT_TRUE(conn().execute("DROP INDEX idx_sessions_file_hash"));  // two live copies only to test the order
    ASSERT_TRUE(conn().execute("UPDATE sessions SET file_hash = 'h' WHERE id = ?1", newer));
    EXPECT_EQ(trash::live_twin_of(conn(), trashed).value(), newer);
    // An unknown id gives an empty result, not an error.
    EXPECT_EQ(trash::live_twin_of(conn(), "no-such-session").value(), std::nullopt);
}

TEST_F(Services, TheAssignmentOfADayIsTheLatestStartThatCoversIt) {
    assign("a", "2024-05-01", "2024-06-01", "not-a-uuid", "A");
    assign("b", "2024-06-01", std::nullopt, "0190F5A2-1111-4000-8000-000000000001", "B");
    // The start day belongs to the range and the end day does not: A runs up to 2024-06-01, so May
    // 31 is A's and June 1 is already B's. April 30 lies before both ranges.
    EXPECT_EQ(driver_on({2024, 5, 31}), "A");
    EXPECT_EQ(driver_on({2024, 6, 1}), "B");
    EXPECT_EQ(driver_on({2030, 1, 1}), "B");
    EXPECT_EQ(driver_on({2024, 4, 30}), std::nullopt);
    const auto a = assignment_for(conn(), "mychron", "mc-1", {2024, 5, 2}).value();
    // A kart id that is not a UUID reads as none, while the rest of the assignment is still
    // returned.
    EXPECT_EQ(a->kart_profile_id, std::nullopt);
    const auto b = assignment_for(conn(), "mychron", "mc-1", {2024, 6, 2}).value();
    // Stored in upper case, the id comes back in lower case.
    EXPECT_EQ(b->kart_profile_id->to_string(), "0190f5a2-1111-4000-8000-000000000001");
    assign("c", "2024-06-01", std::nullopt, std::nullopt, "C");  // the same first day, set later
    EXPECT_EQ(driver_on({2024, 6, 1}), "C");
    EXPECT_EQ(assignment_day_text({2024, 6, 1}), "2024-06-01");
}

TEST_F(Services, TheClockRuleSkipsManualOffsetsAndCountsChanges) {
    const auto manual = test_support::insert_session(conn(), SessionRow().device("mc-1"));
    // Metadata that does not parse must not stop the evaluation; it ends as fidelity none with the
    // reason no_gps_time.
    const auto automatic = test_support::insert_session(conn(), SessionRow().device("mc-1").meta("not json"));
    const auto other_device = test_support::insert_session(conn(), SessionRow().device("mc-2"));
    ASSERT_TRUE(conn().execute("UPDATE sessions SET sync_offset_ms = 5, sync_offset_source = 'manual' WHERE id = ?1", manual));
    // This instant is 2024-05-01T10:00:00Z, the set_at expected in the evidence below. The fixed
    // clock makes that text predictable.
    const auto clock = ManualClock::at_unix_ms(1'714'557'600'000);
    // Two sessions share mc-1, but the one with a manual offset is skipped, so the count is 1. Its
    // offset and source stay exactly as they were.
    EXPECT_EQ(reevaluate_device_clocks(conn(), "mc-1", manual, clock).value(), 1u);
    EXPECT_EQ(sql_value<std::string>(conn(), "SELECT sync_offset_ms || sync_offset_source FROM sessions WHERE id = ?1", manual),
              "5manual");
    EXPECT_EQ(sql_value<std::string>(conn(), "SELECT time_sync_fidelity FROM sessions WHERE id = ?1", automatic), "none");
    const auto evidence = sql_value<std::string>(conn(), "SELECT sync_offset_evidence FROM sessions WHERE id = ?1", automatic);
    EXPECT_NE(evidence->find(R"("reason":"no_gps_time")"), std::string::npos) << *evidence;
    EXPECT_NE(evidence->find(R"("set_at":"2024-05-01T10:00:00Z")"), std::string::npos) << *evidence;
    // coalesce turns missing evidence into a visible word, which proves that the session of mc-2
    // was left alone.
    EXPECT_EQ(sql_value<std::string>(conn(), "SELECT coalesce(sync_offset_evidence, 'NULL') FROM sessions WHERE id = ?1",
                                     other_device),
              "NULL");
    // Without a serial the named session is still evaluated, and it gains the evidence it lacked
    // above.
    EXPECT_EQ(reevaluate_device_clocks(conn(), std::nullopt, other_device, clock).value(), 1u);
    EXPECT_NE(sql_value<std::string>(conn(), "SELECT coalesce(sync_offset_evidence, 'NULL') FROM sessions WHERE id = ?1",
                                     other_device),
              "NULL");
}

// Text that is already a UUID is only normalised to lower case. Other text maps to the same UUID
// each time, so it can serve as a lasting key.
TEST(SessionUuid, IsTheIdOrAStableHashOfIt) {
    EXPECT_EQ(session_uuid("0190F5A2-1111-4000-8000-000000000001").to_string(), "0190f5a2-1111-4000-8000-000000000001");
    EXPECT_EQ(session_uuid("not a uuid"), session_uuid("not a uuid"));
    EXPECT_NE(session_uuid("not a uuid"), session_uuid("another"));
}

TEST(PilotAttribution, TakesTheFirstNameThatIsNotBlank) {
    using pilot_attribution::PilotChoice;
    using pilot_attribution::PilotSource;
    using pilot_attribution::resolve_pilot;
    // The order is manual, mapping, device, and the result names the source that won. Outer spaces
    // are trimmed before the blank test.
    EXPECT_EQ(resolve_pilot("  Ann ", "Bob", "Cid"), (PilotChoice{"Ann", PilotSource::Manual}));
    EXPECT_EQ(resolve_pilot("   ", "Bob", "Cid"), (PilotChoice{"Bob", PilotSource::Mapping}));
    // Only the ends are trimmed; the double space inside the name stays.
    EXPECT_EQ(resolve_pilot(std::nullopt, std::nullopt, " Cid  Dee "), (PilotChoice{"Cid  Dee", PilotSource::Device}));
    // The ideographic space U+3000 counts as blank too, so the test for blanks goes beyond ASCII.
    EXPECT_EQ(resolve_pilot(std::nullopt, "\t", "\u3000\n"), (PilotChoice{std::nullopt, PilotSource::None}));
    EXPECT_EQ(pilot_attribution::pilot_source_text(PilotSource::None), "none");
    EXPECT_EQ(pilot_attribution::pilot_source_text(PilotSource::Mapping), "mapping");
}

TEST(MetadataFields, ReadsTheKnownKeysOfTheirTypes) {
    const auto metadata = nlohmann::json::parse(
        R"({"time":"09:41:07","vehicle":"Kart 7","racer":5,"duration":912,"sample_rate":4294967297,"other":1})");
    const auto fields = session_detail::metadata_fields(&metadata);
    EXPECT_EQ(fields.time, "09:41:07");
    EXPECT_EQ(fields.vehicle, "Kart 7");
    // A number where text is expected reads as absent, without spoiling the other fields.
    EXPECT_EQ(fields.racer, std::nullopt);
    EXPECT_EQ(fields.duration_s, 912.0);
    // Only the low 32 bits are kept: 4294967297 is 2^32 + 1 and reads as 1.
    EXPECT_EQ(fields.sample_rate, 1u);
    // A negative rate and a duration given as text are both dropped, leaving the same result as no
    // metadata. A list at the top level and a null pointer end the same way.
    const auto negative = nlohmann::json::parse(R"({"sample_rate":-1,"duration":"long"})");
    EXPECT_EQ(session_detail::metadata_fields(&negative), session_detail::MetadataFields{});
    const auto list = nlohmann::json::parse("[1]");
    EXPECT_EQ(session_detail::metadata_fields(&list), session_detail::MetadataFields{});
    EXPECT_EQ(session_detail::metadata_fields(nullptr), session_detail::MetadataFields{});
}

TEST(SessionClass, KnowsTheSixteenCodesExactly) {
    for (const char* code : {"ok", "kz2", "t4_senior_168", "other", "cs55_rka"}) EXPECT_TRUE(session_class::is_session_class(code));
    // Matching is exact: case and a trailing space matter, and t4 or senior_168 alone is only a
    // piece of a code accepted above.
    for (const char* code : {"OK", "kz ", "", "t4", "senior_168"}) EXPECT_FALSE(session_class::is_session_class(code));
}

}  // namespace
}  // namespace velmora::library
