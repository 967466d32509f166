#pragma once
// The program's HTTP client for the cloud, over libcurl. Its safe defaults hold for every
// request: http and https only, and plain http only to a loopback host; server
// certificates checked against the system's store; redirects never followed (a redirect
// would resend a password or a token to wherever it points); nothing of a request or an
// answer written to the log.
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace velmora::http {

// One part of a multipart form. A part with a file name is a file part; it carries no
// content type of its own, whatever the name looks like to the receiver.
struct FormPart {
    std::string name;
    std::string data;
    std::optional<std::string> filename;
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;  // sent as it is; the Content-Type is a header of the caller's
    // In place of the client's overall time-out for this request; at least 1 ms.
    std::optional<std::chrono::milliseconds> total_timeout;
    // Reads at most this many body bytes: a longer body is dropped unread past the cap and
    // answered empty, with `body_over_cap` set. Without one the client's own cap holds.
    std::optional<std::size_t> body_cap;
    // A multipart form body in place of `body` ("multipart/form-data" with a boundary of
    // the client's own).
    std::vector<FormPart> form{};
    // Reads at most this many body bytes and then stops reading: the answer holds them, with
    // `body_cut` set once the limit was reached. Stopping there is no transport failure.
    std::optional<std::size_t> body_prefix{};
};

// Header names are lower-cased; a repeated header keeps its first value.
using Headers = std::map<std::string, std::string>;

struct HttpAnswer {
    int status = 0;
    Headers headers;
    std::string body;
    bool body_over_cap = false;
    bool body_cut = false;  // `body_prefix` bytes were collected
    std::size_t cap = 0;    // the cap the body passed, when `body_over_cap`
};

// What a JSON answer of the cloud may carry: every list, page and record it sends fits
// many times over, and an answer past it is refused before it is held in memory whole.
inline constexpr std::size_t kAnswerCap = std::size_t{16} << 20;  // 16 MiB
// A request that moves fewer than kStallFloor bytes a second, either way, for kStallLimit on
// end is ended. A working cloud clears the floor many times over while it sends; a cloud that
// drips its answer a byte at a time would otherwise hold its caller until the overall time-out.
inline constexpr std::chrono::seconds kStallLimit{30};
inline constexpr std::size_t kStallFloor = 1024;  // bytes per second

// The sentence for an answer refused for its size: "the cloud's answer is larger than 16.0
// MiB, so it was not read".
std::string over_cap_sentence(std::size_t cap);

// A request to a plain-http address other than this computer is never built: the password and
// the token would travel readable.
inline constexpr std::string_view kHttpsOnlySentence = "the cloud address must use https";

enum class FailureKind {
    NoAnswer,  // no connection could be made (refused, unresolved, connect time-out)
    TimedOut,  // connected, then the answer did not come in time
    Building,  // the request could not be built: a bad URL, a refused scheme, a redirect
    BodyRead,  // an answer came, then reading its body failed
    Held,      // not sent: the server's release and this app's do not fit together
    Other,
};

struct HttpFailure {
    FailureKind kind = FailureKind::Other;
    std::string message;
    int status = 0;  // set for BodyRead: the status that did arrive
    Headers headers;  // likewise
    bool timed_out = false;  // the connect or the overall time-out ran out
    bool stalled = false;    // ended because nothing arrived for the stall limit
    bool past_deadline = false;  // ended, or never sent, at the client's deadline
};

using HttpOutcome = std::variant<HttpAnswer, HttpFailure>;

struct ClientOptions {
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds total_timeout{600'000};
    // Less than `stall_floor` bytes a second sent and received for this long ends a request
    // (0: never), so one that stalls or drips does not hold its caller until the overall
    // time-out. A floor of 0 counts as 1: only silence then ends it.
    std::chrono::seconds stall_limit = kStallLimit;
    std::size_t stall_floor = kStallFloor;
    // The body cap of every request that sets none of its own.
    std::size_t body_cap = kAnswerCap;
    // No request of this client runs past this moment: each one's overall time-out is cut to
    // what is left, and one asked for after it is not sent. For a run of requests that must
    // end as a whole, however slowly each of them is answered.
    std::optional<std::chrono::steady_clock::time_point> deadline{};
};

// The failure's text for a request ended, or not sent, at its client's deadline.
inline constexpr std::string_view kPastDeadlineSentence =
    "the time set for these requests ran out, so the request was ended";

class HandlePool;

// A client and its copies share their idle libcurl handles: a request takes one that an
// earlier request has finished with, so a pass of many requests does not build and tear down
// a handle for each. Requests on other threads at the same time each have a handle of their
// own. Every request sets all its options again, as on a new handle.
class HttpClient {
public:
    static std::expected<HttpClient, std::string> make(ClientOptions options);
    const ClientOptions& options() const { return options_; }
    // Blocks until the answer is read whole or the request failed.
    HttpOutcome perform(const HttpRequest& request) const;

private:
    HttpClient(ClientOptions options, std::shared_ptr<HandlePool> handles)
        : options_(options), handles_(std::move(handles)) {}
    ClientOptions options_;
    std::shared_ptr<HandlePool> handles_;
};

// "https", or "http" to a loopback host (localhost, 127.0.0.0/8, ::1): the only URLs the
// client sends to.
bool is_allowed_url(std::string_view url);

// The standard reason phrase of a status, or "<unknown status code>".
std::string_view reason_phrase(int status);
// "{status} {reason}", e.g. "401 Unauthorized".
std::string status_line(int status);

// Every trailing "/" removed.
std::string_view strip_trailing_slashes(std::string_view text);

}  // namespace velmora::http
