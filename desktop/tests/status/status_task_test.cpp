/*
 * Drives StatusTask one tick at a time and checks which events leave it. The clock, the drive
 * check and the ping are plain fields of the fixture, read through lambdas when they are called,
 * so a change made between two ticks is seen by the next one. The last test does without the
 * fixture and sends a real ping over HTTP to the fake cloud.
 */
#include "status/status_task.hpp"

#include <gtest/gtest.h>

#include "auth/cloud_state.hpp"
#include "support/fake_cloud.hpp"
#include "support/fakes.hpp"

namespace velmora::status {
namespace {

struct StatusTaskTest : ::testing::Test {
    velmora::testing::FakeEvents events;
    std::shared_ptr<app::AppPaths> paths = std::make_shared<app::AppPaths>(app::LibraryPaths{});
    std::shared_ptr<auth::CloudState> cloud = std::make_shared<auth::CloudState>(auth::CloudStateInner{});
    std::int64_t now_ms = 1'000'000;
    CloudReachability reach{[this] { return now_ms; }};
    std::optional<VideoDriveStatus> drive = VideoDriveStatus{"/videos", std::string("Disk"), true, true};
    std::vector<std::string> pings;
    // Has to stay below the members it is built from: members are constructed in the order of
    // their declaration.
    StatusTask task{events, paths, cloud, reach,
                    StatusServices{[this](const app::LibraryPaths&) { return drive; },
                                   [this](std::string base) { pings.push_back(std::move(base)); }}};

    // Empties the list as well as returning it, so a result covers just the events since the last
    // call. A bare call throws away what a test does not care about.
    std::vector<std::string> sent() {
        std::lock_guard lock(events.mutex);
        std::vector<std::string> out;
        for (const auto& s : events.sent) out.push_back(s.event + " " + s.payload);
        events.sent.clear();
        return out;
    }
};

TEST_F(StatusTaskTest, TellsOnlyChanges) {
    task.tick();
    EXPECT_EQ(sent(), (std::vector<std::string>{
                          R"(video-drive-status {"video_dir":"/videos","video_volume_name":"Disk","video_on_boot_volume":true,"video_reachable":true})",
                          R"(cloud-status {"state":"signed_out"})"}));
    task.tick();
    EXPECT_TRUE(sent().empty());
    drive->video_volume_name = "Other";
    task.tick();
    EXPECT_EQ(sent().size(), 1u);
    drive.reset();  // a check that did not finish tells nothing
    task.tick();
    EXPECT_TRUE(sent().empty());
}

TEST_F(StatusTaskTest, ASilentCloudIsPingedBeforeItIsCalledOffline) {
    task.tick();
    sent();
    cloud->set_signed_in_with(auth::CloudSession{"https://c.example/api/v1", "e", "n", "u", "t", std::nullopt}, false);
    task.tick();  // silent: a ping, and no cloud-status this tick
    EXPECT_EQ(pings, std::vector<std::string>{"https://c.example/api/v1"});
    EXPECT_TRUE(sent().empty());
    // Marks the answer at the current now_ms, from which its age is counted in the steps below.
    reach.mark_answered();
    task.tick();
    EXPECT_EQ(sent(), std::vector<std::string>{R"(cloud-status {"state":"online"})"});
    now_ms += 30'000;  // the answer is 30 s old, and so is the ping: ping again
    task.tick();
    EXPECT_EQ(pings.size(), 2u);
    now_ms += 1'000;
    task.tick();
    // Covers both ticks since the last look, at 30 s and at 31 s after the answer: one offline
    // event between them.
    EXPECT_EQ(sent(), std::vector<std::string>{R"(cloud-status {"state":"offline"})"});
    cloud->mark_expired_if_current(auth::CloudSession{"https://c.example/api/v1", "", "", "u", "t", std::nullopt});
    task.tick();
    EXPECT_EQ(sent(), std::vector<std::string>{R"(cloud-status {"state":"signed_out"})"});
}

TEST(StatusPing, AnyAnswerOfTheHealthRouteCounts) {
    velmora::testing::FakeCloud fake;
    velmora::testing::FakeSwitches sw;
    // An error status is still an answer, so the cloud counts as reached.
    sw.force_status = 500;
    fake.set_switches(sw);
    // The slashes added here must not reach the path: requests_to compares it exactly with
    // "/health".
    ping(fake.base_url() + "//");
    ASSERT_EQ(fake.requests_to("/health").size(), 1u);
    EXPECT_EQ(fake.requests_to("/health")[0].header("authorization"), "");
    // ping reports to the instance shared by the whole process, not to one that the test hands
    // over.
    EXPECT_TRUE(CloudReachability::process().is_online(kReachWindow));
}

}  // namespace
}  // namespace velmora::status
