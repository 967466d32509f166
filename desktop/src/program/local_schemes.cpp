/*
 * Connects the web view's schemes to the API and media handlers and starts the video port. A
 * scheme handler moves the request into the seam's form and wraps `respond`, so the answer is
 * converted whenever the handler delivers it. Both set-up functions need the media roots in the
 * shared values first and throw without them.
 */
#include "program/local_schemes.hpp"

#include "seam/analysis_route.hpp"
#include "seam/cloud_routes.hpp"
#include "seam/dispatch.hpp"

#include <stdexcept>

#include "app/shared_values.hpp"
#include "base/text.hpp"
#include "log/desktop_log.hpp"
#include "seam/video_port.hpp"
#include "seam/log_targets.hpp"

namespace velmora::program {
namespace {

bool is_content_type(std::string_view name) { return text::equals_ignoring_ascii_case(name, "content-type"); }

}  // namespace

platform::SchemeResponse to_scheme_response(seam::Response response) {
    platform::SchemeResponse r;
    r.status = response.status;
    r.mime_type.clear();
    // The first Content-Type in any letter case wins. This has to run before the headers are moved
    // out below.
    for (const auto& [name, value] : response.headers) {
        if (is_content_type(name)) {
            r.mime_type = value;
            break;
        }
    }
    r.headers = std::move(response.headers);
    r.body = std::move(response.body);
    return r;
}

void ApiScheme::handle(platform::SchemeRequest request, std::function<void(platform::SchemeResponse)> respond) {
    std::string body(request.body.begin(), request.body.end());
    handler_.handle(seam::request_from(std::move(request.method), request.uri, std::move(body)),
                    [respond = std::move(respond)](seam::Response response) {
                        respond(to_scheme_response(std::move(response)));
                    });
}

void MediaScheme::handle(platform::SchemeRequest request, std::function<void(platform::SchemeResponse)> respond) {
    handler_.handle(
        seam::media::MediaRequest{std::move(request.method), std::move(request.uri), std::move(request.headers)},
        [respond = std::move(respond)](seam::Response response) { respond(to_scheme_response(std::move(response))); });
}

LocalSchemes make_local_schemes(std::shared_ptr<const app::SharedValues> shared, app::TaskRunner& runner,
                                seam::WaitClock& clock, std::string page_origin) {
    auto roots = shared->roots.get();
    if (!roots) throw std::logic_error("the media roots must exist before the media scheme");
    // Looks the library up at each call instead of once here, since the cell may be filled later.
    // The captured pointer keeps the shared values alive for as long as the handlers exist.
    seam::LibraryCell<app::LibraryBox> library = [shared] { return shared->lib.get(); };
    // Routes without an arm yet answer as unmatched ones do (the dispatch falls back to
    // fixed_reply for them). A write's commit reaches the disk after the lock is let go and
    // before its answer leaves.
    seam::Dispatcher<app::LibraryBox> dispatch = [](app::LibraryBox& box, const seam::Request& request) {
        // A cell can hold an empty box; such requests get the fixed reply, and the dispatch below
        // may rely on a library.
        if (!box) return seam::fixed_reply(request);
        return seam::dispatch_synced_after_unlock(*box, request);
    };
    // `library` and `dispatch` are passed without a move because the blocking path below still
    // needs them.
    auto cloud_routes = std::make_shared<const seam::cloud::CloudRoutes>(seam::cloud::CloudRoutes{
        library, [shared] { return shared->cloud.get(); }, dispatch, clock, runner});
    seam::AsyncRoute async_routes = [cloud_routes](const seam::routes::Route& route, const seam::Request& request,
                                                   std::function<void(seam::Reply)> done) {
        // The first taker answers: cloud routes, then analysis, then the fixed reply. `done` is
        // moved only in the last call, since a route that declines must leave it usable for the
        // next.
        if (seam::cloud::answer_cloud_route(*cloud_routes, route, request, done)) return;
        if (seam::analysis::answer_route(*cloud_routes, route, request, done)) return;
        seam::fixed_async_route(route, request, std::move(done));
    };
    seam::ApiHandler api(seam::blocking_path<app::LibraryBox>(std::move(library), std::move(dispatch), clock),
                         std::move(async_routes), runner);
    seam::media::MediaHandler media(std::move(roots), runner, std::move(page_origin));
    return LocalSchemes{std::make_shared<ApiScheme>(std::move(api)), std::make_shared<MediaScheme>(std::move(media))};
}

std::unique_ptr<seam::VideoPort> start_video_port(const app::SharedValues& shared, std::string page_origin, app::AppConfig& config) {
    auto roots = shared.roots.get();
    if (!roots) throw std::logic_error("the media roots must exist before the video port");
    auto port = seam::VideoPort::start(std::move(roots), std::move(page_origin));
    if (!port) {
        desktop_log::warn(seam::log_targets::kMedia, "video cannot play: the video port did not start",
                          {{"error", port.error()}});
        return nullptr;
    }
    // `config` is changed only once the port runs, so a failed start leaves both settings as they
    // were. The caller must pass on `config` after this call for the page to get them, and it owns
    // the returned port.
    config.content_security_policy = seam::with_media_origin(config.content_security_policy, (*port)->origin());
    config.video_base = (*port)->base_url();
    return std::move(*port);
}

}  // namespace velmora::program
