#include <gtest/gtest.h>

#include <future>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "commands/library_rows.hpp"
#include "commands/video/video_rows.hpp"
#include "commands/video_test_support.hpp"
#include "library/store/library.hpp"
#include "support/bounded_wait.hpp"
#include "support/program_fixture.hpp"
#include "support/real_fixtures.hpp"
#include "support/session_rows.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The import as the page drives it: plan, import with links, then the lists, through the
// dispatcher of a program set up on a fresh tree.
class VideoCommandsEndToEnd : public testing::ProgramFixture {
protected:
    VideoCommandsEndToEnd() {
        start();
        commands::video::VideoCommandServices services;
        services.free_bytes = [this](const fs::path&) -> std::expected<std::uint64_t, std::string> {
            return free_bytes;
        };
        commands::video::add_video_commands(*dispatcher, services);
    }
    library::db::Connection& conn() { return (***shared->lib.get()->lock()).connection(); }
    fs::path videos() { return shared->paths.get()->snapshot().videos(); }

    std::uint64_t free_bytes = 100'000'000'000ULL;
};

TEST_F(VideoCommandsEndToEnd, ARealAndASyntheticRecordingAreImportedWithTheirSessions) {
    VELMORA_NEED_REAL_FIXTURE("gopro/karma.mp4");
    const fs::path karma = test_support::real_fixture("gopro/karma.mp4");
    const fs::path card = t / "card";
    testing::write_chapter(card, {"GX010042.MP4", 0x22, 1714557600, 12000, 1});
    testing::write_chapter(card, {"GX020042.MP4", 0x22, 1714557612, 8000, 2});
    test_support::insert_session(conn(), "s-1", {{"gps_start_utc", "2024-05-01T10:00:05Z"},
                                                 {"time_sync_fidelity", "gps"}});
    test_support::insert_lap(conn(), "l-1", "s-1", 1, 60000);

    auto plan = call("plan_video_import", {{"pathsIn", {karma.string(), card.string()}}});
    ASSERT_TRUE(plan) << plan.error();
    ASSERT_EQ((*plan)["recordings"].size(), 2u) << plan->dump();
    json synthetic;
    for (const auto& r : (*plan)["recordings"])
        if (r["chapter_count"] == 2) synthetic = r;
    ASSERT_FALSE(synthetic.is_null());
    ASSERT_EQ(synthetic["candidates"].size(), 1u);
    EXPECT_EQ(synthetic["candidates"][0]["id"], "s-1");
    EXPECT_EQ((*plan)["floor_bytes"], 20000000000ULL);

    const std::string key = synthetic["key"];
    auto reports = call("import_video", {{"pathsIn", {karma.string(), card.string()}},
                                         {"driverName", "Ana"},
                                         {"links", {{key, {"s-1"}}}}});
    ASSERT_TRUE(reports) << reports.error();
    ASSERT_EQ(reports->size(), 2u);
    for (const auto& r : *reports) {
        EXPECT_EQ(r["outcome"], "imported") << r.dump();
        EXPECT_TRUE(fs::exists(videos() / r["recording_id"].get<std::string>()));
        if (r["key"] == key) {
            EXPECT_EQ(r["linked_session_ids"], json::array({"s-1"}));
        }
    }

    auto listed = call("list_recordings_cmd");
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 2u);
    for (const auto& s : *listed) EXPECT_TRUE(s["on_disk"].get<bool>());

    const std::string id = [&] {
        for (const auto& r : *reports)
            if (r["key"] == key) return r["recording_id"].get<std::string>();
        return std::string();
    }();
    auto candidates = call("candidate_sessions", {{"recordingId", id}});
    ASSERT_TRUE(candidates) << candidates.error();
    ASSERT_EQ(candidates->size(), 1u);
    EXPECT_EQ((*candidates)[0]["id"], "s-1");
    auto detail = call("recording_detail", {{"recordingId", id}});
    ASSERT_TRUE(detail);
    EXPECT_EQ((*detail)["driver_name"], "Ana");
    EXPECT_EQ((*detail)["recording"]["sessions"], json::array({"s-1"}));
    EXPECT_TRUE((*detail)["chapters"][0]["url"].get<std::string>().starts_with("media://localhost/"));
    EXPECT_EQ(call("recording_detail", {{"recordingId", "nope"}}).error(), "no such recording");

    // Progress reached the page, and the last record of each group is its "done".
    bool saw_done = false;
    for (const auto& e : events.sent)
        if (e.event == "video-import-progress" && json::parse(e.payload)["phase"] == "done") saw_done = true;
    EXPECT_TRUE(saw_done);

    auto again = call("import_video", {{"pathsIn", {card.string()}}});
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)[0]["outcome"], "already_here");

    // The card read again: the recording is held, its session named with its own start and zone
    // as a new recording's candidates are.
    auto replanned = call("plan_video_import", {{"pathsIn", {card.string()}}});
    ASSERT_TRUE(replanned) << replanned.error();
    ASSERT_EQ((*replanned)["recordings"].size(), 1u);
    const json held = (*replanned)["recordings"][0]["held"];
    ASSERT_EQ(held["sessions"].size(), 1u) << replanned->dump();
    EXPECT_EQ(held["sessions"][0]["session_id"], "s-1");
    EXPECT_EQ(held["sessions"][0]["gps_start_utc"], synthetic["candidates"][0]["gps_start_utc"]);
    EXPECT_TRUE(held["sessions"][0].contains("zone"));
    EXPECT_EQ(held["sessions"][0]["zone"], synthetic["candidates"][0]["zone"]);
}

TEST_F(VideoCommandsEndToEnd, ABadArgumentAndACancelAreAnsweredAsThePageExpects) {
    EXPECT_TRUE(call("import_video", {{"pathsIn", json::array()}, {"links", 3}})
                    .error()
                    .starts_with("invalid args `links` for command `import_video`"));
    EXPECT_EQ(call("import_video", {{"pathsIn", json::array()}}).value(), json::array());
    EXPECT_EQ(call("cancel_video_import").value(), json(nullptr));
    EXPECT_EQ(call("list_recordings_cmd").value(), json::array());
}

// A NUL cuts a path where the system reads it: "<chapter>\0.MP4" reads as the chapter, so a
// command that let it through would read or copy a file the page never named. Every video
// command that takes picked paths refuses it before it looks at any of them.
TEST_F(VideoCommandsEndToEnd, APathWithAControlCharacterIsRefusedByEveryVideoCommandThatTakesPaths) {
    const fs::path chapter = testing::write_chapter(t / "card", {"GX010042.MP4", 0x22, 1714557600, 12000, 1});
    const std::string cut = chapter.string() + std::string("\0.MP4", 5);
    const struct {
        const char* command;
        json args;
    } cases[] = {
        {"plan_video_import", {{"pathsIn", {cut}}}},
        {"import_video", {{"pathsIn", {cut}}}},
        {"replace_video", {{"recordingId", "r-1"}, {"paths", {cut}}}},
    };
    for (const auto& c : cases) {
        auto answer = call(c.command, c.args);
        ASSERT_FALSE(answer) << c.command << " answered " << answer->dump();
        EXPECT_EQ(answer.error(), "A path cannot hold control characters such as NUL bytes, tabs or line breaks.")
            << c.command;
    }
    EXPECT_EQ(call("list_recordings_cmd").value(), json::array()) << "nothing was imported";
    std::error_code ec;
    EXPECT_EQ(std::distance(fs::recursive_directory_iterator(videos(), ec), fs::recursive_directory_iterator()), 0)
        << "nothing was copied";
}

// A card as a broken or hostile drive may hold it: a pipe named like a chapter beside a real
// one, and two links to the card itself. The plan answers, naming the pipe and the links, and
// the library answers the page's other commands meanwhile.
TEST_F(VideoCommandsEndToEnd, APipeAndLinksBackIntoTheCardAreNamedAndHoldNothingUp) {
    commands::add_library_commands(*dispatcher);
    const fs::path card = t / "card";
    testing::write_chapter(card / "DCIM/100GOPRO", {"GX010042.MP4", 0x22, 1714557600, 12000, 1});
    const fs::path pipe = card / "DCIM/100GOPRO/GX010001.MP4";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    fs::create_directory_symlink(".", card / "l1");
    fs::create_directory_symlink(".", card / "l2");
    const auto release = [&] {
        std::error_code ec;
        fs::remove(card / "l1", ec);
        fs::remove(card / "l2", ec);
        test_support::release_pipe_readers(pipe);
    };
    // Each call on a thread of its own, as the page's calls run.
    const auto ask = [this](const std::string& name, const json& args) {
        std::optional<app::Answer> got;
        app::Call c;
        c.name = name;
        c.args_json = args.dump();
        c.respond = [&](app::Answer a) { got = std::move(a); };
        dispatcher->dispatch(c);
        return got;
    };
    std::optional<app::Answer> planned, info;
    auto planning = std::async(std::launch::async,
                               [&] { planned = ask("plan_video_import", {{"pathsIn", {card.string()}}}); });
    // The plan holds the library while it reads the card; a second is long enough for it to
    // have either answered or taken the library.
    planning.wait_for(std::chrono::seconds(1));
    EXPECT_TRUE(test_support::ends_by_itself([&] { info = ask("library_info", json::object()); }, release))
        << "library_info waited behind the plan";
    EXPECT_TRUE(test_support::ends_by_itself([&] { planning.get(); }, release)) << "the plan did not answer";
    ASSERT_TRUE(info && info->ok) << (info ? info->json : "no answer");
    ASSERT_TRUE(planned && planned->ok) << (planned ? planned->json : "no answer");
    const json plan = json::parse(planned->json);
    EXPECT_EQ(plan["recordings"].size(), 1u);
    const std::string again = "This folder was already looked at under another name, so it was left out.";
    EXPECT_EQ(plan["skipped"],
              json::array({{{"path", (card / "l1").string()}, {"reason", again}},
                           {{"path", (card / "l2").string()}, {"reason", again}},
                           {{"path", pipe.string()},
                            {"reason", "This is a pipe, not a video file; only regular files can be imported."}}}));
}

}  // namespace
}  // namespace velmora
