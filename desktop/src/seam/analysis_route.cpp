/*
 * Answers the analysis panel's requests by sending them to the account's cloud under the cloud's
 * own ids. answer_route picks the analysis variant out of the route and answer does the work:
 * local_part finds the cloud link of the session or lap, cloud_request builds path, query and body
 * from it, and the reply comes from the cached answers or from send_to_cloud. Library work runs as
 * pool jobs while the calling thread waits, so answer belongs on a thread that may block. Cached
 * answers, their generation and the dashboard sit in the shared CloudState and are reached here
 * through write_if_current.
 */
#include "seam/analysis_route.hpp"

#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "auth/cloud_state.hpp"
#include "base/json_text.hpp"
#include "base/text.hpp"
#include "cloud/cloud_call.hpp"
#include "log/desktop_log.hpp"
#include "library/journal/revisions.hpp"
#include "library/store/library.hpp"
#include "seam/query.hpp"
#include "seam/request_bodies.hpp"
#include "server/server_check.hpp"
#include "sync/cloud_client.hpp"
#include "sync/url_text.hpp"

namespace velmora::seam::analysis {
namespace {

using Clock = std::chrono::steady_clock;
using library::journal::CloudLink;
namespace sc = seam::cloud;

// The kinds whose id names a session. Apart from AlertDismiss, which callers handle on its own,
// the other kinds carry a lap id.
bool is_session_kind(AnalysisKind k) {
    return k == AnalysisKind::SessionSummary || k == AnalysisKind::HealthAnalysis || k == AnalysisKind::SessionAlerts;
}

// One library call under the lock on the blocking pool.
template <class T>
std::expected<T, Reply> library_job(const sc::CloudRoutes& ctx, const std::shared_ptr<app::AppLibrary>& lib,
                                    std::function<std::expected<T, Reply>(library::db::Connection&)> job) {
    // A promise cannot be copied, so the closure holds it through a shared_ptr and stays copyable
    // itself.
    auto promise = std::make_shared<std::promise<std::expected<T, Reply>>>();
    auto future = promise->get_future();
    ctx.runner.spawn_blocking([lib, job = std::move(job), promise] {
        try {
            auto guard = lib->lock();
            // Two layers are tested: a lock that failed and a lock around an empty library both
            // answer 500.
            if (!guard || !**guard) {
                promise->set_value(std::unexpected(Reply::error(500, "The library is not available.")));
                return;
            }
            promise->set_value(job((**guard)->connection()));
        } catch (...) {
            // A throw from the job arrives here before the promise has a value, so the waiting
            // thread still gets a reply.
            promise->set_value(std::unexpected(Reply::error(500, kLibraryBroke)));
        }
    });
    // Blocks the caller until the job has delivered, which is what lets a caller pass a job that
    // captures by reference.
    return future.get();
}

// The result is used for the request and is also part of the cache key.
std::string_view method_of(AnalysisKind kind) { return kind == AnalysisKind::SessionAlerts ? "GET" : "POST"; }

}  // namespace

// SessionAlerts, CornerCoaching and AlertDismiss fall to the default of 20 seconds, as would a
// kind added later without a case of its own.
std::chrono::milliseconds timeout_of(AnalysisKind kind) {
    switch (kind) {
        case AnalysisKind::SessionSummary:
        case AnalysisKind::HealthAnalysis:
        case AnalysisKind::LapSummary: return std::chrono::seconds(90);
        default: return std::chrono::seconds(20);
    }
}

// Finds what the library knows about the call's id before anything is sent. A missing session or
// lap gives 404, one whose session has no cloud id gives 400 with kNotSynced, and a failed lookup
// is passed on through Reply::fail. An alert id needs no lookup and is returned as it came.
std::expected<LocalPart, Reply> local_part(library::db::Connection& conn, const AnalysisCall& call) {
    if (call.kind == AnalysisKind::AlertDismiss) return local::Anomaly{call.id};
    if (is_session_kind(call.kind)) {
        auto link = library::journal::session_in_cloud(conn, call.id);
        if (!link) return std::unexpected(Reply::fail(link.error()));
        if (link->kind == CloudLink::Kind::NoSession) return std::unexpected(Reply::error(404, "Session not found"));
        if (link->kind == CloudLink::Kind::NoCloudId) return std::unexpected(Reply::error(400, kNotSynced));
        return local::Session{link->cloud_id};
    }
    // The session kinds have returned above, so the id is a lap's here. The result keeps it beside
    // its session's local and cloud ids because cloud_lap_of needs all three.
    auto link = library::journal::lap_session_in_cloud(conn, call.id);
    if (!link) return std::unexpected(Reply::fail(link.error()));
    if (link->kind == CloudLink::Kind::NoSession) return std::unexpected(Reply::error(404, "Lap not found"));
    if (link->kind == CloudLink::Kind::NoCloudId) return std::unexpected(Reply::error(400, kNotSynced));
    return local::Lap{link->session_id, link->cloud_id, call.id};
}

// The lookup has two layers of result: an error means it failed, while an empty optional means it
// ran and found no matching lap, which becomes 400 with kNoCloudLap.
std::expected<std::string, Reply> cloud_lap_of(library::db::Connection& conn, const library::journal::Scope& scope,
                                               std::string_view cloud_session_id, std::string_view session_id,
                                               std::string_view lap_id) {
    auto id = library::journal::cloud_lap_id(conn, scope, cloud_session_id, session_id, lap_id);
    if (!id) return std::unexpected(Reply::fail(id.error()));
    if (!*id) return std::unexpected(Reply::error(400, kNoCloudLap));
    return **id;
}

// Swaps the local id under reference_lap_id for the cloud's. A body that is no JSON object, or has
// no string under that key, goes through unchanged, so a null reference is left for the cloud to
// judge. If the library pairs lap L2 with cloud lap C7, {"reference_lap_id":"L2"} becomes
// {"reference_lap_id":"C7"}.
std::expected<std::string, Reply> coaching_body(library::db::Connection& conn, const library::journal::Scope& scope,
                                                const std::string& body) {
    auto value = read_body(body);
    if (!value || !value->is_object()) return body;
    const auto it = value->find("reference_lap_id");
    if (it == value->end() || !it->is_string()) return body;
    const std::string lap_id = it->get<std::string>();
    // The reference lap is not assumed to share a session with the lap being coached, so its own
    // session link is looked up.
    auto link = library::journal::lap_session_in_cloud(conn, lap_id);
    if (!link) return std::unexpected(Reply::fail(link.error()));
    if (link->kind == CloudLink::Kind::NoSession) return std::unexpected(Reply::error(404, "Lap not found"));
    if (link->kind == CloudLink::Kind::NoCloudId) return std::unexpected(Reply::error(400, kNotSynced));
    auto cloud_lap = cloud_lap_of(conn, scope, link->cloud_id, link->session_id, lap_id);
    if (!cloud_lap) return std::unexpected(cloud_lap.error());
    *it = *cloud_lap;
    // Keys in ascending byte order at every level, as nlohmann's sorted objects hold them.
    return json_text::compact(*value);
}

// The part must be the variant that fits the kind, as local_part produces it; a mismatch answers
// 500 instead of throwing from the variant access.
std::expected<CloudCall, Reply> cloud_request(library::db::Connection& conn, const library::journal::Scope& scope,
                                              AnalysisKind kind, const LocalPart& part, const std::string& query,
                                              const std::string& body) {
    const auto wrong = [] { return std::unexpected(Reply::error(500, sc::kCloudCouldNotAnswer)); };
    // The ids below were stored from the cloud's answers and go into the path with the
    // account's token: only one that reads as a UUID, written in its canonical form.
    const auto invalid = [](std::string_view what) {
        desktop_log::warn(kLogTarget, "a stored cloud id is not a UUID; nothing was sent", {{"id_of", what}});
        return std::unexpected(Reply::error(502, ::velmora::sync::kInvalidCloudId));
    };
    if (is_session_kind(kind)) {
        const auto* s = std::get_if<local::Session>(&part);
        if (!s) return wrong();
        const auto id = ::velmora::sync::cloud_id_segment(s->cloud_id);
        if (!id) return invalid("session");
        if (kind == AnalysisKind::SessionSummary) return CloudCall{"/sessions/" + *id + "/summary", "", ""};
        if (kind == AnalysisKind::HealthAnalysis) return CloudCall{"/sessions/" + *id + "/health-analysis", "", ""};
        // Only this flag goes on, and only when its value is exactly "true": include_suppressed=1
        // leaves the query empty, and other parameters are dropped. Requests that differ only in
        // those therefore share one cache key.
        const auto pairs = query_pairs(query);
        const auto flag = pairs.find("include_suppressed");
        const bool suppressed = flag != pairs.end() && flag->second == "true";
        return CloudCall{"/sessions/" + *id + "/anomalies", suppressed ? "include_suppressed=true" : "", ""};
    }
    // answer builds this same call itself for a dismiss, so a change to the path has to be made in
    // both places.
    if (kind == AnalysisKind::AlertDismiss) {
        const auto* a = std::get_if<local::Anomaly>(&part);
        if (!a) return wrong();
        return CloudCall{"/anomalies/" + a->id + "/dismiss", "", body};
    }
    // LapSummary and CornerCoaching remain. Both need the cloud's lap id in the path, but only
    // coaching sends a body.
    const auto* lap = std::get_if<local::Lap>(&part);
    if (!lap) return wrong();
    auto cloud_lap = cloud_lap_of(conn, scope, lap->cloud_id, lap->session_id, lap->lap_id);
    if (!cloud_lap) return std::unexpected(cloud_lap.error());
    const auto lap_id = ::velmora::sync::cloud_id_segment(*cloud_lap);
    if (!lap_id) return invalid("lap");
    if (kind == AnalysisKind::LapSummary) return CloudCall{"/laps/" + *lap_id + "/summary", "", ""};
    auto rewritten = coaching_body(conn, scope, body);
    if (!rewritten) return std::unexpected(rewritten.error());
    return CloudCall{"/coaching/" + *lap_id, "", *rewritten};
}

// Joins the parts into one string, for example "GET /sessions/7/anomalies?include_suppressed=true"
// followed by a newline and the body. The question mark and newline are there even when query and
// body are empty.
std::string cache_key(std::string_view method, std::string_view path, std::string_view query, std::string_view body) {
    std::string key;
    key.append(method).append(" ").append(path).append("?").append(query).append("\n");
    key += text::to_valid_utf8(body);
    return key;
}

Reply failure_reply(AnalysisKind kind, const http::HttpFailure& failure) {
    desktop_log::info(kLogTarget, "an AI panel request got no usable answer from the cloud",
                      {{"request", label(kind)}, {"error", sync::transport_error_message(failure)}});
    // NoAnswer becomes 400 with the cannot-reach sentence; the other failures that get this far
    // become 504.
    if (failure.kind == http::FailureKind::NoAnswer) return Reply::error(400, sc::kCannotReach);
    return Reply::error(504, sc::kCloudCouldNotAnswer);
}

// Passes on the cloud's own sentence when the body is an object with a non-blank string under
// "error", and the fixed sentence otherwise.
Reply cloud_error_reply(int status, const std::string& body) {
    std::string text(sc::kCloudCouldNotAnswer);
    // With exceptions turned off, a malformed body yields a discarded value, which is not an
    // object and so keeps the fixed sentence.
    const auto parsed = nlohmann::json::parse(body, nullptr, false);
    if (parsed.is_object()) {
        const auto it = parsed.find("error");
        if (it != parsed.end() && it->is_string() && !text::trim(it->get<std::string>()).empty())
            text = it->get<std::string>();
    }
    // Only error statuses are passed on: 422 stays 422, while 302 becomes 502.
    const auto kept = status >= 400 && status <= 599 ? static_cast<std::uint16_t>(status) : std::uint16_t{502};
    return Reply::error(kept, text);
}

std::expected<LocalPart, Reply> local_part_job(const sc::CloudRoutes& ctx, const std::shared_ptr<app::AppLibrary>& lib,
                                               const AnalysisCall& call) {
    return library_job<LocalPart>(ctx, lib, [call](library::db::Connection& conn) { return local_part(conn, call); });
}

std::expected<CloudCall, Reply> cloud_request_job(const sc::CloudRoutes& ctx,
                                                  const std::shared_ptr<app::AppLibrary>& lib,
                                                  const library::journal::Scope& scope, const AnalysisCall& call,
                                                  const LocalPart& part) {
    // Capturing by reference holds because library_job returns only after the job has finished
    // with these values.
    return library_job<CloudCall>(ctx, lib, [&](library::db::Connection& conn) {
        return cloud_request(conn, scope, call.kind, part, call.query, call.body);
    });
}

// The first check that fails decides what the page is told: library open, id known and synced,
// signed in, cloud id usable, and only then cache and network. A lap the library does not have
// thus gives 404 even when nobody is signed in.
Reply answer(const sc::CloudRoutes& ctx, const AnalysisCall& call) {
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    std::shared_ptr<app::AppLibrary> lib;
    while (!(lib = ctx.library())) {
        if (Clock::now() >= deadline) return Reply::error(503, "The library is not open yet.");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Shares the five seconds with the wait above and looks at least once even if they are used
    // up. A missing state is reported only after the library lookup.
    std::shared_ptr<auth::CloudState> state;
    while (!(state = ctx.cloud()) && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(50));

    // A dismiss skips both library jobs because its path needs nothing but the alert id. The
    // library is still wanted for it, since a 401 expires the sign-in through it.
    const bool dismiss = call.kind == AnalysisKind::AlertDismiss;
    LocalPart part = local::Anomaly{call.id};
    if (!dismiss) {
        auto p = local_part_job(ctx, lib, call);
        if (!p) return p.error();
        part = std::move(*p);
    }
    if (!state) return Reply::error(400, sc::kSignInToUse);
    const auto session = state->active_session();
    if (!session) {
        const auto [auth_state, _] = state->snapshot();
        return Reply::error(400, auth_state == auth::AuthState::expired ? sc::kSignInExpired : sc::kSignInToUse);
    }
    const auto scope = library::journal::Scope::make(session->base_url, session->user_id);
    CloudCall cc{"/anomalies/" + call.id + "/dismiss", "", call.body};
    if (!dismiss) {
        auto built = cloud_request_job(ctx, lib, scope, call, part);
        if (!built) return built.error();
        cc = std::move(*built);
    }
    const std::string method(method_of(call.kind));
    const std::string key = cache_key(method, cc.path, cc.query, cc.body);

    // The cached body and the generation are read in one callback, so both belong to the same
    // moment and to this session.
    const auto looked = state->write_if_current(*session, [&](auth::CloudStateInner& in) {
        std::optional<std::string> hit;
        if (!dismiss) {
            const auto it = in.answers.find(key);
            // The age is cut to whole seconds before the comparison: 299.9 seconds counts as 299
            // and still hits, 300 misses.
            if (it != in.answers.end() &&
                std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - it->second.stored_at).count() <= 299)
                hit = it->second.body;
        }
        return std::make_pair(in.cache_generation, hit);
    });
    if (!looked) return Reply::error(400, sc::kSignInToUse);
    if (looked->second) return Reply::json_text(200, *looked->second);
    // Taken before the request goes out and handed to store_answer with the result. A dismiss
    // raises the generation, so the two numbers differ if one succeeded in between.
    const std::uint64_t generation = looked->first;

    const auto timeout = timeout_of(call.kind);
    // Both values of timeout_of exceed three seconds, so the first limit is always 3 seconds here.
    auto client = http::HttpClient::make({std::min(timeout, std::chrono::milliseconds(3000)), timeout});
    if (!client) return Reply::error(400, sc::kCannotReach);
    ::velmora::cloud::CloudCall request;
    request.method = method;
    request.path = cc.path;
    request.query = cc.query;
    if (!cc.body.empty()) request.json_body = cc.body;
    const auto outcome = ::velmora::cloud::send_to_cloud(*client, *session, request);
    int status = 0;
    std::string body;
    if (const auto* failure = std::get_if<http::HttpFailure>(&outcome)) {
        if (failure->kind == http::FailureKind::Held) {
            desktop_log::info(kLogTarget, server_check::kHeld, {{"request", label(call.kind)}});
            return Reply::error(400, sc::kCannotReach);
        }
        // A 401 counts even when its body could not be read, because the status alone is enough to
        // expire the sign-in.
        if (failure->kind != http::FailureKind::BodyRead || failure->status != 401)
            return failure_reply(call.kind, *failure);
        status = 401;
    } else {
        const auto& a = std::get<http::HttpAnswer>(outcome);
        status = a.status;
        body = a.body;
        // Only a success needs its whole body. An error status goes on below, where an unreadable
        // body just means the fixed sentence.
        if (a.body_over_cap && status >= 200 && status <= 299) {
            desktop_log::info(kLogTarget, "the answer to an AI panel request was too large and was not read",
                              {{"request", label(call.kind)}, {"limit", a.cap}});
            return Reply::error(400, sc::kCloudCouldNotAnswer);
        }
    }
    if (status == 401) {
        desktop_log::info(kLogTarget, "the cloud refused the sign-in on an AI panel request", {{"request", label(call.kind)}});
        sc::run_blocking(ctx, [&] { sc::expire(lib, *state, *session); });
        return Reply::error(400, sc::kSignInExpired);
    }
    if (status >= 200 && status <= 299) {
        if (dismiss) {
            (void)state->write_if_current(*session, [](auth::CloudStateInner& in) {
                // Kept answers and the dashboard may still show the dismissed alert, so all of
                // them go, not just one key.
                in.answers.clear();
                ++in.cache_generation;
                in.dashboard.reset();
                return true;
            });
        } else if (status == 200) {
            (void)state->write_if_current(*session, [&](auth::CloudStateInner& in) {
                // A cache hit is replayed as status 200, so no other success status is stored.
                in.store_answer(key, body, generation, Clock::now());
                return true;
            });
        }
        // The body is moved out here, so storing it has to come first.
        return Reply::json_text(static_cast<std::uint16_t>(status), std::move(body));
    }
    desktop_log::info(kLogTarget, "the cloud answered an AI panel request with an error",
                      {{"request", label(call.kind)}, {"status", status}});
    return cloud_error_reply(status, body);
}

// Returns false without touching done when the route is of another kind. Otherwise done has been
// called by the time this returns.
bool answer_route(const sc::CloudRoutes& ctx, const routes::Route& route, const Request& request,
                  const std::function<void(Reply)>& done) {
    const auto* r = std::get_if<routes::AnalysisRequest>(&route);
    if (!r) return false;
    done(answer(ctx, AnalysisCall{r->kind, r->id, request.query, request.body}));
    return true;
}

}  // namespace velmora::seam::analysis
