#pragma once
// The status task: every 3 seconds it tells the front end when the video folder's drive
// changed and when the cloud's reachability changed, and pings the cloud's health route
// when the signed-in cloud has been silent for 30 seconds.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/state.hpp"
#include "status/cloud_reachability.hpp"

namespace velmora::platform {
class EventSink;
}
namespace velmora::app {
class TaskRunner;
}
namespace velmora::auth {
class CloudState;
}

namespace velmora::status {

struct VideoDriveStatus {
    std::string video_dir;
    std::optional<std::string> video_volume_name;
    bool video_on_boot_volume = false;
    bool video_reachable = false;
    bool operator==(const VideoDriveStatus&) const = default;
    nlohmann::ordered_json to_json() const;  // the keys in field order
};

VideoDriveStatus video_drive_status(const app::LibraryPaths& paths);

// GET "{base without trailing '/'}/health" with no header of the program's own; any answer
// marks the cloud answered, a failure does nothing.
void ping(const std::string& base_url);

struct StatusServices {
    // Runs the drive check on the blocking pool and waits; none when it did not finish.
    std::function<std::optional<VideoDriveStatus>(const app::LibraryPaths&)> drive_check;
    // Starts the ping without waiting for it.
    std::function<void(std::string base_url)> start_ping;
};

// One tick's work and the task's memory of what it last told.
class StatusTask {
public:
    StatusTask(platform::EventSink& events, std::shared_ptr<app::AppPaths> paths,
               std::shared_ptr<auth::CloudState> cloud, CloudReachability& reachability, StatusServices services);
    void tick();

private:
    platform::EventSink& events_;
    std::shared_ptr<app::AppPaths> paths_;
    std::shared_ptr<auth::CloudState> cloud_;
    CloudReachability& reachability_;
    StatusServices services_;
    std::optional<VideoDriveStatus> last_video_;
    std::optional<CloudReachState> last_cloud_;
};

// Runs the task for the life of the process on a thread of its own; the drive check and the
// pings go to the runner.
void spawn_status_task(platform::EventSink& events, std::shared_ptr<app::AppPaths> paths,
                       std::shared_ptr<auth::CloudState> cloud, app::TaskRunner& runner);

}  // namespace velmora::status
