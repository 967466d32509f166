#pragma once
// The settings every request of ours gives libcurl, in one place for the whole-answer client
// and the streaming one: http and https only, no redirect followed, certificates checked,
// the two time-outs (at least 1 ms: 0 would mean none), and the request's own headers.
#include <curl/curl.h>

#include "cloud/http_client.hpp"

namespace velmora::cloud {

// Sets them on `curl`; answers the header list, which the caller frees once the handle is done.
curl_slist* apply_request_defaults(CURL* curl, const HttpRequest& request, const ClientOptions& options);

}  // namespace velmora::cloud
