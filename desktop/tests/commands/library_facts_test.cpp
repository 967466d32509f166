/*
 * Exercises library facts, video folder facts, the pilot edit and the session list against a real
 * database in a temporary tree. Rows go in by plain SQL and the commands read them back through
 * the shared AppLibrary, so what is checked is the answer a caller gets, error texts included. The
 * fixture's flag separates a default library folder from a chosen one; the fixture creates
 * neither, and that difference alone decides whether a missing folder counts as reachable. The
 * file rule is state of the whole process, so a test that confines it has to reset it.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/library/facts.hpp"
#include "paths/paths.hpp"
#include "commands/library_fixture.hpp"
#include "library/files/file_rule.hpp"
#include "library/store/settings.hpp"

namespace velmora::commands::library {
namespace {

namespace fs = std::filesystem;
using testing::LibraryFixture;

// Trashed and live rows differ only in deleted_at. The hash is built from the id, so each id gives
// a hash of its own. A failed ASSERT here leaves this helper but not the calling test, which goes
// on and is still marked as failed.
void add_session(LibraryFixture& f, const std::string& id, bool trashed, const std::string& date = "2024-05-01") {
    auto done = f.conn().execute(
        "INSERT INTO sessions (id, name, track_name, session_date, file_path, file_type, file_hash, deleted_at, "
        "metadata, pilot, device_id) VALUES (?1, 'Heat', 'Lonato', ?2, '/x', 'xrk', ?3, ?4, "
        "'{\"time\":\"14:05:00\"}', 'Ana', '6001')",
        id, date, "hash-" + id, trashed ? std::optional<std::string>("2024-05-02T00:00:00.000Z") : std::nullopt);
    ASSERT_TRUE(done) << done.error().text();
}

TEST(LibraryInfo, ADefaultFolderThatDoesNotExistYetIsReachable) {
    LibraryFixture f;
    add_session(f, "11111111-1111-4111-8111-111111111111", false);
    add_session(f, "22222222-2222-4222-8222-222222222222", true);
    // The fixture has made the database's folder but not home/Velmora, so the space figures must
    // come from a parent folder that exists.
    auto info = library_info(*f.lib, *f.paths);
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->session_count, 1) << "trashed sessions do not count";
    EXPECT_TRUE(info->reachable);
    EXPECT_GT(info->total_bytes, 0u) << "the nearest existing ancestor's volume";
    EXPECT_EQ(info->floor_bytes, 20'000'000'000u);
    EXPECT_EQ(info->reserve_bytes, 1'073'741'824u);
    EXPECT_EQ(info->video_dir, f.library_dir / "recordings");
    EXPECT_TRUE(info->video_reachable);
    // The keys are compared in sequence, so their order is part of the contract. A JSON type that
    // sorts its keys would fail here.
    const auto v = info->to_value();
    std::vector<std::string> keys;
    for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys,
              (std::vector<std::string>{"database_path", "library_dir", "session_count", "free_bytes", "total_bytes",
                                        "floor_bytes", "reserve_bytes", "reachable", "video_dir", "video_volume_name",
                                        "video_on_boot_volume", "video_reachable", "shared_video_dir"}));
    EXPECT_EQ(v["database_path"], f.database.string());
    EXPECT_TRUE(v["shared_video_dir"].is_null());
}

TEST(LibraryInfo, AChosenFolderOnADisconnectedDriveAnswersZeros) {
    // The flag marks the folder as chosen by the user. It is as absent as in the first test, but
    // now that means not reachable.
    LibraryFixture f(true);
    auto info = library_info(*f.lib, *f.paths);
    ASSERT_TRUE(info) << info.error();
    EXPECT_FALSE(info->reachable);
    EXPECT_EQ(info->free_bytes, 0u);
    EXPECT_EQ(info->total_bytes, 0u);
    EXPECT_EQ(info->floor_bytes, 0u);
    // The reserve is still reported, while the floor drops to zero along with the volume's
    // figures.
    EXPECT_EQ(info->reserve_bytes, 1'073'741'824u);
    EXPECT_FALSE(info->video_reachable) << "the default video folder follows its library folder";
}

TEST(VideoDirFacts, AConfiguredFolderOnAMissingDriveIsNamedAfterItsMountPath) {
    // No volume can be asked for its name, so it comes from the path: below /media/u the next part
    // is "Race".
    app::LibraryPaths p{"/db", "/home/u/Velmora", "/home/u/Velmora/sessions",
                        fs::path("/media/u/Race/videos-never-there"), false};
    const auto facts = paths::video_dir_facts(p);
    EXPECT_FALSE(facts.reachable);
    EXPECT_EQ(facts.volume_name, "Race");
    EXPECT_FALSE(facts.boot_volume);
    EXPECT_EQ(facts.video_dir, fs::path("/media/u/Race/videos-never-there"));
}

TEST(LibraryInfo, TheSharedVideoFolderShowsOnlyWhileFileChangesAreConfined) {
    LibraryFixture f;
    ASSERT_TRUE(::velmora::library::write_setting(f.conn(), "shared_video_dir", "/srv/videos"));
    auto installed = library_info(*f.lib, *f.paths);
    ASSERT_TRUE(installed);
    EXPECT_EQ(installed->shared_video_dir, std::nullopt);
    ::velmora::library::file_rule::confine_to(std::vector<fs::path>{f.tmp.path()});
    // The answer is kept and the rule reset before any ASSERT. A failing ASSERT leaves the test at
    // once, and the confinement would then reach later tests in this process.
    auto dev = library_info(*f.lib, *f.paths);
    ::velmora::library::file_rule::reset_for_tests();
    ASSERT_TRUE(dev);
    EXPECT_EQ(dev->shared_video_dir, fs::path("/srv/videos"));
}

TEST(LibraryCommands, APoisonedLockAnswersLibraryLock) {
    LibraryFixture f;
    (*f.lib->lock()).poison();
    // All three commands must turn the poisoned lock into the same text. The id "x" belongs to no
    // session, so the lock is reported ahead of the lookup.
    EXPECT_EQ(library_info(*f.lib, *f.paths).error(), "library lock");
    EXPECT_EQ(list_sessions(*f.lib).error(), "library lock");
    EXPECT_EQ(set_session_pilot(*f.lib, "x", "Ana").error(), "library lock");
}

TEST(SetSessionPilot, TrimsTheNameAndTouchesOnlyLiveSessions) {
    LibraryFixture f;
    const std::string live = "11111111-1111-4111-8111-111111111111";
    const std::string trashed = "22222222-2222-4222-8222-222222222222";
    add_session(f, live, false);
    add_session(f, trashed, true);
    // The name ends in a no-break space, so trimming has to know more than ASCII blanks.
    ASSERT_TRUE(set_session_pilot(*f.lib, live, "  Ana\u00a0"));
    // The query answers a result that holds an optional row, hence the double check and the double
    // dereference.
    auto row =
        f.conn().query_row<std::string, std::string>("SELECT pilot, pilot_source FROM sessions WHERE id = ?1", live);
    ASSERT_TRUE(row && *row);
    EXPECT_EQ(std::get<0>(**row), "Ana");
    EXPECT_EQ(std::get<1>(**row), "mapping");
    EXPECT_EQ(set_session_pilot(*f.lib, live, " \t ").error(), "the driver name is empty");
    // A trashed session gets the same answer as an id that does not exist.
    EXPECT_EQ(set_session_pilot(*f.lib, trashed, "Ana").error(), "no such session");
    EXPECT_EQ(set_session_pilot(*f.lib, "unknown", "Ana").error(), "no such session");
}

TEST(ListSessions, LiveSessionsNewestFirstInTheirFixedForm) {
    LibraryFixture f;
    add_session(f, "11111111-1111-4111-8111-111111111111", false, "2024-05-01");
    add_session(f, "22222222-2222-4222-8222-222222222222", false, "2024-06-01");
    // The trashed row has the latest date, so it would come first if the list let it in.
    add_session(f, "33333333-3333-4333-8333-333333333333", true, "2024-07-01");
    auto rows = list_sessions(*f.lib);
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0].id, "22222222-2222-4222-8222-222222222222");
    // Index 1 is the older session. Comparing the dumped text pins key order and nulls too;
    // session_time comes from the "time" entry in the row's metadata.
    EXPECT_EQ(common::session_rows_json(*rows)[1].dump(),
              R"({"id":"11111111-1111-4111-8111-111111111111","name":"Heat","session_date":"2024-05-01",)"
              R"("session_time":"14:05:00","track_name":"Lonato","track_short_name":null,"pilot":"Ana",)"
              R"("lap_count":0,"best_lap_time_ms":null,"sync_state":"pending","cloud_id":null,"device_id":"6001",)"
              R"("video":"none"})");
}

}  // namespace
}  // namespace velmora::commands::library
