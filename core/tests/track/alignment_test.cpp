/*
 * Checks how sync points tie video time to session time: each anchor pairs a session second with a
 * video second, and times between anchors are interpolated. The same mapping turns a video's
 * length into the stretch of session it covers, and that stretch is then graded against time
 * windows as full, partial or none.
 */
#include "track/alignment.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace velmora::alignment;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(Anchors, Validation) {
    EXPECT_FALSE(validate_anchors({}));
    EXPECT_FALSE(validate_anchors(std::vector<Anchor>{{100, 10}}));
    EXPECT_FALSE(validate_anchors(std::vector<Anchor>{{100, 10}, {160, 70}}));
    EXPECT_EQ(validate_anchors(std::vector<Anchor>{{160, 70}, {100, 10}}),
              "each sync point must move forward in both the video and the session");
    EXPECT_EQ(validate_anchors(std::vector<Anchor>{{100, 10}, {160, 10}}),
              "each sync point must move forward in both the video and the session");
    // Finiteness is checked over the whole list first.
    EXPECT_EQ(validate_anchors(std::vector<Anchor>{{160, 70}, {100, 10}, {kNaN, 80}}),
              "each sync point must be a finite time");
}

TEST(Anchors, MapVideoToSessionTime) {
    const std::vector<Anchor> two{{100, 10}, {160, 70}};
    EXPECT_EQ(elapsed_s_at(two, 40), 130);
    EXPECT_EQ(elapsed_s_at(two, 0), 90);
    EXPECT_EQ(elapsed_s_at(two, 100), 190);
    EXPECT_EQ(elapsed_s_at(std::vector<Anchor>{{160, 70}, {100, 10}}, 40), 130);
    // A lone anchor has no neighbour to give a rate, so both clocks run at the same speed: 100 +
    // (25 - 10) = 115.
    EXPECT_EQ(elapsed_s_at(std::vector<Anchor>{{100, 10}}, 25), 115);
    EXPECT_FALSE(elapsed_s_at({}, 1));
    const std::vector<Anchor> three{{0, 0}, {10, 10}, {30, 20}};
    EXPECT_EQ(elapsed_s_at(three, 15), 20);
    // Video second 25 lies past the last anchor, so the rate of the last pair, (30 - 10) / (20 -
    // 10) = 2, carries on: 30 + 2 x 5 = 40.
    EXPECT_EQ(elapsed_s_at(three, 25), 40);
}

TEST(Anchors, Coverage) {
    const std::vector<Anchor> a{{-5, 0}, {300, 305}};
    // Video seconds 0 to 305 map to session seconds -5 to 300; the start is cut at 0 and the end
    // at the limit of 250.
    EXPECT_EQ(coverage(a, 0, 305, 250), (Coverage{0, 250}));
    EXPECT_FALSE(coverage(std::vector<Anchor>{{-100, 0}, {-10, 90}}, 0, 90, 250));
    EXPECT_FALSE(coverage(a, 0, 305, 0));
    // A NaN limit gives way to the mapped end.
    EXPECT_EQ(coverage(a, 0, 305, kNaN), (Coverage{0, 300}));
}

TEST(Anchors, VideoState) {
    const std::vector<std::pair<double, double>> windows{{10, 60}, {60, 120}};
    EXPECT_EQ(video_state(Coverage{0, 130}, windows), VideoState::Full);
    EXPECT_EQ(video_state(Coverage{50, 130}, windows), VideoState::Partial);
    EXPECT_EQ(video_state(Coverage{130, 200}, windows), VideoState::None);
    EXPECT_EQ(video_state(std::nullopt, windows), VideoState::None);
    EXPECT_EQ(video_state(Coverage{0, 130}, {}), VideoState::None);
    EXPECT_STREQ(video_state_text(VideoState::Partial), "partial");
}

}  // namespace
