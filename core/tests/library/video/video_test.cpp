/*
 * Checks the stored side of videos: recordings with their chapters, trims, and the alignments that
 * tie a recording to a session. The fixture opens a fresh library with two sessions, and the row
 * builders give values that can be worked out from the recording id and chapter number, so a test
 * can look up a row without keeping it. Many tests write through the library's functions and then
 * look with plain SQL, or change rows with SQL and read them back through the functions. Failed
 * writes are checked for what they leave behind as well as for their error.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "library/store/library.hpp"
#include "library/video/video.hpp"
#include "base/uuid.hpp"
#include "support/fresh_library.hpp"
#include "support/library_builder.hpp"

namespace velmora::library::video {
namespace {

namespace fs = std::filesystem;
using test_support::sql_value;
using test_support::TempDir;

// created_at stays unset, since the database fills it in; a test that compares whole rows has to
// copy it from the row it read.
RecordingRow recording_row(std::string id, std::optional<std::string> recorded_at = "2024-05-01T10:00:00.000Z") {
    RecordingRow r;
    r.id = std::move(id);
    r.camera_serial = "C3441324500000";
    r.camera_model = "HERO11 Black";
    r.firmware = "H22.01.01.10.00";
    r.file_number = 42;
    r.recorded_at = std::move(recorded_at);
    r.codec = "hvc1";
    r.width = 3840;
    r.height = 2160;
    r.frame_rate = 59.94;
    r.duration_s = 600.5;
    r.size_bytes = 4'000'000'000;
    return r;
}

// Derives the row from its number: for r1 and 2 the id is r1-c2, the name GX020042.MP4 and the
// offset (2 - 1) * 300 = 300 s. A chapter without a path counts as not on disk, so the two fields
// cannot disagree here.
ChapterRow chapter_row(const std::string& recording_id, std::int64_t no, std::string hash,
                       std::optional<std::string> path = std::nullopt) {
    ChapterRow c;
    c.id = recording_id + "-c" + std::to_string(no);
    c.recording_id = recording_id;
    c.chapter_no = no;
    c.file_hash = std::move(hash);
    c.original_filename = "GX0" + std::to_string(no) + "0042.MP4";
    c.library_path = std::move(path);
    c.offset_s = static_cast<double>(no - 1) * 300.0;
    c.duration_s = 300.25;
    c.size_bytes = 2'000'000'000;
    c.on_disk = c.library_path.has_value();
    return c;
}

class VideoStore : public ::testing::Test {
protected:
    void SetUp() override {
        lib_.emplace(test_support::fresh_library(dir_ / "library.sqlite"));
        add_session("s1");
        add_session("s2");
    }
    db::Connection& conn() { return lib_->connection(); }
    void run(std::string_view sql) { test_support::run(conn(), sql); }
    void add_session(const std::string& id) {
        auto done = conn().execute(
            "INSERT INTO sessions (id, name, track_name, session_date, file_path, file_type, file_hash) "
            "VALUES (?1, 'Heat', 'Lonato', '2024-05-01', ?2, 'xrk', ?3)",
            id, "/lib/sessions/" + id + ".xrk", "hash-" + id);
        ASSERT_TRUE(done) << done.error().text();
    }
    // Without chapters it makes one with the hash h-<id> and the path /v/<id>/GX010042.MP4, which
    // later lookups rely on. An empty list means the same, so a recording with no chapters has to
    // go through insert_recording directly.
    void add_recording(const std::string& id, std::vector<ChapterRow> chapters = {}) {
        if (chapters.empty()) chapters.push_back(chapter_row(id, 1, "h-" + id, "/v/" + id + "/GX010042.MP4"));
        auto done = insert_recording(conn(), recording_row(id), chapters);
        ASSERT_TRUE(done) << done.error().text();
    }
    // A table name cannot be bound as a parameter, so it is joined into the statement.
    std::int64_t count(std::string_view table) {
        return sql_value<std::int64_t>(conn(), "SELECT count(*) FROM " + std::string(table)).value();
    }

    TempDir dir_;
    std::optional<Library> lib_;
};

TEST_F(VideoStore, RecordingsAndChaptersReadBackAsWritten) {
    // Chapter 2 is given first, so reading in insertion order would fail the check by chapter
    // number below.
    std::vector<ChapterRow> list{chapter_row("r1", 2, "b", "/v/r1/GX020042.MP4"), chapter_row("r1", 1, "a")};
    ASSERT_TRUE(insert_recording(conn(), recording_row("r1"), list));

    auto got = recording(conn(), "r1");
    ASSERT_TRUE(got && *got);
    auto expected = recording_row("r1");
    expected.created_at = (*got)->created_at;
    EXPECT_EQ(**got, expected);
    // 24 characters is the length of a time such as 2024-05-01T10:00:00.000Z.
    EXPECT_EQ((*got)->created_at.size(), 24u) << "the database's own time, with milliseconds";

    auto read = chapters(conn(), "r1");
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), 2u);
    EXPECT_EQ((*read)[0], list[1]) << "by chapter number";
    EXPECT_EQ((*read)[1], list[0]);
    EXPECT_EQ(chapter_by_hash(conn(), "b").value(), list[0]);
    EXPECT_EQ(chapter_by_hash(conn(), "zz").value(), std::nullopt);
    EXPECT_EQ(recording(conn(), "nope").value(), std::nullopt);
}

TEST_F(VideoStore, AChapterHashAlreadyStoredStoresNothing) {
    add_recording("r1");
    // The first chapter is new and the second repeats the hash that add_recording gave r1. The
    // counts of 1 below therefore show that nothing of r2 stays, not even its valid chapter.
    std::vector<ChapterRow> list{chapter_row("r2", 1, "fresh"), chapter_row("r2", 2, "h-r1")};
    auto done = insert_recording(conn(), recording_row("r2"), list);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind, LibraryError::Kind::Sqlite);
    EXPECT_EQ(count("recordings"), 1);
    EXPECT_EQ(count("recording_chapters"), 1);
    EXPECT_FALSE(conn().in_transaction());
}

TEST_F(VideoStore, AFailedCommitIsRolledBack) {
    // The hook sees the SQL text: a returned string makes that statement fail with it, and nullopt
    // lets it run. Only COMMIT fails here, so the rows were already written inside the
    // transaction. A failed COMMIT can leave SQLite's transaction open, so the function has to
    // roll back itself.
    conn().set_fault_hook([](std::string_view sql) -> std::optional<std::string> {
        if (sql == "COMMIT") return "disk I/O error";
        return std::nullopt;
    });
    auto done = insert_recording(conn(), recording_row("r1"), {chapter_row("r1", 1, "a")});
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().text(), "sqlite: disk I/O error");
    EXPECT_FALSE(conn().in_transaction()) << "the connection must not stay inside the failed transaction";
    conn().set_fault_hook(nullptr);
    EXPECT_EQ(count("recordings"), 0);

    // The same for deleting: by the time COMMIT fails the rows are gone inside the transaction,
    // and the rollback must bring the recording back.
    add_recording("r1");
    conn().set_fault_hook([](std::string_view sql) -> std::optional<std::string> {
        if (sql == "COMMIT") return "disk I/O error";
        return std::nullopt;
    });
    EXPECT_FALSE(delete_recording(conn(), "r1"));
    EXPECT_FALSE(conn().in_transaction());
    conn().set_fault_hook(nullptr);
    EXPECT_EQ(count("recordings"), 1);
}

TEST_F(VideoStore, TheTransactionalWritesRefuseToNestInAnotherTransaction) {
    // SQLite cannot begin a transaction inside another, so the insert must fail. It must not
    // answer that failure with a rollback, which would throw away work the caller has not
    // finished.
    run("BEGIN");
    auto done = insert_recording(conn(), recording_row("r1"), {});
    ASSERT_FALSE(done);
    EXPECT_TRUE(conn().in_transaction()) << "the caller's transaction is left to the caller";
    run("ROLLBACK");
}

TEST_F(VideoStore, DeletingARecordingTakesItsRowsAndDraftsButNotItsFiles) {
    add_recording("r1");
    add_recording("r2");
    ASSERT_TRUE(set_trim(conn(), "r1", 1.0, 2.0));
    ASSERT_TRUE(upsert_alignment_with(conn(), "r1", "s1", {{1.0, 2.0}}, "gps", 0.9, std::nullopt));
    // r2 is aligned to the same session, so a delete that went by session instead of recording
    // would take this row too.
    ASSERT_TRUE(upsert_alignment_with(conn(), "r2", "s1", {{1.0, 2.0}}, "gps", 0.9, std::nullopt));
    run("INSERT INTO line_correction_drafts (recording_id, session_id, draft) VALUES ('r1', 's1', '{}')");

    EXPECT_EQ(delete_recording(conn(), "unknown").value(), false);
    EXPECT_EQ(delete_recording(conn(), "r1").value(), true);
    EXPECT_EQ(count("recordings"), 1);
    EXPECT_EQ(sql_value<std::int64_t>(conn(), "SELECT count(*) FROM recording_chapters WHERE recording_id = 'r1'"), 0);
    EXPECT_EQ(count("trims"), 0);
    EXPECT_EQ(sql_value<std::string>(conn(), "SELECT group_concat(recording_id) FROM alignments"), "r2");
    EXPECT_EQ(count("line_correction_drafts"), 0);
}

TEST_F(VideoStore, ListsNewestFirstWithUndatedRecordingsLast) {
    ASSERT_TRUE(insert_recording(conn(), recording_row("undated", std::nullopt), {}));
    ASSERT_TRUE(insert_recording(conn(), recording_row("older", "2024-04-01T10:00:00.000Z"), {}));
    ASSERT_TRUE(insert_recording(conn(), recording_row("same-a"), {}));
    ASSERT_TRUE(insert_recording(conn(), recording_row("same-b"), {}));
    // Both have the same recorded_at, so created_at decides, newest first. The times are set by
    // hand because two inserts in a row could fall in the same millisecond.
    run("UPDATE recordings SET created_at = '2024-06-01T00:00:00.000Z' WHERE id = 'same-a'");
    run("UPDATE recordings SET created_at = '2024-06-02T00:00:00.000Z' WHERE id = 'same-b'");
    auto list = list_recordings(conn());
    ASSERT_TRUE(list);
    std::vector<std::string> ids;
    for (const auto& r : *list) ids.push_back(r.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"same-b", "same-a", "older", "undated"}));
}

TEST_F(VideoStore, ChapterOnDiskAndTrimWrites) {
    add_recording("r1");
    ASSERT_TRUE(set_chapter_on_disk(conn(), "r1-c1", false, std::nullopt));
    auto c = chapter_by_hash(conn(), "h-r1").value().value();
    EXPECT_FALSE(c.on_disk);
    EXPECT_EQ(c.library_path, std::nullopt);
    ASSERT_TRUE(set_chapter_on_disk(conn(), "r1-c1", true, "/w/r1/GX010042.MP4"));
    c = chapter_by_hash(conn(), "h-r1").value().value();
    EXPECT_TRUE(c.on_disk);
    EXPECT_EQ(c.library_path, "/w/r1/GX010042.MP4");
    // An unknown id changes no row, and that is not an error.
    EXPECT_TRUE(set_chapter_on_disk(conn(), "unknown", true, std::nullopt));

    run("UPDATE recording_chapters SET on_disk = 7");
    EXPECT_TRUE(chapter_by_hash(conn(), "h-r1").value().value().on_disk) << "any non-zero integer is on disk";

    EXPECT_EQ(trim(conn(), "r1").value(), std::nullopt);
    ASSERT_TRUE(set_trim(conn(), "r1", 5.0, 500.0));
    ASSERT_TRUE(set_trim(conn(), "r1", 7.5, 400.0));
    EXPECT_EQ(trim(conn(), "r1").value(), (TrimRow{"r1", 7.5, 400.0}));
}

TEST_F(VideoStore, AnUpsertKeepsTheIdAndClearsTheConfirmation) {
    add_recording("r1");
    // The keys are given with spread_s first, but nlohmann::json keeps object keys sorted, so the
    // stored text starts with method.
    auto first = upsert_alignment_with(conn(), "r1", "s1", {{12.5, 3.25}}, "gps", 0.8,
                                       nlohmann::json{{"spread_s", 0.1}, {"method", "gps"}});
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_EQ(first->anchors, (std::vector<Anchor>{{12.5, 3.25}}));
    EXPECT_EQ(first->confirmed_at, std::nullopt);
    EXPECT_EQ(sql_value<std::string>(conn(), "SELECT anchors FROM alignments"),
              R"([{"elapsed_s":12.5,"video_s":3.25}])");
    EXPECT_EQ(sql_value<std::string>(conn(), "SELECT reliability FROM alignments"),
              R"({"method":"gps","spread_s":0.1})");
    EXPECT_TRUE(uuid::parse(first->id));

    auto confirmed = confirm_alignment(conn(), "r1", "s1", "this-mac");
    ASSERT_TRUE(confirmed);
    EXPECT_TRUE(confirmed->confirmed_at);
    EXPECT_EQ(confirmed->confirmed_by_device, "this-mac");

    // The pair is already stored, so its row is changed in place. The nullopt arguments clear the
    // old confidence and reliability instead of leaving them, and the confirmation goes because it
    // was given for other anchors.
    auto second =
        upsert_alignment_with(conn(), "r1", "s1", {{1.0, 2.0}, {3.0, 4.0}}, "manual", std::nullopt, std::nullopt);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->id, first->id);
    EXPECT_EQ(second->method, "manual");
    EXPECT_EQ(second->anchors, (std::vector<Anchor>{{1.0, 2.0}, {3.0, 4.0}}));
    EXPECT_EQ(second->confidence, std::nullopt);
    EXPECT_EQ(second->reliability, std::nullopt);
    EXPECT_EQ(second->confirmed_at, std::nullopt);
    EXPECT_EQ(second->confirmed_by_device, std::nullopt);
    EXPECT_EQ(count("alignments"), 1);
}

TEST_F(VideoStore, AlignmentWritesThatCannotHold) {
    add_recording("r1");
    auto none = confirm_alignment(conn(), "r1", "s1", "this-mac");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text(), "schema: no alignment to confirm");

    // An unknown method comes back as an SQLite error, whereas the NaN below is refused with a
    // schema error.
    auto method = upsert_alignment_with(conn(), "r1", "s1", {}, "gps_speed", std::nullopt, std::nullopt);
    ASSERT_FALSE(method);
    EXPECT_EQ(method.error().kind, LibraryError::Kind::Sqlite);

    // JSON has no way to write NaN, so such an anchor could not be read back as a number.
    auto nan = upsert_alignment_with(conn(), "r1", "s1", {{std::nan(""), 1.0}}, "gps", std::nullopt, std::nullopt);
    ASSERT_FALSE(nan);
    EXPECT_EQ(nan.error().text(), "schema: anchors: each sync point must be a finite time");
    EXPECT_EQ(count("alignments"), 0);

    EXPECT_EQ(delete_alignment(conn(), "r1", "s1").value(), false);
    // An empty anchor list is allowed: the alignment exists, it just has no sync point yet.
    ASSERT_TRUE(upsert_alignment_with(conn(), "r1", "s1", {}, "motion", std::nullopt, std::nullopt));
    EXPECT_EQ(delete_alignment(conn(), "r1", "s1").value(), true);
}

TEST_F(VideoStore, StoredAnchorsAndReliabilityAreReadStrictly) {
    add_recording("r1");
    ASSERT_TRUE(upsert_alignment_with(conn(), "r1", "s1", {}, "gps", std::nullopt, std::nullopt));
    EXPECT_EQ(alignment_for_pair(conn(), "r1", "s1").value()->anchors, std::vector<Anchor>{});

    // Both stored forms can stand in one list. A pair is read by position, elapsed then video; an
    // object is read by key, so the order of its keys does not matter.
    run(R"(UPDATE alignments SET anchors = '[[1, 2], {"video_s": 4, "elapsed_s": 3}]')");
    EXPECT_EQ(alignment_for_pair(conn(), "r1", "s1").value()->anchors, (std::vector<Anchor>{{1, 2}, {3, 4}}));

    // The index is the text expected in the error message, the column that could not be read: 3
    // for anchors, 9 for reliability. The last update sets valid anchors again, so that only the
    // reliability is at fault. A repeated key is refused too, though a plain JSON parse would let
    // it through.
    struct Broken {
        const char* update;
        const char* index;
    };
    for (auto [update, index] :
         {Broken{"UPDATE alignments SET anchors = 'not json'", "index: 3"},
          Broken{R"(UPDATE alignments SET anchors = '[{"elapsed_s": 1}]')", "index: 3"},
          Broken{R"(UPDATE alignments SET anchors = '[{"elapsed_s": 1, "elapsed_s": 1, "video_s": 2}]')", "index: 3"},
          Broken{"UPDATE alignments SET anchors = '[]', reliability = '{oops'", "index: 9"}}) {
        run(update);
        auto read = alignment_for_pair(conn(), "r1", "s1");
        ASSERT_FALSE(read) << update;
        EXPECT_EQ(read.error().kind, LibraryError::Kind::Sqlite);
        EXPECT_NE(read.error().message.find(index), std::string::npos) << read.error().message;
        EXPECT_FALSE(alignments_for_recording(conn(), "r1")) << "every read that meets the row fails";
        EXPECT_FALSE(recordings_for_session(conn(), "s1"));
    }
}

TEST_F(VideoStore, AlignmentsOfASessionAndItsLatestConfirmation) {
    add_recording("r1");
    add_recording("r2");
    ASSERT_TRUE(upsert_alignment_with(conn(), "r1", "s1", {{0, 0}}, "gps", std::nullopt, std::nullopt));
    ASSERT_TRUE(upsert_alignment_with(conn(), "r2", "s1", {{0, 0}}, "gps", std::nullopt, std::nullopt));
    EXPECT_EQ(confirmed_alignment_for_session(conn(), "s1").value(), std::nullopt);
    // The two times are set against each other: r1 was changed last, on the 2nd, but r2 was
    // confirmed last, on the 4th. The latest confirmation must therefore go by confirmed_at, and
    // the list of recordings by updated_at with the oldest first.
    run("UPDATE alignments SET updated_at = '2024-01-02T00:00:00.000Z', confirmed_at = '2024-01-03T00:00:00.000Z' "
        "WHERE recording_id = 'r1'");
    run("UPDATE alignments SET updated_at = '2024-01-01T00:00:00.000Z', confirmed_at = '2024-01-04T00:00:00.000Z' "
        "WHERE recording_id = 'r2'");

    auto latest = confirmed_alignment_for_session(conn(), "s1");
    ASSERT_TRUE(latest && *latest);
    EXPECT_EQ((*latest)->alignment.recording_id, "r2");
    EXPECT_EQ((*latest)->recording.id, "r2");
    ASSERT_EQ((*latest)->chapters.size(), 1u);

    auto pairs = recordings_for_session(conn(), "s1");
    ASSERT_TRUE(pairs);
    ASSERT_EQ(pairs->size(), 2u);
    EXPECT_EQ((*pairs)[0].first.recording_id, "r2") << "oldest change first";
    EXPECT_EQ((*pairs)[0].second.id, "r2");
    EXPECT_EQ(alignments_for_recording(conn(), "r1").value().size(), 1u);

    // A recording row gone from under its alignment (a library written without foreign keys).
    run("PRAGMA foreign_keys = OFF");
    run("DELETE FROM recordings WHERE id = 'r2'");
    run("PRAGMA foreign_keys = ON");
    // r2 still has the latest confirmation, so this is an error and not a quiet step back to r1,
    // whose recording is still there.
    auto orphan = confirmed_alignment_for_session(conn(), "s1");
    ASSERT_FALSE(orphan);
    EXPECT_EQ(orphan.error().text(), "schema: alignment without a recording");
    EXPECT_EQ(recordings_for_session(conn(), "s1").value().size(), 1u)
        << "the alignment without a recording is left out";
}

TEST_F(VideoStore, ChapterRootsAreTheChapterFoldersThemselves) {
    add_recording("r1", {chapter_row("r1", 1, "a", "/videos/r1/GX010042.MP4"),
                         chapter_row("r1", 2, "b", "/videos/r1/GX020042.MP4")});
    // Of these four only the first gives a root. The second has no path, the folder of the third
    // is "/", and the fourth is a bare name with no folder. The two chapters of r1 share a folder,
    // which must come back once.
    add_recording("r2", {chapter_row("r2", 1, "c", "/videos/r2/GX010043.MP4"), chapter_row("r2", 2, "d"),
                         chapter_row("r2", 3, "e", "/GX010044.MP4"), chapter_row("r2", 4, "f", "GX010045.MP4")});
    auto roots = chapter_roots(conn());
    ASSERT_TRUE(roots);
    // Sorted here so that the check does not depend on the order in which the roots come back.
    std::sort(roots->begin(), roots->end());
    // Never "/" and never the video folder or its parent, the user's own folders.
    EXPECT_EQ(*roots, (std::vector<fs::path>{"/videos/r1", "/videos/r2"}));
}

}  // namespace
}  // namespace velmora::library::video
