#include "support/fake_cloud.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <regex>
#include <stdexcept>

#include <httplib.h>

#include "base/sha256.hpp"
#include "support/base64url.hpp"
#include "support/fake_journal.hpp"

namespace velmora::testing {
namespace {


// Writes the date form of HTTP headers in UTC. The names come from fixed English tables because
// those of strftime follow the locale. tm_year counts from 1900 and tm_mon from 0, hence the
// addition for the one and the direct index for the other.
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
    // "/tracks/:id/info" becomes "/tracks/([^/]+)/info". A group needs at least one character and
    // does not cross a slash, so "/tracks//info" and "/tracks/1/2/info" do not match.
    static const std::regex param(":[A-Za-z_][A-Za-z0-9_]*");
    return std::regex_replace(pattern, param, "([^/]+)");
}

// Each pattern is compiled once: building a regular expression costs far more than matching it.
const std::regex& compiled(const std::string& pattern) {
    static std::mutex mutex;
    static std::map<std::string, std::regex> cache;
    std::lock_guard lock(mutex);
    auto it = cache.find(pattern);
    if (it == cache.end()) it = cache.emplace(pattern, std::regex(to_regex(pattern))).first;
    // The reference outlives the lock. That holds because a std::map does not move its entries
    // when others are added, and nothing is erased from this one.
    return it->second;
}

std::string lower(std::string text) {
    // The cast to unsigned char matters: std::tolower is undefined for the negative values a plain
    // char may have.
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

FakeAnswer error(int status, const std::string& text) { return FakeAnswer::json(status, {{"error", text}}); }

}  // namespace

// serve() stores the names in lower case, so the asked name is lowered to match. A missing header
// and one with an empty value look the same to the caller.
std::string RecordedRequest::header(const std::string& name) const {
    const auto it = headers.find(lower(name));
    return it == headers.end() ? std::string() : it->second;
}

// Points into this request's own list, so the result must not outlive the request. The first part
// wins if a name occurs twice.
const RecordedPart* RecordedRequest::part(const std::string& name) const {
    for (const auto& p : parts)
        if (p.name == name) return &p;
    return nullptr;
}

FakeAnswer FakeAnswer::json(int status, const nlohmann::json& body) { return FakeAnswer{status, body.dump(), "application/json", {}}; }

// The order matters: routes and handlers are in place before the socket is bound, and the port is
// known before the thread starts to serve. When the constructor returns, tests can build addresses
// from port_.
FakeCloud::FakeCloud(Connections connections, int port) : server_(std::make_unique<httplib::Server>()) {
    if (connections == Connections::close_after_answer) {
        // One request for each connection: the server closes it after the answer.
        server_->set_keep_alive_max_count(1);
    } else {
        // The server only sees it is stopping between requests: an idle connection holds a stop
        // up for this long.
        server_->set_keep_alive_timeout(1);
        server_->set_keep_alive_max_count(1'000'000);  // a server's own limit, not the client's doing
        // Headers and body go out in two writes: on a connection past its first exchange,
        // Nagle's wait for the client's delayed acknowledgement would add 40 ms to every answer.
        server_->set_tcp_nodelay(true);
    }
    dashboard_ = {{"bands", {{"fleet_health", nlohmann::json::array()}, {"attention", {{"alert_lines", nlohmann::json::array()}}}}},
                  {"track_weather", nullptr},
                  {"weather_locations", nlohmann::json::array()},
                  {"engine_temp_curves", nlohmann::json::array()}};
    track_search_ = nlohmann::json::array();
    install_routes();
    install_cloud_session_routes();
    serve();
    // The two calls report differently: bind_to_port returns a bool, so the wanted port is filled
    // in by hand, while bind_to_any_port returns the port it got, or a negative number. The check
    // below then covers both.
    port_ = port > 0 ? (server_->bind_to_port("127.0.0.1", port) ? port : 0) : server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("the fake cloud could not listen on 127.0.0.1");
    // Started after the check above, since a throw with the thread already running would destroy a
    // joinable std::thread, which ends the process.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // The socket already listens; connections made before the loop runs wait in its backlog.
    for (int i = 0; i < 2000 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeCloud::~FakeCloud() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex, so that a waiter can't test the flag, miss the notification and
        // then sleep on. The waiters must be woken before the server is stopped and its thread
        // joined: a stalled answer waits for this flag alone and would hold up the join for good.
        stopping_ = true;
    }
    stopping_cv_.notify_all();
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string FakeCloud::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
std::string FakeCloud::base_url() const { return origin() + "/api/v1"; }

void FakeCloud::cut_drips() {
    {
        std::lock_guard lock(mutex_);
        // A counter, not a flag: a drip remembers the value it started with and ends once the
        // value differs. Drips under way are cut, while later ones start from the new value and
        // run normally.
        ++drips_cut_;
    }
    stopping_cv_.notify_all();
}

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
    // An account with the same e-mail is replaced. std::move is a mere cast here; the contents
    // move when the assignment runs, after the key has been looked up, so the e-mail is still
    // whole at that point.
    accounts_[account.email] = std::move(account);
}

// Builds a token in the three-part form of a JWT with a fixed text as its signature. It is not
// accepted yet: the caller must enter it in live_tokens_. It locks mutex_ for the counter, so the
// caller must not hold it.
std::string FakeCloud::issue_token(const FakeAccount& account) const {
    nlohmann::json payload = {{"sub", account.user_id}, {"pcr", account.must_change_password}};
    if (account.token_exp) payload["exp"] = *account.token_exp;
    {
        std::lock_guard lock(mutex_);
        // The running number makes two tokens of one account differ even if the rest of the
        // payload is the same.
        payload["n"] = ++token_counter_;
    }
    return base64url(R"({"alg":"none","typ":"JWT"})") + "." + base64url(payload.dump()) + ".fake-signature";
}

// Goes from the token to the e-mail and from there to the account; a miss at either step gives
// nullopt, which the routes turn into 401. What counts is that the token is listed in
// live_tokens_: its payload is not read here, so neither is an "exp" in it. The account is
// returned as a copy that can be used without the lock.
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

// Returns a copy, so a test can go through it while further requests come in.
std::vector<RecordedRequest> FakeCloud::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}
// The path is compared exactly, without the /api/v1 base and without the query. It locks through
// requests(), so it must not be called with mutex_ held.
std::vector<RecordedRequest> FakeCloud::requests_to(const std::string& path) const {
    std::vector<RecordedRequest> out;
    for (auto& r : requests())
        if (r.path == path) out.push_back(r);
    return out;
}
std::size_t FakeCloud::uploaded_count() const {
    std::lock_guard lock(mutex_);
    return uploads_.size();
}

// The time spent in the handler, summed over requests, so requests that overlap can add up to more
// than the time that passed. Waits in wait_delay during the handler count; a streamed body is sent
// after the handler returns and does not.
std::chrono::nanoseconds FakeCloud::busy_time() const {
    std::lock_guard lock(mutex_);
    return busy_;
}

void FakeCloud::clear_requests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

void FakeCloud::route(const std::string& method, const std::string& pattern, Handler handler) {
    std::lock_guard lock(mutex_);
    // The same method and pattern replace the earlier handler, so a test can put its own in place
    // of a built-in route.
    handlers_[method + " " + pattern] = std::move(handler);
}

void FakeCloud::wait_delay(std::chrono::milliseconds delay) {
    if (delay.count() <= 0) return;
    std::unique_lock lock(mutex_);
    // The wait gives mutex_ up while it sleeps, so other requests go on, and it ends early when
    // the fake is destroyed. The caller must not hold mutex_.
    stopping_cv_.wait_for(lock, delay, [this] { return stopping_; });
}

FakeAnswer FakeCloud::answer(const RecordedRequest& request) {
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        // Recorded before a route is looked for, so a request that ends in 404 is listed too, and
        // a route already finds its own request in the list.
        requests_.push_back(request);
        for (const auto& [key, h] : handlers_) {
            const auto blank = key.find(' ');
            if (key.substr(0, blank) != request.method) continue;
            // The first match in the container's order wins. "/sessions/trash" fits both its own
            // route and "/sessions/:id", which is why the latter also knows the id "trash".
            if (std::regex_match(request.path, compiled(key.substr(blank + 1)))) {
                handler = h;
                break;
            }
        }
    }
    if (!handler) return error(404, "Not found.");
    // The handler was copied out and runs after the lock is released, because routes lock mutex_
    // themselves.
    return handler(request);
}

// One handler per method takes every path under the base, so routes may be added while it runs.
void FakeCloud::serve() {
    auto handle = [this](const httplib::Request& req, httplib::Response& res) {
        const auto started = std::chrono::steady_clock::now();
        // The destructor books the time on each way out of the handler, the early returns for
        // drips and stalls included. It locks mutex_, so no lock may still be held when the
        // handler returns.
        struct Busy {
            FakeCloud* cloud;
            std::chrono::steady_clock::time_point started;
            ~Busy() {
                const auto spent = std::chrono::steady_clock::now() - started;
                std::lock_guard lock(cloud->mutex_);
                cloud->busy_ += std::chrono::duration_cast<std::chrono::nanoseconds>(spent);
            }
        } busy{this, started};
        RecordedRequest rec;
        rec.method = req.method;
        // "/api/v1/health" becomes "/health", and the bare base becomes an empty path. The
        // patterns registered below ensure that the prefix is there.
        rec.path = req.path.substr(std::string_view("/api/v1").size());
        const auto q = req.target.find('?');
        // Kept as it was sent, since the params hold the decoded values.
        rec.query = q == std::string::npos ? std::string() : req.target.substr(q + 1);
        for (const auto& [k, v] : req.params) rec.params.emplace(k, v);
        for (const auto& [k, v] : req.headers) rec.headers.emplace(lower(k), v);
        rec.body = req.body;
        rec.remote_port = req.remote_port;
        for (const auto& [name, file] : req.files)
            rec.parts.push_back({file.name, file.content, file.filename, file.content_type});
        FakeAnswer out = answer(rec);
        // Read after the route ran, so a route may switch its own answer.
        const FakeSwitches sw = switches();
        wait_delay(sw.delay);
        // The route has already run, so what it changed stays changed: an upload answered with a
        // forced 500 is still stored. The switches build on one another in this order, so a forced
        // status can also carry a garbage body or be padded.
        if (sw.force_status) out = error(*sw.force_status, "the fake cloud was told to answer " + std::to_string(*sw.force_status));
        if (sw.garbage_body) out.body = "<html>not json";
        // The spaces go in front, where JSON allows blanks, so the text still parses. A body of 10
        // bytes with a limit of 100 gets 90 spaces; one that already has the size is left alone.
        if (sw.oversize && out.body.size() < *sw.oversize)
            out.body = std::string(*sw.oversize - out.body.size(), ' ') + out.body;
        bool stall = false;
        bool drip = false;
        {
            std::lock_guard lock(mutex_);
            // Counted down in the live switches, not in the copy `sw`, and under the lock, so two
            // requests at the same time can't use up the same count. Stalls are used up before
            // drips.
            if (switches_.stall_answers > 0) {
                --switches_.stall_answers;
                stall = true;
            } else if (switches_.drip_answers > 0) {
                --switches_.drip_answers;
                drip = true;
            }
        }
        if (drip) {
            std::string body = out.body.empty() ? std::string("{}") : out.body;
            if (body.size() < sw.drip_size) body.insert(0, sw.drip_size - body.size(), ' ');
            // A piece of a tenth of the rate (a byte at least), each after its share of the second.
            const std::size_t rate = std::max<std::size_t>(sw.drip_rate, 1);
            // A rate of 1000 gives pieces of 100 bytes every 100,000 microseconds; a rate of 5
            // gives single bytes every 200,000. A rate of 0 was raised to 1 above, which keeps the
            // division valid.
            const std::size_t piece = std::max<std::size_t>(rate / 10, 1);
            const auto gap = std::chrono::microseconds(piece * 1'000'000 / rate);
            // Taken before the first piece goes out, so a later cut_drips() is noticed by
            // comparison.
            const std::uint64_t cut = [this] {
                std::lock_guard lock(mutex_);
                return drips_cut_;
            }();
            res.status = out.status;
            // The server calls this after the handler has returned, hence the copy of the body.
            // The first piece goes out at once, the later ones after the gap. Returning false ends
            // the answer short of its announced length.
            res.set_content_provider(body.size(), out.content_type,
                                     [this, body, piece, gap, cut](size_t offset, size_t, httplib::DataSink& sink) {
                                         if (offset > 0) {
                                             std::unique_lock lock(mutex_);
                                             if (stopping_cv_.wait_for(lock, gap, [this, cut] {
                                                     return stopping_ || drips_cut_ != cut;
                                                 }))
                                                 return false;
                                         }
                                         return sink.write(body.data() + offset, std::min(piece, body.size() - offset));
                                     });
            // Leaves before the route's headers and the Date are set; the stall below does the
            // same.
            return;
        }
        if (stall) {
            const std::string body = out.body.empty() ? std::string("{}") : out.body;
            res.status = out.status;
            res.set_content_provider(body.size(), out.content_type,
                                     [this, body](size_t offset, size_t, httplib::DataSink& sink) {
                                         // Half of the body goes out although its full length was
                                         // announced, so the client keeps waiting for the rest.
                                         // The wait has no time limit: it ends when the fake is
                                         // destroyed.
                                         if (offset == 0) return sink.write(body.data(), body.size() / 2);
                                         std::unique_lock lock(mutex_);
                                         stopping_cv_.wait(lock, [this] { return stopping_; });
                                         return false;
                                     });
            return;
        }
        res.status = out.status;
        for (const auto& [k, v] : out.headers) res.set_header(k, v);
        // The offset lets a test show the client a cloud whose clock runs ahead or behind.
        if (!sw.no_date)
            res.set_header("Date", http_date(std::chrono::system_clock::now() + sw.clock_offset));
        if (sw.drop_connection) {
            const std::string body = out.body;
            // Announces 64 bytes more than there are, so the answer is cut short even when the
            // body is empty.
            res.set_content_provider(body.size() + 64, out.content_type,
                                     [body](size_t offset, size_t, httplib::DataSink& sink) {
                                         if (offset == 0) sink.write(body.data(), body.size() / 2);
                                         return false;
                                     });
            return;
        }
        if (out.stream) {
            // Shared, because the provider is kept in a std::function, which copies what it holds
            // and is called after this handler has returned. The copies then work on one stream
            // and its progress.
            auto stream = std::make_shared<FakeStream>(std::move(*out.stream));
            auto step = [stream](size_t offset, httplib::DataSink& sink) {
                return stream->next(offset, [&](const char* p, std::size_t n) { return sink.write(p, n); });
            };
            // With a known length the server stops by itself once that many bytes are sent, so
            // More and Done both return true. Without one the answer is chunked, and its end has
            // to be announced through sink.done(). In both forms Cut returns false and breaks the
            // answer off.
            if (stream->length) {
                res.set_content_provider(*stream->length, out.content_type,
                                         [step](size_t offset, size_t, httplib::DataSink& sink) {
                                             return step(offset, sink) != FakeStream::Step::Cut;
                                         });
            } else {
                res.set_chunked_content_provider(out.content_type, [step](size_t offset, httplib::DataSink& sink) {
                    const auto s = step(offset, sink);
                    if (s == FakeStream::Step::Done) sink.done();
                    return s != FakeStream::Step::Cut;
                });
            }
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
    install_upload_routes();

    route("GET", "/health", [this](const RecordedRequest&) {
        const FakeSwitches sw = switches();
        nlohmann::json body = {{"status", "ok"}};
        // Left out unless switched on, so the plain answer is the bare status, as from a server
        // that names no release.
        if (sw.release) body["release"] = *sw.release;
        if (sw.min_desktop) body["min_desktop"] = *sw.min_desktop;
        return FakeAnswer::json(200, body);
    });

    route("POST", "/auth/login", [this](const RecordedRequest& r) {
        // With exceptions off, text that is not JSON gives a discarded value, which is no object
        // and so ends in the 400 below.
        const auto body = nlohmann::json::parse(r.body, nullptr, false);
        if (!body.is_object() || !body.contains("email") || !body.contains("password"))
            return error(400, "email and password are needed");
        FakeAccount account;
        {
            std::lock_guard lock(mutex_);
            const auto it = accounts_.find(body["email"].get<std::string>());
            if (it == accounts_.end() || it->second.password != body["password"].get<std::string>())
                return error(401, "Wrong e-mail or password.");
            // Copied out, and the lock ends here, because issue_token locks mutex_ again.
            account = it->second;
        }
        const std::string token = issue_token(account);
        {
            std::lock_guard lock(mutex_);
            // From now on the token is accepted. Earlier tokens of the account stay listed, so
            // several sign-ins can live side by side.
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
        // Has to change before the token is made: the payload carries this flag as "pcr", and the
        // new token must no longer ask for a change.
        account->must_change_password = false;
        const std::string token = issue_token(*account);
        {
            std::lock_guard lock(mutex_);
            // The changes were made to a copy; this puts it back, so the new password holds from
            // the next login on.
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
        // Preferences go in last and would replace a field of the same name. An account without
        // any gets a null entry here, and going through null yields nothing.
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
        // If a body has both names, "language" wins because it is written last; either way the
        // value is stored as "locale".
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
        // Other keys in the body are ignored, and a key that is missing keeps its earlier value.
        // The answer holds the account's whole set, the locale included.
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
        // Cuts the id out by lengths: "/tracks/12/info" has 15 characters, and 15 - 8 - 5 leaves
        // the 2 of "12". The route's pattern has already ensured that both ends are there and the
        // id is not empty.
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
    install_reference_routes();
}

void FakeCloud::set_reference(FakeReference reference) {
    std::lock_guard lock(mutex_);
    reference_ = std::move(reference);
}
FakeReference FakeCloud::reference() const {
    std::lock_guard lock(mutex_);
    return reference_;
}

void FakeCloud::install_reference_routes() {
    // "/tracks/{id}/{tail}": the id between the two.
    auto middle = [](const std::string& path, std::string_view head, std::string_view tail) {
        return path.substr(head.size(), path.size() - head.size() - tail.size());
    };
    using Member = std::map<std::string, nlohmann::json> FakeReference::*;
    // Makes a route that looks an id up in one map of the reference data, chosen by a pointer to
    // member. `head` and `tail` are views kept inside the route for as long as it exists, so they
    // must be string literals or other text that lives that long.
    auto by_id = [this, middle](std::string_view head, std::string_view tail, Member member) {
        return [this, middle, head, tail, member](const RecordedRequest& r) {
            if (!account_of(r)) return error(401, "Sign in again.");
            const std::string id = middle(r.path, head, tail);
            std::lock_guard lock(mutex_);
            const auto& map = reference_.*member;
            const auto it = map.find(id);
            if (it == map.end()) return error(404, "Not found.");
            return FakeAnswer::json(200, it->second);
        };
    };
    // Reads the member when a request comes in, not when the route is installed, so a later
    // set_reference() shows at once.
    auto whole = [this](nlohmann::json FakeReference::*member) {
        return [this, member](const RecordedRequest& r) {
            if (!account_of(r)) return error(401, "Sign in again.");
            std::lock_guard lock(mutex_);
            return FakeAnswer::json(200, reference_.*member);
        };
    };
    route("GET", "/tracks/mine", whole(&FakeReference::tracks_mine));
    route("GET", "/tracks/:id/neighbours", by_id("/tracks/", "/neighbours", &FakeReference::neighbours));
    route("GET", "/tracks/:id/corners", by_id("/tracks/", "/corners", &FakeReference::corners));
    route("GET", "/tracks/:id/sectors", by_id("/tracks/", "/sectors", &FakeReference::sectors));
    // Does not clash with the "/sectors" route above, because ":id" covers a single segment.
    route("GET", "/tracks/:id/sectors/default",
          by_id("/tracks/", "/sectors/default", &FakeReference::default_sectors));
    route("GET", "/drivers", whole(&FakeReference::drivers));
    route("GET", "/kart-profiles", whole(&FakeReference::kart_profiles));
    route("GET", "/drivers/:id", by_id("/drivers/", "", &FakeReference::drivers_by_id));
    route("GET", "/kart-profiles/:id", by_id("/kart-profiles/", "", &FakeReference::kart_profiles_by_id));
    route("GET", "/setup-fields", whole(&FakeReference::setup_fields));
    route("GET", "/tire-makes", [this](const RecordedRequest& r) {
        if (!account_of(r)) return error(401, "Sign in again.");
        std::lock_guard lock(mutex_);
        return FakeAnswer::json(200, {{"makes", reference_.tire_makes}});
    });
    route("POST", "/tire-makes", [this](const RecordedRequest& r) {
        if (!account_of(r)) return error(401, "Sign in again.");
        const auto body = nlohmann::json::parse(r.body, nullptr, false);
        if (!body.is_object() || !body.contains("name") || !body["name"].is_string())
            return error(400, "name is needed");
        std::lock_guard lock(mutex_);
        const auto name = body["name"].get<std::string>();
        auto& makes = reference_.tire_makes;
        // Adding a make that is already listed changes nothing and gets the same 200, so a
        // repeated request leaves one entry.
        if (std::find(makes.begin(), makes.end(), name) == makes.end()) makes.push_back(name);
        return FakeAnswer::json(200, {{"name", name}});
    });
}

// POST /sessions/upload: a new file is stored (201 with its new id), a file seen before is an
// exact duplicate of the first (409 "exact").
void FakeCloud::install_upload_routes() {
    route("POST", "/sessions/upload", [this](const RecordedRequest& r) {
        if (!account_of(r)) return error(401, "Sign in again.");
        const RecordedPart* file = r.part("file");
        if (!file || !r.part("metadata")) return error(400, "file and metadata are needed");
        if (!nlohmann::json::accept(r.part("metadata")->content)) return error(400, "metadata is not JSON");
        std::lock_guard lock(mutex_);
        // The whole content is the key, so the same bytes count as a duplicate under another file
        // name or from another account. The answer names the session of the first upload.
        if (const auto seen = uploads_.find(file->content); seen != uploads_.end())
            return FakeAnswer::json(409, {{"match_type", "exact"}, {"existing_session_id", seen->second}});
        char id[40];
        // The counter fills the last twelve hex digits: the first upload ends in 000000000001, the
        // tenth in 00000000000a. The 36 characters and the closing zero fit in the buffer.
        std::snprintf(id, sizeof id, "c0000000-0000-4000-8000-%012llx",
                      static_cast<unsigned long long>(++upload_counter_));
        uploads_.emplace(file->content, id);
        return FakeAnswer::json(201, {{"session_id", id}, {"import_status", "processing"}});
    });
}

// Binds to port 0, so that the kernel picks a free port, reads the number back and closes the
// socket without having listened. Connections to it are then refused, as long as nothing else
// takes the port.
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


void FakeCloud::set_cloud_sessions(nlohmann::json items, nlohmann::json fingerprints) {
    std::lock_guard lock(mutex_);
    // Both lists change under one lock, so a request can't see the new sessions beside the old
    // fingerprints.
    cloud_sessions_ = std::move(items);
    fingerprints_ = std::move(fingerprints);
}
void FakeCloud::set_cloud_trash(nlohmann::json state) {
    std::lock_guard lock(mutex_);
    cloud_trash_ = std::move(state);
}
void FakeCloud::set_session_detail(const std::string& id, nlohmann::json detail) {
    std::lock_guard lock(mutex_);
    session_details_[id] = std::move(detail);
}
void FakeCloud::set_session_file(const std::string& id, FakeSessionFile file) {
    std::lock_guard lock(mutex_);
    session_files_[id] = std::move(file);
}
void FakeCloud::set_chat_chunks(std::vector<std::string> chunks, std::chrono::milliseconds gap) {
    std::lock_guard lock(mutex_);
    chat_chunks_ = std::move(chunks);
    chat_gap_ = gap;
}
// A byte depends on its offset alone, so a large file needs no memory and the hash and the
// download agree piece by piece. The product wraps in 64 bits, which is defined for unsigned
// numbers, and the cast keeps 8 bits of the shifted result: offset 0 gives 0x00, offset 1 gives
// 0xBB.
char FakeCloud::file_byte(std::uint64_t offset) { return static_cast<char>((offset * 2654435761u) >> 13); }

// Cloud sessions, their files, the analysis panel and the assistant chat.
void FakeCloud::install_cloud_session_routes() {
    route("GET", "/sessions", [this](const RecordedRequest& r) {
        if (!account_of(r)) return error(401, "Sign in again.");
        auto param = [&](const char* k, std::int64_t d) {
            const auto it = r.params.find(k);
            return it == r.params.end() ? d : std::stoll(it->second);
        };
        const std::int64_t page = param("page", 1);
        const std::int64_t per_page = param("per_page", 500);
        std::lock_guard lock(mutex_);
        const auto total = static_cast<std::int64_t>(cloud_sessions_.size());
        nlohmann::json items = nlohmann::json::array();
        // With 700 sessions, page 2 of 500 covers 500 to 699, and total_pages is (700 + 499) / 500
        // = 2. A page past the end gives an empty list, and no sessions at all give 0 pages.
        for (std::int64_t i = (page - 1) * per_page; i < std::min(total, page * per_page); ++i)
            items.push_back(cloud_sessions_[static_cast<std::size_t>(i)]);
        return FakeAnswer::json(200, {{"sessions", items},
                                      {"pagination", {{"total_pages", (total + per_page - 1) / per_page}}}});
    });
    route("GET", "/mobile/sessions/fingerprints", [this](const RecordedRequest& r) {
        if (!account_of(r)) return error(401, "Sign in again.");
        // Entries that carry a "session_date" are kept to the asked range, as the cloud does.
        const auto from = r.params.find("date_from");
        const auto to = r.params.find("date_to");
        std::lock_guard lock(mutex_);
        nlohmann::json kept = nlohmann::json::array();
        for (const auto& f : fingerprints_) {
            // The range applies when both ends are given, and both ends belong to it. Dates are
            // compared as text, which follows the calendar for dates written year first with equal
            // widths. An entry without a date is kept.
            if (f.contains("session_date") && from != r.params.end() && to != r.params.end()) {
                const auto date = f["session_date"].get<std::string>();
                if (date < from->second || date > to->second) continue;
            }
            kept.push_back(f);
        }
        return FakeAnswer::json(200, {{"sessions", kept}, {"truncated", false}});
    });
    route("GET", "/sessions/trash", [this](const RecordedRequest& r) {
        if (!account_of(r)) return error(401, "Sign in again.");
        std::lock_guard lock(mutex_);
        return FakeAnswer::json(200, cloud_trash_);
    });
    route("GET", "/sessions/:id", [this](const RecordedRequest& r) {
        if (!account_of(r)) return error(401, "Sign in again.");
        const std::string id = r.path.substr(std::string_view("/sessions/").size());
        std::lock_guard lock(mutex_);
        if (id == "trash") return FakeAnswer::json(200, cloud_trash_);
        const auto it = session_details_.find(id);
        // An id that no test has set up still gets a 200 with a minimal session; the file route
        // below answers 404 instead.
        if (it == session_details_.end()) return FakeAnswer::json(200, {{"id", id}, {"class", nullptr}});
        return FakeAnswer::json(200, it->second);
    });
    route("GET", "/sessions/:id/file", [this](const RecordedRequest& r) {
        if (!account_of(r)) return error(401, "Sign in again.");
        const std::string prefix = "/sessions/";
        const std::string id = r.path.substr(prefix.size(), r.path.size() - prefix.size() - std::string("/file").size());
        FakeSessionFile file;
        {
            std::lock_guard lock(mutex_);
            const auto it = session_files_.find(id);
            if (it == session_files_.end()) return error(404, "Session not found.");
            // Copied, so that neither the hashing nor the long transfer holds mutex_ or notices a
            // later set_session_file().
            file = it->second;
        }
        // An empty content asks for a made-up file of `size` bytes from file_byte(); otherwise the
        // content's own length counts and `size` is ignored.
        const bool generated = file.content.empty();
        const std::uint64_t size = generated ? file.size : file.content.size();
        FakeAnswer out;
        out.content_type = "application/octet-stream";
        out.headers.emplace("Content-Disposition", "attachment; filename=\"" + file.name + "\"");
        if (file.send_hash) {
            std::string hash;
            // As long as a real SHA-256 in hex, so the client meets a mismatch and not a malformed
            // value.
            if (file.mode == FakeSessionFile::Mode::WrongHash) hash = std::string(64, 'a');
            else {
                // The hash of the bytes the route sends, computed the same way they are made.
                velmora::sha256::Hasher hasher;
                if (!generated) hasher.update(file.content);
                std::string piece;
                // Works in pieces of 1 MiB to keep memory small: 2.5 MiB take two full pieces and
                // one half. The loop does not run for a file with given content, which was hashed
                // above.
                for (std::uint64_t at = 0; generated && at < size; at += piece.size()) {
                    piece.resize(std::min<std::uint64_t>(1 << 20, size - at));
                    for (std::uint64_t i = 0; i < piece.size(); ++i) piece[i] = file_byte(at + i);
                    hasher.update(piece);
                }
                hash = hasher.finish_hex();
            }
            out.headers.emplace("x-file-hash", hash);
        }
        // The stream outlives this handler and its callable may be copied, so the file is shared
        // and its content not duplicated. `file` is empty after the move; its name and content
        // were used before.
        auto shared = std::make_shared<FakeSessionFile>(std::move(file));
        out.stream = FakeStream{size, [shared, size, generated, this](std::uint64_t offset, const auto& write) {
            // Checked at the start of a piece: with 1,000,000 bytes, pieces start at 0 and
            // 262,144, and the third, at 524,288, is past the half and is refused. The client has
            // then got 524,288 bytes of the announced million.
            if (shared->mode == FakeSessionFile::Mode::Cut && offset >= size / 2) return FakeStream::Step::Cut;
            if (shared->mode == FakeSessionFile::Mode::Slow) wait_delay(shared->piece_delay);
            // Slow files go in small pieces, each after its delay, so that a transfer lasts long
            // enough to be watched or stopped. The last piece is whatever remains.
            const std::uint64_t piece = std::min<std::uint64_t>(shared->mode == FakeSessionFile::Mode::Slow ? 4096 : 262144,
                                                                size - offset);
            std::string buffer;
            if (generated) {
                buffer.resize(piece);
                for (std::uint64_t i = 0; i < piece; ++i) buffer[i] = file_byte(offset + i);
            } else {
                buffer = shared->content.substr(offset, piece);
            }
            // A failed write means the client has gone, so the rest is not produced.
            if (!write(buffer.data(), buffer.size())) return FakeStream::Step::Cut;
            return offset + piece >= size ? FakeStream::Step::Done : FakeStream::Step::More;
        }};
        return out;
    });

    // The analysis panel: each answer names the request it answers.
    for (const char* pattern : {"/sessions/:id/summary", "/sessions/:id/health-analysis", "/laps/:id/summary",
                                "/coaching/:id", "/anomalies/:id/dismiss"}) {
        route("POST", pattern, [this](const RecordedRequest& r) {
            if (!account_of(r)) return error(401, "Sign in again.");
            // Echoes the path and body, so a test can see what arrived. "n" counts the requests to
            // this path with the present one included, as it was recorded before the route ran:
            // the first gets 1, a repeat 2.
            return FakeAnswer::json(200, {{"path", r.path}, {"body", r.body}, {"n", requests_to(r.path).size()}});
        });
    }
    route("GET", "/sessions/:id/anomalies", [this](const RecordedRequest& r) {
        if (!account_of(r)) return error(401, "Sign in again.");
        return FakeAnswer::json(200, {{"anomalies", nlohmann::json::array()}, {"query", r.query}});
    });

    route("POST", "/assistant/chat", [this](const RecordedRequest& r) {
        if (!account_of(r)) return error(401, "Sign in again.");
        std::vector<std::string> chunks;
        std::chrono::milliseconds gap{};
        {
            std::lock_guard lock(mutex_);
            // Taken once at the start, so a later set_chat_chunks() does not disturb an answer
            // under way.
            chunks = chat_chunks_;
            gap = chat_gap_;
        }
        FakeAnswer out;
        out.content_type = "text/event-stream";
        // Progress is counted in chunks, not bytes, and is shared so that copies of the callable
        // advance together.
        auto index = std::make_shared<std::size_t>(0);
        // No length is given, so the answer goes out chunked. The first chunk is sent at once, the
        // gap comes before each later one, and an empty list ends the answer straight away.
        out.stream = FakeStream{std::nullopt, [this, chunks, gap, index](std::uint64_t, const auto& write) {
            if (*index >= chunks.size()) return FakeStream::Step::Done;
            if (*index > 0) wait_delay(gap);
            const auto& c = chunks[(*index)++];
            if (!write(c.data(), c.size())) return FakeStream::Step::Cut;
            return FakeStream::Step::More;
        }};
        return out;
    });
}

}  // namespace velmora::testing
