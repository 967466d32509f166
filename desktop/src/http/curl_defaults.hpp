#pragma once
// The settings every request of ours gives libcurl, in one place for the whole-answer client
// and the streaming one: http and https only, no redirect followed, certificates checked,
// the two time-outs (at least 1 ms: 0 would mean none), the stall limit, and the request's own
// headers.
// Connections, resolved names and TLS sessions are shared by every request of the process.
#include <chrono>
#include <optional>

#include <curl/curl.h>

#include "http/http_client.hpp"

namespace velmora::http {

// The overall time-out of one request: its own, else the client's, cut to what is left before
// the client's deadline (`cut` when the deadline decides it). None once the deadline has passed:
// the request is then not sent.
struct TimeLimit {
    std::chrono::milliseconds total;
    bool cut = false;
};
std::optional<TimeLimit> time_limit(const HttpRequest& request, const ClientOptions& options);
// The failure of a request that its client's deadline kept from being sent.
HttpFailure past_deadline_failure();

// Sets them on `curl`, with `total` as the overall time-out; answers the header list, which the
// caller frees once the handle is done.
curl_slist* apply_request_defaults(CURL* curl, const HttpRequest& request, const ClientOptions& options,
                                   std::chrono::milliseconds total);

// After a transfer on `curl` ended: whether it had a connection ready for the request (made
// or reused), so a time-out then was a wait for the answer, not for the connection.
bool connection_was_ready(CURL* curl);

// After a transfer ended with `code` and wrote `error_text`: whether the stall limit ended it,
// rather than the overall time-out.
bool ended_by_stall(CURLcode code, const char* error_text);
// "the cloud sent nothing for 30 seconds, so the request was ended"
std::string stall_sentence(std::chrono::seconds limit);

}  // namespace velmora::http
