#pragma once
// The common layer of every pass that talks to the cloud: one client per pass run, the
// header set, the two request helpers (reference reads and the journal routes) and the
// classification of transport failures.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "cloud/cloud_call.hpp"
#include "http/http_client.hpp"

namespace velmora::sync {

struct PassClient {
    std::string base_url;  // every trailing "/" removed
    std::string token;
    std::optional<std::string> user_id;
    http::HttpClient http;
    // Set once a request of this client stalled and was ended (shared by its copies), so the
    // pass can tell the user why it ended.
    std::shared_ptr<std::atomic<bool>> stalled = std::make_shared<std::atomic<bool>>(false);
    // Set once a request of this client was ended, or not sent, at the end of its bound.
    std::shared_ptr<std::atomic<bool>> ran_out = std::make_shared<std::atomic<bool>>(false);

    // The session the request helpers send as: base URL and bearer token.
    auth::CloudSession session() const;
    // The moment past which no request of this client runs; none without a bound.
    std::optional<std::chrono::steady_clock::time_point> deadline() const { return http.options().deadline; }
};

// Building a client with only its two time-outs, its stall limit and floor and its bound cannot
// fail. With a bound, every request of the client (and its copies) ends by the time the bound,
// counted from now, is over.
PassClient cloud_client(std::string_view base_url, std::string token, std::optional<std::string> user_id,
                        std::chrono::milliseconds connect_timeout, std::chrono::milliseconds total_timeout,
                        std::chrono::seconds stall_limit = http::kStallLimit,
                        std::size_t stall_floor = http::kStallFloor,
                        std::optional<std::chrono::milliseconds> bound = std::nullopt);

inline constexpr std::chrono::milliseconds kPassConnect{10'000};
inline constexpr std::chrono::milliseconds kPassTotal{600'000};
// How long one run of the sync passes may take as a whole, its waits for the upload lock
// included. A cloud that answers just above the stall floor keeps every request alive to its
// own limit, and a run of many such requests would hold the upload lock, and Sync now behind
// it, for as long as they add up to. The bound is the longest a single request of a pass may
// take (the client's overall time-out): so nothing waits behind a run longer than it could
// behind one request, and a working cloud, which answers a run in seconds, never meets it.
// What the run did stays done, and the next one goes on from there.
inline constexpr std::chrono::milliseconds kPassBound = kPassTotal;
inline constexpr std::chrono::milliseconds kShortTotal{30'000};
// The overall limit of one JSON request of a pass (a reference read, a journal route) that
// names none of its own: its answer is capped at 16 MiB and most are a few KiB, so a working
// cloud is done long before; a file upload keeps the client's own limit.
inline constexpr std::chrono::milliseconds kJsonTotal{120'000};
// The call's own limit, else the smaller of kJsonTotal and the client's.
std::chrono::milliseconds json_total(const PassClient& client, const cloud::CloudCall& call);

// A connect time-out is "no answer"; a time-out while waiting for or reading the answer is
// not, and neither is a failure of building the request or following a redirect. A request
// that stalled counts as no answer: the pass ends rather than stalling once per request; so
// does one ended at its client's bound, which leaves what it was sending for the next pass.
bool is_no_answer(const http::HttpFailure& failure);
// For logs and outcomes; never the request's URL.
std::string transport_error_message(const http::HttpFailure& failure);

// Sends one request of a pass with the pass's session through the server check; every answer
// feeds the reachability record and the cloud clock. A held request comes back as a failure
// of kind Held.
http::HttpOutcome send(const PassClient& client, const cloud::CloudCall& call);

}  // namespace velmora::sync

namespace velmora::sync_tracks {

struct GetError {
    enum class Kind : std::uint8_t { unauthorized, not_found, status, no_answer, timed_out, other };
    Kind kind = Kind::other;
    std::uint16_t status = 0;  // for `status`
    std::string text;          // the body for `status`; the description for `no_answer` and `other`

    std::string sentence() const;        // the display text
    std::string short_sentence() const;  // without bodies or error texts
};

GetError failed_request(const http::HttpFailure& failure);

// A reference read: the answer's JSON value, or why there is none.
std::expected<nlohmann::json, GetError> get(const sync::PassClient& client, const cloud::CloudCall& call);
// The same, up to the body of a 2xx answer, which is handed over unread: for the answers
// whose readers must see the text (a key given twice, nesting past the reading limit).
std::expected<std::string, GetError> get_text(const sync::PassClient& client, const cloud::CloudCall& call);

}  // namespace velmora::sync_tracks

namespace velmora::sync_journal {

struct JournalAnswer {
    int status = 0;
    std::string body;
};

struct SendFailure {
    enum class Kind : std::uint8_t { unauthorized, no_answer, failed };
    Kind kind = Kind::failed;
    std::string text;
};

using SendOutcome = std::variant<JournalAnswer, SendFailure>;

// A request of a journal route; the header set is added here, whatever the call says.
SendOutcome send(cloud::CloudCall call, const sync::PassClient& client);

}  // namespace velmora::sync_journal
