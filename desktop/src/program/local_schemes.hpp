#pragma once
// The web view's "api" and "media" schemes, answered by the local API frame and the media
// protocol. Both take the request on the main thread and answer from the runtime's threads.
#include <memory>
#include <string>

#include "app/context.hpp"
#include "app/runtime.hpp"
#include "platform/interfaces.hpp"
#include "seam/frame.hpp"
#include "seam/media.hpp"

namespace velmora::seam {
class VideoPort;
}

namespace velmora::app {
struct SharedValues;
}

namespace velmora::program {

// The seam's answer as the web view takes it: status, headers (in their order) and body
// moved over; the MIME type is the Content-Type header's value, none without one.
platform::SchemeResponse to_scheme_response(seam::Response response);

// Hands the frame the request's URI as sent: the frame splits path and query itself, and a
// decoded path ("%2F" read as "/", "%3F" as "?") would change what the route table sees.
class ApiScheme final : public platform::SchemeHandler {
public:
    explicit ApiScheme(seam::ApiHandler handler) : handler_(std::move(handler)) {}
    void handle(platform::SchemeRequest request, std::function<void(platform::SchemeResponse)> respond) override;

private:
    seam::ApiHandler handler_;
};

// Media requests go over with their URI as sent and every header (Range in any case).
class MediaScheme final : public platform::SchemeHandler {
public:
    explicit MediaScheme(seam::media::MediaHandler handler) : handler_(std::move(handler)) {}
    void handle(platform::SchemeRequest request, std::function<void(platform::SchemeResponse)> respond) override;

private:
    seam::media::MediaHandler handler_;
};

struct LocalSchemes {
    std::shared_ptr<platform::SchemeHandler> api;
    std::shared_ptr<platform::SchemeHandler> media;
};

// The two handlers over the run's shared state: the API waits for the library cell the set-up
// step fills, media is served from the shared roots (which `shared` must hold already) to
// pages of `page_origin` ("velmora://localhost"). `runner` and `clock` outlive both.
LocalSchemes make_local_schemes(std::shared_ptr<const app::SharedValues> shared, app::TaskRunner& runner,
                                seam::WaitClock& clock, std::string page_origin);

// The loopback port that plays the media scheme's videos in <video> elements, over the same
// roots, for pages of `page_origin`; on success `config` carries its base URL and its
// origin in the policy's media-src. Without a port (logged) video does not play, and
// everything else works.
std::unique_ptr<seam::VideoPort> start_video_port(const app::SharedValues& shared, std::string page_origin, app::AppConfig& config);

}  // namespace velmora::program
