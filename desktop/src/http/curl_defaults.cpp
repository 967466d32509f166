#include "http/curl_defaults.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>

namespace velmora::http {

namespace {

long as_ms(std::chrono::milliseconds ms) { return static_cast<long>(std::max<std::int64_t>(ms.count(), 1)); }

// One lock per kind of shared data, so a lookup in the DNS cache never waits on the
// connection cache. libcurl's kinds are small consecutive numbers.
std::array<std::mutex, CURL_LOCK_DATA_LAST>& share_locks() {
    static std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
    return locks;
}

void lock_share(CURL*, curl_lock_data data, curl_lock_access, void*) {
    share_locks().at(static_cast<std::size_t>(data)).lock();
}

void unlock_share(CURL*, curl_lock_data data, void*) { share_locks().at(static_cast<std::size_t>(data)).unlock(); }

// Open connections, resolved names and TLS sessions, kept across requests: each request still
// has a handle of its own, but a pass of many requests to the cloud no longer opens a TCP
// connection (and a TLS handshake) for every one. libcurl only hands a request a connection
// made to the same scheme, host and port with the same TLS settings. Never freed: handles may
// be in use until the process ends.
CURLSH* shared_state() {
    static CURLSH* const share = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);  // a share needs it; never undone, like the share
        CURLSH* s = curl_share_init();
        if (!s) return s;
        curl_share_setopt(s, CURLSHOPT_LOCKFUNC, lock_share);
        curl_share_setopt(s, CURLSHOPT_UNLOCKFUNC, unlock_share);
        if (curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) != CURLSHE_OK ||
            curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK ||
            curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK) {
            curl_share_cleanup(s);
            return static_cast<CURLSH*>(nullptr);  // requests then simply connect on their own
        }
        return s;
    }();
    return share;
}

}  // namespace

std::optional<TimeLimit> time_limit(const HttpRequest& request, const ClientOptions& options) {
    const auto own = request.total_timeout.value_or(options.total_timeout);
    if (!options.deadline) return TimeLimit{own, false};
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*options.deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    // libcurl counts its time-out in whole milliseconds and may end a moment early: a request
    // cut here is given a little more, so that it ends past the deadline and the next one is
    // not sent into what is left of it.
    if (left < own) return TimeLimit{left + std::chrono::milliseconds(2), true};
    return TimeLimit{own, false};
}

HttpFailure past_deadline_failure() {
    HttpFailure failure{FailureKind::NoAnswer, std::string(kPastDeadlineSentence), 0, {}, true};
    failure.past_deadline = true;
    return failure;
}

curl_slist* apply_request_defaults(CURL* curl, const HttpRequest& request, const ClientOptions& options,
                                   std::chrono::milliseconds total) {
    curl_slist* headers = nullptr;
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
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, as_ms(total));
    if (options.stall_limit.count() > 0) {
        const auto floor = std::clamp<std::size_t>(options.stall_floor, 1, std::numeric_limits<long>::max());
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(floor));
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stall_limit.count()));
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (CURLSH* share = shared_state()) curl_easy_setopt(curl, CURLOPT_SHARE, share);
    return headers;
}

bool ended_by_stall(CURLcode code, const char* error_text) {
    // libcurl ends both time-outs with the same code; only the stall check writes this.
    return code == CURLE_OPERATION_TIMEDOUT && error_text &&
           std::string_view(error_text).starts_with("Operation too slow");
}

std::string stall_sentence(std::chrono::seconds limit) {
    const auto n = limit.count();
    return "the cloud sent nothing for " + std::to_string(n) + (n == 1 ? " second" : " seconds") +
           ", so the request was ended";
}

bool connection_was_ready(CURL* curl) {
    // The connect times stay 0 on a connection taken from the cache, so they cannot tell a
    // request that never got a connection from one that waited on a reused one. The
    // pre-transfer time is stamped once the connection (a TLS handshake included) is ready
    // for this request, either way; bytes of the request sent say the same.
    curl_off_t pretransfer_us = 0;
    long request_bytes = 0;
    curl_easy_getinfo(curl, CURLINFO_PRETRANSFER_TIME_T, &pretransfer_us);
    curl_easy_getinfo(curl, CURLINFO_REQUEST_SIZE, &request_bytes);
    return pretransfer_us > 0 || request_bytes > 0;
}

}  // namespace velmora::http
