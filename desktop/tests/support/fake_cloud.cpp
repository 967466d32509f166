#include "support/fake_cloud.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>
#include <regex>
#include <stdexcept>

#include <httplib.h>

#include "support/base64url.hpp"
#include "support/fake_journal.hpp"

namespace velmora::testing {
namespace {


std::string http_date(std::chrono::system_clock::time_point t) {
    const std::time_t secs = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
                  kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

// ":name" segments of a pattern become one-segment groups of the server's regular expression.
std::string to_regex(const std::string& pattern) {
    static const std::regex param(":[A-Za-z_][A-Za-z0-9_]*");
    return std::regex_replace(pattern, param, "([^/]+)");
}

std::string lower(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

FakeAnswer error(int status, const std::string& text) { return FakeAnswer::json(status, {{"error", text}}); }

}  // namespace

std::string RecordedRequest::header(const std::string& name) const {
    const auto it = headers.find(lower(name));
    return it == headers.end() ? std::string() : it->second;
}

FakeAnswer FakeAnswer::json(int status, const nlohmann::json& body) { return FakeAnswer{status, body.dump(), "application/json", {}}; }

FakeCloud::FakeCloud() : server_(std::make_unique<httplib::Server>()) {
    dashboard_ = {{"bands", {{"fleet_health", nlohmann::json::array()}, {"attention", {{"alert_lines", nlohmann::json::array()}}}}},
                  {"track_weather", nullptr},
                  {"weather_locations", nlohmann::json::array()},
                  {"engine_temp_curves", nlohmann::json::array()}};
    track_search_ = nlohmann::json::array();
    install_routes();
    serve();
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("the fake cloud could not listen on 127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // The socket already listens; connections made before the loop runs wait in its backlog.
    for (int i = 0; i < 2000 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeCloud::~FakeCloud() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stopping_cv_.notify_all();
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string FakeCloud::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
std::string FakeCloud::base_url() const { return origin() + "/api/v1"; }

void FakeCloud::set_switches(FakeSwitches switches) {
    std::lock_guard lock(mutex_);
    switches_ = std::move(switches);
}
FakeSwitches FakeCloud::switches() const {
    std::lock_guard lock(mutex_);
    return switches_;
}

void FakeCloud::add_account(FakeAccount account) {
    std::lock_guard lock(mutex_);
    accounts_[account.email] = std::move(account);
}

std::string FakeCloud::issue_token(const FakeAccount& account) const {
    nlohmann::json payload = {{"sub", account.user_id}, {"pcr", account.must_change_password}};
    if (account.token_exp) payload["exp"] = *account.token_exp;
    {
        std::lock_guard lock(mutex_);
        payload["n"] = ++token_counter_;
    }
    return base64url(R"({"alg":"none","typ":"JWT"})") + "." + base64url(payload.dump()) + ".fake-signature";
}

std::optional<FakeAccount> FakeCloud::account_of(const RecordedRequest& request) const {
    const std::string auth = request.header("authorization");
    if (!auth.starts_with("Bearer ")) return std::nullopt;
    std::lock_guard lock(mutex_);
    const auto token = live_tokens_.find(auth.substr(7));
    if (token == live_tokens_.end()) return std::nullopt;
    const auto account = accounts_.find(token->second);
    if (account == accounts_.end()) return std::nullopt;
    return account->second;
}

void FakeCloud::set_dashboard(nlohmann::json answer) {
    std::lock_guard lock(mutex_);
    dashboard_ = std::move(answer);
}
void FakeCloud::set_track_search(nlohmann::json answer) {
    std::lock_guard lock(mutex_);
    track_search_ = std::move(answer);
}
void FakeCloud::set_track_info(const std::string& id, nlohmann::json answer) {
    std::lock_guard lock(mutex_);
    track_info_[id] = std::move(answer);
}

std::vector<RecordedRequest> FakeCloud::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}
std::vector<RecordedRequest> FakeCloud::requests_to(const std::string& path) const {
    std::vector<RecordedRequest> out;
    for (auto& r : requests())
        if (r.path == path) out.push_back(r);
    return out;
}
void FakeCloud::clear_requests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

void FakeCloud::route(const std::string& method, const std::string& pattern, Handler handler) {
    std::lock_guard lock(mutex_);
    handlers_[method + " " + pattern] = std::move(handler);
}

void FakeCloud::wait_delay(std::chrono::milliseconds delay) {
    if (delay.count() <= 0) return;
    std::unique_lock lock(mutex_);
    stopping_cv_.wait_for(lock, delay, [this] { return stopping_; });
}

FakeAnswer FakeCloud::answer(const RecordedRequest& request) {
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        for (const auto& [key, h] : handlers_) {
            const auto blank = key.find(' ');
            if (key.substr(0, blank) != request.method) continue;
            if (std::regex_match(request.path, std::regex(to_regex(key.substr(blank + 1))))) {
                handler = h;
                break;
            }
        }
    }
    if (!handler) return error(404, "Not found.");
    return handler(request);
}

// One handler per method takes every path under the base, so routes may be added while it runs.
void FakeCloud::serve() {
    auto handle = [this](const httplib::Request& req, httplib::Response& res) {
        RecordedRequest rec;
        rec.method = req.method;
        rec.path = req.path.substr(std::string_view("/api/v1").size());
        const auto q = req.target.find('?');
        rec.query = q == std::string::npos ? std::string() : req.target.substr(q + 1);
        for (const auto& [k, v] : req.params) rec.params.emplace(k, v);
        for (const auto& [k, v] : req.headers) rec.headers.emplace(lower(k), v);
        rec.body = req.body;
        const FakeSwitches sw = switches();
        FakeAnswer out = answer(rec);
        wait_delay(sw.delay);
        if (sw.force_status) out = error(*sw.force_status, "the fake cloud was told to answer " + std::to_string(*sw.force_status));
        if (sw.garbage_body) out.body = "<html>not json";
        res.status = out.status;
        for (const auto& [k, v] : out.headers) res.set_header(k, v);
        if (!sw.no_date)
            res.set_header("Date", http_date(std::chrono::system_clock::now() + sw.clock_offset));
        if (sw.drop_connection) {
            const std::string body = out.body;
            res.set_content_provider(body.size() + 64, out.content_type,
                                     [body](size_t offset, size_t, httplib::DataSink& sink) {
                                         if (offset == 0) sink.write(body.data(), body.size() / 2);
                                         return false;
                                     });
            return;
        }
        res.set_content(out.body, out.content_type);
    };
    const std::string path = "/api/v1(/.*)?";
    server_->Get(path, handle);
    server_->Post(path, handle);
    server_->Put(path, handle);
    server_->Patch(path, handle);
    server_->Delete(path, handle);
}

// The routes of the cloud that this program calls. Later features add theirs here.
void FakeCloud::install_routes() {
    route("GET", "/health", [this](const RecordedRequest&) {
        const FakeSwitches sw = switches();
        nlohmann::json body = {{"status", "ok"}};
        if (sw.release) body["release"] = *sw.release;
        if (sw.min_desktop) body["min_desktop"] = *sw.min_desktop;
        return FakeAnswer::json(200, body);
    });

    route("POST", "/auth/login", [this](const RecordedRequest& r) {
        const auto body = nlohmann::json::parse(r.body, nullptr, false);
        if (!body.is_object() || !body.contains("email") || !body.contains("password"))
            return error(400, "email and password are needed");
        FakeAccount account;
        {
            std::lock_guard lock(mutex_);
            const auto it = accounts_.find(body["email"].get<std::string>());
            if (it == accounts_.end() || it->second.password != body["password"].get<std::string>())
                return error(401, "Wrong e-mail or password.");
            account = it->second;
        }
        const std::string token = issue_token(account);
        {
            std::lock_guard lock(mutex_);
            live_tokens_[token] = account.email;
        }
        nlohmann::json user = {{"id", account.user_id}, {"email", account.email}, {"name", account.name},
                               {"locale", nullptr}, {"password_change_required", account.must_change_password}};
        return FakeAnswer::json(200, {{"access_token", token}, {"user", user}});
    });

    route("PUT", "/auth/initial-password", [this](const RecordedRequest& r) {
        auto account = account_of(r);
        if (!account) return error(401, "Sign in again.");
        const auto body = nlohmann::json::parse(r.body, nullptr, false);
        if (!body.is_object() || !body.contains("new_password") || !body["new_password"].is_string())
            return error(400, "new_password is needed");
        if (!account->must_change_password) return FakeAnswer::json(409, {{"error", "Not required."}, {"code", "not_required"}});
        account->password = body["new_password"].get<std::string>();
        account->must_change_password = false;
        const std::string token = issue_token(*account);
        {
            std::lock_guard lock(mutex_);
            accounts_[account->email] = *account;
            live_tokens_[token] = account->email;
        }
        return FakeAnswer::json(200, {{"token", token}});
    });

    route("GET", "/users/me", [this](const RecordedRequest& r) {
        auto account = account_of(r);
        if (!account) return error(401, "Sign in again.");
        nlohmann::json me = {{"id", account->user_id}, {"email", account->email}, {"name", account->name}};
        std::lock_guard lock(mutex_);
        for (const auto& [k, v] : preferences_[account->email].items()) me[k] = v;
        return FakeAnswer::json(200, me);
    });

    // The account's language and display formats, kept per account and shown by /users/me.
    route("PUT", "/users/me/language", [this](const RecordedRequest& r) {
        auto account = account_of(r);
        if (!account) return error(401, "Sign in again.");
        const auto body = nlohmann::json::parse(r.body, nullptr, false);
        if (!body.is_object()) return error(400, "a JSON object is needed");
        std::lock_guard lock(mutex_);
        auto& prefs = preferences_[account->email];
        if (body.contains("locale")) prefs["locale"] = body["locale"];
        if (body.contains("language")) prefs["locale"] = body["language"];
        return FakeAnswer::json(200, prefs);
    });
    route("PUT", "/users/me/formats", [this](const RecordedRequest& r) {
        auto account = account_of(r);
        if (!account) return error(401, "Sign in again.");
        const auto body = nlohmann::json::parse(r.body, nullptr, false);
        if (!body.is_object()) return error(400, "a JSON object is needed");
        std::lock_guard lock(mutex_);
        auto& prefs = preferences_[account->email];
        for (const char* key : {"date_format", "time_format", "pressure_unit"})
            if (body.contains(key)) prefs[key] = body[key];
        return FakeAnswer::json(200, prefs);
    });

    route("GET", "/dashboard", [this](const RecordedRequest& r) {
        if (!account_of(r)) return error(401, "Sign in again.");
        std::lock_guard lock(mutex_);
        return FakeAnswer::json(200, dashboard_);
    });

    route("GET", "/tracks", [this](const RecordedRequest& r) {
        if (!account_of(r)) return error(401, "Sign in again.");
        std::lock_guard lock(mutex_);
        return FakeAnswer::json(200, track_search_);
    });

    route("GET", "/tracks/:id/info", [this](const RecordedRequest& r) {
        if (!account_of(r)) return error(401, "Sign in again.");
        const std::string id = r.path.substr(std::string_view("/tracks/").size(),
                                             r.path.size() - std::string_view("/tracks/").size() -
                                                 std::string_view("/info").size());
        std::lock_guard lock(mutex_);
        const auto it = track_info_.find(id);
        if (it == track_info_.end()) return error(404, "Track not found.");
        return FakeAnswer::json(200, it->second);
    });

    // The journal exchange: push, change feed, version history and the weather feed over
    // one in-memory store per account.
    journal_ = std::make_shared<FakeJournal>();
    journal_->install(*this);
}

int closed_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

}  // namespace velmora::testing
