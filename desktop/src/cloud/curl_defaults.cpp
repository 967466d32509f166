/*
 * Fills a curl handle with the request's URL, headers and time-outs and the fixed protocol,
 * redirect and certificate settings.
 */
#include "cloud/curl_defaults.hpp"

#include <algorithm>
#include <cstdint>

namespace velmora::cloud {

namespace {

// Zero and negative durations become 1, since libcurl reads 0 as its own default or as no limit.
long as_ms(std::chrono::milliseconds ms) { return static_cast<long>(std::max<std::int64_t>(ms.count(), 1)); }

}  // namespace

curl_slist* apply_request_defaults(CURL* curl, const HttpRequest& request, const ClientOptions& options) {
    curl_slist* headers = nullptr;
    // curl_slist_append copies the text, so the temporary string may go at once.
    for (const auto& [name, value] : request.headers) headers = curl_slist_append(headers, (name + ": " + value).c_str());
    // libcurl would otherwise announce "Expect: 100-continue" on larger bodies.
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, as_ms(options.connect_timeout));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, as_ms(request.total_timeout.value_or(options.total_timeout)));
    // libcurl keeps this pointer without copying the list, so the list must outlive the transfer.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    return headers;
}

}  // namespace velmora::cloud
