/*
 * Compares the video drive and the cloud's reachability with what was last sent to the front end,
 * and emits an event only for a difference. A detached thread calls tick; the drive check is
 * waited for, while a ping is started on the runner and left to itself. The ping reports back
 * through the shared reachability record, so a later tick picks up its result. The remembered
 * values have no lock, as one thread does all the ticks.
 */
#include "status/status_task.hpp"

#include <future>
#include <thread>

#include "app/runtime.hpp"
#include "auth/cloud_state.hpp"
#include "base/json_text.hpp"
#include "http/http_client.hpp"
#include "paths/paths.hpp"
#include "log/desktop_log.hpp"
#include "platform/interfaces.hpp"

namespace velmora::status {
namespace {

constexpr std::string_view kTarget = "velmora_desktop::status";
constexpr std::chrono::seconds kTick{3};

}  // namespace

nlohmann::ordered_json VideoDriveStatus::to_json() const {
    nlohmann::ordered_json out;
    out["video_dir"] = video_dir;
    out["video_volume_name"] = video_volume_name ? nlohmann::ordered_json(*video_volume_name) : nlohmann::ordered_json(nullptr);
    out["video_on_boot_volume"] = video_on_boot_volume;
    out["video_reachable"] = video_reachable;
    return out;
}

VideoDriveStatus video_drive_status(const app::LibraryPaths& paths) {
    const auto facts = paths::video_dir_facts(paths);
    return VideoDriveStatus{facts.video_dir.string(), facts.volume_name, facts.boot_volume, facts.reachable};
}

void ping(const std::string& base_url) {
    // One client serves every ping; if making it failed, later pings return without another try.
    static const auto client = http::HttpClient::make({std::chrono::seconds(5), std::chrono::seconds(8)});
    if (!client) return;
    const std::string url = std::string(http::strip_trailing_slashes(base_url)) + "/health";
    const auto outcome = client->perform({"GET", url, {}, std::nullopt, {}, {}});
    const auto* failure = std::get_if<http::HttpFailure>(&outcome);
    // A body that broke off still followed a response, so the cloud did answer.
    if (!failure || failure->kind == http::FailureKind::BodyRead) mark_cloud_answered();
}

StatusTask::StatusTask(platform::EventSink& events, std::shared_ptr<app::AppPaths> paths,
                       std::shared_ptr<auth::CloudState> cloud, CloudReachability& reachability,
                       StatusServices services)
    : events_(events), paths_(std::move(paths)), cloud_(std::move(cloud)), reachability_(reachability),
      services_(std::move(services)) {}

void StatusTask::tick() {
    if (paths_) {
        const auto video = services_.drive_check(paths_->snapshot());
        // The remembered value stays as it was, so a change missed here is still seen by the next
        // check that finishes.
        if (!video) {
            desktop_log::warn(kTarget, "the video drive check did not finish");
        } else if (!last_video_ || *last_video_ != *video) {
            (void)events_.emit("video-drive-status", json_text::dump(video->to_json()));
            last_video_ = *video;
        }
    }
    const auto [state, session] = cloud_ ? cloud_->snapshot() : std::pair{auth::AuthState::signed_out, std::optional<auth::CloudSession>()};
    // A ping needs the session's base URL, so a session is required here, while the state reported
    // below goes by the sign-in state alone.
    const bool signed_in = state == auth::AuthState::signed_in && session;
    if (signed_in && reachability_.should_ping(kReachWindow)) {
        // Marked before the ping starts, so that the ticks during it do not start another one.
        reachability_.mark_ping_attempt();
        services_.start_ping(session->base_url);
        // Reports nothing on this tick, to give the ping time to answer: otherwise a cloud that
        // was merely idle for 30 seconds would show as offline. If it stays silent, the next tick
        // finds the recent attempt, passes this branch by and reports offline.
        return;
    }
    const auto reach = reach_state(state == auth::AuthState::signed_in, reachability_);
    if (!last_cloud_ || *last_cloud_ != reach) {
        nlohmann::ordered_json payload;
        payload["state"] = std::string(to_text(reach));
        (void)events_.emit("cloud-status", json_text::dump(payload));
        last_cloud_ = reach;
    }
}

void spawn_status_task(platform::EventSink& events, std::shared_ptr<app::AppPaths> paths,
                       std::shared_ptr<auth::CloudState> cloud, app::TaskRunner& runner) {
    StatusServices services;
    services.drive_check = [&runner](const app::LibraryPaths& snapshot) -> std::optional<VideoDriveStatus> {
        auto promise = std::make_shared<std::promise<std::optional<VideoDriveStatus>>>();
        auto result = promise->get_future();
        runner.spawn_blocking([snapshot, promise] {
            // Both paths must fill the promise: the waiting function keeps it alive, so one left
            // unset would hold the status thread in get for good.
            try {
                promise->set_value(video_drive_status(snapshot));
            } catch (...) {
                promise->set_value(std::nullopt);
            }
        });
        return result.get();
    };
    services.start_ping = [&runner](std::string base_url) { runner.spawn([base_url] { ping(base_url); }); };
    auto task = std::make_shared<StatusTask>(events, std::move(paths), std::move(cloud), CloudReachability::process(),
                                             std::move(services));
    // The loop has no end, so the event sink and the runner, both held by reference, must live as
    // long as the process.
    std::thread([task] {
        auto next = std::chrono::steady_clock::now();
        while (true) {
            task->tick();
            // Ticks missed while one ran long are skipped, not caught up.
            const auto now = std::chrono::steady_clock::now();
            // Due times stay on the three-second grid: when the tick due at 0 ends at 7, next
            // moves through 3 and 6 to 9.
            next += kTick;
            while (next <= now) next += kTick;
            std::this_thread::sleep_until(next);
        }
    }).detach();
}

}  // namespace velmora::status
