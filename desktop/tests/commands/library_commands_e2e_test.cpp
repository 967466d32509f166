#include <gtest/gtest.h>

#include <climits>

#include <nlohmann/json.hpp>

#include "app/dispatcher.hpp"
#include "program/library_store.hpp"
#include "program/setup.hpp"
#include "commands/library_fixture.hpp"
#include "commands/library_rows.hpp"
#include "commands/video/video_rows.hpp"
#include "commands/video_folder/video_folder_rows.hpp"
#include "library/store/settings.hpp"
#include "media/media_roots.hpp"
#include "platform/system_clock.hpp"
#include "support/aim_csv_builder.hpp"
#include "support/alfano_builder.hpp"
#include "support/fakes.hpp"
#include "support/program_fixture.hpp"
#include "support/logger_files.hpp"
#include "support/zlib_builder.hpp"
#include "support/log_capture.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::uint64_t kGiB = 1ull << 30;

// The program's road from the page to the library: the real set-up step opens
// "library.sqlite" in the application data folder, every call goes through the dispatcher as
// the page sends it, and the library's own import reads synthetic logger files.
class LibraryCommandsEndToEnd : public testing::ProgramFixture {
protected:
    LibraryCommandsEndToEnd() {
        start();
        commands::LibraryCommandServices services;
        services.free_space = [this](const fs::path&) -> std::expected<paths::FreeSpace, paths::IoError> {
            return paths::FreeSpace{free_bytes, 500 * kGiB};
        };
        commands::add_library_commands(*dispatcher, services);
    }

    fs::path picked(const std::string& name, std::span<const std::uint8_t> bytes) {
        const fs::path p = t / "card" / name;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return p;
    }
    fs::path xrk(const std::string& name, std::uint32_t serial) {
        return picked(name, test_support::synthetic_xrk({.serial = serial}));
    }

    testing::LogCapture log;
    std::uint64_t free_bytes = 100 * kGiB;
};

TEST_F(LibraryCommandsEndToEnd, FilesOfEveryKindAreImportedListedAndCounted) {
    EXPECT_TRUE(fs::exists(*dirs.app_data / "library.sqlite")) << "the set-up step opened the library for real";
    const std::vector<std::string> files = {
        xrk("run 1.xrk", 7).string(),
        picked("run 2.XRZ", test_support::zlib_compress(test_support::synthetic_xrk({.serial = 8}))).string(),
        picked("legacy.zip", test_support::synthetic_drk_rrk_zip()).string(),
        picked("export.csv", test_support::synthetic_aim_csv()).string(),
        picked("log.csv", test_support::synthetic_generic_csv()).string(),
        picked("alfano.zip",
               test_support::AlfanoBuilder().lap(1, 640, 64012).lap(2, 602, 60234).lap(3, 598, 59876).bytes())
            .string(),
        (t / "card/run 1.xrk").string(),
        picked("notes.txt", test_support::to_bytes("not a recording")).string(),
    };
    auto reports = call("import_paths", {{"files", files}, {"driverName", "Ana"}});
    ASSERT_TRUE(reports) << reports.error();
    ASSERT_EQ(reports->size(), files.size());
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ((*reports)[i]["outcome"], "imported") << (*reports)[i].dump();
        EXPECT_GT((*reports)[i]["lap_count"].get<std::uint64_t>(), 0u) << (*reports)[i].dump();
    }
    EXPECT_EQ((*reports)[0]["device_id"], "00000007");
    EXPECT_EQ((*reports)[6]["outcome"], "duplicate");
    EXPECT_EQ((*reports)[6]["session_id"], (*reports)[0]["session_id"]);
    EXPECT_EQ((*reports)[7]["outcome"], "failed");
    EXPECT_EQ((*reports)[7]["error"], "unsupported file type: notes.txt");
    EXPECT_TRUE(last_text.starts_with(R"([{"path":)")) << "the report's own member order: " << last_text;
    EXPECT_NE(last_text.find(R"("outcome":"duplicate","session_id":)"), std::string::npos);
    const fs::path sessions_dir = *dirs.home / "Velmora/sessions";
    EXPECT_EQ(std::distance(fs::directory_iterator(sessions_dir), fs::directory_iterator()), 6)
        << "one copy per imported file; the failed file's copy is gone";

    auto sessions = call("list_sessions");
    ASSERT_TRUE(sessions) << sessions.error();
    EXPECT_EQ(sessions->size(), 6u);
    for (const auto& row : *sessions) {
        EXPECT_EQ(row["pilot"], "Ana") << row.dump();
        EXPECT_EQ(row["video"], "none");
    }

    auto info = call("library_info");
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ((*info)["session_count"], 6);
    EXPECT_EQ((*info)["database_path"], (*dirs.app_data / "library.sqlite").string());
    EXPECT_EQ((*info)["library_dir"], (*dirs.home / "Velmora").string());
    EXPECT_EQ((*info)["reserve_bytes"], kGiB);
    EXPECT_EQ((*info)["reachable"], true);
}

TEST_F(LibraryCommandsEndToEnd, AVolumeWithoutTheReserveFailsTheFileNotTheCommand) {
    free_bytes = kGiB + 2;
    auto reports = call("import_paths", {{"files", {picked("a.xrk", test_support::to_bytes("abc")).string()}}});
    ASSERT_TRUE(reports) << reports.error();
    EXPECT_EQ((*reports)[0]["outcome"], "failed");
    EXPECT_EQ((*reports)[0]["error"],
              "the volume has 1.0 GiB free; importing this 0.0 MiB file would leave less than the 1 GiB reserve");
    EXPECT_TRUE((*reports)[0]["session_id"].is_null());
    EXPECT_EQ(call("list_sessions")->size(), 0u);
}

TEST_F(LibraryCommandsEndToEnd, ArgumentsAreCheckedAsThePageSendsThem) {
    EXPECT_EQ(call("import_paths", json::object()).error(),
              "invalid args `files` for command `import_paths`: command import_paths missing required key files");
    EXPECT_EQ(call("import_paths", {{"files", json::array()}}).value(), json::array());
    EXPECT_EQ(call("set_session_pilot", {{"sessionId", "x"}, {"driverName", "  "}}).error(),
              "the driver name is empty");
    EXPECT_EQ(call("pick_files").value(), json::array()) << "a cancelled dialog";
    EXPECT_TRUE(call("pick_folder").value().is_null());
    EXPECT_EQ(call("cloud_reach_status").value(), json({{"state", "signed_out"}}));
    EXPECT_EQ(call("app_version").value()["dev"], false);
    EXPECT_TRUE(call("log_diagnostic", {{"level", "info"}, {"text", "hello"}}).value().is_null());
    EXPECT_TRUE(log.has("webview diagnostic: hello"));
    EXPECT_EQ(call("report_frontend_error", {{"kind", "x"}}).error(),
              "invalid args `message` for command `report_frontend_error`: command report_frontend_error missing "
              "required key message");
    EXPECT_TRUE(call("device_assignment", {{"serial", "6001"}}).value().is_null());
    EXPECT_TRUE(call("set_device_assignment",
                     {{"kind", "mychron"}, {"serial", "6001"}, {"driverName", "Ana"}, {"validFrom", "2024-01-01"}})
                    .value()
                    .is_null());
    EXPECT_EQ(call("device_assignment", {{"serial", "6001"}, {"onDate", "2024-02-01"}}).value(),
              json({{"driver_name", "Ana"}, {"kart_profile_id", nullptr}}));
}

// What one call takes from the page is bounded before any of it is copied or looked at: a
// path longer than the system takes, a list of more paths than a pick ever holds. Every
// command that takes paths answers a sentence that repeats nothing of what was sent.
TEST_F(LibraryCommandsEndToEnd, APathOrAListOfPathsPastTheBoundsIsRefusedBeforeItIsRead) {
    commands::video::add_video_commands(*dispatcher);
    commands::video_folder::add_video_folder_commands(*dispatcher, {});
    const std::string too_long = "/" + std::string(PATH_MAX, 'x');
    const json too_many(std::vector<std::string>(10'001, (t / "card/a.xrk").string()));
    const std::string long_text = "A path cannot be longer than 4095 bytes.";
    const std::string many_text = "At most 10,000 files or folders can be given at once. Pick fewer and try again.";
    const struct {
        const char* command;
        json args;
        const std::string& answer;
    } cases[] = {
        {"import_paths", {{"files", {too_long}}}, long_text},
        {"import_paths", {{"files", too_many}}, many_text},
        {"set_library_dir", {{"path", too_long}}, long_text},
        {"plan_video_move", {{"path", too_long}}, long_text},
        {"set_video_dir", {{"path", too_long}}, long_text},
        {"plan_video_import", {{"pathsIn", {"/media/card", too_long}}}, long_text},
        {"import_video", {{"pathsIn", too_many}}, many_text},
        {"replace_video", {{"recordingId", "r-1"}, {"paths", {too_long}}}, long_text},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        auto answer = call(c.command, c.args);
        EXPECT_EQ(answer ? std::string("an answer: ") + last_text.substr(0, 200) : answer.error(), c.answer);
    }
    EXPECT_EQ(call("list_sessions").value(), json::array());
}

TEST_F(LibraryCommandsEndToEnd, TheLibraryFolderMovesAndComesBack) {
    auto reports = call("import_paths", {{"files", {xrk("a.xrk", 1).string(), xrk("b.xrk", 2).string()}}});
    ASSERT_TRUE(reports);
    const fs::path home_library = *dirs.home / "Velmora";
    const fs::path drive = t / "drive/Racing";

    auto moved = call("set_library_dir", {{"path", drive.string()}});
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ((*moved)["moved"], 2);
    EXPECT_EQ((*moved)["info"]["library_dir"], drive.string());
    EXPECT_EQ(fs::directory_iterator(drive / "sessions") == fs::directory_iterator(), false);
    EXPECT_TRUE(fs::is_empty(home_library / "sessions"));
    auto listed = call("list_sessions");
    EXPECT_EQ(listed->size(), 2u);

    // Imports go to the new folder now.
    auto more = call("import_paths", {{"files", {xrk("c.xrk", 3).string()}}});
    ASSERT_TRUE(more);
    EXPECT_EQ((*more)[0]["outcome"], "imported");
    EXPECT_EQ(std::distance(fs::directory_iterator(drive / "sessions"), fs::directory_iterator()), 3);

    auto back = call("set_library_dir", {{"path", home_library.string()}});
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ((*back)["moved"], 3);
    EXPECT_EQ(std::distance(fs::directory_iterator(home_library / "sessions"), fs::directory_iterator()), 3);
    EXPECT_TRUE(fs::is_empty(drive / "sessions"));
    auto lib = shared->lib.get()->lock();
    ASSERT_TRUE(lib);
    auto& conn = (**lib)->connection();
    const auto rows = conn.query_rows<std::string>("SELECT file_path FROM sessions").value();
    for (const auto& [path] : rows) EXPECT_EQ(fs::path(path).parent_path(), home_library / "sessions");
    EXPECT_EQ(library::setting_value(conn, "library_dir").value(), home_library.string());
}

}  // namespace
}  // namespace velmora
