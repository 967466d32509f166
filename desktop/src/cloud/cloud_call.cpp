/*
 * Builds the HTTP request of a signed-in call from the session and the CloudCall, sends it through
 * the server check's gate or straight to the client, and passes the outcome through noted on its
 * way back. A request the gate holds skips that step, because no answer came that could mark the
 * cloud as reachable.
 */
#include "cloud/cloud_call.hpp"

#include "app/build_info.hpp"
#include "clock/cloud_clock.hpp"
#include "server/server_check.hpp"
#include "status/cloud_reachability.hpp"

namespace velmora::cloud {

std::string cloud_url(std::string_view base_url, std::string_view path, std::string_view query) {
    // The base loses its trailing slashes because the path brings its own leading one.
    std::string url(http::strip_trailing_slashes(base_url));
    url += path;
    if (!query.empty()) {
        url += '?';
        url += query;
    }
    return url;
}

bool answer_arrived(const http::HttpOutcome& outcome) {
    if (std::holds_alternative<http::HttpAnswer>(outcome)) return true;
    // With a BodyRead failure the status and headers had already come, so the cloud did answer.
    return std::get<http::HttpFailure>(outcome).kind == http::FailureKind::BodyRead;
}

namespace {

http::HttpOutcome noted(http::HttpOutcome outcome) {
    if (answer_arrived(outcome)) {
        status::mark_cloud_answered();
        const auto* answer = std::get_if<http::HttpAnswer>(&outcome);
        // A broken-off answer still carries its headers inside the failure, so its Date header can
        // be used too.
        clock::note_answer(answer ? answer->headers : std::get<http::HttpFailure>(outcome).headers);
    }
    return outcome;
}

}  // namespace

http::HttpOutcome send_to_cloud(const http::HttpClient& client, const auth::CloudSession& session, const CloudCall& call) {
    http::HttpRequest request;
    request.method = call.method;
    request.url = cloud_url(session.base_url, call.path, call.query);
    request.headers.emplace_back("Authorization", "Bearer " + session.token);
    if (call.version_header) {
        std::pair<std::string, std::string> version;
        version.first.assign(kVersionHeader.data(), kVersionHeader.size());
        version.second.assign(app::kAppVersion.data(), app::kAppVersion.size());
        request.headers.push_back(std::move(version));
    }
    if (call.json_body) {
        request.headers.emplace_back("Content-Type", "application/json");
        request.body = call.json_body;
    }
    request.form = call.form;
    request.body_prefix = call.body_prefix;
    request.total_timeout = call.total_timeout;
    request.body_cap = call.body_cap;
    // The ungated way is for calls that must go out whatever the gate says.
    if (call.gated) {
        auto sent = server_check::send(client, request);
        if (std::holds_alternative<server_check::Held>(sent))
            return http::HttpFailure{http::FailureKind::Held, std::string(server_check::kHeld), 0, {}, false};
        return noted(std::move(std::get<http::HttpOutcome>(sent)));
    }
    return noted(client.perform(request));
}


}  // namespace velmora::cloud
