/*
 * Runs video import against a real library file and real MP4 files on disk: planning from picked
 * paths, copying through staging, placing, recording rows, replacing damaged copies and cleaning
 * up at the next start. A test fills `card`, calls the plan, import or replacement, then checks
 * three things against each other: the returned report, the rows in the library and the files
 * under `videos`. Trouble is made for real with pipes, looping links, cut-off files and forked
 * children that are killed, while free space comes from a passed-in function. The last groups
 * cover the session side, progress events, local dates and reachable folders, some of them without
 * the shared class.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <set>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "program/library_store.hpp"
#include "base/sha256.hpp"
#include "commands/library_fixture.hpp"
#include "commands/video/candidates.hpp"
#include "commands/video/import_run.hpp"
#include "commands/video/recordings.hpp"
#include "commands/video/replace.hpp"
#include "commands/video/video_rows.hpp"
#include "support/fakes.hpp"
#include "commands/video_test_support.hpp"
#include "library/store/library.hpp"
#include "library/video/import_marks.hpp"
#include "library/video/video.hpp"
#include "support/bounded_wait.hpp"
#include "support/log_capture.hpp"
#include "support/session_rows.hpp"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
namespace cv = commands::video;

// Answers 100 GB for whatever path it is asked about. The floor tested below is 20 GB and the test
// chapters are tiny, so with this function a free-space check never decides the outcome.
cv::FreeBytes plenty() {
    return [](const fs::path&) -> std::expected<std::uint64_t, std::string> { return 100'000'000'000ULL; };
}

// Reads the whole file into memory and returns its hash in hex, the same form `place_staged_file`
// takes for its comparison. That is fine for the small chapters written here.
std::string file_hash(const fs::path& p) {
    const std::string bytes = read_all(p);
    sha256::Hasher h;
    h.update(std::string_view(bytes));
    return h.finish_hex();
}

// Every file below `folder` with its size, skipping nothing.
std::map<std::string, std::uintmax_t> files_below(const fs::path& folder) {
    // Keys are paths relative to `folder`, such as ".staging/x.part", which lets the kill test
    // tell staged files from placed ones by prefix.
    std::map<std::string, std::uintmax_t> out;
    std::error_code ec;
    // A folder that was never made gives an empty map, so a test for "nothing left" holds whether
    // the import made the folder or not. Empty folders do not count either, because only regular
    // files are listed.
    if (!fs::exists(folder, ec)) return out;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file()) out[fs::relative(e.path(), folder).string()] = e.file_size();
    return out;
}

// Each test gets a new instance and with it a new library, card and video folder. The members
// below are passed by reference into the import, so a test steers a run by changing them before or
// during the call.
class VideoImport : public ::testing::Test {
protected:
    // Must stay the first member: `card` and `videos` are built from its paths, and members are
    // initialised in the order they are declared.
    LibraryFixture f;
    // Laid out as a camera lays out its card. Only the path is set here; a test that writes into
    // it by hand must create the folder or write a chapter first.
    fs::path card = f.tmp / "card/DCIM/100GOPRO";
    fs::path videos = f.library_dir / "recordings";
    // Atomic because the import reads it while it works. A progress callback can set it in the
    // middle of a run, which is how the stop test hits a chosen group.
    std::atomic<bool> stop{false};
    // Records pile up over all imports of a test, so a test that looks at the second import alone
    // has to clear this first.
    std::vector<cv::ImportProgress> progress;
    // Captures `this`, so it fills the `progress` of the same instance. A test may assign another
    // sink before it calls `import`; then `progress` stays empty.
    cv::ProgressSink sink = [this](const cv::ImportProgress& p) { progress.push_back(p); };

    // Writes one recording of 20 seconds in two files. The second starts at 1714557612, exactly
    // where the first, begun at 1714557600 and 12000 ms long, ends. `number` needs two digits to
    // keep the name's length: 42 gives GX010042.MP4 and GX020042.MP4, which share the number 0042
    // and differ in the chapter.
    std::vector<fs::path> two_chapters(std::uint8_t serial = 0x11, int number = 42) {
        const std::string n = std::to_string(number);
        return {write_chapter(card, {"GX0100" + n + ".MP4", serial, 1714557600, 12000, 1}),
                write_chapter(card, {"GX0200" + n + ".MP4", serial, 1714557612, 8000, 2})};
    }

    // Runs a whole import with enough free space, using the current `stop` and `sink`. Tests that
    // need a full drive or a library connection of their own call `run_video_import` directly
    // instead.
    std::expected<std::vector<cv::VideoImportReport>, std::string> import(const std::vector<std::string>& paths,
                                                                          const cv::Links& links = {},
                                                                          std::optional<std::string> driver = {}) {
        return cv::run_video_import(*f.lib, paths, driver, links, videos, stop, sink, plenty());
    }
};

// The card is picked together with a text file that lies inside it, so that file is reached on two
// ways and must still be reported just once.
TEST_F(VideoImport, ThePlanGroupsChaptersAndNamesWhatItLeavesOut) {
    const auto chapters = two_chapters();
    std::ofstream(card / "notes.txt") << "not a video";
    std::ofstream(card / "BROKEN.MP4") << "no boxes here";
    auto plan = cv::plan_video_import_impl(f.library(), {card.string(), (card / "notes.txt").string()}, videos,
                                           plenty());
    ASSERT_TRUE(plan) << plan.error();
    ASSERT_EQ(plan->recordings.size(), 1u);
    const auto& r = plan->recordings.front();
    EXPECT_EQ(r.chapter_count, 2u);
    EXPECT_EQ(r.file_names, (std::vector<std::string>{"GX010042.MP4", "GX020042.MP4"}));
    // 1714557600 seconds is 10:00:00 UTC on that day. The recording takes the start of its first
    // chapter, not that of the second one 12 seconds later.
    EXPECT_EQ(r.recorded_at, "2024-05-01T10:00:00Z");
    EXPECT_TRUE(r.complete);
    EXPECT_FALSE(r.probably_here);
    EXPECT_EQ(r.size_bytes, fs::file_size(chapters[0]) + fs::file_size(chapters[1]));
    EXPECT_EQ(plan->bytes_needed, r.size_bytes);
    // The serial byte 0x11 prints as the digits 11 and fills the whole serial, which gives 32
    // ones. The camera is listed because nothing in this new library assigns it to a driver yet.
    EXPECT_EQ(plan->unknown_cameras, std::vector<std::string>{std::string(32, '1')});
    // The text file named directly is skipped with a reason; the one found in the folder is
    // passed over; the unreadable MP4 carries the reader's text.
    ASSERT_EQ(plan->skipped.size(), 2u);
    EXPECT_EQ(plan->skipped[0].reason, "not a video file");
    // The text file comes first in the list although the card was picked before it, so entries
    // from reading files follow those from going through the picks.
    EXPECT_EQ(plan->skipped[1].path, (card / "BROKEN.MP4").string());
    EXPECT_FALSE(plan->skipped[1].reason.empty());
    EXPECT_FALSE(plan->breaches_floor);
    EXPECT_EQ(plan->to_value().begin().key(), "recordings");
}

// A pipe named like a chapter holds a plain open until a writer comes, which none does: the
// plan would hold the library meanwhile, the import and the replacement their task, and the
// stop is never read. Given directly or met in a card's folders, a pipe is named and never
// waited for; one put in a chapter's place after the look is refused by the open itself.
TEST_F(VideoImport, APipeNamedLikeAChapterIsNamedAndNeverWaitedFor) {
    write_chapter(card, {"GX010042.MP4", 0x11, 1714557600, 12000, 1});
    const fs::path pipe = card / "GX010001.MP4";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // The card's root is picked, two folders above the chapters, so the walk has to go down to
    // reach the pipe.
    const std::string picked_card = (f.tmp / "card").string();
    // Handed to each bounded call below as its way out: should the call hang on opening the pipe,
    // this frees it, and the test fails instead of standing still.
    const auto release = [&] { test_support::release_pipe_readers(pipe); };
    const struct {
        const char* name;
        std::vector<std::string> picked;
        std::size_t recordings;
    } cases[] = {
        {"the pipe picked", {pipe.string()}, 0},
        {"the card picked, the pipe under DCIM/100GOPRO", {picked_card}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Two layers tell two failures apart: an empty optional means the call never came back, an
        // expected without a value means it came back with an error. The checks of the form `plan
        // && *plan` rule out both.
        std::optional<std::expected<cv::ImportPlan, std::string>> plan;
        EXPECT_TRUE(test_support::ends_by_itself(
            [&] { plan = cv::plan_video_import_impl(f.library(), c.picked, videos, plenty()); }, release));
        ASSERT_TRUE(plan && *plan);
        // With the card picked, the good chapter beside the pipe is still planned, so one bad
        // entry does not spoil the rest of the folder.
        EXPECT_EQ((*plan)->recordings.size(), c.recordings);
        ASSERT_EQ((*plan)->skipped.size(), 1u);
        EXPECT_EQ((*plan)->skipped[0].path, pipe.string());
        EXPECT_EQ((*plan)->skipped[0].reason, "This is a pipe, not a video file; only regular files can be imported.");
    }

    std::optional<std::expected<std::vector<cv::VideoImportReport>, std::string>> reports;
    EXPECT_TRUE(test_support::ends_by_itself([&] { reports = import({picked_card}); }, release));
    ASSERT_TRUE(reports && *reports);
    ASSERT_EQ((*reports)->size(), 1u);
    EXPECT_EQ((*reports)->front().outcome, "imported");
    const std::string id = (*reports)->front().recording_id.value_or("");

    // A replacement takes picked paths as the import does. From the card it finds the recorded
    // chapter and passes over the pipe; from the pipe alone it has no file to read and changes
    // nothing.
    std::optional<std::expected<cv::VideoImportReport, std::string>> from_card, from_pipe;
    EXPECT_TRUE(test_support::ends_by_itself(
        [&] { from_card = cv::replace_video_impl(*f.lib, id, {picked_card}, stop, sink, plenty()); }, release));
    ASSERT_TRUE(from_card && *from_card) << (from_card ? from_card->error() : "");
    EXPECT_EQ((*from_card)->outcome, "replaced");
    EXPECT_TRUE(test_support::ends_by_itself(
        [&] { from_pipe = cv::replace_video_impl(*f.lib, id, {pipe.string()}, stop, sink, plenty()); }, release));
    ASSERT_TRUE(from_pipe);
    EXPECT_EQ(from_pipe->error(), "The card's files could not be read, so nothing was replaced.");

    const std::string refused = "could not read " + pipe.string() + ": this is a pipe, not a regular file";
    // Built by hand to describe the pipe as an ordinary chapter of 10 bytes. Going through the
    // plan would have the pipe left out early; calling the copy and the hashing directly shows
    // that each of them checks what it has really opened.
    gopro::RecordingGroup swapped;
    swapped.key = "k";
    swapped.chapters.push_back({pipe, "GX010001.MP4", std::nullopt, 10, 1, std::nullopt});
    std::optional<cv::Work<std::string>> copied;
    std::optional<cv::Work<std::vector<std::string>>> hashed;
    EXPECT_TRUE(test_support::ends_by_itself(
        [&] { copied = cv::copy_to_part(pipe, f.tmp / "a.part", 10, "k", 1, 0, 10, stop, sink); }, release));
    ASSERT_TRUE(copied && !*copied);
    EXPECT_EQ(copied->error().text, refused);
    EXPECT_TRUE(test_support::ends_by_itself([&] { hashed = cv::check_group(swapped, stop, sink); }, release));
    ASSERT_TRUE(hashed && !*hashed);
    EXPECT_EQ(hashed->error().text, refused);
}

// Two links to the folder they lie in, followed as folders, give about 2^40 paths before the
// system's link limit ends each branch. Each real folder is walked once: a link back into one
// already walked is named and left out, the card's recording is planned.
TEST_F(VideoImport, AFolderLinkedToItselfIsWalkedOnceAndTheLinksAreNamed) {
    write_chapter(card, {"GX010042.MP4", 0x11, 1714557600, 12000, 1});
    const fs::path root = f.tmp / "card";
    // The target "." is relative to the folder the link lies in, so both links lead back to `root`
    // itself and every path through them could be extended by l1 or l2 again.
    fs::create_directory_symlink(".", root / "l1");
    fs::create_directory_symlink(".", root / "l2");
    std::optional<std::expected<cv::ImportPlan, std::string>> plan;
    EXPECT_TRUE(test_support::ends_by_itself(
        [&] { plan = cv::plan_video_import_impl(f.library(), {root.string()}, videos, plenty()); },
        [&] {
            // Removing the links is what would end a walk that still follows them. The error code
            // keeps a failed removal from throwing in the middle of that.
            std::error_code ec;
            fs::remove(root / "l1", ec);
            fs::remove(root / "l2", ec);
        }));
    ASSERT_TRUE(plan && *plan);
    EXPECT_EQ((*plan)->recordings.size(), 1u);
    const std::string again = "This folder was already looked at under another name, so it was left out.";
    // Just two entries are expected, l1 and l2 directly under the root. One such as l1/l2 would
    // mean that the walk had gone through a link. They are expected in name order, which reading a
    // directory does not promise by itself.
    ASSERT_EQ((*plan)->skipped.size(), 2u);
    EXPECT_EQ((*plan)->skipped[0].path, (root / "l1").string());
    EXPECT_EQ((*plan)->skipped[0].reason, again);
    EXPECT_EQ((*plan)->skipped[1].path, (root / "l2").string());
    EXPECT_EQ((*plan)->skipped[1].reason, again);
}

// The walk goes 32 folders deep below the picked one, far more than a card's two; a folder
// deeper than that is named and left out.
TEST_F(VideoImport, TheWalkGoesThirtyTwoFoldersDeepAndNamesADeeperOne) {
    const fs::path root = f.tmp / "deep";
    fs::path at = root;
    // Builds d/d/d and so on below the root, 33 folders deep. When the loop ends, `at` names the
    // deepest folder, which is the one that must be reported.
    for (int depth = 1; depth <= 33; ++depth) {
        at /= "d";
        // Only the folders on either side of the limit get a chapter: GX010032.MP4 at depth 32
        // must be found, GX010033.MP4 at depth 33 must not. The depth also goes in as the last
        // value, so the two files are not written from the same input.
        if (depth >= 32) write_chapter(at, {"GX0100" + std::to_string(depth) + ".MP4", 0x11, 1714557600, 12000,
                                            static_cast<std::uint64_t>(depth)});
    }
    auto plan = cv::plan_video_import_impl(f.library(), {root.string()}, videos, plenty());
    ASSERT_TRUE(plan) << plan.error();
    ASSERT_EQ(plan->recordings.size(), 1u);
    EXPECT_EQ(plan->recordings[0].file_names, std::vector<std::string>{"GX010032.MP4"});
    ASSERT_EQ(plan->skipped.size(), 1u);
    // The folder is named, not the chapter inside it, since the walk never looks into a folder
    // beyond the limit.
    EXPECT_EQ(plan->skipped[0].path, at.string());
    EXPECT_EQ(plan->skipped[0].reason, "This folder lies more than 32 folders deep in the picked folder, so it was left out.");
}

TEST_F(VideoImport, ARecordingCutShortIsRefusedAsIncompleteAndTheReadersTextGoesToTheLog) {
    // A camera stopped by a pulled battery: the media box was opened for a length never written,
    // and the index that follows it is missing.
    fs::create_directories(card);
    // An MP4 box starts with its length in four bytes, highest first, and a four-letter type. 0x10
    // makes this first box 16 bytes long, and the explicit 16 keeps the zero bytes, at which a
    // plain C string would end. The literal is split because "f" is a hex digit and would be read
    // as part of the escape before it.
    std::string bytes("\x00\x00\x00\x10" "ftypisom" "\x00\x00\x00\x00", 16);
    // The length 0x00100000 claims 1,048,576 bytes for the media box, but with its 8-byte header
    // and 64 bytes of content only 72 are there. The box therefore runs past the end of the file,
    // and no index follows.
    bytes += std::string("\x00\x10\x00\x00" "mdat", 8) + std::string(64, '\x01');
    std::ofstream(card / "GX010043.MP4", std::ios::binary) << bytes;
    // Has to exist before the plan runs, or the log line written during it would not be caught.
    LogCapture log;
    auto plan = cv::plan_video_import_impl(f.library(), {card.string()}, videos, plenty());
    ASSERT_TRUE(plan) << plan.error();
    ASSERT_EQ(plan->skipped.size(), 1u);
    EXPECT_EQ(plan->skipped[0].reason,
              "This recording is incomplete: it was cut short and its index is missing, so it cannot be imported.");
    const auto logged = log.find("a video file could not be read");
    ASSERT_EQ(logged.size(), 1u);
    // The user reads a plain sentence in the plan, while the technical reason stands only in the
    // log. Both are checked, so neither can take the other's place unnoticed.
    EXPECT_NE(logged[0].text.find("not an MP4 file: a box runs past the end of the file"), std::string::npos) << logged[0].text;
}

TEST_F(VideoImport, TheFloorIsDecimalAndExactlyTheFloorLeftDoesNotBreach) {
    const auto chapters = two_chapters();
    const std::uint64_t needed = fs::file_size(chapters[0]) + fs::file_size(chapters[1]);
    // Free space after the copy decides. With needed + 20,000,000,000 free, exactly the floor is
    // left, which is allowed; one byte less breaches it. With 0 free the difference would be
    // negative, which unsigned arithmetic turns into a huge number, so this case catches a check
    // that simply subtracts.
    for (const auto& [free, breaches] : std::vector<std::pair<std::uint64_t, bool>>{
             {needed + 20'000'000'000ULL, false}, {needed + 19'999'999'999ULL, true}, {0, true}}) {
        auto plan = cv::plan_video_import_impl(
            f.library(), {card.string()}, videos,
            [free = free](const fs::path&) -> std::expected<std::uint64_t, std::string> { return free; });
        ASSERT_TRUE(plan);
        EXPECT_EQ(plan->breaches_floor, breaches) << free;
    }
    // Amounts are shown in binary units although the floor is a decimal number: 20,000,000,000 /
    // 1,073,741,824 is 18.63, shown as 18.6 GiB. 1048575 is one byte short of a MiB and still has
    // to read as 1.0 MiB, not as 1024.0 of the next smaller unit.
    EXPECT_EQ(cv::breach_error(1048575, 1073741824, 20000000000),
              "the drive has 1.0 MiB free and the copy needs 1.0 GiB; the application keeps 18.6 GiB free");
}

TEST_F(VideoImport, ABreachedFloorFailsEveryRecordingAndCopiesNothing) {
    two_chapters();
    auto reports = cv::run_video_import(
        *f.lib, {card.string()}, std::nullopt, {}, videos, stop, sink,
        [](const fs::path&) -> std::expected<std::uint64_t, std::string> { return 1048575; });
    // The call as a whole succeeds even though nothing could be copied. The failure stands in the
    // report of each recording, so a caller has to look at the outcomes and not only at the
    // returned value.
    ASSERT_TRUE(reports);
    ASSERT_EQ(reports->size(), 1u);
    EXPECT_EQ((*reports)[0].outcome, "failed");
    EXPECT_TRUE((*reports)[0].error->starts_with("the drive has 1.0 MiB free"));
    // This looks at the staging folder too, so not even a started copy may be left behind.
    EXPECT_TRUE(files_below(videos).empty());
}

TEST_F(VideoImport, AnImportPlacesTheFilesRecordsThemAndASecondImportFindsThemHere) {
    const auto chapters = two_chapters();
    const std::string h0 = file_hash(chapters[0]);
    // The recording runs from 10:00:00 to 10:00:20 and this session starts 5 seconds in, so the
    // two can share up to 15 seconds. That makes the session a candidate with a positive overlap.
    test_support::insert_session(f.conn(), "s-1", {{"gps_start_utc", "2024-05-01T10:00:05Z"},
                                                   {"time_sync_fidelity", "gps"}});
    test_support::insert_lap(f.conn(), "l-1", "s-1", 1, 60000);
    stop = true;  // a stop asked before the import is forgotten
    // Links are keyed by camera serial and recording number, here 42 without its leading zeros.
    // The list names s-1 twice and a session that does not exist; the report must hold s-1 once
    // and drop the unknown one without failing the import.
    auto reports = import({card.string()}, {{"11111111111111111111111111111111/42", {"s-1", "s-1", "missing"}}},
                          "Ana");
    ASSERT_TRUE(reports) << reports.error();
    ASSERT_EQ(reports->size(), 1u);
    const auto& r = (*reports)[0];
    ASSERT_EQ(r.outcome, "imported") << r.error.value_or("");
    EXPECT_FALSE(r.error);
    EXPECT_EQ(r.linked_session_ids, std::vector<std::string>{"s-1"});
    const fs::path folder = videos / *r.recording_id;
    // The bytes are compared by hash on both sides: the placed copy equals what the card held
    // before, and the card's file has not changed.
    EXPECT_EQ(file_hash(folder / "GX010042.MP4"), h0);
    EXPECT_EQ(file_hash(chapters[0]), h0) << "the card's file is only read";
    EXPECT_EQ(files_below(videos / ".staging").size(), 0u);

    auto detail = cv::recording_detail_impl(f.library(), *r.recording_id);
    ASSERT_TRUE(detail) << detail.error();
    EXPECT_TRUE(detail->recording.on_disk);
    EXPECT_EQ(detail->recording.chapter_names, (std::vector<std::string>{"GX010042.MP4", "GX020042.MP4"}));
    EXPECT_EQ(detail->driver_name, "Ana") << "the camera was assigned to the driver named at import";
    ASSERT_EQ(detail->candidates.size(), 1u);
    EXPECT_EQ(detail->candidates[0].row.id, "s-1");
    EXPECT_TRUE(detail->candidates[0].start_known);
    EXPECT_GT(detail->candidates[0].overlap_s, 0);
    // The trim ends at the full length of both chapters together, 12 s + 8 s = 20 s.
    EXPECT_DOUBLE_EQ(detail->trim_end_s, 20.0);
    ASSERT_EQ(detail->recording.linked_sessions.size(), 1u);
    // A link asked for at import only ties the two together; it brings no anchors with it.
    EXPECT_EQ(detail->recording.linked_sessions[0].anchors, 0u);

    // The last record of the group is the second chapter's "done" at the group's total.
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().phase, "done");
    EXPECT_EQ(progress.back().chapter_no, 2);
    EXPECT_EQ(progress.back().bytes_done, progress.back().bytes_total);

    progress.clear();
    auto again = import({card.string()});
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)[0].outcome, "already_here");
    // The second run recognises the files by content and answers with the id of the existing
    // recording, so one entry is left in the list below.
    EXPECT_EQ((*again)[0].recording_id, r.recording_id);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front().phase, "checking") << "a known recording is hashed, not copied";
    auto listed = cv::list_recordings_impl(f.library());
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->size(), 1u);
}

TEST_F(VideoImport, AMissingChapterFileIsCopiedBackAndReattached) {
    two_chapters();
    auto first = import({card.string()});
    ASSERT_TRUE(first);
    const std::string id = *(*first)[0].recording_id;
    // Only the second chapter goes. The first stays in place, so the import finds a recording that
    // is known but not whole.
    fs::remove(videos / id / "GX020042.MP4");
    auto chapters = library::video::chapters(f.conn(), id);
    ASSERT_TRUE(chapters);
    // Deleting a file does not tell the library, so the row is changed by hand to the state it has
    // once the loss has been noticed. Index 1 is the second chapter, as the rows come in chapter
    // order.
    ASSERT_TRUE(library::video::set_chapter_on_disk(f.conn(), (*chapters)[1].id, false, std::nullopt));
    auto again = import({card.string()});
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)[0].outcome, "reattached");
    EXPECT_TRUE(fs::exists(videos / id / "GX020042.MP4"));
    auto summary = cv::list_recordings_impl(f.library());
    ASSERT_TRUE(summary);
    // A recording counts as on disk only with all of its chapters there, so this shows that the
    // row was updated along with the file.
    EXPECT_TRUE(summary->front().on_disk);
}

TEST_F(VideoImport, FilesOfWhichOnlySomeAreKnownAreRefusedAndLeaveNothing) {
    write_chapter(card, {"GX010042.MP4", 0x11, 1714557600, 12000, 1});
    ASSERT_TRUE(import({card.string()}));
    // The new file has the same camera and number, so the plan joins it with the known chapter
    // into one group of two. One half is in the library and the other is not, which fits neither
    // "imported" nor "already_here".
    write_chapter(card, {"GX020042.MP4", 0x11, 1714557612, 8000, 2});
    auto reports = import({card.string()});
    ASSERT_TRUE(reports);
    EXPECT_EQ((*reports)[0].outcome, "refused");
    EXPECT_EQ((*reports)[0].error, "Some of these files are already in the library. Remove that recording, then "
                                   "import all of its files together.");
    EXPECT_EQ(files_below(videos / ".staging").size(), 0u);
}

TEST_F(VideoImport, TwoChaptersOfIdenticalContentAreRefusedAndTheirFolderRemoved) {
    const auto a = write_chapter(card, {"GX010042.MP4", 0x11, 1714557600, 12000, 1});
    // A byte-for-byte copy under the name of chapter 2 forms a group of two chapters with one
    // hash. The clash lies inside the group itself, yet it is answered with the text for content
    // that is already recorded.
    fs::copy_file(a, card / "GX020042.MP4");
    auto reports = import({card.string()});
    ASSERT_TRUE(reports);
    EXPECT_EQ((*reports)[0].outcome, "refused");
    EXPECT_EQ((*reports)[0].error, "This recording was added while the copy ran.");
    // Both the staged files and any file in the new recording's folder must be gone, since no row
    // will ever name them.
    EXPECT_TRUE(files_below(videos).empty());
}

TEST_F(VideoImport, AStopDuringTheSecondGroupKeepsTheFirstAndStartsNoThird) {
    two_chapters(0x11, 41);
    two_chapters(0x11, 42);
    two_chapters(0x11, 43);
    // Sets the stop at the first progress record of the middle group. By then recording 41 is
    // finished, 42 is under way and 43 has not begun, which gives the three different outcomes
    // below.
    sink = [this](const cv::ImportProgress& p) {
        if (p.key.ends_with("/42")) stop = true;
    };
    auto reports = import({card.string()});
    ASSERT_TRUE(reports);
    ASSERT_EQ(reports->size(), 3u);
    EXPECT_EQ((*reports)[0].outcome, "imported");
    EXPECT_EQ((*reports)[1].outcome, "stopped");
    EXPECT_EQ((*reports)[2].outcome, "not_started");
    EXPECT_EQ(files_below(videos / ".staging").size(), 0u);
    // The two files are the chapters of the first recording. Since every file below the folder
    // counts, this also shows that no import mark is left beside them.
    EXPECT_EQ(files_below(videos).size(), 2u);
}

TEST_F(VideoImport, ACopyThatEndsShortOrCannotBeWrittenIsAFailureNotAChapter) {
    const auto src = write_chapter(card, {});
    const auto size = fs::file_size(src);
    // A card pulled mid-copy: fewer bytes arrive than the file had when it was listed.
    auto shrunk = cv::copy_to_part(src, f.tmp / "a.part", size + 100, "k", 1, 0, size + 100, stop, sink);
    ASSERT_FALSE(shrunk);
    EXPECT_NE(shrunk.error().text.find("changed while it was copied"), std::string::npos) << shrunk.error().text;
    // A full drive.
    if (fs::exists("/dev/full")) {
        // On Linux each write to /dev/full fails as if no space were left, which tests a full
        // drive without filling one. Systems without that device skip this part. The error is the
        // system's own message for the condition.
        auto full = cv::copy_to_part(src, "/dev/full", size, "k", 1, 0, size, stop, sink);
        ASSERT_FALSE(full);
        EXPECT_EQ(full.error().text, std::make_error_code(std::errc::no_space_on_device).message());
    }
    auto missing = cv::copy_to_part(card / "NONE.MP4", f.tmp / "b.part", 1, "k", 1, 0, 1, stop, sink);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().text.starts_with("could not read "));
}

TEST_F(VideoImport, AStagedFileNeverReplacesAFileOfTheSameName) {
    fs::create_directories(f.tmp / "rec");
    std::ofstream(f.tmp / "staged.MP4") << "new bytes";
    std::ofstream(f.tmp / "rec/GX010042.MP4") << "old bytes";
    // Called without a hash, so there is nothing that could show the existing file to be the same
    // one. The name being taken is then reason enough to refuse, and the old content has to
    // survive.
    auto placed = cv::place_staged_file(f.tmp / "staged.MP4", f.tmp / "rec/GX010042.MP4", "GX010042.MP4",
                                        std::nullopt, stop);
    ASSERT_FALSE(placed);
    EXPECT_EQ(placed.error().text, "A file named GX010042.MP4 is already in this recording's folder. Nothing was changed.");
    EXPECT_EQ(read_all(f.tmp / "rec/GX010042.MP4"), "old bytes");
    // The same content under the name is already in place; the staged copy goes.
    std::ofstream(f.tmp / "same.MP4") << "old bytes";
    auto same = cv::place_staged_file(f.tmp / "same.MP4", f.tmp / "rec/GX010042.MP4", "GX010042.MP4",
                                      file_hash(f.tmp / "rec/GX010042.MP4"), stop);
    ASSERT_TRUE(same);
    // Counts as success with a value of its own, so a caller can tell that it did not put this
    // file there itself. That matters when something goes wrong later and its own files have to be
    // taken back.
    EXPECT_EQ(*same, cv::Placed::AlreadyInPlace);
    EXPECT_FALSE(fs::exists(f.tmp / "same.MP4"));
}

TEST_F(VideoImport, ACardCopyReplacesOnlyWithTheSameBytes) {
    const auto chapters = two_chapters();
    auto first = import({card.string()});
    ASSERT_TRUE(first);
    const std::string id = *(*first)[0].recording_id;
    // Cuts the library's file down to 7 bytes while its row keeps the recorded hash. The card's
    // files can therefore only be checked against the row, because the file in place no longer
    // matches either.
    std::ofstream(videos / id / "GX010042.MP4", std::ios::trunc) << "damaged";
    auto replaced = cv::replace_video_impl(*f.lib, id, {chapters[0].string(), chapters[1].string()}, stop, sink,
                                           plenty());
    ASSERT_TRUE(replaced) << replaced.error();
    EXPECT_EQ(replaced->outcome, "replaced");
    EXPECT_EQ(file_hash(videos / id / "GX010042.MP4"), file_hash(chapters[0]));
    // The new copy is written beside the damaged one under a .part name; none may remain once it
    // has taken the chapter's name.
    EXPECT_FALSE(fs::exists(videos / id / "GX010042.part"));

    // A recording is replaced as a whole: one file for two chapters is turned down before any
    // copying, even though that one file would match.
    auto too_few = cv::replace_video_impl(*f.lib, id, {chapters[0].string()}, stop, sink, plenty());
    ASSERT_FALSE(too_few);
    EXPECT_EQ(too_few.error(), "The card has 1 file of this recording and the library has 2 files, so nothing was replaced.");
    auto unknown = cv::replace_video_impl(*f.lib, "nope", {chapters[0].string()}, stop, sink, plenty());
    EXPECT_EQ(unknown.error(), "This recording is not in the library, so nothing was replaced.");
}

// A kill at any point of an import, then a look as the next start would take it: the card's
// files are intact, no file under a final name is partial, and the library opens with every
// recorded chapter present.
TEST_F(VideoImport, AKillAtAnyStepLeavesNoHalfFileAndALibraryThatOpens) {
    const auto chapters = two_chapters();
    const std::string h0 = file_hash(chapters[0]), h1 = file_hash(chapters[1]);
    // The two chapters have different lengths, so a file under a final name must have one of
    // exactly two sizes. Any other size means it was cut off.
    const std::set<std::uintmax_t> whole{fs::file_size(chapters[0]), fs::file_size(chapters[1])};
    // Each round kills the child at its n-th progress record, so the five rounds stop the import
    // at five different moments. If a run sends fewer records, the child reaches its end and kills
    // itself there, so the parent sees death by signal in either case.
    for (int kill_at = 1; kill_at <= 5; ++kill_at) {
        SCOPED_TRACE(kill_at);
        // Files and rows are both cleared, so every round starts as a first import. With the rows
        // left in, the next child would find the recording known and take another path.
        fs::remove_all(videos);
        f.conn().execute("DELETE FROM recordings").value();
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child must never return from this block, or it would go on running the test and
        // clean up the parent's folders. SIGKILL runs no destructors, so the files stay exactly as
        // they were at that moment.
        if (child == 0) {
            // A connection of the child's own, as another process of the program would have.
            auto own = std::make_shared<app::AppLibrary>(program::box_library(
                library::Library::open(f.database).value()));
            int seen = 0;
            std::atomic<bool> never{false};
            cv::run_video_import(*own, {card.string()}, std::nullopt, {}, videos, never,
                                 [&](const cv::ImportProgress&) {
                                     if (++seen == kill_at) ::raise(SIGKILL);
                                 },
                                 plenty());
            ::raise(SIGKILL);
        }
        int status = 0;
        // Waiting comes before any look at the files: only once the child is gone can nothing
        // change any more, and its locks on the database are released.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(file_hash(chapters[0]), h0);
        EXPECT_EQ(file_hash(chapters[1]), h1);
        for (const auto& [name, size] : files_below(videos)) {
            // A partial copy may remain, but only in staging and only under a .part name, where
            // nothing takes it for a chapter.
            if (name.ends_with(".part")) {
                EXPECT_TRUE(name.starts_with(".staging/")) << name;
                continue;
            }
            EXPECT_TRUE(whole.contains(size)) << name << " is not a whole chapter";
        }
        // Opened anew from the path, as a fresh start would do it, so anything the killed process
        // left in the database has to be dealt with here.
        auto reopened = library::Library::open(f.database);
        ASSERT_TRUE(reopened) << reopened.error().text();
        auto recorded = library::video::list_recordings(reopened->connection());
        ASSERT_TRUE(recorded);
        for (const auto& rec : *recorded) {
            auto rows = library::video::chapters(reopened->connection(), rec.id);
            ASSERT_TRUE(rows);
            for (const auto& c : *rows) EXPECT_TRUE(fs::exists(*c.library_path)) << *c.library_path;
        }
    }
}

// The recording folders in the video folder, staging and marks aside.
std::vector<fs::path> recording_folders(const fs::path& videos) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(videos, ec))
        if (e.is_directory() && !e.path().filename().string().starts_with(".")) out.push_back(e.path());
    return out;
}

// An import killed after it placed a new recording's chapters and before the rows naming them
// were in leaves a whole copy that nothing names. The next start removes that folder, unless
// the user has put a file of their own there (beside the chapters, or under a chapter's name
// with another size than the mark lists), so importing the card again makes one recording in
// one folder.
TEST_F(VideoImport, AFolderThatAKilledImportNeverRecordedGoesAtTheNextStart) {
    const auto chapters = two_chapters();
    auto services = program::library_store_services([] { return std::int64_t{0}; });
    // The three states the folder can be in when the program starts again. Only the first may be
    // removed; the other two differ in whether the user's file has a name of its own or one that
    // the mark lists.
    enum class Left { AsImported, UsersFileBeside, UsersFileUnderAChaptersName };
    for (const Left left_as : {Left::AsImported, Left::UsersFileBeside, Left::UsersFileUnderAChaptersName}) {
        SCOPED_TRACE(left_as == Left::AsImported        ? "as the import left it"
                     : left_as == Left::UsersFileBeside ? "with a file of the user's"
                                                        : "with a file of the user's under a chapter's name");
        const bool users_file = left_as != Left::AsImported;
        fs::remove_all(videos);
        f.conn().execute("DELETE FROM recordings").value();
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto opened = library::Library::open(f.database).value();
            // Dies at the first COMMIT, when the chapters are placed and the rows written but not
            // yet lasting. SQLite drops an unfinished transaction at the next access, so the files
            // stay and the rows do not. Returning no text lets every other statement run.
            opened.connection().set_fault_hook([](std::string_view sql) -> std::optional<std::string> {
                if (sql == "COMMIT") ::raise(SIGKILL);
                return std::nullopt;
            });
            auto own = std::make_shared<app::AppLibrary>(program::box_library(std::move(opened)));
            std::atomic<bool> never{false};
            cv::run_video_import(*own, {card.string()}, std::nullopt, {}, videos, never,
                                 [](const cv::ImportProgress&) {}, plenty());
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A child that never meets a COMMIT leaves with _exit(0), which is not a signal, so this
        // fails instead of letting the rest run on a finished import.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the import reached no commit";
        auto left = recording_folders(videos);
        ASSERT_EQ(left.size(), 1u) << "the kill came after the chapters were placed";
        const fs::path folder = left[0];
        EXPECT_TRUE(fs::exists(folder / "GX010042.MP4"));
        EXPECT_TRUE(fs::exists(folder / "GX020042.MP4"));
        EXPECT_TRUE(library::video::list_recordings(f.conn()).value().empty());
        // In the first state this path is worked out but not written to. For the third, the second
        // chapter is cut to the 4 bytes of "mine", a size that cannot match the one in the mark.
        const fs::path users_path = folder / (left_as == Left::UsersFileBeside ? "notes.txt" : "GX020042.MP4");
        if (users_file) std::ofstream(users_path, std::ios::trunc) << "mine";

        auto opened = services.open_library(f.database);
        ASSERT_TRUE(opened) << opened.error().display;
        // Starts after the library is open and before the clean-up, so both messages checked below
        // come from the clean-up.
        LogCapture log;
        services.remove_unfinished_recordings(**opened, videos);
        if (users_file) {
            EXPECT_EQ(read_all(users_path), "mine");
            // It is all or nothing: the intact first chapter could be copied again from the card,
            // but it stays as long as anything in the folder belongs to the user.
            EXPECT_EQ(fs::file_size(folder / "GX010042.MP4"), fs::file_size(chapters[0])) << "nothing goes";
            EXPECT_TRUE(log.has("kept the recording folder of an unfinished video import: it holds other files"));
            continue;
        }
        EXPECT_FALSE(fs::exists(folder));
        EXPECT_TRUE(log.has("removed the recording folder of an unfinished video import at start"));

        auto again = import({card.string()});
        ASSERT_TRUE(again) << again.error();
        ASSERT_EQ(again->size(), 1u);
        // "imported" and not "already_here" or "reattached": the killed run left no trace in the
        // library that could lead back to its folder.
        EXPECT_EQ((*again)[0].outcome, "imported");
        ASSERT_EQ(recording_folders(videos).size(), 1u);
        const fs::path recorded = videos / *(*again)[0].recording_id;
        EXPECT_FALSE(fs::exists(recorded / library::video::kImportMarkName)) << "the rows are in; the mark went";
        // A second clean-up after a finished import has to leave the folder alone. It goes through
        // a connection opened before that import, so it must see the rows that another connection
        // has committed since.
        services.remove_unfinished_recordings(**opened, videos);
        EXPECT_TRUE(fs::exists(recorded / "GX010042.MP4")) << "a recorded folder stays";
    }
}

}  // namespace
}  // namespace velmora::testing

namespace velmora::testing {
namespace {

// Time moves only when a test changes `now`. Both clocks give the same value, so the results do
// not depend on which of them the emitter reads.
struct StepClock final : platform::Clock {
    std::int64_t now = 1000;
    std::int64_t wall_ms() const override { return now; }
    std::int64_t monotonic_ms() const override { return now; }
    std::optional<std::string> boot_id() const override { return std::nullopt; }
};

TEST(ImportProgressEvents, ABurstSendsTheFirstTheCompletingAndEveryDone) {
    FakeEvents events;
    StepClock clock;
    // Keeps the time of its last event between calls, so the order of the calls below and the
    // steps of the clock decide together what is sent.
    commands::video::ImportProgressEmitter emit(events, clock);
    // Sent at 1000. At 1010 the next ordinary record is held back, while the "done" and the
    // complete 100 of 100 go out at once. At 1110, 100 ms after those, 6 of 0 passes as an
    // ordinary record. So the pause between events is longer than 10 ms and over after 100 ms.
    emit({"k", 1, "copying", 10, 100});
    clock.now += 10;
    emit({"k", 1, "copying", 20, 100});   // held back
    emit({"k", 1, "done", 20, 100});      // a "done" always goes
    emit({"k", 2, "copying", 100, 100});  // complete: always goes
    emit({"k", 2, "copying", 5, 0});      // a total of 0 is never complete
    clock.now += 100;
    emit({"k", 2, "copying", 6, 0});
    std::vector<std::string> sent;
    for (const auto& e : events.sent) {
        EXPECT_EQ(e.event, "video-import-progress");
        const auto v = nlohmann::json::parse(e.payload);
        sent.push_back(v["phase"].get<std::string>() + ":" + std::to_string(v["bytes_done"].get<int>()));
    }
    EXPECT_EQ(sent, (std::vector<std::string>{"copying:10", "done:20", "copying:100", "copying:6"}));
    // Compared as text, not as parsed values, so the names of the fields and their order are fixed
    // too.
    EXPECT_EQ(events.sent.front().payload, R"({"key":"k","chapter_no":1,"phase":"copying","bytes_done":10,"bytes_total":100})");
}

}  // namespace
}  // namespace velmora::testing

namespace velmora::testing {
namespace {

TEST_F(VideoImport, TheSessionSideListsAlignedAndOfferedRecordings) {
    two_chapters();
    // Three sessions for one recording of 10:00:00 to 10:00:20: s-1 is linked at import, s-2
    // starts within it and has a lap but no link, and s-3 has only a date and no known start.
    test_support::insert_session(f.conn(), "s-1", {{"gps_start_utc", "2024-05-01T10:00:05Z"}});
    test_support::insert_session(f.conn(), "s-2", {{"gps_start_utc", "2024-05-01T10:00:10Z"}});
    test_support::insert_lap(f.conn(), "l-2", "s-2", 1, 60000);
    test_support::insert_session(f.conn(), "s-3", {{"session_date", "2024-06-01"}});
    auto reports = import({card.string()}, {{"11111111111111111111111111111111/42", {"s-1"}}});
    ASSERT_TRUE(reports);
    const std::string id = *(*reports)[0].recording_id;

    auto statuses = cv::session_video_statuses_impl(f.library());
    ASSERT_TRUE(statuses) << statuses.error();
    // Only s-1 has an entry. Sessions without a linked recording are left out instead of being
    // listed with an empty status.
    ASSERT_EQ(statuses->size(), 1u);
    EXPECT_EQ((*statuses)[0].to_value().dump(),
              R"({"session_id":"s-1","kind":"attached","recording_id":")" + id +
                  R"(","on_disk":true,"synced_count":0,"coverage":null})");
    // Confirming is what turns "attached" into "synced" and brings the count from 0 to 1; the link
    // itself does not change.
    ASSERT_TRUE(library::video::confirm_alignment(f.conn(), id, "s-1", "this-device"));
    statuses = cv::session_video_statuses_impl(f.library());
    ASSERT_TRUE(statuses);
    EXPECT_EQ((*statuses)[0].kind, "synced");
    EXPECT_EQ((*statuses)[0].synced_count, 1u);

    auto aligned = cv::session_recordings_impl(f.library(), "s-1");
    ASSERT_TRUE(aligned);
    ASSERT_EQ(aligned->size(), 1u);
    EXPECT_TRUE((*aligned)[0].confirmed);
    // An unknown session gives an empty list here, but an error from the function that offers
    // recordings, at the end of this test. Callers cannot treat the two alike.
    EXPECT_TRUE(cv::session_recordings_impl(f.library(), "unknown")->empty());

    EXPECT_TRUE(cv::recordings_for_session_impl(f.library(), "s-1")->empty()) << "already aligned";
    auto offered = cv::recordings_for_session_impl(f.library(), "s-2");
    ASSERT_TRUE(offered) << offered.error();
    ASSERT_EQ(offered->size(), 1u);
    EXPECT_GT((*offered)[0].overlap_s, 0);
    ASSERT_TRUE((*offered)[0].offset_s);
    // 10:00:00 minus 10:00:10 is -10: a negative offset means that the camera was running before
    // the session began.
    EXPECT_NEAR(*(*offered)[0].offset_s, -10.0, 1e-9) << "the recording's start minus the session's";
    auto unknown_start = cv::recordings_for_session_impl(f.library(), "s-3");
    ASSERT_TRUE(unknown_start);
    // The session's date lies a month after the recording, and still it is offered: without a
    // start time nothing can be compared, so the choice is left to the user. The overlap is then 0
    // and there is no offset.
    ASSERT_EQ(unknown_start->size(), 1u);
    EXPECT_EQ((*unknown_start)[0].overlap_s, 0);
    EXPECT_FALSE((*unknown_start)[0].offset_s);
    EXPECT_EQ(cv::recordings_for_session_impl(f.library(), "nope").error(), "Session not found");
}

}  // namespace
}  // namespace velmora::testing

namespace velmora::testing {
namespace {

TEST_F(VideoImport, ABreachedFloorOffersTheOldestRecordingsThatCanGo) {
    two_chapters(0x11, 41);
    ASSERT_TRUE(import({card.string()}));
    // The card is emptied between imports so that each run finds only the recording it is meant to
    // add.
    fs::remove_all(card);
    two_chapters(0x22, 42);
    ASSERT_TRUE(import({card.string()}));
    fs::remove_all(card);
    write_chapter(card, {"GX010044.MP4", 0x44, 1714557600 - 86400, 12000, 4});  // a day earlier
    ASSERT_TRUE(import({card.string()}));
    auto listed = library::video::list_recordings(f.conn());
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 3u);
    // The camera 22 recording loses its start, the camera 11 one later a chapter file.
    std::string undated, offdisk, earlier;
    // Sorts the ids by camera serial, 22, 11 or the remaining 44, so the test does not depend on
    // the order of the list. `offdisk` is still on disk at this point and loses its chapter only
    // before the second plan.
    for (const auto& r : *listed)
        (r.camera_serial == std::string(32, '2') ? undated : r.camera_serial == std::string(32, '1') ? offdisk : earlier) =
            r.id;
    f.conn().execute("UPDATE recordings SET recorded_at = NULL WHERE id = ?1", undated).value();
    fs::remove_all(card);
    // A recording from a fourth camera, unknown to the library, so the plan has something to copy
    // and 1000 free bytes cannot be enough.
    write_chapter(card, {"GX010043.MP4", 0x33, 1714557600, 12000, 9});
    auto plan = cv::plan_video_import_impl(
        f.library(), {card.string()}, videos,
        [](const fs::path&) -> std::expected<std::uint64_t, std::string> { return 1000; });
    ASSERT_TRUE(plan) << plan.error();
    EXPECT_TRUE(plan->breaches_floor);
    ASSERT_EQ(plan->oldest.size(), 3u);
    EXPECT_EQ(plan->oldest[0].id, undated) << "a recording without a start comes first";
    EXPECT_EQ(plan->oldest[1].id, earlier) << "then the oldest start";
    EXPECT_EQ(plan->oldest[2].id, offdisk);
    auto chapters = library::video::chapters(f.conn(), offdisk).value();
    // One of its two chapters is enough to take the whole recording off the list.
    ASSERT_TRUE(library::video::set_chapter_on_disk(f.conn(), chapters[0].id, false, std::nullopt));
    plan = cv::plan_video_import_impl(f.library(), {card.string()}, videos,
                                      [](const fs::path&) -> std::expected<std::uint64_t, std::string> { return 1000; });
    ASSERT_TRUE(plan);
    ASSERT_EQ(plan->oldest.size(), 2u) << "a recording not on disk is not offered";
    EXPECT_EQ(plan->oldest[0].id, undated);
    EXPECT_EQ(plan->oldest[1].id, earlier);
}

// The process's time zone for the length of a test.
class ZoneForTest {
public:
    explicit ZoneForTest(const char* zone) {
        // The old value is copied into a string because the pointer from getenv may no longer be
        // valid after setenv. The tzset call then makes the C library take up the new zone.
        if (const char* was = std::getenv("TZ")) before_ = was;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // A variable that was not set is removed again, not set to an empty text, since the C library
    // treats the two differently.
    ~ZoneForTest() {
        if (before_) ::setenv("TZ", before_->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }
    // A copy would restore the old zone a second time, possibly while another test is using its
    // own.
    ZoneForTest(const ZoneForTest&) = delete;
    ZoneForTest& operator=(const ZoneForTest&) = delete;

private:
    std::optional<std::string> before_;
};

TEST(RecordingLocalDay, TheComputersOffsetMovesTheDateWithItsSign) {
    // POSIX zones: "EST-2" is two hours east of UTC, "WST5" five hours west.
    const struct {
        const char* zone;
        const char* recorded_at;
        CalendarDate day;
    } cases[] = {
        {"EST-2", "2024-05-01T22:30:00Z", {2024, 5, 2}},  // 00:30 local on 2 May
        {"WST5", "2024-05-02T02:30:00Z", {2024, 5, 1}},   // 21:30 local on 1 May
    };
    for (const auto& c : cases) {
        // Lives for one round of the loop, so the old zone is back before the next case sets its
        // own.
        ZoneForTest zone(c.zone);
        EXPECT_EQ(cv::local_day(std::string(c.recorded_at)), c.day) << c.zone << " " << c.recorded_at;
    }
}

TEST(VideoFolderReach, AConfiguredFolderOnADriveThatIsGoneIsNamed) {
    app::LibraryPaths p{"/tmp/x/library.sqlite", "/tmp", "/tmp/sessions", std::nullopt, false};
    // With no video folder configured there is no drive to wait for, and both checks pass.
    EXPECT_TRUE(cv::ensure_videos_reachable_for_import(p));
    EXPECT_TRUE(cv::ensure_videos_reachable(p));
    p.video_dir = "/media/nobody-here/GOPRO-DRIVE/Velmora Videos";
    // The drive's name is taken from the path: under /media the first part is the user and the
    // second the drive, so /media/nobody-here/GOPRO-DRIVE gives GOPRO-DRIVE. The import asks for
    // that drive by name, while the general check names the full folder and also offers choosing
    // another.
    EXPECT_EQ(cv::ensure_videos_reachable_for_import(p).error(), "Connect GOPRO-DRIVE to import video.");
    EXPECT_EQ(cv::ensure_videos_reachable(p).error(),
              "The video folder /media/nobody-here/GOPRO-DRIVE/Velmora Videos is not reachable. Connect the drive or "
              "choose another video folder.");
    // A folder on a drive that is here is made by the import.
    p.video_dir = "/tmp/velmora-not-yet-made/videos";
    EXPECT_TRUE(cv::ensure_videos_reachable_for_import(p));
}

}  // namespace
}  // namespace velmora::testing
