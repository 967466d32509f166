// The download of cloud sessions against the fake cloud: files streamed into staging folders
// and imported, slow, cut and wrong-hash files, file names, progress and the stop flag.
#include <gtest/gtest.h>

#include <thread>

#include "library/import/import.hpp"
#include "base/sha256.hpp"
#include "sync/cloud_sessions_fixture.hpp"
#include "commands/cloud_sessions.hpp"
#include "support/case_names.hpp"
#include "support/logger_files.hpp"
#include "commands/sessions_download.hpp"

namespace velmora::sync_sessions_down {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::FakeSessionFile;

// These are in the form the reports use, lower case with hyphens. Some tests pass other spellings
// of them to show that they are brought to this form.
const std::string kA = "aaaaaaaa-0000-4000-8000-000000000001";
const std::string kB = "bbbbbbbb-0000-4000-8000-000000000002";
const std::string kC = "cccccccc-0000-4000-8000-000000000003";

// A log the importer accepts, for tests that need a file to get all the way into the library. The
// builder gives bytes, while the fake takes a string.
std::string csv_text() {
    const auto bytes = test_support::synthetic_aim_csv();
    return std::string(bytes.begin(), bytes.end());
}

// Calls download_pass with the library, cloud state and fake server of the base fixture, and with
// a control and services of its own. Tests prepare the fake, call run, then compare the report,
// the progress events, the pull count and the folders on disk.
class CloudDownloadTest : public testing::CloudSessionsFixture {
protected:
    app::CloudDownloadControl control;
    std::vector<CloudDownloadProgress> events;
    // Guards events while a pass is running, because the cancel test reads them from a second
    // thread. Once run has returned and no other thread is left, tests read the list without it.
    std::mutex events_mutex;
    DownloadServices services;
    // Counts how often a pass asked for a pull; the replaced start_pull does nothing else.
    int pulls = 0;

    fs::path staging() const { return dir / "lib" / ".staging"; }
    fs::path sessions() const { return dir / "lib" / "sessions"; }

    void SetUp() override {
        CloudSessionsFixture::SetUp();
        // The sessions folder is made here but the staging folder is not, so a test can tell
        // whether a pass created it.
        fs::create_directories(sessions());
        // Answers 2^40 and 2^41 bytes, so results do not depend on the room left on the disk of
        // the test machine.
        services.probe = [](const fs::path&) -> std::expected<paths::FreeSpace, paths::IoError> {
            return paths::FreeSpace{1ull << 40, 1ull << 41};
        };
        services.start_pull = [this](app::AppLibrary&, auth::CloudState&, const auth::CloudSession&) { ++pulls; };
    }

    // sizes maps cloud ids to announced lengths. Left empty, the progress events have no total for
    // the pass.
    std::expected<PassAnswer, std::string> run(const std::vector<std::string>& ids,
                                               const std::map<std::string, std::uint64_t>& sizes = {}) {
        return download_pass(*library, *state, control, ids, sizes, staging(), sessions(), services,
                             [this](const CloudDownloadProgress& p) {
                                 std::lock_guard lock(events_mutex);
                                 events.push_back(p);
                             });
    }

    bool staging_is_empty() const {
        // A missing folder counts as empty. That check comes first because directory_iterator
        // throws on a path that does not exist; an iterator over an empty folder equals the
        // default one, which marks the end.
        return !fs::exists(staging()) || fs::directory_iterator(staging()) == fs::directory_iterator();
    }
};

TEST_F(CloudDownloadTest, ImportsLinksAndTakesTheClass) {
    sign_in();
    fake.set_session_file(kA, FakeSessionFile{"run.csv", 0, csv_text(), FakeSessionFile::Mode::Whole, true, {}});
    fake.set_session_detail(kA, {{"id", kA}, {"class", "senior"}, {"laps", json::array()}});
    // The id goes in with upper-case letters and white space around it, and the report must name
    // it as kA.
    auto got = run({"  " + std::string("AAAAAAAA-0000-4000-8000-000000000001") + " "});
    ASSERT_TRUE(got) << got.error();
    ASSERT_EQ(got->report.results.size(), 1u);
    const auto& r = got->report.results[0];
    EXPECT_EQ(r.outcome, "imported") << r.message.value_or("");
    EXPECT_EQ(r.cloud_id, kA);
    ASSERT_TRUE(r.session_id);
    EXPECT_GT(r.lap_count, 0u);
    auto row = conn().query_row<std::string, std::string, std::optional<std::string>>(
        "SELECT cloud_id, sync_state, class FROM sessions WHERE id = ?1", *r.session_id);
    // The result has two layers: the outer one says whether the query ran, the inner one whether
    // it found a row. Both have to hold before **row is read.
    ASSERT_TRUE(row && *row);
    EXPECT_EQ(std::get<0>(**row), kA);
    EXPECT_EQ(std::get<1>(**row), "uploaded");
    EXPECT_EQ(std::get<2>(**row), "senior");
    EXPECT_TRUE(staging_is_empty());
    EXPECT_EQ(pulls, 1);
    ASSERT_GE(events.size(), 2u);
    // The first event comes before any bytes are counted, so progress starts from zero.
    EXPECT_EQ(events.front().received, 0u);
    EXPECT_EQ(events.back().phase, "importing");
    // The event that reaches the announced length is always sent.
    EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const CloudDownloadProgress& e) {
        return e.phase == "downloading" && e.expected > 0 && e.received == e.expected;
    }));
    // run was called without sizes, so there is nothing to add up to a total.
    EXPECT_FALSE(events.back().total_bytes.has_value());
    // The file request carries the bearer token and nothing of the app's own.
    const auto file = fake.requests_to("/sessions/" + kA + "/file");
    ASSERT_EQ(file.size(), 1u);
    EXPECT_TRUE(file[0].header("x-velmora-app-version").empty());

    // The same file again: the cloud's hash names the new session.
    events.clear();
    auto again = run({kA});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->report.results[0].outcome, "already_here");
    EXPECT_EQ(again->report.results[0].message, "Already on this computer.");
    // The list was cleared before this run, so an empty list shows that the second pass reported
    // no download at all.
    EXPECT_TRUE(events.empty());
}

TEST_F(CloudDownloadTest, AHashOfALiveSessionLinksItWithoutDownloading) {
    sign_in();
    const std::string hash(64, 'e');
    const auto local = test_support::numbered_id(7);
    const auto linked = test_support::numbered_id(8);
    // The first session has no cloud id and can be linked. The second already has one, so its
    // match must be reported without changing the link.
    test_support::insert_session(conn(), local, {{"file_hash", hash}});
    test_support::insert_session(conn(), linked, {{"file_hash", std::string(64, 'f')}, {"cloud_id", "other-cloud-id"}});
    // One route serves both ids and picks the hash by the id in the path: kA gets the hash of the
    // first local session, any other id that of the second.
    fake.route("GET", "/sessions/:id/file", [&](const testing::RecordedRequest& r) {
        testing::FakeAnswer a;
        a.body = "never read";
        a.headers.emplace("Content-Disposition", "attachment; filename=run.csv");
        // Upper case with white space around it still names the lower-case hash.
        const bool first = r.path.find(kA) != std::string::npos;
        a.headers.emplace("x-file-hash", first ? "  " + std::string(64, 'E') + " " : std::string(64, 'f'));
        return a;
    });
    fake.set_session_detail(kA, {{"class", "senior"}});
    fake.set_session_detail(kB, {{"class", "senior"}});
    auto got = run({kA, kB});
    ASSERT_TRUE(got) << got.error();
    ASSERT_EQ(got->report.results.size(), 2u);
    EXPECT_EQ(got->report.results[0], already_here(kA, local));
    EXPECT_EQ(got->report.results[1], already_here(kB, linked));
    EXPECT_TRUE(events.empty());
    // The hash in the response headers settles the matter, so not even the staging folder is
    // created.
    EXPECT_FALSE(fs::exists(staging()));
    // The order by id makes the row of numbered_id(7) come before that of numbered_id(8), which
    // the index checks below rely on.
    auto rows = conn().query_rows<std::string, std::optional<std::string>>(
        "SELECT cloud_id, class FROM sessions WHERE id IN (?1, ?2) ORDER BY id", local, linked);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ(std::get<0>((*rows)[0]), kA);               // linked to its cloud id
    EXPECT_EQ(std::get<1>((*rows)[0]), "senior");         // and took the class it lacked
    EXPECT_EQ(std::get<0>((*rows)[1]), "other-cloud-id");  // an existing cloud id is never replaced
}

// An empty message leaves the text unchecked, for cases where just the outcome matters.
struct FileCase {
    const char* name;
    FakeSessionFile file;
    std::string outcome;
    std::string message;
    bool offline = false;
};

// The fixture already brings gtest's Test base, so the parameter comes through WithParamInterface.
// TestWithParam would add a second Test base and make the class ambiguous.
class FileOutcomes : public CloudDownloadTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(FileOutcomes, RefusedFilesImportNothingAndLeaveNoStaging) {
    const auto& c = GetParam();
    sign_in();
    fake.set_session_file(kA, c.file);
    auto got = run({kA});
    ASSERT_TRUE(got) << got.error();
    if (c.offline) {
        EXPECT_TRUE(got->report.offline);
        EXPECT_TRUE(got->report.results.empty());
        EXPECT_EQ(got->report.message, "This computer cannot reach the cloud.");
        EXPECT_EQ(pulls, 0);
    } else {
        ASSERT_EQ(got->report.results.size(), 1u);
        EXPECT_EQ(got->report.results[0].outcome, c.outcome);
        if (!c.message.empty()) {
            EXPECT_EQ(got->report.results[0].message, c.message);
        }
    }
    // The outcome alone would not show a half-done import, so the table and the staging folder are
    // checked as well.
    EXPECT_EQ(conn().query_value<std::int64_t>("SELECT count(*) FROM sessions").value(), 0);
    EXPECT_TRUE(staging_is_empty());
}

// The wrong hash arrives as a whole file and fails on comparison, while the cut file ends before
// its announced 600,000 bytes. The name ".." means the parent folder, and the other refused name
// holds a tab. The largest case is one byte over kMaxFileBytes, and its message gives the limit,
// not the size of the file.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileOutcomes,
    ::testing::Values(
        FileCase{"wrong_hash", FakeSessionFile{"run.csv", 5000, {}, FakeSessionFile::Mode::WrongHash, true, {}}, "failed",
                 "The downloaded file does not match the cloud's copy. Nothing was imported.", false},
        // The cloud was reached and the file began to arrive: the file is incomplete, the
        // computer is not offline.
        FileCase{"cut_mid_body", FakeSessionFile{"run.csv", 600'000, {}, FakeSessionFile::Mode::Cut, true, {}}, "failed",
                 "The download from the cloud was incomplete. Nothing was imported.", false},
        FileCase{"unsafe_name", FakeSessionFile{"..", 10, {}, FakeSessionFile::Mode::Whole, true, {}}, "failed", "The cloud named the file with an unsafe name.", false},
        FileCase{"control_character", FakeSessionFile{"a\tb.csv", 10, {}, FakeSessionFile::Mode::Whole, true, {}}, "failed",
                 "The cloud named the file with an unsafe name.", false},
        FileCase{"no_hash_not_a_log", FakeSessionFile{"run.csv", 10, {}, FakeSessionFile::Mode::Whole, false, {}}, "failed",
                 "", false},
        // Refused from its announced length, before a byte of it is written.
        FileCase{"larger_than_a_session_file",
                 FakeSessionFile{"run.csv", library::import::kMaxFileBytes + 1, {}, FakeSessionFile::Mode::Whole, true, {}},
                 "failed", "The cloud's file is larger than 200.0 MiB, the most a session file may be. Nothing was imported.",
                 false}),
    test_support::NameOfCase{});

TEST_F(CloudDownloadTest, NotStoredGoneAndBadIds) {
    sign_in();
    // Both answers are 404, so the error text is what separates a file that is not stored from a
    // session that is gone.
    fake.route("GET", "/sessions/:id/file", [](const testing::RecordedRequest& r) {
        if (r.path.find(kB) != std::string::npos)
            return testing::FakeAnswer::json(404, {{"error", "The original file of this session is not stored on the server."}});
        return testing::FakeAnswer::json(404, {{"error", "Session not found."}});
    });
    // The malformed id stands in the middle to show that it gets a result in its own place and
    // does not stop the ids after it.
    auto got = run({kA, "not-an-id", kB});
    ASSERT_TRUE(got);
    ASSERT_EQ(got->report.results.size(), 3u);
    EXPECT_EQ(got->report.results[0].message, "The cloud no longer holds that session.");
    EXPECT_EQ(got->report.results[1].cloud_id, "not-an-id");
    EXPECT_EQ(got->report.results[1].message, "The cloud session id is not valid.");
    EXPECT_EQ(got->report.results[2].outcome, "not_stored");
    // Nothing was imported, so no pull is started.
    EXPECT_EQ(pulls, 0);
    EXPECT_EQ(got->report.to_value().begin().key(), "results");
}

TEST_F(CloudDownloadTest, CancelDuringASlowFileRemovesItsStaging) {
    sign_in();
    fake.set_session_file(kA, FakeSessionFile{"run.csv", 0, csv_text(), FakeSessionFile::Mode::Whole, true, {}});
    // 400,000 bytes in pieces 20 ms apart leave enough time for the stop to fall in the middle of
    // the body.
    fake.set_session_file(kB, FakeSessionFile{"slow.csv", 400'000, {}, FakeSessionFile::Mode::Slow, true, std::chrono::milliseconds(20)});
    // Looks at the events every 10 ms and cancels once bytes of kB have arrived; by then kA is
    // imported and kC has not begun. After 400 turns, about 4 s, it cancels anyway, so the thread
    // ends even if that event never comes.
    std::thread stopper([&] {
        for (int i = 0; i < 400; ++i) {
            {
                // The lock is held for the look alone and released before the sleep; otherwise the
                // pass would be kept from adding events.
                std::lock_guard lock(events_mutex);
                if (!events.empty() && events.back().cloud_id == kB && events.back().received > 0) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        commands::cloud_sessions::cancel_cloud_download(control);
    });
    auto got = run({kA, kB, kC}, {{kA, 10}, {kB, 400'000}, {kC, 5}});
    // Joined before the first ASSERT, which returns from the test when it fails: destroying a
    // thread that is still joinable ends the program.
    stopper.join();
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->report.cancelled);
    EXPECT_EQ(got->report.message, "The download was cancelled.");
    // Just the finished file has a result. The file that was stopped and the one not yet begun are
    // left out of the list.
    ASSERT_EQ(got->report.results.size(), 1u);
    EXPECT_EQ(got->report.results[0].outcome, "imported");
    EXPECT_TRUE(staging_is_empty());
    EXPECT_EQ(pulls, 1);  // a cancelled pass still pulls what it brought
    // With every size known, the events carry the pass's total.
    EXPECT_EQ(events.back().total_bytes, 400'015u);
    // Slow pieces arrive every 20 ms; events come at most every 100 ms besides the first.
    std::size_t slow_events = 0;
    for (const auto& e : events) slow_events += e.cloud_id == kB;
    EXPECT_LT(slow_events, 40u);
}

TEST_F(CloudDownloadTest, OnePassAtATimeAndSignInChecks) {
    EXPECT_EQ(run({kA}).error(), "Sign in to the cloud first.");
    auto permit = control.try_acquire();
    // The test is still signed out here, yet the answer is about the running download, so the
    // permit is checked before the sign-in. The first run must also have given its own permit
    // back, or this one could not be taken.
    EXPECT_EQ(run({kA}).error(), "A download from the cloud is already running.");
    permit.reset();

    sign_in();
    // Stands in for the tracks pass and reports an expired sign-in. That ends the download before
    // a file is requested, as the empty request list below shows.
    services.tracks_pass = [](app::AppLibrary&, auth::CloudState&, const sync::PassClient&, const auth::CloudSession&) {
        return std::optional<std::string>("unauthorized");
    };
    auto refused = run({kA});
    // Unlike the two refusals above, this comes back as a report with a flag and a message, not as
    // an error string.
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->report.unauthorized);
    EXPECT_EQ(refused->report.message, "Your sign-in expired. Sign in again.");
    EXPECT_TRUE(fake.requests_to("/sessions/" + kA + "/file").empty());
}

TEST_F(CloudDownloadTest, EmptyIdsStillRunTheReferencePasses) {
    sign_in();
    int passes = 0;
    // Counts its calls and answers "offline". With no ids to fetch, that answer leaves the report
    // without a message.
    services.people_pass = [&](app::AppLibrary&, auth::CloudState&, const sync::PassClient&, const auth::CloudSession&) {
        ++passes;
        return std::optional<std::string>("offline");
    };
    auto got = run({});
    ASSERT_TRUE(got);
    EXPECT_EQ(passes, 1);
    EXPECT_TRUE(got->report.results.empty());
    EXPECT_FALSE(got->report.message.has_value());
    EXPECT_EQ(pulls, 0);
}

TEST(CloudDownloadNames, DispositionValues) {
    struct Case {
        const char* value;
        std::optional<std::string> name;
    };
    // A filename* value wins over a plain filename, and its %C3%A9 decodes to the two UTF-8 bytes
    // C3 A9. Of two plain names the last one counts, an empty name is no name, and the parameter's
    // name may be in any letter case while its value keeps its own. The expected literal is split
    // after \xA9 because the a that follows is a hex digit and would be taken into the escape.
    for (const Case& c : {Case{"attachment; filename*=UTF-8''s%C3%A9ance.xrk; filename=x.xrk", "s\xC3\xA9" "ance.xrk"},
                          Case{"attachment; filename=a.xrk; filename=b.xrk", "b.xrk"},
                          Case{"attachment; filename=\"q.xrk\"", "q.xrk"},
                          Case{"attachment; filename=\"\"", std::nullopt},
                          Case{"attachment; FILENAME=Run.CSV", "Run.CSV"},
                          Case{"attachment", std::nullopt}}) {
        EXPECT_EQ(filename_from_disposition(c.value), c.name) << c.value;
    }
}

TEST(CloudDownloadSizes, KeysMeetInEveryUuidForm) {
    // One key has no hyphens and is in upper case, the other is in braces; both must meet the
    // plain ids. As kB has no usable size, the set is not complete.
    const auto sizes = PassSizes::make({kA, kB}, {{"AAAAAAAA000040008000000000000001", 7}, {"{" + kB + "}", 0}});
    EXPECT_EQ(sizes.size_of(kA), 7u);
    EXPECT_FALSE(sizes.size_of(kB).has_value());  // 0 counts as not given
    EXPECT_FALSE(sizes.complete);
    // Text that is not a UUID still gets a key, trimmed and in lower case.
    EXPECT_EQ(size_key("  Not-A-Uuid "), "not-a-uuid");
}


}  // namespace
}  // namespace velmora::sync_sessions_down
