/*
 * Checks how much of a session's racing a recording shows: none, part or all of it. Each case is
 * stored as rows by build() and then asked for twice, once for the session and once for the pair
 * of session and recording; with a single recording the two must agree. The expected states come
 * from turning video times into session times through the anchors and holding the result against
 * the windows that the lap times add up to.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "library/store/library.hpp"
#include "library/video/video.hpp"
#include "library/video/video_state.hpp"
#include "support/fresh_library.hpp"
#include "support/library_builder.hpp"

namespace velmora::library::video {
namespace {

using test_support::TempDir;

struct Lap {
    std::int64_t time_ms;
    const char* type;
};

// The defaults describe a recording that can count: confirmed, one chapter on disk, 300 s long and
// untrimmed. A case names what it changes, but laps and anchors start empty and must be given to
// get beyond None. The trim is in video seconds, not session seconds.
struct StateCase {
    const char* name = "";
    std::vector<Lap> laps{};
    std::vector<Anchor> anchors{};
    bool confirmed = true;
    std::vector<bool> on_disk{true};
    std::optional<std::pair<double, double>> trim{};
    double duration_s = 300;
    VideoState expected = VideoState::None;
};

// A session whose laps are given, and a recording of `duration_s` aligned to it.
class VideoStates : public ::testing::TestWithParam<StateCase> {
protected:
    void SetUp() override {
        lib_.emplace(test_support::fresh_library(dir_ / "library.sqlite"));
        test_support::run(conn(),
                          "INSERT INTO sessions (id, name, track_name, session_date, file_path, file_type, "
                          "file_hash) VALUES ('s1', 'Heat', 'Lonato', '2024-05-01', '/s/a.xrk', 'xrk', 'h')");
    }
    db::Connection& conn() { return lib_->connection(); }

    void build(const StateCase& c) {
        int n = 0;
        // No start time is stored with a lap, so its window begins where the times of the laps
        // before it add up to.
        for (const auto& lap : c.laps) {
            ++n;
            auto done = conn().execute(
                "INSERT INTO laps (id, session_id, lap_number, lap_time_ms, lap_type) VALUES (?1, 's1', ?2, ?3, ?4)",
                "lap-" + std::to_string(n), n, lap.time_ms, std::string(lap.type));
            ASSERT_TRUE(done) << done.error().text();
        }
        RecordingRow r;
        r.id = "r1";
        r.codec = "hvc1";
        r.duration_s = c.duration_s;
        std::vector<ChapterRow> chapters;
        for (std::size_t i = 0; i < c.on_disk.size(); ++i) {
            ChapterRow ch;
            ch.id = "c" + std::to_string(i);
            ch.recording_id = "r1";
            ch.chapter_no = static_cast<std::int64_t>(i + 1);
            // The hashes must differ, because inserting a chapter whose hash is already stored
            // fails.
            ch.file_hash = "hash" + std::to_string(i);
            ch.original_filename = "GX01.MP4";
            ch.library_path = "/v/r1/GX01.MP4";
            ch.on_disk = c.on_disk[i];
            chapters.push_back(ch);
        }
        ASSERT_TRUE(insert_recording(conn(), r, chapters));
        if (c.trim) {
            ASSERT_TRUE(set_trim(conn(), "r1", c.trim->first, c.trim->second));
        }
        // Stored as text, so that anchors that go backwards can be there too.
        std::string anchors = "[";
        // Before the first anchor the string is just the opening bracket, of size 1, so a comma is
        // added from the second pair on. Each pair is session time, then video time.
        for (const auto& a : c.anchors)
            anchors += (anchors.size() > 1 ? "," : "") + fmt::format("[{},{}]", a.elapsed_s, a.video_s);
        anchors += "]";
        auto done = conn().execute(
            "INSERT INTO alignments (id, recording_id, session_id, anchors, method, confirmed_at) "
            "VALUES ('a1', 'r1', 's1', ?1, 'gps', ?2)",
            anchors, c.confirmed ? std::optional<std::string>("2024-05-01T12:00:00.000Z") : std::nullopt);
        ASSERT_TRUE(done) << done.error().text();
    }

    // Declared before lib_, so it is destroyed after it and the library closes while its directory
    // is still held.
    TempDir dir_;
    std::optional<Library> lib_;
};

TEST_P(VideoStates, FollowFromTheConfirmedAlignmentAndTheRacingLaps) {
    const auto& c = GetParam();
    build(c);
    auto state = session_video_state(conn(), "s1");
    ASSERT_TRUE(state) << state.error().text();
    EXPECT_EQ(*state, c.expected) << c.name;
    auto pair = recording_video_state(conn(), "s1", "r1");
    ASSERT_TRUE(pair);
    // An absent state is read as None here, so the cases that expect None do not tell the two
    // apart.
    EXPECT_EQ(pair->value_or(VideoState::None), c.expected) << c.name;
}

// Laps of 60 s: windows 0-60, 60-120, 120-180. One anchor at (10, 0): video time v is
// session time v + 10, so a 300 s video covers 10-310 before the session end cuts it.
const std::vector<Lap> kThreeRacing{{60'000, "racing"}, {60'000, "racing"}, {60'000, "racing"}};
// Only the window 60-120 is racing here. An anchor at (-100, 0) puts a 300 s video at -100 to 200,
// which holds that window, so in the first None cases the missing confirmation, the chapter or the
// lack of chapters alone decides the result.
const std::vector<Lap> kOutRacingIn{{60'000, "out_lap"}, {60'000, "racing"}, {60'000, "in_lap"}};

// Windows may be met exactly: an anchor at (60, 0) and 60 s of video give 60-120, which is Full
// for a racing lap there. Two anchors set a rate: (0, 0) and (60, 30) make one video second two
// session seconds, so 90 s reach 180. With (100, 50) and (160, 80) the same rate runs back from
// the first anchor, 100 - 50 * 2 = 0. With three anchors the pair around the time counts: the last
// 10 s of video run from 10 to 200.
INSTANTIATE_TEST_SUITE_P(
    Cases, VideoStates,
    ::testing::Values(
        StateCase{.name = "unconfirmed",
                  .laps = kOutRacingIn,
                  .anchors = {{-100, 0}},
                  .confirmed = false,
                  .expected = VideoState::None},
        StateCase{.name = "a chapter not on disk",
                  .laps = kOutRacingIn,
                  .anchors = {{-100, 0}},
                  .on_disk = {true, false},
                  .expected = VideoState::None},
        StateCase{.name = "no chapters",
                  .laps = kOutRacingIn,
                  .anchors = {{-100, 0}},
                  .on_disk = {},
                  .expected = VideoState::None},
        StateCase{.name = "no anchors", .laps = kOutRacingIn, .anchors = {}, .expected = VideoState::None},
        StateCase{.name = "anchors going back in the video",
                  .laps = kOutRacingIn,
                  .anchors = {{0, 10}, {5, 5}},
                  .expected = VideoState::None},
        StateCase{.name = "anchors standing still in the session",
                  .laps = kOutRacingIn,
                  .anchors = {{0, 0}, {0, 5}},
                  .expected = VideoState::None},
        StateCase{.name = "no laps", .laps = {}, .anchors = {{-100, 0}}, .expected = VideoState::None},
        StateCase{.name = "no racing laps",
                  .laps = {{60'000, "out_lap"}, {60'000, "in_lap"}, {60'000, "dnf"}},
                  .anchors = {{-100, 0}},
                  .expected = VideoState::None},
        StateCase{.name = "every racing lap covered",
                  .laps = kThreeRacing,
                  .anchors = {{-10, 0}},
                  .expected = VideoState::Full},
        StateCase{.name = "the first racing lap cut",
                  .laps = kThreeRacing,
                  .anchors = {{10, 0}},
                  .expected = VideoState::Partial},
        StateCase{
            .name = "only the out lap cut", .laps = kOutRacingIn, .anchors = {{10, 0}}, .expected = VideoState::Full},
        StateCase{.name = "non-racing laps still shift the windows",
                  .laps = {{60'000, "out_lap"}, {60'000, "racing"}},
                  .anchors = {{60, 0}},
                  .duration_s = 60,
                  .expected = VideoState::Full},
        StateCase{.name = "video entirely before the session",
                  .laps = kThreeRacing,
                  .anchors = {{-400, 0}},
                  .expected = VideoState::None},
        StateCase{.name = "a trim that keeps the middle lap only",
                  .laps = kOutRacingIn,
                  .anchors = {{0, 0}},
                  .trim = std::pair{60.0, 120.0},
                  .expected = VideoState::Full},
        StateCase{.name = "a trim that cuts into the racing lap",
                  .laps = kOutRacingIn,
                  .anchors = {{0, 0}},
                  .trim = std::pair{90.0, 300.0},
                  .expected = VideoState::Partial},
        StateCase{.name = "without a trim the whole duration counts",
                  .laps = kOutRacingIn,
                  .anchors = {{0, 0}},
                  .duration_s = 100,
                  .expected = VideoState::Partial},
        StateCase{.name = "two anchors stretch the video",
                  .laps = kThreeRacing,
                  .anchors = {{0, 0}, {60, 30}},
                  .duration_s = 90,
                  .expected = VideoState::Full},
        StateCase{.name = "two anchors extrapolated before the first",
                  .laps = kThreeRacing,
                  .anchors = {{100, 50}, {160, 80}},
                  .duration_s = 90,
                  .expected = VideoState::Full},
        StateCase{.name = "three anchors, placed between the last two",
                  .laps = kThreeRacing,
                  .anchors = {{0, 0}, {10, 10}, {200, 20}},
                  .duration_s = 20,
                  .expected = VideoState::Full}),
    [](const auto& info) {
        std::string name = info.param.name;
        // GoogleTest accepts only letters, digits and underscores in these names, so "no laps"
        // becomes "no_laps"; two cases must not end up with the same name. The cast is needed
        // because isalnum is undefined for negative char values.
        for (auto& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

TEST(VideoState, NothingToSayWithoutAnAlignmentOrARecording) {
    TempDir dir;
    auto lib = test_support::fresh_library(dir / "library.sqlite");
    EXPECT_EQ(session_video_state(lib.connection(), "nobody").value(), VideoState::None);
    // A pair with no alignment has no state at all, which is kept apart from None; the session
    // question above has no such answer and gives None.
    EXPECT_EQ(recording_video_state(lib.connection(), "nobody", "nothing").value(), std::nullopt);
}

}  // namespace
}  // namespace velmora::library::video
