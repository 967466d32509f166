/*
 * Runs one request on a libcurl easy handle inside a multi handle of its own, on the calling
 * thread, and passes headers and body to the caller's handlers from libcurl's callbacks. Callbacks
 * and driving loop share one Transfer: a callback that ends the request notes why there and
 * returns a value libcurl takes as an error. After the loop the results are read from the handle,
 * the handles are freed, and the outcome is sorted into the caller's stop, a success or a kind of
 * failure.
 */
#include "http/http_stream.hpp"

#include <algorithm>
#include <cctype>
#include <mutex>

#include <curl/curl.h>

#include "http/curl_defaults.hpp"

namespace velmora::http {
namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// State shared by the callbacks and the loop for one request. It lives on the stack of
// perform_stream, which frees the libcurl handles before it returns, so the pointers given to
// libcurl stay valid for as long as they are used.
struct Transfer {
    CURL* curl = nullptr;
    StreamHandlers* handlers = nullptr;
    Headers headers;
    bool headers_done = false;
    StreamStop stopped = StreamStop::None;
};

// The headers as they came: a new status line starts a new answer's set, the first value of
// a repeated name is kept, and the blank line ends the set.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    // libcurl passes one header line per call without a terminating zero, so the length is its
    // only bound.
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    // With a 103 followed by a 200, the Link header of the 103 is gone before the handler sees the
    // headers of the 200.
    if (line.starts_with("HTTP/")) {
        t->headers.clear();
        t->headers_done = false;
        return n;
    }
    if (line.empty()) {
        long status = 0;
        curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 100 && status < 200) return n;  // an interim answer; the real one follows
        t->headers_done = true;
        curl_off_t length = -1;
        curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        // libcurl reports -1 for an unknown length, as with a chunked body. The handler then gets
        // no length, while 0 still means an announced empty body.
        std::optional<std::uint64_t> announced;
        if (length >= 0) announced = static_cast<std::uint64_t>(length);
        if (t->handlers->on_headers && !t->handlers->on_headers(static_cast<int>(status), t->headers, announced)) {
            // The reason is noted before the 0 is returned: libcurl turns the short count into a
            // write error, and only this mark tells it from a real failure.
            t->stopped = StreamStop::Headers;
            return 0;
        }
        return n;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    // emplace leaves an existing entry alone: after "Via: a" and "VIA: b" the map holds "via" with
    // "a".
    t->headers.emplace(lower(line.substr(0, colon)), std::string(value));
    return n;
}

// The piece handed on is a view into libcurl's buffer, valid only during the call, so a handler
// that keeps the bytes must copy them. Without a handler the body is read and dropped.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (t->handlers->on_data && !t->handlers->on_data(std::string_view(data, n))) {
        t->stopped = StreamStop::Body;
        return CURL_WRITEFUNC_ERROR;
    }
    return n;
}


}  // namespace

StreamEnd perform_stream(const ClientOptions& options, const HttpRequest& request, StreamHandlers& handlers) {
    StreamEnd end;
    if (!is_allowed_url(request.url)) {
        end.failure = HttpFailure{FailureKind::Building, std::string(kHttpsOnlySentence), 0, {}};
        return end;
    }
    // Worked out before any handle exists, so a request past the deadline opens no connection.
    // `cut` is used again at the end to tell the deadline from an ordinary time-out.
    const auto limit = time_limit(request, options);
    if (!limit) {
        end.failure = past_deadline_failure();
        return end;
    }
    CURL* curl = curl_easy_init();
    CURLM* multi = curl_multi_init();
    // One handle may have been made without the other, so each is freed on its own.
    if (!curl || !multi) {
        if (curl) curl_easy_cleanup(curl);
        if (multi) curl_multi_cleanup(multi);
        end.failure = HttpFailure{FailureKind::Other, "the HTTP client could not be built", 0, {}};
        return end;
    }
    Transfer t;
    t.curl = curl;
    t.handlers = &handlers;
    curl_slist* headers = apply_request_defaults(curl, request, options, limit->total);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 256L * 1024L);
    static const std::string kNoBody;
    // CURLOPT_POSTFIELDS keeps the pointer and copies nothing, so the body must be a lasting
    // object and not a temporary.
    const std::string& body = request.body ? *request.body : kNoBody;  // lives as long as the request
    if (request.method == "GET") {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
        // The explicit size lets a body hold zero bytes; without it libcurl would measure the body
        // up to the first one.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }
    // libcurl writes here until the handle is cleaned up. Zeroed first, so an empty text later
    // means that libcurl left no message.
    char error_text[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
    curl_multi_add_handle(multi, curl);

    CURLcode code = CURLE_OK;
    bool finished = false;
    while (!finished) {
        // Asked before the first step too, so a stop that is already set ends the request before
        // it connects.
        if (handlers.should_stop && handlers.should_stop()) {
            t.stopped = StreamStop::Poll;
            break;
        }
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            // The multi interface has error codes of its own; this one stands in, so that the
            // sorting below sees a failure.
            code = CURLE_FAILED_INIT;
            break;
        }
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
            if (msg->msg == CURLMSG_DONE) {
                code = msg->data.result;
                finished = true;
            }
        }
        // Tested before the poll, so an ended transfer does not wait out another step.
        if (finished || t.stopped != StreamStop::None) break;
        curl_multi_poll(multi, nullptr, 0, 50, nullptr);
    }

    // The handle's results must be read before its cleanup. The easy handle then leaves the multi
    // handle before either is freed, and the header list goes last because libcurl does not copy
    // it.
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    const bool connected = connection_was_ready(curl);
    const bool stalled = ended_by_stall(code, error_text);
    curl_multi_remove_handle(multi, curl);
    curl_easy_cleanup(curl);
    curl_multi_cleanup(multi);
    curl_slist_free_all(headers);

    // A connection lost between the status line and the blank line gives 0, though libcurl already
    // knows a status.
    end.status = t.headers_done ? static_cast<int>(status) : 0;
    end.stopped = t.stopped;
    // The caller's stop is tested first, since a stop from a callback also leaves an error in
    // `code`.
    if (t.stopped != StreamStop::None || (finished && code == CURLE_OK)) return end;
    const bool timed_out = code == CURLE_OPERATION_TIMEDOUT;
    // A stall ends with the same libcurl code as the overall time-out, so it is ruled out before
    // the deadline is named as the cause.
    const bool past_deadline = timed_out && !stalled && limit->cut;
    std::string message = stalled         ? stall_sentence(options.stall_limit)
                          : past_deadline ? std::string(kPastDeadlineSentence)
                                          : std::string(error_text[0] ? error_text : curl_easy_strerror(code));
    // Once the final headers are in, every failure counts as one of the body, whatever its code,
    // and carries the status and headers that arrived.
    if (t.headers_done) {
        end.failure = HttpFailure{FailureKind::BodyRead, std::move(message), static_cast<int>(status), t.headers, timed_out};
        end.failure->stalled = stalled;
        end.failure->past_deadline = past_deadline;
        return end;
    }
    switch (code) {
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_TOO_MANY_REDIRECTS: end.failure = HttpFailure{FailureKind::Building, std::move(message), 0, {}}; break;
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY: end.failure = HttpFailure{FailureKind::NoAnswer, std::move(message), 0, {}}; break;
        case CURLE_OPERATION_TIMEDOUT: {
            // A server that accepted the connection and stayed silent gives TimedOut; a connection
            // that was never ready gives NoAnswer, with `timed_out` set in both cases.
            end.failure = HttpFailure{connected ? FailureKind::TimedOut : FailureKind::NoAnswer, std::move(message), 0, {},
                                      true};
            end.failure->stalled = stalled;
            end.failure->past_deadline = past_deadline;
            break;
        }
        default: end.failure = HttpFailure{FailureKind::Other, std::move(message), 0, {}}; break;
    }
    return end;
}

}  // namespace velmora::http
