/*
 * Keeps one verdict on whether the bound server and this app fit together, and holds sync requests
 * back by it. The loop thread calls probe, which fetches the health answer without the lock,
 * applies it to compat_ under the lock and then wakes callers blocked in wait_ready. A new binding
 * or a sign-in resets the verdict and raises the generation, so an answer still under way for the
 * former one is ignored. mutex_ guards the shared state, while the listener and the network are
 * called with it released.
 */
#include "server/server_check.hpp"

#include <glib.h>

#include <thread>

#include "app/build_info.hpp"
#include "auth/cloud_state.hpp"
#include "base/text.hpp"
#include "log/desktop_log.hpp"
#include "status/cloud_reachability.hpp"

namespace velmora::server_check {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view kTarget = "velmora_desktop::server_check";

std::string lower_ascii(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

int default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    // The same value GLib gives for a URL without a port, so under any other scheme normalize
    // keeps an explicit port.
    return -1;
}

}  // namespace

std::string normalize(std::string_view url) {
    std::string text(text::trim(url));
    // Stays the result when the text does not parse or has no host; the slash trimming at the end
    // applies to it as well.
    std::string out = text;
    GError* error = nullptr;
    GUri* uri = g_uri_parse(text.c_str(), static_cast<GUriFlags>(G_URI_FLAGS_SCHEME_NORMALIZE | G_URI_FLAGS_ENCODED),
                            &error);
    if (uri && g_uri_get_host(uri)) {
        const std::string scheme = lower_ascii(g_uri_get_scheme(uri));
        std::string host = lower_ascii(g_uri_get_host(uri));
        // GLib returns an IPv6 host without its brackets; without them the colons of the address
        // would run into the port.
        if (host.find(':') != std::string::npos) host = "[" + host + "]";
        const int port = g_uri_get_port(uri);
        const char* user = g_uri_get_userinfo(uri);
        std::string path = g_uri_get_path(uri);
        if (path.empty()) path = "/";
        out = scheme + "://";
        if (user) out += std::string(user) + "@";
        out += host;
        // On https, port 443 is left out and 8443 is kept, so both spellings of the default
        // compare equal as base URLs.
        if (port != -1 && port != default_port(scheme)) out += ":" + std::to_string(port);
        out += path;
        if (const char* q = g_uri_get_query(uri)) out += "?" + std::string(q);
        if (const char* f = g_uri_get_fragment(uri)) out += "#" + std::string(f);
    }
    if (uri) g_uri_unref(uri);
    if (error) g_error_free(error);
    while (!out.empty() && out.back() == '/') out.pop_back();
    return out;
}

// Both URLs must already be normalized, as the prefix is compared byte by byte. With a base ending
// in "/api", "/api/laps/3/summary" is judged as "/laps/3/summary", while "/apiv2" leaves "v2" and
// is not below the base at all.
std::optional<server_compat::RequestKind> kind_below(const std::optional<std::string>& base, std::string_view url) {
    if (!base || !url.starts_with(*base)) return std::nullopt;
    const std::string_view rest = url.substr(base->size());
    std::string path;
    if (rest.empty() || rest.front() == '?') path = "/" + std::string(rest);
    else if (rest.front() == '/') path = std::string(rest);
    else return std::nullopt;
    return server_compat::request_kind_of_path(path);
}

Runtime::Runtime(std::optional<server_compat::Version> min_release, server_compat::Version app_release) {
    compat_.min_release = min_release;
    compat_.app_release = app_release;
}

Runtime& Runtime::process() {
    static Runtime runtime(server_compat::build_min_release(), *server_compat::Version::parse(app::kAppVersion));
    return runtime;
}

// The caller holds mutex_ and passes the payload to emit after releasing it. The generation rises
// even when nothing visible changes, because answers under way and checked_generation_ must stop
// counting. A payload is set only if the record had left its initial state, so listeners get no
// repeat of "unknown".
void Runtime::reset_locked(std::optional<server_compat::Payload>& emit) {
    compat_.sync_kinds = server_compat::NotAsked{};
    ++compat_.generation;
    const bool fresh = compat_.state == server_compat::State::unknown &&
                       std::holds_alternative<server_compat::NotAsked>(compat_.server_release) &&
                       std::holds_alternative<server_compat::NotAsked>(compat_.min_desktop);
    if (!fresh) {
        compat_.state = server_compat::State::unknown;
        compat_.server_release = server_compat::NotAsked{};
        compat_.min_desktop = server_compat::NotAsked{};
        ++compat_.revision;
        emit = compat_.payload();
    }
}

// Must be called without mutex_, which is not recursive: a listener that asks for payload() would
// otherwise deadlock. The shared_ptr copy keeps the function alive if set_listener replaces it
// during the call.
void Runtime::emit(const std::optional<server_compat::Payload>& payload) {
    if (!payload) return;
    std::shared_ptr<Listener> listener;
    {
        std::lock_guard lock(mutex_);
        listener = listener_;
    }
    if (listener && *listener) (*listener)(*payload);
}

void Runtime::start(const std::optional<std::string>& base_url) {
    std::optional<server_compat::Payload> out;
    {
        std::lock_guard lock(mutex_);
        started_ = true;
        // Without a URL an earlier binding stays in place; only the verdict is reset.
        if (base_url) base_url_ = normalize(*base_url);
        reset_locked(out);
    }
    emit(out);
}

void Runtime::bind(std::string_view base_url) {
    const std::string url = normalize(base_url);
    std::optional<server_compat::Payload> out;
    {
        std::lock_guard lock(mutex_);
        // Binding the same server again keeps its verdict, unlike on_sign_in, which resets it even
        // for an unchanged URL.
        if (base_url_ && *base_url_ == url) return;
        base_url_ = url;
        reset_locked(out);
    }
    emit(out);
}

void Runtime::on_sign_in(std::string_view base_url) {
    const std::string url = normalize(base_url);
    std::optional<server_compat::Payload> out;
    {
        std::lock_guard lock(mutex_);
        base_url_ = url;
        reset_locked(out);
    }
    emit(out);
    {
        std::lock_guard lock(mutex_);
        // The flag is set under the lock so that a sign-in arriving while the loop is busy probing
        // is not lost: the next sleep_until sees it and returns at once.
        wake_ = true;
    }
    woken_.notify_all();
}

server_compat::Payload Runtime::payload() {
    std::lock_guard lock(mutex_);
    return compat_.payload();
}

std::optional<std::string> Runtime::base_url() {
    std::lock_guard lock(mutex_);
    return base_url_;
}

server_compat::Compat Runtime::compat() {
    std::lock_guard lock(mutex_);
    return compat_;
}

OfferedKinds Runtime::offered_kinds_for(std::string_view base_url) {
    const std::string url = normalize(base_url);
    std::lock_guard lock(mutex_);
    // Kinds offered by one server must not be applied to another, so a URL other than the bound
    // one gets NotAsked.
    if (!base_url_ || *base_url_ != url) return server_compat::NotAsked{};
    return compat_.sync_kinds;
}

void Runtime::set_listener(Listener listener) {
    std::lock_guard lock(mutex_);
    listener_ = std::make_shared<Listener>(std::move(listener));
}

void Runtime::probe(const Probe& request) {
    std::uint64_t check = 0;
    std::uint64_t generation = 0;
    std::string url;
    {
        std::lock_guard lock(mutex_);
        if (!base_url_) return;
        // The check number and the generation are taken together before the request; apply_answer
        // uses them to drop an answer that was overtaken by a newer check or a reset.
        check = ++compat_.check_counter;
        generation = compat_.generation;
        url = *base_url_ + "/health";
    }
    const auto answer = request ? request(url) : health_request(url);
    std::optional<server_compat::Health> health;
    // Without an answer, health stays empty and the kinds unreadable, which leaves the previous
    // verdict and kinds standing.
    server_compat::SyncKinds kinds = server_compat::SyncKindsUnreadable{};
    if (answer) {
        health = server_compat::read_health(answer->first, answer->second);
        kinds = server_compat::read_sync_kinds(answer->first, answer->second);
    }
    std::optional<server_compat::Payload> out;
    {
        std::lock_guard lock(mutex_);
        if (compat_.apply_answer(generation, check, health, kinds)) out = compat_.payload();
        // Set even when the check got no answer, so an unreachable server frees the waiting
        // requests instead of keeping each one until its deadline.
        if (generation == compat_.generation) checked_generation_ = generation;
        ++answer_signal_;
    }
    answered_.notify_all();
    emit(out);
}

bool Runtime::wait_ready(std::string_view url, std::chrono::milliseconds wait) {
    const auto deadline = Clock::now() + wait;
    const std::string target = normalize(url);
    std::unique_lock lock(mutex_);
    while (true) {
        const auto kind = kind_below(base_url_, target);
        // Health, auth and feature requests, and URLs outside the bound server, pass without
        // waiting. This is tested again after each wait because the binding may have changed
        // meanwhile.
        if (kind != server_compat::RequestKind::sync) return false;
        if (started_ && base_url_ && checked_generation_ != compat_.generation && Clock::now() < deadline) {
            const auto seen = answer_signal_;
            // Waiting for a change of the counter ignores spurious wake-ups. An answer for an
            // older generation also raises it, and the loop then goes back to waiting for what is
            // left of the time.
            answered_.wait_until(lock, deadline, [&] { return answer_signal_ != seen; });
            continue;
        }
        // Only a definite misfit holds the request; if the state is still unknown at the deadline,
        // it is sent.
        return compat_.state == server_compat::State::too_old || compat_.state == server_compat::State::app_too_old;
    }
}

void Runtime::sleep_until(Clock::time_point until) {
    std::unique_lock lock(mutex_);
    woken_.wait_until(lock, until, [&] { return wake_; });
    // Cleared after a timeout too, so one sign-in cuts short one sleep at most.
    wake_ = false;
}

std::optional<std::pair<int, std::string>> health_request(const std::string& url) {
    // Made once and shared by later checks; if creation fails, it is not tried again and each
    // check counts as unanswered.
    static const auto client = http::HttpClient::make({std::chrono::seconds(5), std::chrono::seconds(10)});
    if (!client) return std::nullopt;
    http::HttpRequest request{"GET", url, {}, std::nullopt, {}, kHealthBodyCap};
    const auto outcome = client->perform(request);
    const auto* answer = std::get_if<http::HttpAnswer>(&outcome);
    if (!answer) {
        // A failure while reading the body still shows that the cloud responded, so it is marked
        // as answered although the check has no result.
        if (std::get<http::HttpFailure>(outcome).kind == http::FailureKind::BodyRead) status::mark_cloud_answered();
        return std::nullopt;
    }
    status::mark_cloud_answered();
    return std::make_pair(answer->status, answer->body);
}

void spawn_check_loop(std::function<void(const server_compat::Payload&)> listener,
                      std::shared_ptr<auth::CloudState> cloud) {
    Runtime& runtime = Runtime::process();
    // Installed before start, so that the payload of a reset there already reaches the new
    // listener.
    runtime.set_listener(std::move(listener));
    const auto session = cloud ? cloud->active_session() : std::nullopt;
    runtime.start(session ? std::optional<std::string>(session->base_url) : std::nullopt);
    // One loop per process, following the sign-in state it was first given.
    static std::once_flag once;
    // Later calls still replace the listener and reset the verdict, but start no second thread.
    // The captured shared_ptr keeps the sign-in state alive for the detached thread.
    std::call_once(once, [&runtime, cloud] { std::thread([&runtime, cloud] {
        auto interval = std::chrono::seconds(600);
        while (true) {
            const auto session = cloud ? cloud->active_session() : std::nullopt;
            const auto started = Clock::now();
            if (!session) {
                interval = std::chrono::seconds(600);
            } else {
                // Covers a session that appeared after start ran without one; probe does nothing
                // while no URL is bound.
                if (!runtime.base_url()) runtime.bind(session->base_url);
                runtime.probe();
                const auto p = runtime.payload();
                // Relies on the exact text from to_text: an unknown verdict is retried after 30
                // seconds, a settled one after 600.
                interval = p.state == "unknown" ? std::chrono::seconds(30) : std::chrono::seconds(600);
                desktop_log::debug(kTarget, "server release checked",
                                   {{"state", p.state},
                                    {"server_release", p.server_release},
                                    {"min_release", p.min_release},
                                    {"min_desktop", p.min_desktop}});
            }
            // Counted from before the probe: if a check took 8 seconds of a 30-second interval,
            // the loop sleeps for 22.
            runtime.sleep_until(started + interval);
        }
    }).detach(); });
}

// May block the calling thread for as long as wait_ready waits. Held means the client was never
// called.
SendResult send(const http::HttpClient& client, const http::HttpRequest& request, Runtime& runtime) {
    if (runtime.wait_ready(request.url)) return Held{};
    return client.perform(request);
}

}  // namespace velmora::server_check
