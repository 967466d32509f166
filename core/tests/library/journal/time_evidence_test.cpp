/*
 * Checks the clock evidence that goes with an edit, from reading the clocks to working out a cloud
 * time. A reading becomes TimeEvidence, later_than orders it after an earlier edit, and
 * cloud_time_ms corrects it with a Measurement that pairs server time with local clocks. Monotonic
 * values are comparable only within one boot, so most of these rules turn on the boot id. The last
 * tests cover the table of measurements, which keeps a limited number of boots and answers with
 * the newest when the one asked for is gone.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "base/clock_reading.hpp"
#include "library/journal/measurements.hpp"
#include "library/journal/time_evidence.hpp"
#include "support/journal_builder.hpp"
#include "support/library_test.hpp"

namespace velmora::library::journal {
namespace {

// The two ends of the range are used to show that sums and differences stop at the limit and do
// not overflow.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// The measurement is left empty here, and tests that need one set it afterwards.
TimeEvidence evidence(std::int64_t wall, std::optional<std::int64_t> mono = std::nullopt,
                      std::optional<std::string> boot = std::nullopt) {
    return TimeEvidence{wall, mono, std::move(boot), std::nullopt};
}

// A reading up to 1'000 ms behind the previous edit is moved to one millisecond after it, so 9'000
// against 10'000 gives 10'001. At 8'999 it is 1'001 ms behind and stays as read. A reading that is
// already later is kept.
TEST(LaterThan, TheWallClockMovesPastThePreviousEditUnlessFarBehind) {
    const auto previous = evidence(10'000);
    struct Case {
        std::int64_t wall;
        std::int64_t expected;
    };
    const Case cases[] = {{9'000, 10'001}, {9'500, 10'001}, {10'000, 10'001}, {10'001, 10'001},
                          {10'500, 10'500}, {8'999, 8'999}};
    for (const auto& c : cases) EXPECT_EQ(later_than(evidence(c.wall), previous).wall_ms, c.expected) << c.wall;
    EXPECT_EQ(later_than(evidence(5), std::nullopt), evidence(5));
    // One past the previous edit does not fit in the type here, so the result stays at the
    // maximum.
    EXPECT_EQ(later_than(evidence(kMax - 5), evidence(kMax)).wall_ms, kMax);
    // Taking the 1'000 ms margin from the minimum would overflow. The pair must still count as
    // close together and move on by one.
    EXPECT_EQ(later_than(evidence(kMin), evidence(kMin)).wall_ms, kMin + 1);
}

TEST(LaterThan, TheMonotonicClockMovesOnlyWithinOneBoot) {
    struct Case {
        const char* name;
        TimeEvidence now;
        TimeEvidence previous;
        std::optional<std::int64_t> expected;
    };
    // The step to previous + 1 needs a monotonic value on both sides and the same known boot id,
    // as in 50 after 100 giving 101. Two missing boot ids do not count as the same boot. At the
    // limit the value stays at kMax.
    const Case cases[] = {
        {"same boot, behind", evidence(1, 50, "a"), evidence(1, 100, "a"), 101},
        {"same boot, ahead", evidence(1, 500, "a"), evidence(1, 100, "a"), 500},
        {"another boot", evidence(1, 50, "b"), evidence(1, 100, "a"), 50},
        {"no previous monotonic", evidence(1, 50, "a"), evidence(1, std::nullopt, "a"), 50},
        {"no monotonic now", evidence(1, std::nullopt, "a"), evidence(1, 100, "a"), std::nullopt},
        {"no boot ids", evidence(1, 50), evidence(1, 100), 50},
        {"previous at the limit", evidence(1, 0, "a"), evidence(1, kMax, "a"), kMax},
    };
    for (const auto& c : cases) {
        const auto got = later_than(c.now, c.previous);
        EXPECT_EQ(got.monotonic_ms, c.expected) << c.name;
        EXPECT_EQ(got.boot_id, c.now.boot_id) << c.name;
    }
}

TEST(CloudTime, UsesTheMonotonicClockOfTheSameBootElseTheWallClock) {
    auto same_boot = evidence(123, 7'000, "a");
    same_boot.measurement = Measurement{1'000'000, 990'000, 5'000, "a"};
    // The same boot uses the monotonic clock: 1'000'000 + (7'000 - 5'000) = 1'002'000. The wall
    // time of 123 plays no part.
    EXPECT_EQ(cloud_time_ms(same_boot), 1'002'000);
    auto other_boot = evidence(995'000, 7'000, "b");
    other_boot.measurement = Measurement{1'000'000, 990'000, 5'000, "a"};
    // Another boot falls back to the wall clock: 1'000'000 + (995'000 - 990'000) = 1'005'000.
    EXPECT_EQ(cloud_time_ms(other_boot), 1'005'000);
    // With no measurement the wall time is returned as it is.
    EXPECT_EQ(cloud_time_ms(evidence(42)), 42);
    auto saturated = evidence(kMax, std::nullopt, "a");
    saturated.measurement = Measurement{kMax, kMin, std::nullopt, std::nullopt};
    EXPECT_EQ(cloud_time_ms(saturated), kMax);
}

TEST(EvidenceJson, WritesFieldsInOrderAndReadsStrictly) {
    auto e = evidence(1'714'557'600'000, 12, "boot");
    // Absent values are written as null and not left out, and the text is compared exactly, so the
    // key order matters too.
    EXPECT_EQ(evidence_json(e), R"({"wall_ms":1714557600000,"monotonic_ms":12,"boot_id":"boot","measurement":null})");
    e.measurement = Measurement{2, 1, std::nullopt, "boot"};
    EXPECT_EQ(evidence_json(e),
              R"({"wall_ms":1714557600000,"monotonic_ms":12,"boot_id":"boot","measurement":{"server_ms":2,"wall_ms":1,"monotonic_ms":null,"boot_id":"boot"}})");
    EXPECT_EQ(parse_evidence(evidence_json(e)), e);
    // Only wall_ms is given, and the missing keys read as absent values.
    EXPECT_EQ(parse_evidence(R"({"wall_ms":5})"), evidence(5));
    // A number with a decimal point is refused even when it is whole, and a repeated key is
    // refused too. Both give nullopt, as broken text does.
    EXPECT_EQ(parse_evidence(R"({"wall_ms":5.0})"), std::nullopt);
    EXPECT_EQ(parse_evidence(R"({"wall_ms":5,"wall_ms":6})"), std::nullopt);
    EXPECT_EQ(parse_evidence("{broken"), std::nullopt);
}

TEST(EvidenceOfReading, TakesTheThreeClocksAndNoMeasurement) {
    clock_reading::ManualSource source({1'000, 50, "boot-x"});
    source.advance_ms(250);
    // Advancing moves both clocks by the same amount: 1'000 + 250 and 50 + 250.
    EXPECT_EQ(evidence_of(source.reading()), evidence(1'250, 300, "boot-x"));
    source.set_monotonic_ms(std::nullopt);
    source.set_boot_id(std::nullopt);
    source.set_wall_ms(-5);
    source.advance_ms(5);
    // The wall clock goes from -5 to 0, while the missing monotonic value stays missing and is not
    // started by the advance.
    EXPECT_EQ(evidence_of(source.reading()), evidence(0));
}

TEST(SystemClockReading, ReadsTheBootClockAndTheBootId) {
    const auto reading = clock_reading::system_source().reading();
    ASSERT_TRUE(reading.monotonic_ms);
    EXPECT_GE(*reading.monotonic_ms, 0);
    const auto later = clock_reading::system_source().reading();
    // Two readings can fall in the same millisecond, so equality is allowed.
    EXPECT_GE(*later.monotonic_ms, *reading.monotonic_ms);
    EXPECT_EQ(later.boot_id, reading.boot_id);
    // The boot id may be missing on the machine that runs the test. When present it has the length
    // of a UUID written with hyphens.
    if (reading.boot_id) {
        EXPECT_EQ(reading.boot_id->size(), 36u);
    }
}

TEST(ReadBootId, TakesTheFirstLineWithoutBlanks) {
    test_support::TempDir dir;
    const auto write = [&](const char* name, const std::string& text) {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before it is read.
        std::ofstream(dir / name) << text;
        return dir / name;
    };
    EXPECT_EQ(clock_reading::read_boot_id(write("a", "6c3e2b1a-0000-4000-8000-000000000001\n")),
              "6c3e2b1a-0000-4000-8000-000000000001");
    // Blanks around the first line are cut off and the second line is ignored.
    EXPECT_EQ(clock_reading::read_boot_id(write("b", "  id \nsecond\n")), "id");
    EXPECT_EQ(clock_reading::read_boot_id(write("c", "\n")), std::nullopt);
    // An overlong line is refused as a whole and not shortened.
    EXPECT_EQ(clock_reading::read_boot_id(write("d", std::string(200, 'x'))), std::nullopt);
    EXPECT_EQ(clock_reading::read_boot_id(dir / "missing"), std::nullopt);
}

class Measurements : public test_support::LibraryTest {
protected:
    std::int64_t rows() {
        return test_support::sql_value<std::int64_t>(conn(), "SELECT count(*) FROM sync_clock_measurements").value();
    }
};

TEST_F(Measurements, KeepsTheTwentyNewestBoots) {
    // One boot more than the limit is stored, so boot-0, the oldest, has to go.
    for (int i = 0; i < 21; ++i) {
        ASSERT_TRUE(store_measurement(conn(), Measurement{1000 + i, 900 + i, i, fmt::format("boot-{}", i)}));
    }
    EXPECT_EQ(rows(), 20);
    EXPECT_EQ(measurement_for(conn(), "boot-0").value()->boot_id, "boot-20");  // gone: the newest answers
    EXPECT_EQ(measurement_for(conn(), "boot-1").value(), (Measurement{1001, 901, 1, "boot-1"}));
}

TEST_F(Measurements, AMeasurementOfAKnownBootReplacesItAndBecomesTheNewest) {
    ASSERT_TRUE(store_measurement(conn(), Measurement{1, 1, 1, "boot-a"}));
    ASSERT_TRUE(store_measurement(conn(), Measurement{2, 2, 2, "boot-b"}));
    ASSERT_TRUE(store_measurement(conn(), Measurement{3, 3, 3, "boot-a"}));
    EXPECT_EQ(rows(), 2);
    // Storing boot-a again replaced its row and moved it ahead of boot-b. Without a boot id the
    // newest measurement answers.
    EXPECT_EQ(measurement_for(conn(), std::nullopt).value(), (Measurement{3, 3, 3, "boot-a"}));
    ASSERT_TRUE(store_measurement(conn(), Measurement{4, 4, std::nullopt, std::nullopt}));
    EXPECT_EQ(measurement_for(conn(), "").value(), (Measurement{4, 4, std::nullopt, ""}));
}

}  // namespace
}  // namespace velmora::library::journal
