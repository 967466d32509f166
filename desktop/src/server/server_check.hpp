#pragma once
// The process's one view of whether the signed-in server fits this release, kept current by
// a check loop that asks the server's health route, and the gate every cloud request passes:
// requests of the sync kind wait up to 10 seconds for a first verdict after a binding and
// are held, unsent, while the releases do not fit.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "http/http_client.hpp"
#include "server/server_compat.hpp"

namespace velmora::auth {
class CloudState;
}

namespace velmora::server_check {

inline constexpr std::string_view kHeld = "the request waits: the server release and the release of this app do not fit together";
inline constexpr std::chrono::seconds kReadyWait{10};
inline constexpr std::size_t kHealthBodyCap = 65'536;

struct Held {};
using SendResult = std::variant<http::HttpOutcome, Held>;

// Trimmed, scheme and host lower-cased, a default port dropped, an empty path "/", then
// every trailing "/" removed; a text that is no absolute URL is only trimmed and cut.
std::string normalize(std::string_view url);
std::optional<server_compat::RequestKind> kind_below(const std::optional<std::string>& base, std::string_view url);

using Listener = std::function<void(const server_compat::Payload&)>;
using OfferedKinds = std::variant<server_compat::NotAsked, server_compat::NotNamed, std::vector<std::string>>;

class Runtime {
public:
    // The health request of one check: the status and body, or none without an answer.
    using Probe = std::function<std::optional<std::pair<int, std::string>>(const std::string& url)>;

    Runtime(std::optional<server_compat::Version> min_release, server_compat::Version app_release);
    // The process's runtime, made on first use.
    static Runtime& process();

    void start(const std::optional<std::string>& base_url);
    void bind(std::string_view base_url);
    void on_sign_in(std::string_view base_url);
    server_compat::Payload payload();
    std::optional<std::string> base_url();
    OfferedKinds offered_kinds_for(std::string_view base_url);
    void set_listener(Listener listener);

    // One health check; the probe defaults to the shared check client.
    void probe(const Probe& request = {});
    // True when a request to `url` must be held; waits at most `wait` for a first verdict.
    bool wait_ready(std::string_view url, std::chrono::milliseconds wait = kReadyWait);
    // Waits for the next check time or a sign-in's wake-up; answers at once when woken.
    void sleep_until(std::chrono::steady_clock::time_point until);

    // Tests: the verdict record.
    server_compat::Compat compat();

private:
    void reset_locked(std::optional<server_compat::Payload>& emit);
    void emit(const std::optional<server_compat::Payload>& payload);

    std::mutex mutex_;
    server_compat::Compat compat_;
    std::optional<std::string> base_url_;
    std::optional<std::uint64_t> checked_generation_;
    bool started_ = false;
    std::shared_ptr<Listener> listener_;
    std::uint64_t answer_signal_ = 0;
    std::condition_variable answered_;
    bool wake_ = false;
    std::condition_variable woken_;
};

// The shared check client's request: GET with no header of the program's own, the body read
// up to 65,536 bytes (a longer one counts as empty); every answer marks the cloud answered.
std::optional<std::pair<int, std::string>> health_request(const std::string& url);

// Installs the listener, starts the checks for the active session and runs the loop on a
// thread of its own for the life of the process.
void spawn_check_loop(std::function<void(const server_compat::Payload&)> listener,
                      std::shared_ptr<auth::CloudState> cloud);

// The gate: the request is sent with the caller's client unless it must be held.
SendResult send(const http::HttpClient& client, const http::HttpRequest& request, Runtime& runtime = Runtime::process());

}  // namespace velmora::server_check
