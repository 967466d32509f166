#pragma once
// The language and formats pass: sends the language and the display formats chosen here that
// the cloud has not confirmed, and, when asked, reads the account and adopts the values
// chosen on its other devices. Choices made here and not yet sent always win.
#include <chrono>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "app/state.hpp"
#include "auth/cloud_state.hpp"
#include "http/http_client.hpp"

namespace velmora::sync_language {

// The pass's cloud client: the session's base URL and token, and the sync passes' HTTP client.
struct PassClient {
    const http::HttpClient& http;
    std::string base_url;  // trimmed, no trailing "/"
    std::string token;
};

struct LanguagePassOutcome {
    std::optional<std::string> wrote;
    std::optional<std::string> changed_to;
    bool read = false;
    std::uint64_t formats_wrote = 0;
    bool formats_changed = false;
    std::uint64_t formats_failed = 0;
    std::optional<std::chrono::seconds> retry_after;
};

using PassResult = std::expected<LanguagePassOutcome, std::string>;

inline constexpr std::string_view kStopped = "stopped";
inline constexpr std::string_view kPoisoned = "the library lock was poisoned";
inline constexpr std::string_view kOffline = "offline";
inline constexpr std::string_view kUnauthorized = "unauthorized";
inline constexpr std::chrono::seconds kRequestTimeout{30};
inline constexpr std::chrono::seconds kLongestRetryAfter{3600};

// The cloud's refusals of one kind of write since start or the account's last sign-in:
// (base URL, user id, status). They only decide a refusal's log level.
struct RefusedWrites {
    std::mutex mutex;
    std::vector<std::tuple<std::string, std::string, int>> entries;
};
RefusedWrites& refused_language_writes();
RefusedWrites& refused_formats_writes();
// True when the triple is new (it is added then).
bool note_refused(RefusedWrites& list, std::string_view base_url, std::string_view user_id, int status);
void forget_refused_writes(std::string_view base_url, std::string_view user_id);

// One pass at a time, whoever runs it; held across the network waits.
inline std::mutex ONE_PASS;

// The log sentence of a failed account read: a status, or how the request failed.
std::string failure_sentence(const http::HttpOutcome& failed);

// Whole seconds of a Retry-After header; none for an HTTP date or anything else.
std::optional<std::chrono::seconds> retry_after_of(const http::Headers& headers);

// The periodic sync task calls this one directly.
PassResult language_pass_with(app::AppLibrary& library, const PassClient& client, auth::CloudState& cloud,
                              const auth::CloudSession& captured, bool read_account, bool send_formats);
PassResult language_pass(app::AppLibrary& library, const PassClient& client, auth::CloudState& cloud,
                         const auth::CloudSession& captured, bool read_account);

// What the periodic sync task keeps between its passes: the account whose values a pass last
// read, and the format back-off of one account. Times are a clock reading's milliseconds
// (monotonic when it has them). Sync-now and the sign-in use neither.
struct PeriodicMemory {
    struct AccountKey {
        std::string base_url;
        std::string user_id;
        bool operator==(const AccountKey&) const = default;
    };
    std::optional<AccountKey> last_read;
    std::optional<AccountKey> backoff_account;
    bool backoff_on = false;
    std::int64_t send_from_ms = 0;
    std::uint32_t failures = 0;  // stops at its maximum

    bool read_account(const auth::CloudSession& captured) const;
    // A back-off of another account starts over; one more than an hour ahead (a clock set
    // back) does not hold the formats.
    bool send_formats(const auth::CloudSession& captured, std::int64_t now_ms);
    void after_pass(const auth::CloudSession& captured, bool sent_formats, const PassResult& result,
                    std::int64_t now_ms);
};
// min(60 x 2^min(n, 6), 3600) seconds.
std::chrono::seconds format_backoff(std::uint32_t failures);

// One log line for the pass; after a 401 the sign-in is marked expired instead.
void record_language_pass_for_session(app::AppLibrary& library, auth::CloudState& cloud,
                                      const auth::CloudSession& captured, const PassResult& result);

}  // namespace velmora::sync_language
