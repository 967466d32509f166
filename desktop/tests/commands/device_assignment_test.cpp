#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/devices/assignment.hpp"
#include "commands/library_fixture.hpp"
#include "support/log_capture.hpp"

namespace velmora::commands::devices {
namespace {

using testing::LibraryFixture;

constexpr CalendarDate kToday{2024, 7, 15};

class DeviceAssignments : public ::testing::Test {
protected:
    std::expected<void, std::string> set(std::string_view serial, std::string_view driver,
                                         std::optional<std::string> from, std::optional<std::string> kart = {},
                                         std::string_view kind = "mychron") {
        return set_device_assignment(*f.lib, kind, serial, driver, kart, from, kToday);
    }
    std::optional<std::string> driver_on(std::optional<std::string> day, std::string_view serial = "6001") {
        auto found = device_assignment(*f.lib, serial, day, kToday);
        EXPECT_TRUE(found) << found.error();
        if (!found || !*found) return std::nullopt;
        return (*found)->driver_name;
    }
    std::int64_t rows() {
        return *f.conn().query_value<std::int64_t>("SELECT count(*) FROM device_assignments").value();
    }

    LibraryFixture f;
    testing::LogCapture log;
};

TEST_F(DeviceAssignments, ANewAssignmentClosesTheOpenOneOnItsFirstDay) {
    EXPECT_EQ(driver_on("2024-05-31"), std::nullopt) << "no assignment yet";
    ASSERT_TRUE(set("6001", "A", "2024-01-01"));
    ASSERT_TRUE(set("6001", "B", "2024-06-01"));
    EXPECT_EQ(driver_on("2024-05-31"), "A");
    EXPECT_EQ(driver_on("2024-06-01"), "B");
    EXPECT_EQ(driver_on("2025-01-01"), "B");
    EXPECT_EQ(driver_on(std::nullopt), "B") << "no date: today in UTC";
    EXPECT_TRUE(log.has("reading a device's driver assignment serial=\"6001\" on_date=\"2024-05-31\""));
    EXPECT_TRUE(
        log.has("recording a device's driver assignment serial=\"6001\" valid_from=\"2024-06-01\" "
                "driver_name=\"B\""));
}

TEST_F(DeviceAssignments, BackdatingPastALaterOpenAssignmentIsRefused) {
    ASSERT_TRUE(set("6001", "B", "2024-06-01"));
    auto r = set("6001", "C", "2024-03-01");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "schema: an open mychron assignment for 6001 already starts on 2024-06-01, after the new assignment's "
              "2024-03-01 - backdating past it would erase it");
    EXPECT_EQ(rows(), 1);
    ASSERT_TRUE(set("6001", "D", "2024-06-01")) << "the same first day again is accepted";
    EXPECT_EQ(driver_on("2024-06-01"), "D");
}

TEST_F(DeviceAssignments, DatesAreFourTwoAndTwoDigitsOfARealDay) {
    struct Case {
        const char* text;
        const char* reason;
    } cases[] = {
        {"2024-5-1", "expected four digits, two digits and two digits joined by hyphens"},
        {"01/05/2024", "expected four digits, two digits and two digits joined by hyphens"},
        {"2024-13-01", "no such day in the calendar"},
        {"2023-02-29", "no such day in the calendar"},
        {" 2024-05-01", "expected four digits, two digits and two digits joined by hyphens"},
    };
    for (const auto& c : cases) {
        auto r = device_assignment(*f.lib, "6001", std::string(c.text), kToday);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error(), std::string("not a YYYY-MM-DD date: ") + c.text + " (" + c.reason + ")");
    }
    EXPECT_EQ(parse_day("2024-02-29"), (CalendarDate{2024, 2, 29}));
}

TEST_F(DeviceAssignments, TheKartProfileIsCheckedFirstAndWrittenLowerCaseHyphenated) {
    auto bad = set("6001", "A", "not-a-date", "kart-7");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "`kart-7` is not a UUID");
    EXPECT_EQ(rows(), 0);
    ASSERT_TRUE(set("6001", "A", "2024-01-01", "{2F0C7A8E-7D5E-4A39-9A43-0F0B8A4E2F11}"));
    auto found = device_assignment(*f.lib, "6001", std::string("2024-02-01"), kToday);
    ASSERT_TRUE(found && *found);
    EXPECT_EQ(assignment_json(*found).dump(),
              R"({"driver_name":"A","kart_profile_id":"2f0c7a8e-7d5e-4a39-9a43-0f0b8a4e2f11"})");
    EXPECT_EQ(assignment_json(std::nullopt).dump(), "null");
}

TEST_F(DeviceAssignments, ACameraIsStoredButNeverAnsweredAndAnUnknownKindChangesNothing) {
    ASSERT_TRUE(set("6001", "Cam", "2024-01-01", {}, "camera"));
    EXPECT_EQ(driver_on("2024-02-01"), std::nullopt);
    auto r = set("6001", "X", "2024-01-01", {}, "phone");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("sqlite: ")) << r.error();
    EXPECT_EQ(rows(), 1);
}

TEST_F(DeviceAssignments, APoisonedLockAnswersLibraryLock) {
    (*f.lib->lock()).poison();
    EXPECT_EQ(device_assignment(*f.lib, "6001", std::nullopt, kToday).error(), "library lock");
    EXPECT_EQ(set("6001", "A", std::nullopt).error(), "library lock");
}

TEST(UtcDay, TheCalendarDateInUtc) {
    EXPECT_EQ(utc_day(0), (CalendarDate{1970, 1, 1}));
    EXPECT_EQ(utc_day(-1), (CalendarDate{1969, 12, 31}));
    EXPECT_EQ(utc_day(1'717'286'399'999), (CalendarDate{2024, 6, 1}));
}

}  // namespace
}  // namespace velmora::commands::devices
