#pragma once
// The local API routes that ask the cloud: the relay of the weather routes and radar frames,
// and the three read routes that give the cloud a short chance first (dashboard tiles,
// track search, track facts) and otherwise answer from the library.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/state.hpp"
#include "auth/cloud_state.hpp"
#include "seam/frame.hpp"
#include "seam/runtime.hpp"

namespace velmora::seam::cloud {

using CloudCell = std::function<std::shared_ptr<auth::CloudState>()>;

struct CloudRoutes {
    LibraryCell<app::LibraryBox> library;
    CloudCell cloud;
    Dispatcher<app::LibraryBox> dispatch;  // the blocking path's answer of a read route
    WaitClock& clock;
    Executor& runner;
};

inline constexpr std::chrono::milliseconds kCloudFirstBudget{3000};
inline constexpr std::chrono::milliseconds kForwardTimeout{10'000};
inline constexpr std::string_view kSignInToUse = "Sign in to the cloud on this computer to use this.";
inline constexpr std::string_view kCannotReach = "This computer cannot reach the cloud.";
inline constexpr std::string_view kCloudCouldNotAnswer = "The cloud could not answer this request.";
inline constexpr std::string_view kSignInExpired = "The sign-in to the cloud has expired. Sign in again on the Cloud screen.";

// Answers the route when it is one of the cloud routes, and then true.
bool answer_cloud_route(const CloudRoutes& ctx, const routes::Route& route, const Request& request,
                        const std::function<void(Reply)>& done);

// Sends the request of a signed-in session to the cloud and hands its answer back.
Reply forward(const CloudRoutes& ctx, auth::CloudState& state, const std::string& method,
              const std::string& cloud_path, const std::string& query, const std::string& body,
              std::chrono::milliseconds timeout);

Reply radar_not_available();

// Runs the job on the blocking pool and waits for it; a failure of the job is dropped.
void run_blocking(const CloudRoutes& ctx, std::function<void()> job);

// After a 401: the sign-in expires, in the library's settings too when the library is open.
void expire(const std::shared_ptr<app::AppLibrary>& library, auth::CloudState& state, const auth::CloudSession& session);

std::optional<nlohmann::json> tiles_from_answer(const nlohmann::json& answer);
void apply_tiles(nlohmann::json& dashboard, const nlohmann::json& tiles);
void apply_local_attention(nlohmann::json& dashboard, const nlohmann::json& local_attention,
                           const std::map<std::string, std::string>& ids);
Reply with_tiles(Reply local, const std::optional<nlohmann::json>& tiles, const std::map<std::string, std::string>& ids);

Reply dashboard_reply(const CloudRoutes& ctx, const Request& request, std::chrono::milliseconds budget);
Reply tracks_search_reply(const CloudRoutes& ctx, const Request& request, std::chrono::milliseconds budget);
Reply track_info_reply(const CloudRoutes& ctx, const Request& request, const std::string& track,
                       std::chrono::milliseconds budget);

}  // namespace velmora::seam::cloud
