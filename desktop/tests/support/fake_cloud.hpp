#pragma once
// A stand-in for the cloud service in tests: an HTTP server on 127.0.0.1 (a free port) that
// speaks the cloud's REST forms under "/api/v1". Switches make it slow, failing, refusing,
// garbled, off in its clock or release, or make it drop a connection mid-answer. Every
// request is recorded for the test to look at.
//
// New routes go into `install_routes` (fake_cloud.cpp), the one place that lists them; a
// test may also add or replace a route of its own with `route`, at any time. A path that no
// route takes answers 404.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace httplib {
class Server;
}

namespace velmora::testing {

class FakeJournal;

struct FakeAccount {
    std::string email;
    std::string password;
    std::string user_id;
    std::string name;
    bool must_change_password = false;
    std::optional<std::int64_t> token_exp;  // seconds since 1970 written into issued tokens
};

struct RecordedRequest {
    std::string method;
    std::string path;   // under the base, from "/": "/auth/login"
    std::string query;  // the raw query text, without "?"
    std::multimap<std::string, std::string> params;
    std::multimap<std::string, std::string> headers;  // names lower-cased
    std::string body;
    std::string header(const std::string& name) const;  // the first value or ""
};

struct FakeAnswer {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::multimap<std::string, std::string> headers;
    static FakeAnswer json(int status, const nlohmann::json& body);
};

struct FakeSwitches {
    std::chrono::milliseconds delay{0};   // before every answer
    std::optional<int> force_status;      // every route answers this status (5xx, 401, 413, ...)
    bool garbage_body = false;            // bodies are not JSON
    bool drop_connection = false;         // the status line and headers go out, then the connection ends
    std::chrono::seconds clock_offset{0}; // the Date header runs this far from the real time
    bool no_date = false;                 // no Date header at all
    std::optional<std::string> release = std::string("2.18.0");  // the health answer's "release"
    std::optional<std::string> min_desktop;                       // and its "min_desktop"
};

class FakeCloud {
public:
    using Handler = std::function<FakeAnswer(const RecordedRequest&)>;

    FakeCloud();
    ~FakeCloud();
    FakeCloud(const FakeCloud&) = delete;
    FakeCloud& operator=(const FakeCloud&) = delete;

    int port() const { return port_; }
    std::string origin() const;    // "http://127.0.0.1:{port}"
    std::string base_url() const;  // origin + "/api/v1"

    void set_switches(FakeSwitches switches);
    FakeSwitches switches() const;

    void add_account(FakeAccount account);
    // A token for the account: "header.payload.signature" with `sub`, `exp` and `pcr`.
    std::string issue_token(const FakeAccount& account) const;
    // The account a bearer token belongs to, when this server issued it and it is the latest.
    std::optional<FakeAccount> account_of(const RecordedRequest& request) const;

    // The dashboard tiles answer; the track search and track facts answers.
    void set_dashboard(nlohmann::json answer);
    void set_track_search(nlohmann::json answer);
    void set_track_info(const std::string& id, nlohmann::json answer);

    // Adds or replaces a route: method and a path pattern under the base ("/tracks/:id/info").
    void route(const std::string& method, const std::string& pattern, Handler handler);

    // The journal exchange's store (fake_journal.hpp).
    FakeJournal& journal() { return *journal_; }

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests_to(const std::string& path) const;
    void clear_requests();

private:
    void install_routes();
    void serve();
    FakeAnswer answer(const RecordedRequest& request);
    void wait_delay(std::chrono::milliseconds delay);

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable stopping_cv_;
    bool stopping_ = false;
    FakeSwitches switches_;
    std::map<std::string, FakeAccount> accounts_;      // by e-mail
    std::map<std::string, std::string> live_tokens_;   // token -> e-mail
    std::map<std::string, Handler> handlers_;          // "METHOD pattern"
    std::vector<RecordedRequest> requests_;
    nlohmann::json dashboard_;
    nlohmann::json track_search_;
    std::map<std::string, nlohmann::json> track_info_;
    std::map<std::string, nlohmann::json> preferences_;  // by e-mail: locale and formats
    mutable std::uint64_t token_counter_ = 0;
    std::shared_ptr<FakeJournal> journal_;
};

// A port on 127.0.0.1 that nothing listens on (bound, then let go).
int closed_port();

}  // namespace velmora::testing
