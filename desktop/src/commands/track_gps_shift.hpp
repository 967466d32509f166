#pragma once
// An administrator's GPS shift of a whole track: sent to the cloud, and the cloud's answer
// cached in the track row. Also whether this account may shift a track.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/state.hpp"
#include "library/store/db.hpp"
#include "track/gps_shift.hpp"

namespace velmora::app {
class Dispatcher;
}

namespace velmora::commands::track_gps_shift {

// The sign-in a command captured when it started.
struct Session {
    std::string base_url;
    std::string user_id;
    std::string token;
};

struct CloudRequest {
    std::string method;  // "GET", "PUT", "DELETE"
    std::string path;    // after the base URL, from "/"
    std::optional<std::string> body;
};
struct CloudAnswer {
    int status = 0;
    std::string body;
};
enum class NoAnswer { Held, Connect, Timeout, Other };
using SendOutcome = std::variant<CloudAnswer, NoAnswer>;

// The cloud sign-in and the cloud request path as these commands use them.
class CloudAccess {
public:
    virtual ~CloudAccess() = default;
    virtual std::optional<Session> active_session() = 0;
    virtual bool is_current(const Session& session) = 0;
    // Sends with the session's token (10 s to connect, 30 s in all); every answer marks the
    // cloud as answered.
    virtual SendOutcome send(const Session& session, const CloudRequest& request) = 0;
    // Runs `write` holding the sign-in lock (taken after the library lock) when the session is
    // still the signed-in one; false, with nothing run, otherwise.
    virtual bool write_if_current(const Session& session, const std::function<void()>& write) = 0;
    // Under the sign-in lock, from inside `write_if_current`.
    virtual void bump_generations(const std::vector<std::string>& track_ids) = 0;
    // Marks the session expired when it is still the active one.
    virtual void mark_expired(const Session& session, ::velmora::library::db::Connection& conn) = 0;
};

// The access of a program without a cloud sign-in: nobody is ever signed in.
std::shared_ptr<CloudAccess> signed_out_access();

// "500 Internal Server Error": the code and its reason phrase (the code alone when unknown).
std::string status_code_text(int status);
// "(status 500 Internal Server Error)".
std::string status_text(int status);

std::expected<std::optional<gps_shift::GpsShift>, std::string> read_shift(const nlohmann::json* value);

std::expected<nlohmann::ordered_json, std::string> save_track_gps_shift(app::AppLibrary& lib, CloudAccess& cloud,
                                                                        std::string_view track_id,
                                                                        const std::optional<gps_shift::GpsShift>& shift);
std::expected<std::string, std::string> track_gps_capability(app::AppLibrary& lib, CloudAccess& cloud,
                                                             std::string_view track_id);

void add_track_gps_shift_commands(app::Dispatcher& d, std::shared_ptr<CloudAccess> cloud = signed_out_access());

}  // namespace velmora::commands::track_gps_shift
