/*
 * Stores dated driver assignments for a device and checks which one is in force on a given day.
 * The fixture opens a fresh library for each test; set() writes through set_assignment in a
 * transaction of its own, and driver_on() reads back through assignment_for. Assignments of one
 * serial form a chain in which a new one closes the one before, so the order of the set() calls
 * matters.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "library/sessions/device_assignments.hpp"
#include "library/store/library.hpp"
#include "support/fresh_library.hpp"
#include "support/library_builder.hpp"

namespace velmora::library {
namespace {

using test_support::TempDir;

constexpr std::string_view kKart = "0b6f1e2d-3c4b-4a59-8677-8899aabbccdd";

class DeviceAssignments : public ::testing::Test {
protected:
    void SetUp() override { lib_.emplace(test_support::fresh_library(dir_ / "library.sqlite")); }
    db::Connection& conn() { return lib_->connection(); }
    db::Result<void> set(std::string_view driver, CalendarDate first_day, std::optional<Uuid> kart = std::nullopt,
                         std::string_view serial = "5150") {
        // set_assignment runs inside this transaction, and an error returns before the commit, so
        // a refused assignment is not committed.
        auto tx = lib_->transaction();
        if (!tx) return std::unexpected(tx.error());
        auto r = set_assignment(conn(), kDeviceMychron, serial, driver, kart, first_day);
        if (!r) return r;
        return tx->commit();
    }
    std::optional<std::string> driver_on(CalendarDate day, std::string_view serial = "5150") {
        auto a = assignment_for(conn(), kDeviceMychron, serial, day);
        EXPECT_TRUE(a) << a.error().text();
        // Both a failed lookup and a day without an assignment end as nullopt, but a failure has
        // already been reported by the EXPECT above.
        if (!a || !*a) return std::nullopt;
        return (*a)->driver_name;
    }

    TempDir dir_;
    std::optional<Library> lib_;
};

TEST_F(DeviceAssignments, TheLookupGivesTheAssignmentInForceOnTheDay) {
    ASSERT_TRUE(set("A", {2024, 5, 1}));
    ASSERT_TRUE(set("B", {2024, 6, 1}));
    EXPECT_EQ(driver_on({2024, 4, 30}), std::nullopt);
    EXPECT_EQ(driver_on({2024, 5, 31}), "A");
    EXPECT_EQ(driver_on({2024, 6, 1}), "B");
    EXPECT_EQ(driver_on({2025, 1, 1}), "B");
    EXPECT_EQ(driver_on({2024, 6, 1}, "other"), std::nullopt);
    // Setting B closed A with B's first day. valid_to is exclusive: A still holds on 31 May and B
    // takes over on 1 June.
    EXPECT_EQ(test_support::sql_value<std::string>(conn(), "SELECT valid_to FROM device_assignments WHERE driver_name = 'A'"),
              "2024-06-01");
}

TEST_F(DeviceAssignments, TheLaterOfTwoForTheSameDayWins) {
    ASSERT_TRUE(set("A", {2024, 5, 1}));
    ASSERT_TRUE(set("B", {2024, 5, 1}));
    // A is left without a single day of its own, so B answers from the shared first day onwards.
    EXPECT_EQ(driver_on({2024, 5, 1}), "B");
    EXPECT_EQ(driver_on({2024, 7, 1}), "B");
}

TEST_F(DeviceAssignments, BackdatingPastAnOpenAssignmentIsRefused) {
    ASSERT_TRUE(set("A", {2024, 4, 1}));
    auto r = set("B", {2024, 3, 1});
    ASSERT_FALSE(r);
    // The whole message is compared, including the order of the two dates: the open assignment's
    // start first, then the refused one.
    EXPECT_EQ(r.error().text(),
              "schema: an open mychron assignment for 5150 already starts on 2024-04-01, after the new assignment's "
              "2024-03-01 - backdating past it would erase it");
    // The refusal wrote nothing: one row remains, and A is still in force.
    EXPECT_EQ(test_support::sql_value<std::int64_t>(conn(), "SELECT COUNT(*) FROM device_assignments"), 1);
    EXPECT_EQ(driver_on({2024, 4, 2}), "A");
}

TEST_F(DeviceAssignments, KartProfileIdsReadBackAsUuidsOnly) {
    ASSERT_TRUE(set("A", {2024, 1, 1}, uuid::parse(kKart)));
    auto a = assignment_for(conn(), kDeviceMychron, "5150", {2024, 2, 1});
    ASSERT_TRUE(a && *a);
    EXPECT_EQ((*a)->kart_profile_id, uuid::parse(kKart));
    // The column accepts any text. A value that is no UUID reads back as no kart, and the
    // assignment itself is still found.
    test_support::run(conn(), "UPDATE device_assignments SET kart_profile_id = 'kart-7'");
    a = assignment_for(conn(), kDeviceMychron, "5150", {2024, 2, 1});
    ASSERT_TRUE(a && *a);
    EXPECT_EQ((*a)->kart_profile_id, std::nullopt);
}

TEST(AssignmentDay, FourDigitYears) {
    EXPECT_EQ(assignment_day_text({2024, 5, 1}), "2024-05-01");
    // Years are padded to four digits, so the texts sort like the dates; "812-12-31" would sort
    // after "2024-05-01".
    EXPECT_EQ(assignment_day_text({812, 12, 31}), "0812-12-31");
}

}  // namespace
}  // namespace velmora::library
