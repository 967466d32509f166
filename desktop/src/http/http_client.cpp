#include "http/http_client.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <mutex>
#include <vector>

#include <curl/curl.h>
#include <fmt/format.h>

#include "http/curl_defaults.hpp"

namespace velmora::http {
namespace {

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool is_loopback_host(std::string_view host) {
    const std::string h = lower(host);
    if (h == "localhost" || h == "::1" || h == "[::1]") return true;
    // 127.0.0.0/8 in dotted form: four numbers below 256, the first 127.
    if (!h.starts_with("127.")) return false;
    int parts = 0;
    std::size_t i = 0;
    while (i <= h.size()) {
        const auto dot = h.find('.', i);
        const auto end = dot == std::string::npos ? h.size() : dot;
        if (end == i || end - i > 3) return false;
        int value = 0;
        for (std::size_t k = i; k < end; ++k) {
            if (!std::isdigit(static_cast<unsigned char>(h[k]))) return false;
            value = value * 10 + (h[k] - '0');
        }
        if (value > 255) return false;
        ++parts;
        if (dot == std::string::npos) break;
        i = dot + 1;
    }
    return parts == 4;
}

struct UrlParts {
    std::string scheme;
    std::string host;
};

std::optional<UrlParts> url_parts(std::string_view url) {
    global_init();
    CURLU* handle = curl_url();
    if (!handle) return std::nullopt;
    const std::string text(url);
    std::optional<UrlParts> out;
    if (curl_url_set(handle, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK) {
        char* scheme = nullptr;
        char* host = nullptr;
        if (curl_url_get(handle, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
            out = UrlParts{lower(scheme), host};
        }
        curl_free(scheme);
        curl_free(host);
    }
    curl_url_cleanup(handle);
    return out;
}

struct Receiver {
    std::string body;
    Headers headers;
    std::optional<std::size_t> cap;
    bool over_cap = false;
    std::optional<std::size_t> prefix;
    bool cut = false;
    bool head = false;  // a HEAD answer announces a length and sends no body

    // Room for the announced body, so that a large one is not copied again each time the
    // text doubles. The announcement is the sender's word: never more room than the caller
    // reads, nor than a few MiB, and the body still grows past it as it arrives.
    void expect(std::string_view length) {
        if (head) return;
        std::size_t announced = 0;
        const auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), announced);
        if (ec != std::errc{} || end != length.data() + length.size()) return;
        std::size_t room = std::min(announced, kMostRoom);
        if (cap) room = std::min(room, *cap);
        if (prefix) room = std::min(room, *prefix);
        if (room > body.capacity()) body.reserve(room);
    }
    static constexpr std::size_t kMostRoom = std::size_t{8} << 20;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* r = static_cast<Receiver*>(user);
    const size_t n = size * count;
    if (r->prefix) {
        const size_t take = std::min(n, *r->prefix - r->body.size());
        r->body.append(data, take);
        if (r->body.size() < *r->prefix) return n;
        r->cut = true;
        return CURL_WRITEFUNC_ERROR;  // enough read: the rest of the answer is not wanted
    }
    if (r->cap && r->body.size() + n > *r->cap) {
        r->over_cap = true;
        return CURL_WRITEFUNC_ERROR;  // stop reading; the answer counts with an empty body
    }
    r->body.append(data, n);
    return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* r = static_cast<Receiver*>(user);
    std::string_view line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        // A new answer (after a 100 Continue): only the last one's headers count.
        r->headers.clear();
        return size * count;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return size * count;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    auto name = lower(line.substr(0, colon));
    if (name == "content-length") r->expect(value);
    r->headers.emplace(std::move(name), std::string(value));
    return size * count;
}


}  // namespace

// Idle handles of one client and its copies. A handle keeps its own small multi handle (with
// its wake-up socket pair) for the whole of its life, which is most of what building one
// costs; connections, names and TLS sessions live in the process's share either way.
class HandlePool {
public:
    HandlePool() = default;
    HandlePool(const HandlePool&) = delete;
    HandlePool& operator=(const HandlePool&) = delete;
    ~HandlePool() {
        for (CURL* handle : idle_) curl_easy_cleanup(handle);
    }

    CURL* take() {
        {
            const std::lock_guard lock(mutex_);
            if (!idle_.empty()) {
                CURL* handle = idle_.back();
                idle_.pop_back();
                return handle;
            }
        }
        return curl_easy_init();
    }

    // Every option goes back to libcurl's default before the handle waits for its next
    // request, so nothing of one request (its headers, body, callbacks, limits) can reach
    // another, and no pointer into a finished request's memory stays set.
    void give_back(CURL* handle) {
        curl_easy_reset(handle);
        {
            const std::lock_guard lock(mutex_);
            if (idle_.size() < kMaxIdle) {
                idle_.push_back(handle);
                return;
            }
        }
        curl_easy_cleanup(handle);
    }

private:
    // Enough for the few requests one client has in flight at once.
    static constexpr std::size_t kMaxIdle = 4;
    std::mutex mutex_;
    std::vector<CURL*> idle_;
};

bool is_allowed_url(std::string_view url) {
    const auto parts = url_parts(url);
    if (!parts) return false;
    if (parts->scheme == "https") return true;
    return parts->scheme == "http" && is_loopback_host(parts->host);
}

std::expected<HttpClient, std::string> HttpClient::make(ClientOptions options) {
    global_init();
    if (!curl_version_info(CURLVERSION_NOW)) return std::unexpected("the HTTP client could not be built");
    return HttpClient(options, std::make_shared<HandlePool>());
}

HttpOutcome HttpClient::perform(const HttpRequest& request) const {
    if (!is_allowed_url(request.url))
        return HttpFailure{FailureKind::Building, std::string(kHttpsOnlySentence), 0, {}};
    const auto limit = time_limit(request, options_);
    if (!limit) return past_deadline_failure();
    CURL* curl = handles_ ? handles_->take() : curl_easy_init();
    if (!curl) return HttpFailure{FailureKind::Other, "the HTTP client could not be built", 0, {}};
    Receiver receiver;
    const std::size_t cap = request.body_cap.value_or(options_.body_cap);
    receiver.cap = cap;
    receiver.prefix = request.body_prefix;
    receiver.head = request.method == "HEAD";
    curl_slist* headers = apply_request_defaults(curl, request, options_, limit->total);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &receiver);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &receiver);
    // A declared length past the cap is refused before any of the body is read.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(cap));
    if (request.method == "GET") {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    curl_mime* mime = nullptr;
    if (!request.form.empty()) {
        mime = curl_mime_init(curl);
        for (const auto& part : request.form) {
            curl_mimepart* p = curl_mime_addpart(mime);
            curl_mime_name(p, part.name.c_str());
            curl_mime_data(p, part.data.data(), part.data.size());
            if (part.filename) curl_mime_filename(p, part.filename->c_str());
        }
        curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
    } else if (request.body) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    } else if (request.method == "POST" || request.method == "PUT" || request.method == "PATCH") {
        // Without a length a server may wait for a body that never comes.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    }

    char error_text[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    const bool connected = connection_was_ready(curl);
    if (handles_) handles_->give_back(curl);
    else curl_easy_cleanup(curl);
    curl_mime_free(mime);  // only once the handle no longer refers to it
    curl_slist_free_all(headers);

    if (code == CURLE_FILESIZE_EXCEEDED) receiver.over_cap = true;
    if (receiver.body.empty()) receiver.body = std::string();  // no room kept for a body that never came
    const bool stopped_at_prefix = receiver.cut && code == CURLE_WRITE_ERROR;
    if (code == CURLE_OK || (status != 0 && (receiver.over_cap || stopped_at_prefix)))
        return HttpAnswer{static_cast<int>(status), std::move(receiver.headers),
                          receiver.over_cap ? std::string() : std::move(receiver.body), receiver.over_cap,
                          receiver.cut, receiver.over_cap ? cap : 0};
    const bool stalled = ended_by_stall(code, error_text);
    const bool timed_out = code == CURLE_OPERATION_TIMEDOUT;
    const bool past_deadline = timed_out && !stalled && limit->cut;
    std::string message = stalled         ? stall_sentence(options_.stall_limit)
                          : past_deadline ? std::string(kPastDeadlineSentence)
                                          : std::string(error_text[0] ? error_text : curl_easy_strerror(code));
    if (status != 0) {
        HttpFailure failure{FailureKind::BodyRead, std::move(message), static_cast<int>(status),
                            std::move(receiver.headers), timed_out};
        failure.stalled = stalled;
        failure.past_deadline = past_deadline;
        return failure;
    }
    switch (code) {
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_TOO_MANY_REDIRECTS: return HttpFailure{FailureKind::Building, std::move(message), 0, {}};
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY: return HttpFailure{FailureKind::NoAnswer, std::move(message), 0, {}};
        case CURLE_OPERATION_TIMEDOUT: {
            // One code for both time-outs: still connecting (a TLS handshake counts) is no answer.
            HttpFailure failure{connected ? FailureKind::TimedOut : FailureKind::NoAnswer, std::move(message), 0, {},
                                true};
            failure.stalled = stalled;
            failure.past_deadline = past_deadline;
            return failure;
        }
        default: return HttpFailure{FailureKind::Other, std::move(message), 0, {}};
    }
}

std::string over_cap_sentence(std::size_t cap) {
    return fmt::format("the cloud's answer is larger than {:.1f} MiB, so it was not read",
                       static_cast<double>(cap) / static_cast<double>(std::size_t{1} << 20));
}

std::string_view reason_phrase(int status) {
    static const std::pair<int, std::string_view> kReasons[] = {
        {100, "Continue"}, {101, "Switching Protocols"}, {200, "OK"}, {201, "Created"}, {202, "Accepted"},
        {203, "Non-Authoritative Information"}, {204, "No Content"}, {205, "Reset Content"},
        {206, "Partial Content"}, {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"},
        {303, "See Other"}, {304, "Not Modified"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
        {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
        {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
        {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Payload Too Large"},
        {414, "URI Too Long"}, {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"}, {418, "I'm a teapot"}, {421, "Misdirected Request"},
        {422, "Unprocessable Entity"}, {423, "Locked"}, {424, "Failed Dependency"}, {426, "Upgrade Required"},
        {428, "Precondition Required"}, {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"}, {500, "Internal Server Error"}, {501, "Not Implemented"},
        {502, "Bad Gateway"}, {503, "Service Unavailable"}, {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"}, {507, "Insufficient Storage"}, {511, "Network Authentication Required"},
    };
    for (const auto& [code, text] : kReasons)
        if (code == status) return text;
    return "<unknown status code>";
}

std::string status_line(int status) { return std::to_string(status) + " " + std::string(reason_phrase(status)); }

std::string_view strip_trailing_slashes(std::string_view text) {
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return text;
}

}  // namespace velmora::http
