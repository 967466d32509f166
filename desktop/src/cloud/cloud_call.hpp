#pragma once
// One request of a signed-in session to the account's base URL. It carries the bearer token
// and, unless the caller says otherwise, the application-version header; every answer,
// whatever its status, marks the cloud as answered and feeds the cloud clock.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "auth/cloud_state.hpp"
#include "http/http_client.hpp"

namespace velmora::cloud {

inline constexpr std::string_view kVersionHeader = "X-Velmora-App-Version";

struct CloudCall {
    std::string method = "GET";
    std::string path;   // under the base URL, from "/"
    std::string query;  // appended after "?" when not empty
    std::optional<std::string> json_body;
    std::vector<http::FormPart> form{};  // a multipart body in place of the JSON one
    std::optional<std::size_t> body_prefix{};  // read only this much of the answer's body
    bool version_header = true;
    bool gated = true;  // through the server check's request gate
    std::optional<std::chrono::milliseconds> total_timeout;
    // Reads at most this many body bytes (HttpRequest::body_cap).
    std::optional<std::size_t> body_cap;
};

// "{base without trailing '/'}{path}[?query]"
std::string cloud_url(std::string_view base_url, std::string_view path, std::string_view query = {});

http::HttpOutcome send_to_cloud(const http::HttpClient& client, const auth::CloudSession& session, const CloudCall& call);

// The status or the failure arrived at all: an HTTP answer, or one whose body broke off.
bool answer_arrived(const http::HttpOutcome& outcome);

}  // namespace velmora::cloud
