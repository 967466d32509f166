/*
 * Drives the line correction commands through a dispatcher against a library holding one track,
 * one session and one 100 s recording, and checks both the JSON answers and the rows left in the
 * tables. Requests are built as raw JSON text by the fixture's call helper, which hands back the
 * parsed answer or the error sentence. A test that needs a measurable line first fills the session
 * with synthetic circular laps whose geometry and timing match the shared draft. The others work
 * on a session without telemetry, or call the helpers for headings, file names, submitters and
 * trims directly.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <nlohmann/json.hpp>

#include "app/dispatcher.hpp"
#include "commands/library_fixture.hpp"
#include "commands/line_correction.hpp"
#include "library/sessions/telemetry.hpp"
#include "library/video/video.hpp"
#include "support/fakes.hpp"
#include "support/packed_laps.hpp"
#include "support/library_builder.hpp"
#include "support/session_rows.hpp"

namespace velmora::commands::line_correction {
namespace {

using nlohmann::json;
using test_support::numbered_id;

const std::string kTrack = numbered_id(0x10);
const std::string kSession = numbered_id(0x20);
const std::string kRecording = numbered_id(0x30);
// Distances are in metres and times in seconds. kDraft and drive_laps both build on these values,
// so the landmarks lie on the driven circle; a change made on one side alone would spoil the
// match.
constexpr double kLat0 = 45.0, kLon0 = 9.0, kPi = 3.141592653589793, kRadius = 50, kLapS = 20, kOffset = 12;
constexpr double kT0 = 1'714'550'400.0;

// Flat conversion from metres north, with 111320 m to a degree of latitude. A degree of longitude
// shrinks with the cosine of the latitude: at 45° it is about 78715 m, so 50 m east is 0.000635°
// while 50 m north is 0.000449°.
double lat_of(double y) { return kLat0 + y / 111320.0; }
double lon_of(double x) { return kLon0 + x / (111320.0 * std::cos(kLat0 * kPi / 180)); }

// Three landmarks and four line marks on a kart circling 50 m in 20 s laps; the video runs
// 12 s behind the session.
const std::string kDraft = [] {
    json landmarks = json::array();
    // Pairs of a lap and the kart's angle in radians. Lap 2 at 1.0 rad gives t = 20 + 1/(2π) × 20
    // ≈ 23.18 s of session time, hence 11.18 s of video.
    for (auto [lap, a] : {std::pair{2, 1.0}, {3, 2.5}, {5, 4.0}}) {
        const double t = (lap - 1) * kLapS + a / (2 * kPi) * kLapS;
        landmarks.push_back({{"lap_number", lap}, {"video_s", t - kOffset},
                             {"lat", lat_of(kRadius * std::cos(a))}, {"lon", lon_of(kRadius * std::sin(a))}});
    }
    json marks = json::array();
    // The kart is at angle 0 when a lap starts, so the marks fall at 8, 28, 48 and 68 s of video.
    // Lap 1 cannot be marked: its start would be at -12 s, before the recording begins.
    for (int lap : {2, 3, 4, 5}) marks.push_back({{"lap_number", lap}, {"video_s", (lap - 1) * kLapS - kOffset}});
    return json{{"landmarks", landmarks}, {"line_marks", marks}}.dump();
}();

// Members are destroyed in reverse order, so the dispatcher, declared last, goes before the clock,
// account, shared values and runner that its commands reach.
class LineCorrectionCommands : public ::testing::Test {
protected:
    LineCorrectionCommands() {
        shared->lib.set(f.lib);
        dispatcher.emplace(*shared, runner);
        Services services;
        services.clock = &clock;
        // Reads the member at call time, so a test can sign in halfway through by assigning
        // account.
        services.signed_in = [this] { return account; };
        add_line_correction_commands(*dispatcher, services);
        auto& conn = f.conn();
        test_support::insert_track(conn, kTrack, "Lonato", {{"lat", kLat0}, {"lon", kLon0}});
        test_support::insert_session(conn, kSession, {{"track_id", kTrack}});
        ::velmora::library::video::RecordingRow rec;
        rec.id = kRecording;
        rec.codec = "h264";
        rec.width = 1920;
        rec.height = 1080;
        rec.frame_rate = 60;
        // The upper bound for frames and trims in these tests: kDraft's latest frame is at about
        // 80.7 s, while a landmark at 100.5 s is refused.
        rec.duration_s = 100;
        rec.size_bytes = 1000;
        ::velmora::library::video::ChapterRow chapter;
        chapter.id = numbered_id(0x31);
        chapter.recording_id = kRecording;
        chapter.chapter_no = 1;
        chapter.file_hash = std::string(64, 'a');
        chapter.original_filename = "DCIM/100GOPRO/GX010123.MP4";
        chapter.duration_s = 100;
        chapter.size_bytes = 1000;
        auto inserted = ::velmora::library::video::insert_recording(conn, rec, {chapter});
        // ASSERT macros return from the enclosing function, which a constructor does not allow, so
        // a failed insert is reported here and the test body still runs.
        EXPECT_TRUE(inserted) << inserted.error().text();
    }

    // Stores six laps of 200 samples, 0.1 s apart. Without this call the session has no GPS
    // telemetry, and a preview carries a sync_error in place of a sync.
    void drive_laps() {
        auto& conn = f.conn();
        for (int lap = 1; lap <= 6; ++lap) {
            std::vector<double> time, lat, lon;
            // k runs on across the laps, which keeps time and angle continuous: lap 2 covers k =
            // 200 to 399, t = 20.0 to 39.9 s, and starts again at angle 0.
            for (int k = (lap - 1) * 200; k < lap * 200; ++k) {
                const double t = k * 0.1;
                const double a = 2 * kPi * t / kLapS;
                time.push_back(kT0 + t);
                lat.push_back(lat_of(kRadius * std::cos(a)));
                lon.push_back(lon_of(kRadius * std::sin(a)));
            }
            const auto id = numbered_id(0x100 + lap);
            test_support::insert_lap(conn, id, kSession, lap, 20000);
            auto stored = ::velmora::library::telemetry::insert_lap_packed(
                conn, test_support::packed_lap(uuid::parse(id)->bytes, {{"time", time}, {"gps_lat", lat}, {"gps_lon", lon}}));
            ASSERT_TRUE(stored) << stored.error().text();
        }
    }

    // Pastes extra into the argument object as it stands, so it must begin with a comma. Raw text
    // lets a test send what a json object cannot hold, such as the same key twice.
    std::expected<json, std::string> call(const std::string& name, const std::string& extra = "") {
        std::optional<app::Answer> got;
        app::Call c;
        c.name = name;
        c.args_json = R"({"recordingId":")" + kRecording + R"(","sessionId":")" + kSession + "\"" + extra + "}";
        // The lambda writes to a local of this call, so the answer has to arrive before the
        // function returns; if none has come, the caller gets "no answer".
        c.respond = [&](app::Answer a) { got = std::move(a); };
        EXPECT_TRUE(dispatcher->dispatch(c)) << name;
        if (!got) return std::unexpected(std::string("no answer"));
        json value = json::parse(got->json);
        if (!got->ok) return std::unexpected(value.get<std::string>());
        return value;
    }
    // The table name is joined into the SQL because SQL parameters stand for values, not for table
    // names.
    std::int64_t rows(const char* table) {
        return *test_support::sql_value<std::int64_t>(f.conn(), std::string("SELECT count(*) FROM ") + table);
    }

    testing::LibraryFixture f;
    ManualClock clock = ManualClock::at_unix_ms(1'772'359'200'000);  // 2026-03-01T10:00:00Z
    std::optional<SignedInAccount> account;
    std::shared_ptr<app::SharedValues> shared = std::make_shared<app::SharedValues>();
    testing::InlineRunner runner;
    std::optional<app::Dispatcher> dispatcher;
};

// The missing telemetry does not fail the command: it is reported inside the preview as
// sync_error, beside a null sync and measurement. The dumps compare as text because json keeps its
// keys sorted.
TEST_F(LineCorrectionCommands, WithoutGpsTheEmptyDraftsPreviewSaysWhy) {
    auto state = call("get_line_correction");
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ((*state)["draft"].dump(), R"({"landmarks":[],"line_marks":[],"rotation_deg":0.0})");
    EXPECT_EQ((*state)["preview"].dump(),
              R"({"line_error":null,"measurement":null,"sync":null,"sync_error":"Correction unavailable: this session has no local GPS telemetry.","track_id":")" +
                  kTrack + "\"}");
    EXPECT_TRUE((*state)["proposal"].is_null());
}

TEST_F(LineCorrectionCommands, PreviewSaveAndSubmitOfAMeasuredLine) {
    drive_laps();
    auto preview = call("preview_line_correction", R"(,"draft":)" + kDraft);
    ASSERT_TRUE(preview) << preview.error();
    ASSERT_FALSE((*preview)["sync"].is_null()) << preview->dump();
    ASSERT_FALSE((*preview)["measurement"].is_null()) << preview->dump();
    EXPECT_EQ(rows("line_correction_drafts"), 0) << "a preview stores nothing";

    // One part in a million off: refused, nothing written.
    json changed = *preview;
    // The factor shifts an offset of 12 s by 12 µs, which is enough for the submitted preview to
    // count as different from the one worked out afresh.
    changed["sync"]["offset_s"] = changed["sync"]["offset_s"].get<double>() * (1 + 1e-6);
    auto refused = call("submit_line_correction", R"(,"draft":)" + kDraft + R"(,"expectedPreview":)" + changed.dump());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "Source telemetry or track facts changed after this preview. Refresh the preview, review the line again, "
              "then submit.");
    // Counts cannot be negative, so a sum of 0 proves that each of the three tables is empty.
    EXPECT_EQ(rows("line_correction_drafts") + rows("line_proposals") + rows("alignments"), 0);

    // No account is set yet, so the unchanged preview is accepted and the proposal is stored to
    // wait for a sign-in.
    auto waiting = call("submit_line_correction", R"(,"draft":)" + kDraft + R"(,"expectedPreview":)" +
                                                      preview->dump() + R"(,"trim":null)");
    ASSERT_TRUE(waiting) << waiting.error();
    EXPECT_EQ((*waiting)["state"], "awaiting_sign_in");
    EXPECT_EQ(rows("line_correction_drafts"), 1);
    EXPECT_EQ(*test_support::sql_value<std::string>(f.conn(), "SELECT created_at FROM line_proposals"),
              "2026-03-01T10:00:00Z");
    // The chapter was inserted with its folders in front; the proposal must carry the bare file
    // name.
    EXPECT_NE(test_support::sql_value<std::string>(f.conn(), "SELECT proposal_json FROM line_proposals")
                  ->find(R"("filenames":["GX010123.MP4"])"),
              std::string::npos);

    // The blanks around the address and the slashes at its end must be gone from the stored base
    // URL. The trim ends 0.5 µs past the recording, which is still accepted.
    account = SignedInAccount{" https://cloud.example/api/v1// ", "alice"};
    auto pending = call("submit_line_correction", R"(,"draft":)" + kDraft + R"(,"expectedPreview":)" +
                                                      preview->dump() + R"(,"trim":{"start_s":0,"end_s":100.0000005})");
    ASSERT_TRUE(pending) << pending.error();
    // Submitting the same draft again moves the waiting proposal on to pending under its old id.
    // The first preview still matches, so storing a draft and a proposal does not make it stale.
    EXPECT_EQ((*pending)["proposal_id"], (*waiting)["proposal_id"]);
    EXPECT_EQ((*pending)["state"], "pending");
    EXPECT_EQ(test_support::sql_value<std::string>(f.conn(), "SELECT submitted_base_url FROM line_proposals"),
              "https://cloud.example/api/v1");

    auto state = call("get_line_correction");
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ((*state)["proposal"].dump(),
              R"({"error":null,"id":)" + (*waiting)["proposal_id"].dump() + R"(,"remote_state":null,"state":"pending"})");
}

TEST_F(LineCorrectionCommands, DraftChecksRefuseBeforeAnythingIsStored) {
    // Where an entry breaks two rules, the expected text fixes which check comes first: lap 0 at
    // 500 s is refused for its lap number, not for its frame. Line marks may be written as pairs,
    // so [0,1] means lap 0 at 1 s.
    struct Case {
        const char* label;
        std::string draft;
        const char* error;
    } cases[] = {
        {"rotation 31", R"({"landmarks":[],"line_marks":[],"rotation_deg":31})",
         "Turn the line at most 30° from square to the driving direction."},
        {"rotation -31", R"({"landmarks":[],"line_marks":[],"rotation_deg":-31})",
         "Turn the line at most 30° from square to the driving direction."},
        {"lap 0 before the frame", R"({"landmarks":[{"lap_number":0,"video_s":500,"lat":0,"lon":0}],"line_marks":[]})",
         "Each landmark must name a positive lap number."},
        {"landmark frame past the end", R"({"landmarks":[{"lap_number":1,"video_s":100.5,"lat":0,"lon":0}],"line_marks":[]})",
         "Each landmark frame must be inside the recording."},
        {"landmark off the map", R"({"landmarks":[{"lap_number":1,"video_s":1,"lat":91,"lon":0}],"line_marks":[]})",
         "Each landmark must have valid map coordinates."},
        {"line mark lap 0", R"({"landmarks":[],"line_marks":[[0,1]]})", "Each line mark must name a positive lap number."},
        {"line frame before start", R"({"landmarks":[],"line_marks":[[1,-1]]})", "Each line frame must be inside the recording."},
    };
    for (const auto& c : cases) {
        auto r = call("save_line_correction", R"(,"draft":)" + c.draft);
        ASSERT_FALSE(r) << c.label;
        EXPECT_EQ(r.error(), c.error) << c.label;
    }
    json many = {{"landmarks", json::array()}, {"line_marks", json::array()}};
    // The entries also have lap 0, so this text shows that the limit on their count is checked
    // before the entries themselves.
    for (int i = 0; i < 21; ++i) many["landmarks"].push_back({{"lap_number", 0}, {"video_s", 1}, {"lat", 0}, {"lon", 0}});
    EXPECT_EQ(call("save_line_correction", R"(,"draft":)" + many.dump()).error(),
              "Keep at most 20 independent landmark references.");
    EXPECT_EQ(rows("line_correction_drafts"), 0);

    // Given as an array, a draft is read by position: the landmarks, here none, then the line
    // marks, here lap 2 at 31.5 s. The rotation may be left out.
    ASSERT_TRUE(call("save_line_correction", R"(,"draft":[[],[[2,31.5]]])")) << "a two-element draft array";
    EXPECT_EQ(call("save_line_correction", R"(,"draft":{"line_marks":[]})").error(),
              "invalid args `draft` for command `save_line_correction`: missing field `landmarks`");
    EXPECT_EQ(call("save_line_correction", R"(,"draft":{"landmarks":[],"line_marks":[[2,31.5,0]]})").error(),
              "invalid args `draft` for command `save_line_correction`: invalid length 3, expected fewer elements in "
              "array");
    EXPECT_EQ(call("save_line_correction", R"(,"draft":{"landmarks":[],"line_marks":[],"landmarks":[]})").error(),
              "invalid args `draft` for command `save_line_correction`: duplicate field `landmarks`");
    EXPECT_EQ(call("save_line_correction",
                   R"(,"draft":{"landmarks":[],"line_marks":[{"lap_number":1,"video_s":2,"lap_number":3}]})")
                  .error(),
              "invalid args `draft` for command `save_line_correction`: duplicate field `lap_number`");
    // A lap number must be written as an integer, so 2.0 is refused although its value is whole.
    EXPECT_FALSE(call("save_line_correction", R"(,"draft":{"landmarks":[],"line_marks":[[2.0,31.5]]})"));
    // 3000000000 is above the signed 32-bit maximum of 2147483647 but below the unsigned one, so a
    // reader using an unsigned 32-bit type would let it through.
    EXPECT_FALSE(call("save_line_correction", R"(,"draft":{"landmarks":[],"line_marks":[[3000000000,31.5]]})"));
}

TEST_F(LineCorrectionCommands, MissingPairsAndWrongTracks) {
    std::optional<app::Answer> got;
    // Built by hand because the call helper fills in kRecording, and this case needs an unknown
    // recording.
    app::Call c{"get_line_correction", R"({"recordingId":"nope","sessionId":")" + kSession + "\"}", std::nullopt,
                [&](app::Answer a) { got = std::move(a); }};
    ASSERT_TRUE(dispatcher->dispatch(c));
    EXPECT_EQ(got->json, R"("This recording is not in the library.")");
    test_support::insert_track(f.conn(), "lonato", "Not a UUID");
    ASSERT_TRUE(f.conn().execute("UPDATE sessions SET track_id = 'lonato'"));
    EXPECT_EQ(call("get_line_correction").error(), "This session's track id is invalid. Refresh the track facts.");
    // A session without a track can still be previewed. Submitting that same preview gets past the
    // comparison and is then refused for the missing telemetry.
    ASSERT_TRUE(f.conn().execute("UPDATE sessions SET track_id = NULL"));
    auto preview = call("preview_line_correction", R"(,"draft":{"landmarks":[],"line_marks":[]})");
    ASSERT_TRUE(preview);
    EXPECT_EQ(call("submit_line_correction", R"(,"draft":{"landmarks":[],"line_marks":[]},"expectedPreview":)" +
                                                 preview->dump())
                  .error(),
              "Correction unavailable: this session has no local GPS telemetry.");
    // A session marked as deleted keeps its row but is answered as if it were not there.
    ASSERT_TRUE(f.conn().execute("UPDATE sessions SET deleted_at = '2026-01-01T00:00:00.000Z'"));
    EXPECT_EQ(call("get_line_correction").error(), "This session is not in the library.");
}

TEST(LineCorrectionHelpers, HeadingsTurnIntoRangeAndNamesLoseTheirFolders) {
    EXPECT_EQ(turned_heading(350, 20), 10);
    EXPECT_EQ(turned_heading(5, -10), 355);
    // The sum -1e-15 + 360 is nearer to 360 than to the next lower double, so wrapping a negative
    // sum by adding 360 is not enough to stay below 360.
    EXPECT_EQ(turned_heading(0, -1e-15), 0) << "a turn that rounds to 360 is 0";
    EXPECT_EQ(chapter_basename("DCIM/100GOPRO/GX010123.MP4"), "GX010123.MP4");
    EXPECT_EQ(chapter_basename("GX01.MP4"), "GX01.MP4");
    // A slash at the end does not count as an empty name, and a path ending in ".." has no file
    // name to take, so it comes back whole.
    EXPECT_EQ(chapter_basename("clips/"), "clips");
    EXPECT_EQ(chapter_basename("a/.."), "a/..");
    EXPECT_EQ(chapter_basename(""), "");
    // Stripping the blanks and slashes leaves no address here, and the next case has no user name;
    // either one missing means there is no submitter.
    EXPECT_EQ(submitter_of(SignedInAccount{"  /// ", "u"}), std::nullopt);
    EXPECT_EQ(submitter_of(SignedInAccount{"https://x", ""}), std::nullopt);
}

TEST_F(LineCorrectionCommands, TrimsMustLieInsideTheRecording) {
    auto& conn = f.conn();
    // An end within a tiny tolerance of the recording's length is pulled back to 100, while 100.01
    // below is refused. The extra parentheses keep the comma in the braces from splitting the
    // macro's arguments.
    EXPECT_EQ(validate_trim(conn, kRecording, 0, 100.0000005), (CorrectionTrim{0, 100}));
    // In turn: an empty range, a start before the recording, and an end 10 ms past it.
    for (auto [s, e] : {std::pair{5.0, 5.0}, {-1.0, 10.0}, {0.0, 100.01}})
        EXPECT_EQ(validate_trim(conn, kRecording, s, e).error(),
                  "The trim must start at or after the beginning, end after it starts, and end at or before the end "
                  "of the recording.")
            << s << " " << e;
    EXPECT_EQ(validate_trim(conn, "nope", 0, 1).error(), "This recording is not in the library.");
}

}  // namespace
}  // namespace velmora::commands::line_correction
