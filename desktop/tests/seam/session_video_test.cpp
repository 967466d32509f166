// The session video route: the confirmed video with media URLs of its chapters and its sync
// points on the GPS clock, and the refusals that tell the page why a video cannot play.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "library/video/video.hpp"
#include "seam/dispatch.hpp"
#include "seam/reply.hpp"
#include "support/library_builder.hpp"
#include "support/session_rows.hpp"

namespace velmora::seam {
namespace {

using nlohmann::json;
using test_support::numbered_id;
namespace video = library::video;

// kSession gets a GPS start time when World is built and kBare gets none, so the pair covers sync
// points answered with and without a UTC time.
const std::string kSession = numbered_id(1), kBare = numbered_id(2), kRecording = numbered_id(0x20);

// A library with one recording of two chapter files, both on this computer.
struct World {
    // Declaration order matters: dir must exist before lib opens its file inside it, and members
    // are destroyed in reverse, so lib goes before dir. conn refers into lib, so lib must stay in
    // place as long as conn is used.
    test_support::TempDir dir;
    library::Library lib = test_support::open_library(dir / "library.sqlite");
    library::db::Connection& conn = lib.connection();

    World() {
        test_support::insert_session(conn, kSession, {{"gps_start_utc", std::string("2024-05-01T08:00:00.000Z")}});
        test_support::insert_session(conn, kBare);
        video::RecordingRow rec;
        rec.id = kRecording;
        rec.codec = "hvc1";
        rec.width = 1920;
        rec.height = 1080;
        rec.frame_rate = 59.94;
        rec.duration_s = 90;
        rec.size_bytes = 2000;
        std::vector<video::ChapterRow> chapters;
        // The two chapters cover the recording without a gap: the first runs from 0 to 60 s, the
        // second from 60 to 90 s, which adds up to the 90 s above. Their sizes of 1000 add up to
        // its 2000.
        for (int n = 1; n <= 2; ++n) {
            video::ChapterRow c;
            // Gives the ids 0x31 and 0x32; the refusal case for missing files picks the second
            // chapter by 0x32.
            c.id = numbered_id(0x30 + n);
            c.recording_id = kRecording;
            c.chapter_no = n;
            c.file_hash = std::string(64, static_cast<char>('a' + n));
            c.original_filename = "GX0" + std::to_string(n) + "0042.MP4";
            // The stored path ends in "GX010042 copy.MP4" while the original name is
            // "GX010042.MP4". The difference shows which name the URL is built from, and the blank
            // shows that it is encoded. World creates no file here; on_disk is just a flag in the
            // row.
            c.library_path = (dir / "videos" / ("GX0" + std::to_string(n) + "0042 copy.MP4")).string();
            c.offset_s = n == 1 ? 0 : 60;
            c.duration_s = n == 1 ? 60 : 30;
            c.size_bytes = 1000;
            c.on_disk = true;
            chapters.push_back(c);
        }
        EXPECT_TRUE(video::insert_recording(conn, rec, chapters));
    }
    // Stores the sync points and then confirms them. With confirm false the alignment stays in the
    // library unconfirmed, which the route must treat like no video at all.
    void align(std::vector<video::Anchor> anchors, bool confirm = true) {
        EXPECT_TRUE(video::upsert_alignment_with(conn, kRecording, kSession, anchors, "manual", std::nullopt, std::nullopt));
        if (confirm) {
            EXPECT_TRUE(video::confirm_alignment(conn, kRecording, kSession, "this-device"));
        }
    }
    // A reply may carry a second step in after_unlock; when it does, the real answer is what that
    // step returns. Checking the first reply alone would miss the status and body that the page
    // gets.
    Reply get(std::string_view session) {
        Reply r = dispatch(lib, request_from("GET", "api://localhost/api/v1/sessions/" + std::string(session) + "/video", {}));
        if (r.after_unlock) return r.after_unlock();
        return r;
    }
};

class SessionVideoRoute : public ::testing::Test, public World {};

TEST_F(SessionVideoRoute, AnswersTheConfirmedVideo) {
    // Session seconds are added to the start at 08:00:00: 12.25 s gives 08:00:12.25 and 70 s gives
    // 08:01:10, the two times expected below.
    align({{.elapsed_s = 12.25, .video_s = 2.0}, {.elapsed_s = 70.0, .video_s = 59.75}});
    const Reply r = get(kSession);
    ASSERT_EQ(r.status, 200) << r.body;
    const auto body = json::parse(r.body);
    ASSERT_EQ(body["local_chapters"].size(), 2u);
    EXPECT_EQ(body["local_chapters"][0]["url"], body["video_url"]);
    // The blank in the file name travels percent-encoded.
    EXPECT_NE(body["video_url"].get<std::string>().find("GX010042%20copy.MP4"), std::string::npos) << body["video_url"];
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(body["video_url"].get<std::string>().rfind("media://localhost/", 0), 0u);
    EXPECT_EQ(body["local_chapters"][1]["start_s"], 60.0);
    EXPECT_EQ(body["local_frame_rate"], 59.94);
    EXPECT_EQ(body["local_width"], 1920);
    EXPECT_EQ(body["local_recording_id"], kRecording);
    EXPECT_EQ(body["scope"], "session");
    EXPECT_EQ(body["video_id"], "");
    // The sync points on the GPS clock: fractions only when there are any.
    EXPECT_EQ(body["anchors"][0]["utc"], "2024-05-01T08:00:12.25Z");
    EXPECT_EQ(body["anchors"][1]["utc"], "2024-05-01T08:01:10Z");
    EXPECT_EQ(body["anchors"][0]["session_id"], kSession);
    EXPECT_EQ(body["anchors"][1]["video_s"], 59.75);
}

TEST(SessionVideoRefusals, TellWhyTheVideoCannotPlay) {
    struct Case {
        const char* name;
        // Takes the World as an argument because the table is built before any World exists; the
        // loop makes one and passes it in.
        std::function<void(World&)> arrange;
        std::string session;
        std::uint16_t status;
        std::string error;
        std::string reason;
    };
    // The first three cases share one answer without a reason. The last has sync points whose
    // session time falls from 10 to 5 while the video time rises from 5 to 8, and it gets 409
    // rather than 404.
    const Case cases[] = {
        {"unknown session", [](World&) {}, numbered_id(0x99), 404, "Not available on this computer", ""},
        {"no video", [](World&) {}, kBare, 404, "Not available on this computer", ""},
        {"not confirmed", [](World& t) { t.align({{.elapsed_s = 1, .video_s = 1}}, false); }, kSession, 404,
         "Not available on this computer", ""},
        {"files gone",
         [](World& t) {
             t.align({{.elapsed_s = 1, .video_s = 1}});
             // Just the second chapter is marked as gone. The sync point at video second 1 lies in
             // the first, yet the whole video is refused.
             EXPECT_TRUE(video::set_chapter_on_disk(t.conn, numbered_id(0x32), false, std::nullopt));
         },
         kSession, 404, "The video of this session is not on this computer.", "not_on_computer"},
        {"out of order",
         [](World& t) { t.align({{.elapsed_s = 10, .video_s = 5}, {.elapsed_s = 5, .video_s = 8}}); }, kSession, 409,
         "The sync points of this video are not in order. Set them again with Edit video.", "sync_points_out_of_order"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new World for each case keeps one case's alignment or missing chapter out of the next.
        World t;
        c.arrange(t);
        const Reply r = t.get(c.session);
        EXPECT_EQ(r.status, c.status) << r.body;
        const auto body = json::parse(r.body);
        // value() falls back to an empty string when the key is absent, so a case with an empty
        // reason accepts an answer that has no reason at all.
        EXPECT_EQ(body.value("error", ""), c.error);
        EXPECT_EQ(body.value("reason", ""), c.reason);
    }
}

TEST_F(SessionVideoRoute, WithoutAGpsStartTheSyncPointsKeepTheirSessionTimes) {
    ASSERT_TRUE(video::upsert_alignment_with(conn, kRecording, kBare, {{.elapsed_s = 3.5, .video_s = 1}}, "manual",
                                             std::nullopt, std::nullopt));
    ASSERT_TRUE(video::confirm_alignment(conn, kRecording, kBare, "this-device"));
    const Reply r = get(kBare);
    ASSERT_EQ(r.status, 200) << r.body;
    const auto anchor = json::parse(r.body)["anchors"][0];
    // Without a GPS start there is no clock to add 3.5 s to, so utc is null and the session time
    // is what remains to place the point.
    EXPECT_TRUE(anchor["utc"].is_null());
    EXPECT_EQ(anchor["elapsed_s"], 3.5);
}

}  // namespace
}  // namespace velmora::seam
