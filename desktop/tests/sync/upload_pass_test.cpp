/*
 * Runs upload passes against the fake cloud with the journal push, the pull and the weather feed
 * replaced by scripted stages, so the requests that reach the fake come from the pass's own work.
 * The stages run in that order, then the pending sessions go up oldest first, and a cloud id
 * gained on the way brings a second push. The tests check the report, the session rows and the
 * recorded requests together, because a pass can end at a stage, between two uploads or while
 * saving an outcome. The last group ends a pass abruptly, reopens the library file and checks that
 * a new pass completes the work.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "base/uuid.hpp"
#include "support/case_names.hpp"
#include "sync/session_upload.hpp"
#include "sync/sync_report.hpp"
#include "sync/upload_fixture.hpp"

namespace velmora::sync {
namespace {

using testing::FakeAnswer;
using testing::RecordedRequest;

// Journal stages that count their runs and answer what the test says.
struct ScriptedStages {
    // The counters are not reset between runs, so a test that runs two passes sees their sum.
    int pushes = 0;
    int pulls = 0;
    int weathers = 0;
    StageOutcome push;
    StageOutcome second_push;
    StageOutcome pull;
    StageOutcome weather;
    // Runs inside the weather stage, before its outcome is returned. Tests use it to act at the
    // last point before the uploads begin.
    std::function<void(app::AppLibrary&)> after_weather;

    // The lambdas hold this, so the script must outlive the pass. They read the outcomes when
    // called, so a test may set those at any time before the stage runs.
    UploadStages stages() {
        UploadStages s;
        s.push_journal = [this](app::AppLibrary&, const PassClient&, const CurrentSessionTest&) {
            // Counts over the life of the script, not per pass: after a first pass with two
            // pushes, the next pass's first push is number 3 and gets second_push.
            return ++pushes == 1 ? push : second_push;
        };
        s.pull_changes = [this](app::AppLibrary&, const PassClient&, const CurrentSessionTest&) {
            ++pulls;
            return pull;
        };
        s.pull_session_weather = [this](app::AppLibrary& lib, const PassClient&, const CurrentSessionTest&) {
            ++weathers;
            if (after_weather) after_weather(lib);
            return weather;
        };
        return s;
    }
};

class UploadPass : public testing::UploadFixture {
protected:
    ScriptedStages script;
    void add_three() {
        // The creation times are an hour apart, which fixes the upload order as s1, s2, s3. The
        // contents differ, so the cloud can tell the files apart.
        add_session("s1", "2024-05-01T10:00:00.000Z", "one");
        add_session("s2", "2024-05-01T11:00:00.000Z", "two");
        add_session("s3", "2024-05-01T12:00:00.000Z", "three");
    }
    SyncReport run() { return pass(script.stages()); }
    std::vector<std::string> result_ids(const SyncReport& r) {
        std::vector<std::string> out;
        // Joins id and result, as in "s1:uploaded", so one comparison covers the order, the number
        // and the outcome of the results.
        for (const auto& x : r.results) out.push_back(x.session_id + ":" + x.result);
        return out;
    }
};

TEST_F(UploadPass, UploadsOldestFirstAndPushesAgainForNewCloudIds) {
    // Added in the reverse of their creation order, so a pass that followed insertion order would
    // fail the check below.
    add_session("late", "2024-05-02T10:00:00.000Z", "late");
    add_session("early", "2024-05-01T10:00:00.000Z", "early");
    script.push.edits_sent = 3;
    script.second_push.edits_sent = 2;
    script.pull.pulled = 4;
    script.pull.purged = 1;
    script.weather.weather_pulled = 5;
    const auto report = run();
    EXPECT_EQ(result_ids(report), (std::vector<std::string>{"early:uploaded", "late:uploaded"}));
    // The id ending in 1 belongs to the fake's first stored upload, which confirms that the
    // earlier session was sent first.
    EXPECT_EQ(report.results[0].cloud_id, "c0000000-0000-4000-8000-000000000001");
    EXPECT_EQ(state_of("early"), "uploaded");
    EXPECT_EQ(column("early", "cloud_id"), "c0000000-0000-4000-8000-000000000001");
    EXPECT_EQ(column("early", "sync_payload"), R"({"import_status":"processing"})");
    EXPECT_EQ(script.pushes, 2);
    EXPECT_EQ(report.edits_sent, 5u) << "both pushes fold into the report";
    EXPECT_EQ(report.pulled, 4u);
    EXPECT_EQ(report.purged, 1u);
    EXPECT_EQ(report.weather_pulled, 5u);
    EXPECT_FALSE(report.offline || report.stopped || report.unauthorized);

    const auto second = run();
    EXPECT_TRUE(second.results.empty()) << "uploaded sessions are never sent again";
    // Two pushes from the first pass plus one from this pass make 3.
    EXPECT_EQ(script.pushes, 3) << "no second push without a new cloud id";
    EXPECT_EQ(uploads().size(), 2u);
}

// The three flags are both what the chosen stage answers and what the report must show.
struct FlagCase {
    std::string name;
    int stage;  // 0 push, 1 pull, 2 weather
    bool unauthorized;
    bool stopped;
    bool offline;
};

class UploadPassFlags : public UploadPass, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(UploadPassFlags, EndThePassAtTheirStage) {
    const auto& c = GetParam();
    add_three();
    // Points into the script itself, so the flags set through it are what the stage returns during
    // run().
    StageOutcome* stage = c.stage == 0 ? &script.push : c.stage == 1 ? &script.pull : &script.weather;
    stage->unauthorized = c.unauthorized;
    stage->stopped = c.stopped;
    stage->offline = c.offline;
    // Set on the push whichever stage ends the pass. With a flag on the push itself, the 7 must
    // still reach the report along with the flag.
    script.push.edits_applied = 7;
    const auto report = run();
    EXPECT_EQ(report.edits_applied, 7u) << "what ran before counts";
    EXPECT_EQ(report.unauthorized, c.unauthorized);
    EXPECT_EQ(report.stopped, c.stopped);
    EXPECT_EQ(report.offline, c.offline);
    // A stage runs only if those before it raised no flag: for a case at stage 1 the pull count is
    // 1 and the weather count is 0.
    EXPECT_EQ(script.pulls, c.stage >= 1 ? 1 : 0);
    EXPECT_EQ(script.weathers, c.stage >= 2 ? 1 : 0);
    EXPECT_TRUE(report.results.empty());
    EXPECT_TRUE(uploads().empty());
    // Holds for the whole record because the login was cleared in SetUp and the scripted stages
    // send nothing.
    EXPECT_TRUE(fake.requests().empty()) << "no upload and no proposal request";
    EXPECT_EQ(state_of("s1"), "pending");
}

INSTANTIATE_TEST_SUITE_P(Stages, UploadPassFlags,
                         ::testing::Values(FlagCase{"push offline", 0, false, false, true},
                                           FlagCase{"push unauthorized", 0, true, false, false},
                                           FlagCase{"pull unauthorized", 1, true, false, false},
                                           FlagCase{"pull stopped", 1, false, true, false},
                                           FlagCase{"weather offline", 2, false, false, true},
                                           FlagCase{"weather stopped", 2, false, true, false}),
                         test_support::NameOfCase{});

TEST_F(UploadPass, NoAnswerOnTheSecondSessionEndsThePass) {
    add_three();
    // Numbers the requests and also forms the last digit of the id, so s1 gets the id ending in 1.
    int n = 0;
    fake.route("POST", "/sessions/upload", [&](const RecordedRequest&) {
        // The second answer is cut off after its head.
        if (++n == 2) fake.set_switches(testing::dropping());
        return FakeAnswer::json(201, {{"session_id", "c0000000-0000-4000-8000-00000000000" + std::to_string(n)}});
    });
    const auto report = run();
    fake.set_switches(testing::FakeSwitches{});
    EXPECT_EQ(result_ids(report), (std::vector<std::string>{"s1:uploaded"}));
    EXPECT_TRUE(report.offline);
    EXPECT_EQ(uploads().size(), 2u) << "the third session is not tried";
    // s1 did gain a cloud id, which would bring a second push in an undisturbed pass; the offline
    // flag takes precedence.
    EXPECT_EQ(script.pushes, 1) << "no second push once a flag is set";
    EXPECT_EQ(state_of("s2"), "pending");
    EXPECT_EQ(state_of("s3"), "pending");
    EXPECT_TRUE(logs.has("the cloud gave no answer; the upload waits for the next pass session_id=\"s2\""));
}

TEST_F(UploadPass, UnauthorizedLeavesTheSessionPending) {
    add_three();
    answer("POST", "/sessions/upload", 401, "{}");
    const auto report = run();
    EXPECT_TRUE(report.unauthorized);
    EXPECT_TRUE(report.results.empty());
    // One request for three pending sessions: a 401 ends the uploads instead of failing them one
    // by one.
    EXPECT_EQ(uploads().size(), 1u);
    EXPECT_EQ(state_of("s1"), "pending");
}

TEST_F(UploadPass, ASignInChangeBetweenUploadsStops) {
    add_three();
    fake.route("POST", "/sessions/upload", [&](const RecordedRequest&) {
        // Flips while the request for s1 is in flight. The answer to s1 is still saved, and the
        // check before s2 is the one that stops the pass.
        current_flag = false;
        return FakeAnswer::json(201, {{"session_id", "c0000000-0000-4000-8000-0000000000c1"}});
    });
    const auto report = run();
    EXPECT_EQ(result_ids(report), (std::vector<std::string>{"s1:uploaded"}));
    EXPECT_TRUE(report.stopped);
    EXPECT_EQ(state_of("s2"), "pending");
    // The new id of s1 does not bring a second push, because the pass has stopped.
    EXPECT_EQ(script.pushes, 1);
}

// The storm answers 503 after the cloud stored each file: once the failed uploads are reset,
// each session takes the id of its stored copy and no file is stored twice.
TEST_F(UploadPass, AServerErrorStormFailsEachUploadAndLosesNothing) {
    add_three();
    fake.set_switches(testing::forcing(503));
    const auto stormy = run();
    fake.set_switches(testing::FakeSwitches{});
    EXPECT_EQ(result_ids(stormy), (std::vector<std::string>{"s1:failed", "s2:failed", "s3:failed"}));
    // Compares only the start, since the text after the colon comes from the body of the fake's
    // answer.
    EXPECT_TRUE(stormy.results[0].error->starts_with("upload failed with status 503 Service Unavailable: "))
        << *stormy.results[0].error;
    EXPECT_FALSE(stormy.offline) << "an answered request is no reason to stop";
    EXPECT_EQ(column("s1", "sync_error"), *stormy.results[0].error);

    EXPECT_TRUE(run().results.empty()) << "failed uploads wait for a reset";
    // Makes the three failed rows pending again; without it the next pass would find nothing to
    // send, as the run above shows.
    with_conn([](auto& conn) { return library::sync::reset_failed_to_pending(conn).value(); });
    const auto calm = run();
    EXPECT_EQ(result_ids(calm), (std::vector<std::string>{"s1:duplicate", "s2:duplicate", "s3:duplicate"}));
    // The id ending in 3 was given out during the storm, to the third file stored. The calm pass
    // learns it from the duplicate answer.
    EXPECT_EQ(column("s3", "cloud_id"), "c0000000-0000-4000-8000-000000000003");
    // Six upload requests in all, three in each of the two sending passes, but still three stored
    // files.
    EXPECT_EQ(fake.uploaded_count(), 3u);
}

TEST_F(UploadPass, A413FailsThatSessionOnly) {
    // 1 << 20 is 1,048,576 bytes, far over the 1000 the handler below allows, while "small" has 5.
    // The big one is older and goes first, so its failure has a session after it to spare.
    add_session("big", "2024-05-01T10:00:00.000Z", std::string(1 << 20, 'x'));
    add_session("small", "2024-05-01T11:00:00.000Z", "small");
    fake.route("POST", "/sessions/upload", [](const RecordedRequest& r) {
        if (r.part("file")->content.size() > 1000) return FakeAnswer::json(413, {{"error", "too large"}});
        return FakeAnswer::json(201, {{"session_id", "c0000000-0000-4000-8000-0000000000a5"}});
    });
    const auto report = run();
    EXPECT_EQ(result_ids(report), (std::vector<std::string>{"big:failed", "small:uploaded"}));
    EXPECT_EQ(report.results[0].error, R"(upload failed with status 413 Payload Too Large: {"error":"too large"})");
}

TEST_F(UploadPass, AnExactDuplicateTakesTheCloudIdAndPushesAgain) {
    add_session("s1", "2024-05-01T10:00:00.000Z", "one");
    // The id is sent in capitals and expected in lower case below, both in the report and in the
    // row, so it is normalized before it is stored.
    answer("POST", "/sessions/upload", 409,
           R"({"match_type":"exact","existing_session_id":"C0000000-0000-4000-8000-0000000000AB"})");
    const auto report = run();
    ASSERT_EQ(report.results.size(), 1u);
    EXPECT_EQ(report.results[0].result, "duplicate");
    EXPECT_EQ(report.results[0].cloud_id, "c0000000-0000-4000-8000-0000000000ab");
    EXPECT_EQ(column("s1", "cloud_id"), "c0000000-0000-4000-8000-0000000000ab");
    // A duplicate gains a cloud id just as a fresh upload does, so it counts as a reason for the
    // second push.
    EXPECT_EQ(script.pushes, 2);
}

TEST_F(UploadPass, A201WithoutIdAloneDoesNotPushAgain) {
    add_session("s1", "2024-05-01T10:00:00.000Z", "one");
    // An empty body is not even JSON, yet the 201 still yields a result, only one without a cloud
    // id.
    answer("POST", "/sessions/upload", 201, "");
    const auto report = run();
    ASSERT_EQ(report.results.size(), 1u);
    EXPECT_EQ(report.results[0].cloud_id, std::nullopt);
    // The second push depends on a new cloud id, not on the number of uploads that went through.
    EXPECT_EQ(script.pushes, 1);
}

TEST_F(UploadPass, APoisonedLibraryAfterTheWeatherFeedGivesAnEmptyReport) {
    add_three();
    // Shows that counts are thrown away: the push reports 9 sent edits, and the report must still
    // equal a default one.
    script.push.edits_sent = 9;
    // Runs in the last stage before the uploads, so the pass meets the poisoned lock when it next
    // needs the library.
    script.after_weather = [](app::AppLibrary& lib) { (*lib.lock()).poison(); };
    const auto report = run();
    EXPECT_EQ(to_json(report), to_json(SyncReport{}));
    EXPECT_TRUE(logs.has("the library lock was poisoned; skipping this upload pass"));
    EXPECT_TRUE(uploads().empty());
}

TEST_F(UploadPass, AnUnreadablePendingListStillSendsTheProposalsStage) {
    add_session("s1", "2024-05-01T10:00:00.000Z", "one");
    with_conn([](auto& conn) {
        // SQLite keeps a blob as a blob even in a text column, so reading the file name as text
        // fails. The row stays pending, and the failure lies in reading the list rather than in an
        // upload.
        test_support::run(conn, "UPDATE sessions SET original_filename = x'05'");
        return 0;
    });
    const auto report = run();
    EXPECT_TRUE(report.results.empty());
    EXPECT_TRUE(logs.has("could not read the pending sessions list; skipping this upload pass"));
    // Failing to read the sessions must not spill over into the proposals, whose own read logs no
    // failure here.
    EXPECT_FALSE(logs.has("could not read pending line proposals"));
    EXPECT_TRUE(uploads().empty());
}

TEST_F(UploadPass, ALostOutcomeWriteReportsFailedAndKeepsThePendingRow) {
    add_session("s1", "2024-05-01T10:00:00.000Z", "one");
    fake.route("POST", "/sessions/upload", [&](const RecordedRequest&) {
        // The trigger is created between the request and the saving of its outcome, so the reads
        // before the upload are undisturbed. The handler takes the library lock here, which works
        // only if the pass does not hold that lock while it waits for the answer.
        with_conn([](auto& conn) {
            // Fires on updates that name sync_state, whatever value they set. RAISE(ABORT) undoes
            // the statement, and its message is the "disk full" that appears in the reported
            // error.
            test_support::run(conn, "CREATE TRIGGER no_outcome BEFORE UPDATE OF sync_state ON sessions "
                                    "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
            return 0;
        });
        return FakeAnswer::json(201, {{"session_id", "c0000000-0000-4000-8000-0000000000c1"}});
    });
    const auto report = run();
    ASSERT_EQ(report.results.size(), 1u);
    EXPECT_EQ(report.results[0].result, "failed");
    // The cloud did answer with an id, but the report leaves it out because the row does not have
    // it either.
    EXPECT_EQ(report.results[0].cloud_id, std::nullopt);
    EXPECT_EQ(report.results[0].error, "upload result could not be saved: sqlite: disk full");
    EXPECT_EQ(state_of("s1"), "pending") << "the next pass uploads the file again";
    EXPECT_TRUE(logs.has("could not save this session's upload outcome; reporting it as failed"));
}

TEST_F(UploadPass, ThePassLockIsHeldForTheWholePassAndReleasedOnEveryWayOut) {
    add_session("s1", "2024-05-01T10:00:00.000Z", "one");
    bool held_during = false;
    script.after_weather = [&](app::AppLibrary&) {
        held_during = !upload_pass_lock().try_lock();
        if (!held_during) upload_pass_lock().unlock();
    };
    run();
    EXPECT_TRUE(held_during);
    ASSERT_TRUE(upload_pass_lock().try_lock());
    // Gives the lock back at once, since the next run needs it.
    upload_pass_lock().unlock();

    // The exception leaves through the stage and the pass up to the test, so the lock has to be
    // released by stack unwinding and not by a line at the end of the pass.
    script.after_weather = [](app::AppLibrary&) { throw std::runtime_error("the task was dropped"); };
    EXPECT_THROW(run(), std::runtime_error);
    ASSERT_TRUE(upload_pass_lock().try_lock()) << "released when the pass is abandoned midway";
    upload_pass_lock().unlock();
}

// The program ends abruptly at a point of the pass; the next start opens the library file
// anew and its pass finishes the work: every file reaches the cloud exactly once and every
// session ends with the cloud's id.
struct KillCase {
    std::string name;
    int uploads_before_kill;  // answered uploads before the end
    bool kill_after_cloud_stored;  // the cloud stored the next file but its answer never came
};

class UploadPassKill : public UploadPass, public ::testing::WithParamInterface<KillCase> {};

TEST_P(UploadPassKill, TheNextPassFinishesTheWork) {
    const auto& c = GetParam();
    add_three();
    int answered = 0;
    // Takes the place of current() for the first pass. With uploads_before_kill at 1, the check
    // before s1 sees 0 answered and lets it through, and the check before s2 sees 1 and throws.
    const sync::CurrentSessionTest killing = [&] {
        // Called once before each upload: the end comes before the next one.
        if (answered == c.uploads_before_kill && !c.kill_after_cloud_stored) throw std::runtime_error("killed");
        return true;
    };
    // Stores each file once; a file seen before is an exact duplicate of the first upload.
    fake.route("POST", "/sessions/upload", [&, stored = std::map<std::string, std::string>{}](
                                               const RecordedRequest& r) mutable {
        ++answered;
        const std::string bytes = r.part("file")->content;
        FakeAnswer out;
        if (auto seen = stored.find(bytes); seen != stored.end()) {
            out = FakeAnswer::json(409, {{"match_type", "exact"}, {"existing_session_id", seen->second}});
        } else {
            // Derived from the bytes alone, so the checks at the end can work out the expected id
            // without looking into the map.
            const std::string id = uuid::v8_from_sha256(bytes).to_string();
            stored.emplace(bytes, id);
            out = FakeAnswer::json(201, {{"session_id", id}});
        }
        // The counter already includes this request. With uploads_before_kill at 2 the third
        // request matches: its file is in the map by now, but the connection drops before the
        // client gets the id.
        if (c.kill_after_cloud_stored && answered == c.uploads_before_kill + 1)
            fake.set_switches(testing::dropping());
        return out;
    });

    try {
        // Calls the pass directly, because pass() would use current() and never reach the killing
        // check.
        const auto report = sync::upload_pending(*lib, client(), killing, script.stages());
        EXPECT_TRUE(c.kill_after_cloud_stored) << "the pass was to end abruptly";
        // A lost answer does not throw; the pass returns normally with the offline flag set.
        EXPECT_TRUE(report.offline);
    } catch (const std::runtime_error&) {
        EXPECT_FALSE(c.kill_after_cloud_stored);
    }
    // Without this the connection would go on dropping and the next pass would end offline too.
    fake.set_switches(testing::FakeSwitches{});

    // The restart: the old handle is gone, a new one opens the same file.
    lib.reset();
    lib = std::make_shared<app::AppLibrary>(program::box_library(library::Library::open(db_path).value()));
    const auto report = pass(script.stages());
    EXPECT_FALSE(report.offline || report.stopped || report.unauthorized);
    // Only rules out pending, since a file stored before the end comes back as a duplicate while
    // the others are plain uploads.
    for (const std::string id : {"s1", "s2", "s3"}) EXPECT_NE(state_of(id), "pending") << id;
    EXPECT_EQ(column("s1", "cloud_id"), uuid::v8_from_sha256(std::string_view("one")).to_string());
    EXPECT_EQ(column("s2", "cloud_id"), uuid::v8_from_sha256(std::string_view("two")).to_string());
    EXPECT_EQ(column("s3", "cloud_id"), uuid::v8_from_sha256(std::string_view("three")).to_string());
    // Sessions whose outcome was saved are not sent again: after one saved outcome, 2 results
    // remain. In the case that loses the third answer, 3 - 2 leaves 1, and that one is the
    // duplicate.
    EXPECT_TRUE(report.results.size() == static_cast<std::size_t>(3 - c.uploads_before_kill));
}

// The first three cases end by the throwing check and the last two by a dropped answer, so both
// branches of the try block are covered.
INSTANTIATE_TEST_SUITE_P(Points, UploadPassKill,
                         ::testing::Values(KillCase{"before the first upload", 0, false},
                                           KillCase{"after the first outcome", 1, false},
                                           KillCase{"after the second outcome", 2, false},
                                           KillCase{"while the cloud stores the first", 0, true},
                                           KillCase{"while the cloud stores the third", 2, true}),
                         test_support::NameOfCase{});

}  // namespace
}  // namespace velmora::sync
