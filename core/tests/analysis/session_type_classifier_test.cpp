/*
 * Checks the guess of a session's type from its lap times and an optional duration, along with the
 * confidence reported for it. One parameterised test runs a table whose cases sit around the
 * limits for the number of positive times, their spread (cv, the standard deviation over the mean)
 * and the share of the duration spent on laps. A second test pins the texts of types and sources.
 */
#include <gtest/gtest.h>

#include "analysis/session_type_classifier.hpp"
#include "support/case_names.hpp"

namespace velmora {
namespace {

using session_type_classifier::SessionType;

struct GuessCase {
    const char* name;
    // Milliseconds. Zero and negative times do not count: {60000, 0, -1, 61000} has two usable
    // laps, below the three needed.
    std::vector<std::int32_t> laps;
    // Seconds, unlike the laps. Ten laps averaging 100 s fill 1000 s: half of 2000 s is too little
    // for a race, 62.5 % of 1600 s is enough.
    std::optional<double> duration_s;
    SessionType type;
    // For a race it climbs from 0.5 at cv 0.12 to 0.75 at cv 0.27 and stays there, so cv 0.195,
    // halfway, gives 0.625. For qualifying it falls from 0.75 at cv 0 to 0.55 at cv 0.03.
    double confidence;
};

class GuessSessionType : public ::testing::TestWithParam<GuessCase> {};

TEST_P(GuessSessionType, FromLapTimesAndDuration) {
    const auto& c = GetParam();
    const auto g = session_type_classifier::guess_session_type(c.laps, c.duration_s);
    EXPECT_EQ(g.type, c.type) << c.name;
    // Fractions such as 0.08 / 0.15 are not exact in binary, hence a tolerance.
    EXPECT_NEAR(g.confidence, c.confidence, 1e-12) << c.name;
}

// Four times 88 000 and four times 112 000 have a mean of 100 000 and a cv of exactly 0.12;
// 97 000 and 103 000 give 0.03.
INSTANTIATE_TEST_SUITE_P(
    Cases, GuessSessionType,
    ::testing::Values(
        GuessCase{"two laps", {60000, 61000}, std::nullopt, SessionType::Testing, 0.3},
        GuessCase{"fewer than three positive times", {60000, 0, -1, 61000}, std::nullopt, SessionType::Testing, 0.3},
        GuessCase{"eight laps with cv 0.12 and no duration",
                  {88000, 112000, 88000, 112000, 88000, 112000, 88000, 112000}, std::nullopt, SessionType::Race, 0.5},
        GuessCase{"eight laps with cv 0.27", {73000, 127000, 73000, 127000, 73000, 127000, 73000, 127000},
                  std::nullopt, SessionType::Race, 0.75},
        GuessCase{"eight laps with cv 0.4 stay at 0.75", {60000, 140000, 60000, 140000, 60000, 140000, 60000, 140000},
                  std::nullopt, SessionType::Race, 0.75},
        GuessCase{"eight laps with cv 0.195", {80500, 119500, 80500, 119500, 80500, 119500, 80500, 119500},
                  std::nullopt, SessionType::Race, 0.625},
        GuessCase{"ten laps, cv 0.2, covering half the duration",
                  {80000, 120000, 80000, 120000, 80000, 120000, 80000, 120000, 80000, 120000}, 2000.0,
                  SessionType::FreePractice, 0.4},
        GuessCase{"ten laps, cv 0.2, covering 62.5 % of the duration",
                  {80000, 120000, 80000, 120000, 80000, 120000, 80000, 120000, 80000, 120000}, 1600.0,
                  SessionType::Race, 0.5 + 0.25 * (0.08 / 0.15)},
        GuessCase{"a duration of 0 counts as covered",
                  {80000, 120000, 80000, 120000, 80000, 120000, 80000, 120000, 80000, 120000}, 0.0, SessionType::Race,
                  0.5 + 0.25 * (0.08 / 0.15)},
        GuessCase{"five identical laps", {60000, 60000, 60000, 60000, 60000}, std::nullopt, SessionType::Qualifying,
                  0.75},
        GuessCase{"cv 0.03 exactly", {97000, 103000, 97000, 103000, 97000, 103000, 97000, 103000}, std::nullopt,
                  SessionType::Qualifying, 0.55},
        GuessCase{"nine laps with cv 0.01 are not qualifying",
                  {99000, 101000, 99000, 101000, 99000, 101000, 99000, 101000, 100000}, std::nullopt,
                  SessionType::FreePractice, 0.4},
        GuessCase{"three laps with cv 0.05", {95000, 105000, 100000}, std::nullopt, SessionType::FreePractice, 0.4}),
    test_support::NameOfCase{});

TEST(SessionTypes, Texts) {
    using session_type_classifier::SessionTypeSource;
    EXPECT_EQ(session_type_classifier::session_type_text(SessionType::FreePractice), "free_practice");
    EXPECT_EQ(session_type_classifier::session_type_from_text("heat"), SessionType::Heat);
    // Reading is case-sensitive, and unknown text gives nothing instead of a default type.
    EXPECT_EQ(session_type_classifier::session_type_from_text("Race"), std::nullopt);
    EXPECT_EQ(session_type_classifier::session_type_source_text(SessionTypeSource::Crowd), "crowd");
    EXPECT_EQ(session_type_classifier::session_type_source_from_text("guessed"), SessionTypeSource::Guessed);
}

}  // namespace
}  // namespace velmora
