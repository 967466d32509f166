/*
 * Runs the video commands against a library seeded with one recording and one session, and checks
 * that rows, files on disk and answers agree. Most tests plant rows or files first, send a command
 * through call(), then look at the answer and at the video and picture folders. Frames live under
 * the video folder and are named by their time, while pictures live under the picture folder and
 * are named by session. A session picture is made from a cached frame, so the order of planting,
 * asking and saving matters. Id rules, renaming and frame search are tested by calling their
 * functions directly.
 */
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "commands/video/pictures.hpp"
#include "commands/video/start_finish_pictures.hpp"
#include "commands/video/video_rows.hpp"
#include "library/store/library.hpp"
#include "library/video/video.hpp"
#include "seam/media.hpp"
#include "support/case_names.hpp"
#include "support/program_fixture.hpp"
#include "support/session_rows.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Creates missing parent folders, so a test can plant a file at any depth. The stream is a
// temporary that closes at the end of the statement, so the bytes are in the file before the
// caller looks at it.
void write(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}
// Reads in binary mode so that bytes compare exactly. A file that cannot be opened gives an empty
// string, not an error.
std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class VideoPicturesAndRemoval : public testing::ProgramFixture {
protected:
    VideoPicturesAndRemoval() {
        start();
        commands::video::add_video_commands(*dispatcher);
    }
    library::db::Connection& conn() { return (***shared->lib.get()->lock()).connection(); }
    fs::path videos() { return shared->paths.get()->snapshot().videos(); }
    fs::path pictures() { return shared->pictures.get()->folder; }

    // A recording "r1" of one chapter in the video folder, linked to session "s1".
    void put_recording(bool with_file = true) {
        // An ASSERT in this helper only leaves the helper, so the calling test would go on after a
        // failed insert. The duration of 600 s is the upper bound that the trim checks rely on.
        ASSERT_TRUE(conn().execute("INSERT INTO recordings (id, codec, width, height, frame_rate, duration_s, size_bytes) "
                                   "VALUES ('r1', 'hvc1', 1, 1, 30, 600, 1)"));
        const fs::path file = videos() / "r1" / "GX010001.MP4";
        if (with_file) write(file, "chapter");
        // The path and the on_disk flag change together: without a file the row keeps its hash and
        // name but has a null path and 0. The size of 7 is the length of the text "chapter".
        ASSERT_TRUE(conn().execute(
            "INSERT INTO recording_chapters (id, recording_id, chapter_no, file_hash, original_filename, offset_s, "
            "duration_s, size_bytes, library_path, on_disk) VALUES ('c1', 'r1', 1, 'h1', 'GX010001.MP4', 0, 600, 7, ?1, ?2)",
            with_file ? std::optional<std::string>(file.string()) : std::nullopt, with_file ? 1 : 0));
        // Only the session row is added here. Nothing joins it to r1 in the alignments table, so a
        // test that needs the pair inserts an alignment or calls set_alignment.
        test_support::insert_session(conn(), "s1");
    }
    // Builds a JSON array with one number, 255, for each byte, which is the form the commands take
    // a picture in.
    json bytes_of(std::size_t n) { return json(std::vector<int>(n, 0xFF)); }
};

// The limit is inclusive: 1048576 bytes (1024 * 1024) are stored and one byte more is refused with
// both numbers in the message.
TEST_F(VideoPicturesAndRemoval, APictureUpToOneMebibyteIsStoredAsGiven) {
    put_recording();
    // A null sessionId selects the picture of the beginning, which is stored as beginning.jpg and
    // needs no linked session.
    auto stored = call("save_picture", {{"recordingId", "r1"}, {"sessionId", nullptr}, {"jpeg", bytes_of(1048576)}});
    ASSERT_TRUE(stored) << stored.error();
    const fs::path picture = pictures() / "r1" / "beginning.jpg";
    EXPECT_EQ(*stored, seam::media::media_url_for(picture));
    EXPECT_EQ(fs::file_size(picture), 1048576u);
    auto too_big = call("save_picture", {{"recordingId", "r1"}, {"sessionId", nullptr}, {"jpeg", bytes_of(1048577)}});
    ASSERT_FALSE(too_big);
    EXPECT_EQ(too_big.error(), "the picture has 1048577 bytes, more than 1048576");
    // Both r1 and s1 exist, so this refusal comes from the absent alignment between them and not
    // from an unknown id.
    auto unlinked = call("save_picture", {{"recordingId", "r1"}, {"sessionId", "s1"}, {"jpeg", bytes_of(3)}});
    ASSERT_FALSE(unlinked);
    EXPECT_EQ(unlinked.error(), "This video is not linked to this session.");
    // Neither the stored picture nor the two refused ones may leave a temporary file behind.
    for (const auto& e : fs::directory_iterator(pictures() / "r1")) EXPECT_NE(e.path().extension(), ".part") << e.path();
}

// One pair of ids and the message expected for it. An absent session_id means the picture of the
// beginning.
struct IdCase {
    std::string name;
    std::string recording_id;
    std::optional<std::string> session_id;
    std::string error;
};
class PictureIds : public ::testing::TestWithParam<IdCase> {};
// Ids become folder and file names, so saving and removing must apply the same rule and give the
// same message. A slash would reach another folder, and "Beginning" would meet beginning.jpg on a
// file system that ignores case.
TEST_P(PictureIds, IdsThatAreNoPlainNamesAreRefused) {
    const auto& c = GetParam();
    testing::TempDir dir;
    const std::vector<std::uint8_t> jpeg{1, 2, 3};
    auto saved = commands::video::save_picture_impl(dir.path(), c.recording_id, c.session_id, jpeg);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), c.error);
    auto removed = commands::video::remove_pictures_impl(dir.path(), c.recording_id, c.session_id);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error(), c.error);
}
INSTANTIATE_TEST_SUITE_P(Rules, PictureIds,
                         ::testing::Values(IdCase{"capital beginning", "r1", "Beginning", "not a session id"},
                                           IdCase{"dot in session", "r1", "a.b", "not a session id"},
                                           IdCase{"slash in session", "r1", "a/b", "not a session id"},
                                           IdCase{"slash in recording", "../r1", std::nullopt, "not a recording id"},
                                           IdCase{"empty recording", "", std::nullopt, "not a recording id"}),
                         test_support::NameOfCase{});

// Planting a file below the target turns the target into a folder that is not empty, so a file
// cannot be renamed onto it. The write must then fail and clear away its temporary file.
TEST(PicturePlacement, AFailedRenameLeavesNoPartFile) {
    testing::TempDir dir;
    const fs::path target = dir.path() / "s1.jpg";
    write(target / "inside", "a folder stands where the picture goes");
    const std::vector<std::uint8_t> jpeg{1, 2, 3};
    ASSERT_FALSE(commands::video::write_into_place(target, "s1", jpeg));
    for (const auto& e : fs::directory_iterator(dir.path())) EXPECT_NE(e.path().extension(), ".part") << e.path();
}

TEST_F(VideoPicturesAndRemoval, FramesAreCachedAndFoundByTime) {
    put_recording();
    auto saved = call("save_frame", {{"recordingId", "r1"}, {"tMs", 5000}, {"jpeg", bytes_of(4)}});
    ASSERT_TRUE(saved) << saved.error();
    // Answers keep the order of the requested times: 0 has no frame and gives null, 5000 gives the
    // URL of 5000.v2.jpg.
    auto urls = call("frame_urls", {{"recordingId", "r1"}, {"timesMs", {0, 5000}}});
    ASSERT_TRUE(urls);
    EXPECT_EQ(*urls, json::array({nullptr, seam::media::media_url_for(videos() / "r1" / "frames" / "5000.v2.jpg")}));
    // A recording id that is no plain name gives null for its time instead of failing the whole
    // call.
    auto bad = call("frame_urls", {{"recordingId", "r/1"}, {"timesMs", {5000}}});
    EXPECT_EQ(*bad, json::array({nullptr}));
    // Removing a picture that was never there counts as success.
    EXPECT_TRUE(commands::video::remove_pictures_impl(pictures(), "r1", std::string("never")));
}

TEST_F(VideoPicturesAndRemoval, TheNearestCachedFrameWithinHalfASecondWins) {
    testing::TempDir dir;
    const fs::path own = dir.path() / "own";
    const fs::path other = dir.path() / "other";
    // 9800 and 10200 are both 200 ms from 10000, and the earlier one is expected. The other names
    // would be nearer or exact but do not count: one has no number, one is a png, one has no
    // version and one has another version.
    for (const char* name : {"9800.v2.jpg", "10200.v2.jpg", "x.v2.jpg", "10100.v2.png", "10000.jpg", "10000.v3.jpg"})
        write(own / "r1" / "frames" / name, "f");
    // This frame matches 10000 exactly, yet it loses because the first folder already holds one
    // that is near enough.
    write(other / "r1" / "frames" / "10000.v2.jpg", "f");
    EXPECT_EQ(commands::video::nearest_cached_frame({own, other}, "r1", 10000), own / "r1" / "frames" / "9800.v2.jpg");
    // The half second is inclusive: 10701 is 501 ms after 10200 and finds nothing, while 10700 is
    // 500 ms after it and does.
    EXPECT_EQ(commands::video::nearest_cached_frame({own}, "r1", 10701), std::nullopt);
    EXPECT_EQ(commands::video::nearest_cached_frame({own}, "r1", 10700), own / "r1" / "frames" / "10200.v2.jpg");
}

TEST_F(VideoPicturesAndRemoval, AConfirmedSessionGetsItsStartFinishPictureFromTheCache) {
    put_recording();
    // The anchors are out of order on purpose of the check: the one with the least elapsed time, 5
    // s, points to video second 10. The frame at 10400 ms is 400 ms from it, but 1600 ms from the
    // anchor listed first.
    ASSERT_TRUE(conn().execute("INSERT INTO alignments (id, recording_id, session_id, anchors, method, confirmed_at) "
                               "VALUES ('a1', 'r1', 's1', '[{\"elapsed_s\":20,\"video_s\":12},{\"elapsed_s\":5,"
                               "\"video_s\":10}]', 'manual', '2024-05-01T10:00:00Z')"));
    write(videos() / "r1" / "frames" / "10400.v2.jpg", "frame bytes");
    // An unknown recording is left out of the answer, so r1 is the only entry and stands at index
    // 0.
    auto answer = call("video_pictures", {{"recordingIds", {"unknown", "r1"}}});
    ASSERT_TRUE(answer) << answer.error();
    ASSERT_EQ(answer->size(), 1u);
    const fs::path picture = pictures() / "r1" / "s1.v2.jpg";
    EXPECT_EQ((*answer)[0]["sessions"][0]["url"], seam::media::media_url_for(picture));
    EXPECT_EQ(read_all(picture), "frame bytes");
    EXPECT_TRUE((*answer)[0]["beginning_url"].is_null());
}

// Frames cut before pictures waited for their own frame may show another one: their names carry
// no version, so each is cut again, and the start/finish picture copied from one is taken anew.
TEST_F(VideoPicturesAndRemoval, FramesAndStartFinishPicturesOfTheOldCaptureAreMadeAgain) {
    put_recording();
    ASSERT_TRUE(conn().execute("INSERT INTO alignments (id, recording_id, session_id, anchors, method, confirmed_at) "
                               "VALUES ('a1', 'r1', 's1', '[{\"elapsed_s\":5,\"video_s\":10}]', 'manual', "
                               "'2024-05-01T10:00:00Z')"));
    // This frame has exactly the anchor's time, 10 s, so only its name without a version keeps it
    // from being used.
    write(videos() / "r1" / "frames" / "10000.jpg", "old frame");
    write(pictures() / "r1" / "s1.jpg", "old picture");
    write(pictures() / "r1" / "beginning.jpg", "beginning");

    auto urls = call("frame_urls", {{"recordingId", "r1"}, {"timesMs", {10000}}});
    ASSERT_TRUE(urls);
    EXPECT_EQ(*urls, json::array({nullptr}));
    // With no usable frame the session has no URL, even though s1.jpg exists. The picture of the
    // beginning carries no version in its name and is still served.
    auto before = call("video_pictures", {{"recordingIds", {"r1"}}});
    ASSERT_TRUE(before) << before.error();
    EXPECT_TRUE((*before)[0]["sessions"][0]["url"].is_null());
    EXPECT_EQ((*before)[0]["beginning_url"], seam::media::media_url_for(pictures() / "r1" / "beginning.jpg"));

    // Saving a frame also deletes the file without a version for the same time.
    auto saved = call("save_frame", {{"recordingId", "r1"}, {"tMs", 10000}, {"jpeg", bytes_of(2)}});
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_FALSE(fs::exists(videos() / "r1" / "frames" / "10000.jpg"));
    // Asking again now finds 10000.v2.jpg and copies it, so the picture holds the two 0xFF bytes
    // just saved and the old s1.jpg is gone.
    auto after = call("video_pictures", {{"recordingIds", {"r1"}}});
    ASSERT_TRUE(after) << after.error();
    const fs::path picture = pictures() / "r1" / "s1.v2.jpg";
    EXPECT_EQ((*after)[0]["sessions"][0]["url"], seam::media::media_url_for(picture));
    EXPECT_EQ(read_all(picture), std::string(2, '\xFF'));
    EXPECT_FALSE(fs::exists(pictures() / "r1" / "s1.jpg"));

    // The old picture is planted again because save_picture must clear it too, on its own path and
    // without a frame.
    write(pictures() / "r1" / "s1.jpg", "old picture");
    auto stored = call("save_picture", {{"recordingId", "r1"}, {"sessionId", "s1"}, {"jpeg", bytes_of(3)}});
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(*stored, seam::media::media_url_for(picture));
    EXPECT_EQ(fs::file_size(picture), 3u);
    EXPECT_FALSE(fs::exists(pictures() / "r1" / "s1.jpg"));
}

TEST_F(VideoPicturesAndRemoval, RemovingKeepsTheRecordAndForgettingDropsIt) {
    put_recording();
    write(videos() / "r1" / "frames" / "1.jpg", "f");
    // A file that the program did not put there must survive, so the recording's folder cannot
    // simply be deleted whole.
    write(videos() / "r1" / "mine.txt", "keep");
    auto kept = call("remove_video", {{"recordingId", "r1"}, {"forget", false}});
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_FALSE(fs::exists(videos() / "r1" / "GX010001.MP4"));
    EXPECT_FALSE(fs::exists(videos() / "r1" / "frames"));
    EXPECT_TRUE(fs::exists(videos() / "r1" / "mine.txt"));
    // The second removal finds nothing left to delete and still gives the same answer, so the
    // command can be repeated.
    auto again = call("remove_video", {{"recordingId", "r1"}, {"forget", false}});
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, *kept);
    // Without forget the chapter row stays, but it no longer claims a file: on_disk is false and
    // the path is null.
    auto chapters = library::video::chapters(conn(), "r1");
    ASSERT_TRUE(chapters);
    EXPECT_FALSE((*chapters)[0].on_disk);
    EXPECT_EQ((*chapters)[0].library_path, std::nullopt);

    write(pictures() / "r1" / "beginning.jpg", "p");
    // With forget the recording row and its picture folder go as well, and the answer is null
    // because no recording is left to describe.
    auto forgotten = call("remove_video", {{"recordingId", "r1"}, {"forget", true}});
    ASSERT_TRUE(forgotten) << forgotten.error();
    EXPECT_TRUE(forgotten->is_null());
    EXPECT_FALSE(fs::exists(pictures() / "r1"));
    EXPECT_EQ(*library::video::recording(conn(), "r1"), std::nullopt);
    auto unknown = call("remove_video", {{"recordingId", "r9"}, {"forget", true}});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "no such recording");
}

TEST_F(VideoPicturesAndRemoval, AlignmentCommandsCheckTheirValuesAndStoreTheOffset) {
    put_recording();
    const json anchors = {{{"elapsed_s", 10}, {"video_s", 5}}, {{"elapsed_s", 20}, {"video_s", 15}}};
    // The recording does not exist either, so the message shows that the method is checked before
    // the recording is looked up.
    auto no_method = call("set_alignment", {{"recordingId", "nope"}, {"sessionId", "s1"}, {"anchors", anchors}});
    ASSERT_FALSE(no_method);
    EXPECT_EQ(no_method.error(), "The sync method is required.");
    auto null_method = call("set_alignment", {{"recordingId", "r1"}, {"sessionId", "s1"}, {"anchors", anchors}, {"method", nullptr}});
    ASSERT_FALSE(null_method);
    EXPECT_EQ(null_method.error(), "The sync method is required.");
    // Method names are matched with their case, so "GPS" is unknown.
    auto upper = call("set_alignment", {{"recordingId", "r1"}, {"sessionId", "s1"}, {"anchors", anchors}, {"method", "GPS"}});
    EXPECT_EQ(upper.error(), "Unknown sync method.");
    // The video moves from 5 to 6 but the session stays at 10. Standing still on one side is
    // enough to be refused.
    auto backwards = call("set_alignment", {{"recordingId", "r1"},
                                            {"sessionId", "s1"},
                                            {"anchors", {{{"elapsed_s", 10}, {"video_s", 5}}, {{"elapsed_s", 10}, {"video_s", 6}}}},
                                            {"method", "manual"}});
    EXPECT_EQ(backwards.error(), "each sync point must move forward in both the video and the session");
    auto manual_scored = call("set_alignment", {{"recordingId", "r1"}, {"sessionId", "s1"}, {"anchors", anchors},
                                                {"method", "manual"}, {"reliability", {{"x", 1}}}});
    EXPECT_EQ(manual_scored.error(), "A manual alignment cannot carry a reliability score.");

    // New anchors can move the moment the picture shows, so set_alignment must drop the picture
    // under both its current and its old name.
    write(pictures() / "r1" / "s1.v2.jpg", "old picture");
    write(pictures() / "r1" / "s1.jpg", "older picture");
    // JSON numbers cannot express infinity, so the text "unbounded" stands for it and is stored as
    // an infinite confidence.
    auto set = call("set_alignment", {{"recordingId", "r1"}, {"sessionId", "s1"}, {"anchors", anchors},
                                      {"method", "motion"}, {"reliability", {{"motion", {{"peak_ratio", "unbounded"}}}}}});
    ASSERT_TRUE(set) << set.error();
    EXPECT_FALSE(fs::exists(pictures() / "r1" / "s1.v2.jpg"));
    EXPECT_FALSE(fs::exists(pictures() / "r1" / "s1.jpg"));
    auto row = library::video::alignment_for_pair(conn(), "r1", "s1");
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->confidence, std::numeric_limits<double>::infinity());

    auto confirmed = call("confirm_alignment", {{"recordingId", "r1"}, {"sessionId", "s1"}});
    ASSERT_TRUE(confirmed) << confirmed.error();
    row = library::video::alignment_for_pair(conn(), "r1", "s1");
    EXPECT_TRUE((*row)->confirmed_at.has_value());
    EXPECT_TRUE((*row)->confirmed_by_device.has_value());

    // An end a hair past 600 s is taken as rounding and stored as exactly 600.0, while 600.01
    // below is refused.
    auto trim_ok = call("set_trim", {{"recordingId", "r1"}, {"startS", 0}, {"endS", 600.0000005}});
    ASSERT_TRUE(trim_ok) << trim_ok.error();
    EXPECT_EQ((*library::video::trim(conn(), "r1"))->trim_end_s, 600.0);
    // The three cases are an end past the recording, an empty range and a start before zero.
    for (const auto& [s, e] : std::vector<std::pair<double, double>>{{0, 600.01}, {10, 10}, {-1, 5}}) {
        auto refused = call("set_trim", {{"recordingId", "r1"}, {"startS", s}, {"endS", e}});
        ASSERT_FALSE(refused) << s << " " << e;
        EXPECT_EQ(refused.error(), "The trim must start at or after the beginning, end after it starts, and end at or "
                                   "before the end of the recording.");
    }

    auto unlinked = call("unlink_alignment", {{"recordingId", "r1"}, {"sessionId", "s1"}});
    ASSERT_TRUE(unlinked) << unlinked.error();
    // The outer dereference opens the query's result, and the empty optional inside it means that
    // the query worked and found no row.
    EXPECT_EQ(*library::video::alignment_for_pair(conn(), "r1", "s1"), std::nullopt);
}

// The session does not exist either, so the message proves that the files are checked before the
// session is looked up.
TEST_F(VideoPicturesAndRemoval, AnEstimateWithoutFilesOnThisComputerStopsBeforeTheSession) {
    put_recording(false);
    auto estimate = call("estimate_alignment", {{"recordingId", "r1"}, {"sessionId", "no-such-session"}});
    ASSERT_FALSE(estimate);
    EXPECT_EQ(estimate.error(), "The video files are not on this computer.");
}

}  // namespace
}  // namespace velmora
