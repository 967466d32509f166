/*
 * Answers the routes that involve the account's cloud, blocking the calling thread until the reply
 * is ready. answer_cloud_route picks the handler: the dashboard merges cloud tiles into the
 * library's answer, track search asks the cloud first, track info asks the library first, and
 * forwards pass straight through. Requests other than the dashboard's go through forward, which
 * turns failures into fixed replies. The time budget is carried as a deadline, and each network
 * call gets only what remains of it. The sign-in and the cached dashboard live in the shared
 * CloudState, and a 401 marks that sign-in expired through expire.
 */
#include "seam/cloud_routes.hpp"

#include <future>
#include <thread>

#include "auth/auth.hpp"
#include "base/uuid.hpp"
#include "cloud/cloud_call.hpp"
#include "log/desktop_log.hpp"
#include "library/sessions/dashboard.hpp"
#include "library/store/library.hpp"
#include "seam/log_targets.hpp"
#include "seam/session_weather.hpp"

namespace velmora::seam::cloud {
namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;
constexpr std::string_view kLibraryCouldNotAnswer = "The library could not answer this request.";
constexpr std::chrono::milliseconds kPoll{50};
constexpr std::string_view kDashNoUsable = "the cloud's Dashboard gave no usable answer; the Dashboard shows its local tiles";

// Never negative, and cut to whole milliseconds: 0.4 ms left gives 0, which callers take as no
// time for a request.
std::chrono::milliseconds remaining_until(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? left : std::chrono::milliseconds(0);
}

// Looks before it checks the clock, so a state that is already there is returned even when the
// deadline has passed. Null means that it did not appear in time.
std::shared_ptr<auth::CloudState> wait_for_cloud(const CloudRoutes& ctx, Clock::time_point deadline) {
    while (true) {
        if (auto state = ctx.cloud()) return state;
        if (Clock::now() >= deadline) return nullptr;
        std::this_thread::sleep_for(kPoll);
    }
}

// The read route's own answer, from the blocking pool.
std::future<Reply> local_answer(const CloudRoutes& ctx, const Request& request) {
    auto promise = std::make_shared<std::promise<Reply>>();
    auto future = promise->get_future();
    // The method is fixed to GET and the body dropped, so this asks for the read route whatever
    // the incoming request was.
    const Request get{"GET", request.path, request.query, ""};
    // ctx is captured by reference and must stay alive until the future is ready.
    ctx.runner.spawn_blocking([&ctx, get, promise] {
        Reply reply;
        try {
            reply = reply_for(ctx.library, get, kLibraryWaitMs, ctx.dispatch, ctx.clock);
        } catch (...) {
            // The promise is set after this block on either path, so a throw still gives the
            // waiting thread a reply.
            reply = Reply::error(500, kLibraryCouldNotAnswer);
        }
        promise->set_value(std::move(reply));
    });
    return future;
}

// RFC 9110's token characters.
bool is_method(std::string_view m) {
    // Since the method is put into an outgoing request, this keeps out spaces, line breaks and the
    // empty string: "GET" passes, "GE T" does not.
    if (m.empty()) return false;
    // The unsigned type matters because isalnum is undefined for negative values other than EOF.
    for (const unsigned char c : m) {
        if (std::isalnum(c)) continue;
        if (std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) == std::string_view::npos) return false;
    }
    return true;
}

bool is_2xx(int status) { return status >= 200 && status <= 299; }

// Maps cloud session ids to local ones under a single library lock. An id with no local session,
// or whose lookup failed, is simply absent from the map, and a closed library gives an empty map.
// It may wait for the lock, so it is run through run_blocking.
std::map<std::string, std::string> local_session_ids(const CloudRoutes& ctx, const std::vector<std::string>& cloud_ids) {
    std::map<std::string, std::string> out;
    auto library = ctx.library();
    if (!library) return out;
    auto guard = library->lock();
    if (!guard || !**guard) return out;
    for (const auto& id : cloud_ids) {
        auto local = library::dashboard::local_session_for_cloud_id((**guard)->connection(), id);
        if (!local) {
            desktop_log::info(log_targets::kSeam, "the library could not map an alert line's session",
                              {{"error", local.error().text()}});
            continue;
        }
        if (*local) out[id] = **local;
    }
    return out;
}

// Fetches the cloud's tiles, from the cache or over the network. An empty result means the
// dashboard keeps its local tiles, so no failure here becomes an error for the page.
std::optional<Json> dashboard_tiles(const CloudRoutes& ctx, Clock::time_point deadline) {
    auto state = wait_for_cloud(ctx, deadline);
    if (!state) return std::nullopt;
    const auto remaining = remaining_until(deadline);
    // Noted before the request, so that a library which opens while the cloud is answering is not
    // used for the expiry below.
    const bool library_open = ctx.library() != nullptr;
    const auto session = state->active_session();
    if (!session) return std::nullopt;
    // The result has two layers: the outer one is empty when the session is no longer the current
    // one, the inner one when there is no fresh entry for this server and user.
    const auto cached = state->write_if_current(*session, [&](auth::CloudStateInner& in) -> std::optional<Json> {
        if (!in.dashboard || in.dashboard->base_url != session->base_url || in.dashboard->user_id != session->user_id)
            return std::nullopt;
        if (Clock::now() - in.dashboard->stored_at >= auth::kCacheLifetime) return std::nullopt;
        return in.dashboard->answer;
    });
    if (cached && *cached) return **cached;
    // Tested after the cache, so a kept answer is still served when the wait for the state has
    // used up the budget.
    if (remaining.count() == 0) return std::nullopt;

    auto client = http::HttpClient::make({remaining, remaining});
    if (!client) {
        desktop_log::info(log_targets::kSeam, kDashNoUsable, {{"error", client.error()}});
        return std::nullopt;
    }
    ::velmora::cloud::CloudCall call;
    call.path = "/dashboard";
    call.version_header = false;
    const auto outcome = ::velmora::cloud::send_to_cloud(*client, *session, call);
    const auto budget_ms = static_cast<std::int64_t>(remaining.count());
    if (const auto* failure = std::get_if<http::HttpFailure>(&outcome)) {
        if (failure->kind == http::FailureKind::Held) {
            desktop_log::info(log_targets::kSeam, kDashNoUsable, {{"error", failure->message}});
            return std::nullopt;
        }
        // Tested before the status is looked at, so a body that ran out of time ends here whatever
        // status came with it.
        if (failure->timed_out) {
            desktop_log::info(log_targets::kSeam,
                              "the cloud's Dashboard did not answer in time; the Dashboard shows its local tiles",
                              {{"budget_ms", budget_ms}});
            return std::nullopt;
        }
        // An error status whose body was lost goes on, as the status is enough for the branches
        // below. A 2xx without its body is useless and stops here.
        if (failure->kind != http::FailureKind::BodyRead || is_2xx(failure->status)) {
            desktop_log::info(log_targets::kSeam, kDashNoUsable, {{"error", failure->message}});
            return std::nullopt;
        }
    }
    const int status = std::holds_alternative<http::HttpAnswer>(outcome)
                           ? std::get<http::HttpAnswer>(outcome).status
                           : std::get<http::HttpFailure>(outcome).status;
    if (status == 401) {
        desktop_log::info(log_targets::kSeam, "the cloud refused the sign-in; the Dashboard shows its local tiles");
        // With no library, expire changes only the state held in memory.
        const auto library = library_open ? ctx.library() : nullptr;
        run_blocking(ctx, [&] { expire(library, *state, *session); });
        return std::nullopt;
    }
    if (status == 404) {
        desktop_log::info(log_targets::kSeam, kDashNoUsable, {{"error", "the cloud answered with status 404"}});
        return std::nullopt;
    }
    if (!is_2xx(status)) {
        desktop_log::info(log_targets::kSeam,
                          "the cloud's Dashboard answered with an error; the Dashboard shows its local tiles",
                          {{"status", status}});
        return std::nullopt;
    }
    // A 2xx status can only come from an HttpAnswer at this point, because failures with such a
    // status returned above; the get therefore cannot throw.
    const auto& body = std::get<http::HttpAnswer>(outcome).body;
    Json parsed;
    try {
        parsed = Json::parse(body);
    } catch (const Json::exception& e) {
        desktop_log::info(log_targets::kSeam, kDashNoUsable,
                          {{"error", std::string("the cloud's response was not understood: ") + e.what()}});
        return std::nullopt;
    }
    auto tiles = tiles_from_answer(parsed);
    if (!tiles) {
        desktop_log::info(log_targets::kSeam,
                          "the cloud's Dashboard answer had no tiles; the Dashboard shows its local tiles");
        return std::nullopt;
    }
    (void)state->write_if_current(*session, [&](auth::CloudStateInner& in) {
        // Keeps the reduced tiles instead of the whole answer, marked with server and user so that
        // the lookup above can reject them for another account.
        in.dashboard = auth::CachedDashboard{session->base_url, session->user_id, Clock::now(), *tiles};
        return true;
    });
    return tiles;
}

// The five seconds cover only the wait for the state; the request then gets the full
// kForwardTimeout.
Reply forwarded_task(const CloudRoutes& ctx, const Request& request, const std::string& cloud_path) {
    auto state = wait_for_cloud(ctx, Clock::now() + std::chrono::seconds(5));
    if (!state) return Reply::error(503, kSignInToUse);
    return forward(ctx, *state, request.method, cloud_path, request.query, request.body, kForwardTimeout);
}

}  // namespace

// Runs the job on the pool and waits for it, so jobs may capture the caller's locals by reference.
// The caller must not hold the library lock if the job takes it, as expire does: each would wait
// for the other.
void run_blocking(const CloudRoutes& ctx, std::function<void()> job) {
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    ctx.runner.spawn_blocking([job = std::move(job), done] {
        try {
            job();
        } catch (...) {
        }
        // Reached even after a throw, which is swallowed above, so the caller is always released
        // but learns nothing of the failure.
        done->set_value();
    });
    finished.wait();
}

Reply radar_not_available() {
    return Reply::json(503, Json{{"code", "radar_not_available"}, {"error", "The radar is not available right now."}});
}

// Marks the sign-in expired through the library's connection when the library can be locked, and
// otherwise only in the state. It can wait for the library lock, which is why callers send it
// through run_blocking.
void expire(const std::shared_ptr<app::AppLibrary>& library, auth::CloudState& state,
            const auth::CloudSession& session) {
    if (library) {
        auto guard = library->lock();
        if (guard && **guard) {
            (void)auth::mark_expired(state, session, (**guard)->connection());
            return;
        }
    }
    state.mark_expired_if_current(session);
}

// Sends one request with the account's session and turns every outcome into a reply. Success
// passes the cloud's body through; an error keeps its status but not its body, so a 404 arrives as
// 404 with the fixed sentence. With no active session nothing is sent.
Reply forward(const CloudRoutes& ctx, auth::CloudState& state, const std::string& method,
              const std::string& cloud_path, const std::string& query, const std::string& body,
              std::chrono::milliseconds timeout) {
    const auto session = state.active_session();
    if (!session) return Reply::error(503, kSignInToUse);
    if (!is_method(method)) return Reply::error(400, kCloudCouldNotAnswer);
    // The first limit is at most 3 seconds and never above the whole: 10 seconds gives 3 and 10,
    // while 1.2 seconds left of a budget gives 1.2 for both.
    auto client = http::HttpClient::make({std::min(timeout, std::chrono::milliseconds(3000)), timeout});
    if (!client) return Reply::error(503, kCannotReach);
    ::velmora::cloud::CloudCall call;
    call.method = method;
    call.path = cloud_path;
    call.query = query;
    if (!body.empty()) call.json_body = body;
    const auto outcome = ::velmora::cloud::send_to_cloud(*client, *session, call);
    const desktop_log::Field method_field{"method", method};
    const desktop_log::Field path_field{"path", cloud_path};

    int status = 0;
    if (const auto* failure = std::get_if<http::HttpFailure>(&outcome)) {
        if (failure->kind == http::FailureKind::Held) {
            desktop_log::info(log_targets::kSeam, failure->message, {method_field, path_field});
            return Reply::error(503, kCannotReach);
        }
        // Only a failure while reading the body carries a status worth judging; the others mean
        // that there was no answer at all.
        if (failure->kind != http::FailureKind::BodyRead) {
            desktop_log::info(log_targets::kSeam, "a forwarded weather request got no answer from the cloud",
                              {method_field, path_field,
                               {"error", failure->timed_out ? std::string("the request to the cloud timed out")
                                                            : failure->message}});
            return Reply::error(503, kCannotReach);
        }
        status = failure->status;
        // A success without its body has nothing to pass on. An error status, above all 401, still
        // goes through the checks below.
        if (is_2xx(status)) {
            desktop_log::info(log_targets::kSeam, "the answer to a forwarded weather request did not arrive",
                              {method_field, path_field, {"error", failure->message}});
            return Reply::error(503, kCannotReach);
        }
    } else {
        status = std::get<http::HttpAnswer>(outcome).status;
    }
    if (status == 401) {
        desktop_log::info(log_targets::kSeam, "the cloud refused the sign-in on a forwarded weather request",
                          {method_field, path_field});
        const auto library = ctx.library();
        run_blocking(ctx, [&] { expire(library, state, *session); });
        return Reply::error(503, kSignInExpired);
    }
    // The get is valid because a 2xx status that came with a failure has already returned; the
    // status test must stay first.
    if (is_2xx(status) && std::get<http::HttpAnswer>(outcome).body_over_cap) {
        desktop_log::info(log_targets::kSeam,
                          "the answer to a forwarded weather request was too large and was not read",
                          {method_field, path_field, {"limit", std::get<http::HttpAnswer>(outcome).cap}});
        return Reply::error(502, kCloudCouldNotAnswer);
    }
    if (is_2xx(status)) {
        // A successful write may have changed what the dashboard shows, so the kept tiles are
        // dropped and the next dashboard asks the cloud again.
        if (method != "GET") {
            (void)state.write_if_current(*session, [](auth::CloudStateInner& in) {
                in.dashboard.reset();
                return true;
            });
        }
        return Reply::json_text(static_cast<std::uint16_t>(status), std::get<http::HttpAnswer>(outcome).body);
    }
    desktop_log::info(log_targets::kSeam, "the cloud answered a forwarded weather request with an error",
                      {method_field, path_field, {"status", status}});
    // The radar has a reply of its own, with a code the page can test, but only for 503; its other
    // errors take the general sentence.
    if (cloud_path == "/weather/radar" && status == 503) return radar_not_available();
    return Reply::error(static_cast<std::uint16_t>(status), kCloudCouldNotAnswer);
}

// Picks out the parts of the cloud's dashboard that are used. The answer counts only if bands
// holds a fleet_health array and an attention object; the remaining tiles are optional and become
// null, or an empty array for the curves. Both band entries move to the top level of the result,
// so attention is found at /attention here but at /bands/attention in a dashboard.
std::optional<Json> tiles_from_answer(const Json& answer) {
    if (!answer.is_object()) return std::nullopt;
    const auto bands = answer.find("bands");
    if (bands == answer.end() || !bands->is_object()) return std::nullopt;
    const auto fleet = bands->find("fleet_health");
    const auto attention = bands->find("attention");
    if (fleet == bands->end() || !fleet->is_array() || attention == bands->end() || !attention->is_object())
        return std::nullopt;
    const auto curves = answer.find("engine_temp_curves");
    Json tiles = Json::object();
    tiles["track_weather"] = answer.contains("track_weather") ? answer["track_weather"] : Json(nullptr);
    tiles["weather_locations"] = answer.contains("weather_locations") ? answer["weather_locations"] : Json(nullptr);
    tiles["engine_temp_curves"] = curves != answer.end() && curves->is_array() ? *curves : Json::array();
    tiles["fleet_health"] = *fleet;
    tiles["attention"] = *attention;
    return tiles;
}

// Overwrites the local tiles in place, with null for any that are missing. A dashboard without a
// bands object does not gain one, yet is still marked with cloud_tiles.
void apply_tiles(Json& dashboard, const Json& tiles) {
    if (!dashboard.is_object()) return;
    for (const char* key : {"track_weather", "weather_locations", "engine_temp_curves"})
        dashboard[key] = tiles.contains(key) ? tiles[key] : Json(nullptr);
    const auto bands = dashboard.find("bands");
    if (bands != dashboard.end() && bands->is_object()) {
        (*bands)["fleet_health"] = tiles.contains("fleet_health") ? tiles["fleet_health"] : Json(nullptr);
        (*bands)["attention"] = tiles.contains("attention") ? tiles["attention"] : Json(nullptr);
    }
    dashboard["cloud_tiles"] = true;
}

// Corrects the attention tile that apply_tiles has just taken from the cloud, and so must run
// after it. The two missing-data counts come from the library again, or become 0 if it had none,
// and session ids in alert lines become local ones.
void apply_local_attention(Json& dashboard, const Json& local_attention, const std::map<std::string, std::string>& ids) {
    const Json::json_pointer pointer("/bands/attention");
    // Checked first because the non-const index below would create the missing path.
    if (!dashboard.contains(pointer)) return;
    Json& attention = dashboard[pointer];
    if (!attention.is_object()) return;
    for (const char* key : {"sessions_missing_driver", "sessions_missing_weather"}) {
        attention[key] =
            local_attention.is_object() && local_attention.contains(key) ? local_attention[key] : Json(0);
    }
    const auto lines = attention.find("alert_lines");
    if (lines == attention.end() || !lines->is_array()) return;
    for (auto& line : *lines) {
        if (!line.is_object()) continue;
        const auto id = line.find("newest_session_id");
        // With ids holding only c1 to s9, a line naming c1 gets s9 and a line naming c2 gets null.
        if (id != line.end() && id->is_string() && !ids.empty()) {
            const auto mapped = ids.find(id->get<std::string>());
            if (mapped != ids.end()) {
                line["newest_session_id"] = mapped->second;
                continue;
            }
        }
        // Also reached by lines that had no id, so every object line ends up with the key and no
        // cloud id is left for the page to open.
        line["newest_session_id"] = nullptr;
    }
}

// Returns the library's reply untouched when there are no tiles, when its status is not 200 or
// when its body does not parse.
Reply with_tiles(Reply local, const std::optional<Json>& tiles, const std::map<std::string, std::string>& ids) {
    if (!tiles || local.status != 200) return local;
    Json dashboard = Json::parse(local.body, nullptr, false);
    if (dashboard.is_discarded()) return local;
    const Json::json_pointer pointer("/bands/attention");
    // This has to be a copy made before apply_tiles, which replaces the attention object it is
    // read from.
    const Json local_attention = dashboard.contains(pointer) ? dashboard[pointer] : Json(nullptr);
    apply_tiles(dashboard, *tiles);
    apply_local_attention(dashboard, local_attention, ids);
    return Reply::json(200, dashboard);
}

Reply dashboard_reply(const CloudRoutes& ctx, const Request& request, std::chrono::milliseconds budget) {
    const auto deadline = Clock::now() + budget;
    // Started before the cloud is asked so that the two run side by side: 200 ms of library work
    // and 900 ms of cloud take about 900 ms together. The budget limits only the cloud's side.
    auto local_future = local_answer(ctx, request);
    const auto tiles = dashboard_tiles(ctx, deadline);
    Reply local = local_future.get();
    std::map<std::string, std::string> ids;
    // The ids are looked up only when the tiles will be used, since with_tiles ignores them
    // otherwise.
    if (tiles && local.status == 200) {
        std::vector<std::string> cloud_ids;
        const Json::json_pointer pointer("/attention/alert_lines");
        if (tiles->contains(pointer) && (*tiles)[pointer].is_array()) {
            for (const auto& line : (*tiles)[pointer]) {
                if (!line.is_object()) continue;
                const auto id = line.find("newest_session_id");
                if (id != line.end() && id->is_string()) cloud_ids.push_back(id->get<std::string>());
            }
        }
        if (!cloud_ids.empty()) run_blocking(ctx, [&] { ids = local_session_ids(ctx, cloud_ids); });
    }
    return with_tiles(std::move(local), tiles, ids);
}

// Asks the cloud first and falls back to the cached tracks on anything but a 200.
Reply tracks_search_reply(const CloudRoutes& ctx, const Request& request, std::chrono::milliseconds budget) {
    const auto deadline = Clock::now() + budget;
    // A lambda, so that the library is searched only if the cloud's answer cannot be used.
    auto answer_locally = [&] { return local_answer(ctx, request).get(); };
    auto state = wait_for_cloud(ctx, deadline);
    if (!state || !state->active_session()) return answer_locally();
    const auto remaining = remaining_until(deadline);
    if (remaining.count() == 0) return answer_locally();
    Reply cloud = forward(ctx, *state, "GET", "/tracks", request.query, "", remaining);
    // The deadline matters only to a reply that failed; a 200 that arrives late is still used.
    if (Clock::now() >= deadline && cloud.status != 200) {
        desktop_log::info(log_targets::kSeam,
                          "the cloud's track search did not answer in time; the search answers the cached tracks",
                          {{"budget_ms", static_cast<std::int64_t>(budget.count())}});
        return answer_locally();
    }
    if (cloud.status == 200) return cloud;
    return answer_locally();
}

// Asks the library first and turns to the cloud only for a 404 on an id that reads as a UUID. If
// the cloud cannot help, the page gets the library's 404 and not the cloud's error.
Reply track_info_reply(const CloudRoutes& ctx, const Request& request, const std::string& track,
                       std::chrono::milliseconds budget) {
    Reply local = local_answer(ctx, request).get();
    const auto id = uuid::parse(track);
    if (local.status != 404 || !id) return local;
    // The budget starts after the library has answered, so a slow lookup does not shorten the
    // cloud's time.
    const auto deadline = Clock::now() + budget;
    auto state = wait_for_cloud(ctx, deadline);
    if (!state || !state->active_session()) return local;
    const auto remaining = remaining_until(deadline);
    if (remaining.count() == 0) return local;
    // The path is built from the parsed id, not from the text of the request, so only the UUID
    // form reaches the cloud.
    Reply cloud = forward(ctx, *state, "GET", "/tracks/" + id->to_string() + "/info", "", "", remaining);
    if (Clock::now() >= deadline && cloud.status != 200) {
        desktop_log::info(log_targets::kSeam,
                          "the cloud's track facts did not answer in time; the seam answers the cache",
                          {{"budget_ms", static_cast<std::int64_t>(budget.count())}});
        return local;
    }
    return cloud.status == 200 ? cloud : local;
}

// Calls done once, before returning true. For a route that is not handled here it returns false
// and leaves done uncalled, so the caller can offer the route elsewhere.
bool answer_cloud_route(const CloudRoutes& ctx, const routes::Route& route, const Request& request,
                        const std::function<void(Reply)>& done) {
    if (std::holds_alternative<routes::Dashboard>(route)) {
        done(dashboard_reply(ctx, request, kCloudFirstBudget));
    } else if (std::holds_alternative<routes::TrackSearch>(route)) {
        done(tracks_search_reply(ctx, request, kCloudFirstBudget));
    } else if (const auto* info = std::get_if<routes::TrackInfo>(&route)) {
        done(track_info_reply(ctx, request, info->track, kCloudFirstBudget));
    } else if (const auto* fwd = std::get_if<routes::CloudForward>(&route)) {
        done(forwarded_task(ctx, request, fwd->cloud_path));
    } else if (const auto* frame = std::get_if<routes::RadarFrame>(&route)) {
        done(forwarded_task(ctx, request, frame->cloud_path));
    } else if (const auto* write = std::get_if<routes::SessionWeatherWrite>(&route)) {
        done(session_weather::answer(ctx, write->kind, write->session, request.body));
    } else {
        return false;
    }
    return true;
}

}  // namespace velmora::seam::cloud
