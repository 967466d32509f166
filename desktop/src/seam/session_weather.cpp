/*
 * Reads a session's measured weather from the library and carries weather writes to the cloud. A
 * write is one blocking sequence: wait for the library, find the session's cloud id, build the
 * correction, check the sign-in and the id, send, judge the answer, store it. Library work runs in
 * library_job, which holds the library's lock for that job alone, so the lock is not kept during
 * the network call. The account can change in that gap, so the final store is tied to the session
 * the request was sent with.
 */
#include "seam/session_weather.hpp"

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "auth/cloud_state.hpp"
#include "base/record_codec.hpp"
#include "base/text.hpp"
#include "base/uuid.hpp"
#include "cloud/cloud_call.hpp"
#include "log/desktop_log.hpp"
#include "library/journal/revisions.hpp"
#include "library/sessions/session_weather.hpp"
#include "library/store/library.hpp"
#include "seam/log_targets.hpp"
#include "seam/request_bodies.hpp"
#include "sync/url_text.hpp"

namespace velmora::seam::session_weather {

Reply local_weather(library::db::Connection& conn, std::string_view session_id) {
    auto lookup = library::session_weather::read_for_session(conn, session_id);
    if (!lookup) return Reply::fail(lookup.error());
    using Kind = library::session_weather::WeatherLookup::Kind;
    // There is no default label, so a compiler that checks switches can point out a kind added
    // later. NoWeather leaves the switch for the null answer below.
    switch (lookup->kind) {
        case Kind::NoSession:
        case Kind::Deleted: return Reply::error(404, "Session not found");
        case Kind::NotSynced: return Reply::error_with_code(400, kNotSyncedText, kNotSyncedCode);
        case Kind::Found: return Reply::json(200, lookup->weather);
        case Kind::NoWeather: break;
    }
    return Reply::json(200, nlohmann::json(nullptr));
}

}  // namespace velmora::seam::session_weather

namespace velmora::seam::session_weather {

namespace {
constexpr std::string_view kCloudCouldNotAnswer = "The cloud could not answer this request.";
}

// The id is put into the path as it stands, without escaping, so callers must pass a finished path
// segment, as answer() does.
std::string cloud_path(routes::WeatherWrite kind, std::string_view cloud_id) {
    switch (kind) {
        case routes::WeatherWrite::Fetch: return "/sessions/" + std::string(cloud_id) + "/fetch-weather";
        case routes::WeatherWrite::Retry: return "/sessions/" + std::string(cloud_id) + "/retry-weather";
        case routes::WeatherWrite::Patch: break;
    }
    return "/sessions/" + std::string(cloud_id) + "/weather";
}

std::expected<std::string, Reply> cloud_id_of(library::db::Connection& conn, std::string_view session_id) {
    auto lookup = library::session_weather::read_for_session(conn, session_id);
    if (!lookup) return std::unexpected(Reply::fail(lookup.error()));
    using Kind = library::session_weather::WeatherLookup::Kind;
    // Found and NoWeather both go on: a write needs a synced session, not weather that is already
    // stored.
    if (lookup->kind == Kind::NoSession || lookup->kind == Kind::Deleted)
        return std::unexpected(Reply::error(404, "Session not found"));
    if (lookup->kind == Kind::NotSynced)
        return std::unexpected(Reply::error_with_code(400, kNotSyncedText, kNotSyncedCode));
    // A second, separate read supplies the id itself. Its own "no session" and "no cloud id" cases
    // get the same replies as above, so the caller sees one set of refusals.
    auto link = library::journal::session_in_cloud(conn, session_id);
    if (!link) return std::unexpected(Reply::fail(link.error()));
    using Link = library::journal::CloudLink::Kind;
    if (link->kind == Link::NoSession) return std::unexpected(Reply::error(404, "Session not found"));
    if (link->kind == Link::NoCloudId)
        return std::unexpected(Reply::error_with_code(400, kNotSyncedText, kNotSyncedCode));
    return link->cloud_id;
}

std::expected<std::string, Reply> patch_body(std::string_view body) {
    const auto value = read_body(body);
    if (!value || !value->is_object()) return std::unexpected(Reply::error(400, "The weather could not be read."));
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const char* key : {"rubber_level", "track_condition", "track_temp_measured"}) {
        const auto it = value->find(key);
        // The detour through text turns the value into the ordered type, which keeps keys in the
        // order of this loop. A key missing from the body stays missing, while one sent as null
        // goes out as null.
        if (it != value->end()) out[key] = nlohmann::ordered_json::parse(it->dump());
    }
    // Compact output; the replace handler puts a substitute character for invalid UTF-8 where the
    // default would throw.
    return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool same_uuid(std::string_view a, std::string_view b) {
    const auto ua = uuid::parse(a);
    const auto ub = uuid::parse(b);
    if (ua && ub) return *ua == *ub;
    return a == b;
}

Reply cloud_error_reply(int status, std::string_view body) {
    // 404 stays 404, while a redirect such as 302 becomes 502, because it would mean something
    // else to this reply's reader.
    const std::uint16_t answer_status = status >= 400 && status <= 599 ? static_cast<std::uint16_t>(status) : 502;
    const auto value = nlohmann::json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
    if (!value.is_discarded() && value.is_object()) {
        // Trimming only decides whether the text is blank; the text goes out untrimmed. A body
        // that is not JSON, such as an HTML error page, comes back discarded instead of throwing
        // and gets the fixed sentence.
        const auto it = value.find("error");
        if (it != value.end() && it->is_string() && !text::trim(it->get_ref<const std::string&>()).empty())
            return Reply::error(answer_status, it->get_ref<const std::string&>());
    }
    return Reply::error(answer_status, kCloudCouldNotAnswer);
}

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kPoll{50};
constexpr std::chrono::milliseconds kConnectTimeout{3000};
constexpr std::string_view kLibraryCouldNotAnswer = "The library could not answer this request.";

Reply offline() { return Reply::error_with_code(503, kOfflineText, kOfflineCode); }

std::string_view request_name(routes::WeatherWrite kind) {
    switch (kind) {
        case routes::WeatherWrite::Fetch: return "weather fetch";
        case routes::WeatherWrite::Retry: return "weather retry";
        case routes::WeatherWrite::Patch: break;
    }
    return "weather correction";
}

std::chrono::milliseconds total_timeout(routes::WeatherWrite kind) {
    return kind == routes::WeatherWrite::Patch ? std::chrono::milliseconds(10'000) : std::chrono::milliseconds(40'000);
}

// Runs a library job on the blocking pool: 503 for a library that is closed, 500 for a
// poisoned lock or a job that failed.
Reply library_job(const cloud::CloudRoutes& ctx, const std::shared_ptr<app::AppLibrary>& lib,
                  const std::function<Reply(library::db::Connection&)>& job) {
    // Set in advance, so this reply stands when the job ends before it assigns one. The lambda
    // writes to this frame by reference, so run_blocking has to be finished with it when it
    // returns.
    Reply reply = Reply::error(500, kLibraryCouldNotAnswer);
    cloud::run_blocking(ctx, [&] {
        auto guard = lib->lock();
        if (!guard) {
            reply = Reply::error(500, "The library is not available.");
            return;
        }
        // The lock can be held with no library open behind it; that case is the 503, apart from
        // the failed lock above.
        if (!**guard) {
            reply = Reply::error(503, "The library is not open yet.");
            return;
        }
        reply = job((**guard)->connection());
    });
    return reply;
}

}  // namespace

Reply answer(const cloud::CloudRoutes& ctx, routes::WeatherWrite kind, const std::string& session_id,
             const std::string& body) {
    // One deadline covers both waits: time spent waiting for the library is taken from the wait
    // for the cloud state. Both sleep on the calling thread.
    const auto deadline = Clock::now() + std::chrono::milliseconds(kLibraryWaitMs);
    std::shared_ptr<app::AppLibrary> lib;
    while (!(lib = ctx.library())) {
        if (Clock::now() >= deadline) return Reply::error(503, "The library is not open yet.");
        std::this_thread::sleep_for(kPoll);
    }
    // Running out of time here is not refused yet. A null state goes on, so the library's refusals
    // are answered first and the offline reply comes after them.
    std::shared_ptr<auth::CloudState> state;
    while (!(state = ctx.cloud()) && Clock::now() < deadline) std::this_thread::sleep_for(kPoll);

    // Doubles as the success flag: the job's 200 reply is only a filler that nobody sees. While
    // this is empty, `refused` holds the reason, either from cloud_id_of or from library_job
    // itself.
    std::optional<std::string> stored_id;
    Reply refused = library_job(ctx, lib, [&](library::db::Connection& conn) {
        auto id = cloud_id_of(conn, session_id);
        if (!id) return id.error();
        stored_id = std::move(*id);
        return Reply::json(200, nlohmann::json(nullptr));
    });
    if (!stored_id) return refused;
    const std::string& cloud_id = *stored_id;

    std::optional<std::string> correction;
    // Checked before the sign-in, so a malformed correction gets the same 400 online and offline.
    if (kind == routes::WeatherWrite::Patch) {
        auto text = patch_body(body);
        if (!text) return text.error();
        correction = std::move(*text);
    }

    // This one session is used to the end: it signs the call, is the one expired on a 401, names
    // the storage scope and is compared again before the store.
    const auto session = state ? state->active_session() : std::nullopt;
    if (!session) return offline();

    // The stored id becomes part of a URL path: only its canonical UUID form goes out.
    const auto cloud_segment = ::velmora::sync::cloud_id_segment(cloud_id);
    if (!cloud_segment) {
        desktop_log::warn(log_targets::kSeam, "the session's cloud id is not a UUID; nothing was sent",
                          {{"request", std::string(request_name(kind))}});
        return Reply::error(502, ::velmora::sync::kInvalidCloudId);
    }

    const desktop_log::Field request_field{"request", std::string(request_name(kind))};
    const auto timeout = total_timeout(kind);
    // The connect limit is the smaller of the two values: 3 s with either total, 10 s or 40 s. The
    // total would take over only if it fell below 3 s.
    auto client = http::HttpClient::make({std::min(kConnectTimeout, timeout), timeout});
    if (!client) {
        desktop_log::info(log_targets::kSeam, "a weather request got no usable answer from the cloud",
                          {request_field, {"error", client.error()}});
        return offline();
    }
    ::velmora::cloud::CloudCall call;
    call.method = kind == routes::WeatherWrite::Patch ? "PATCH" : "POST";
    call.path = cloud_path(kind, *cloud_segment);
    call.json_body = correction;
    const auto outcome = ::velmora::cloud::send_to_cloud(*client, *session, call);

    int status = 0;
    if (const auto* failure = std::get_if<http::HttpFailure>(&outcome)) {
        if (failure->kind == http::FailureKind::Held) {
            desktop_log::info(log_targets::kSeam, failure->message, {request_field});
            return offline();
        }
        // A BodyRead failure still carries the status, so it goes on to the 401 check; the other
        // kinds have nothing more to judge and end here.
        if (failure->kind != http::FailureKind::BodyRead) {
            desktop_log::info(log_targets::kSeam, "a weather request got no usable answer from the cloud",
                              {request_field, {"error", failure->message}});
            return offline();
        }
        status = failure->status;
    } else {
        status = std::get<http::HttpAnswer>(outcome).status;
    }
    // Must come before the test for a missing body: the status alone is enough to expire the
    // sign-in, even when the rest of the answer was lost.
    if (status == 401) {
        desktop_log::info(log_targets::kSeam, "the cloud refused the sign-in on a weather request", {request_field});
        cloud::run_blocking(ctx, [&] { cloud::expire(lib, *state, *session); });
        return offline();
    }
    // Only a BodyRead failure with another status is left here. Past this point the outcome holds
    // an HttpAnswer, which the std::get below needs, as it throws otherwise.
    if (const auto* failure = std::get_if<http::HttpFailure>(&outcome)) {
        desktop_log::info(log_targets::kSeam, "the answer to a weather request did not arrive",
                          {request_field, {"error", failure->message}});
        return offline();
    }
    const std::string& answer_body = std::get<http::HttpAnswer>(outcome).body;
    if (status < 200 || status > 299) {
        desktop_log::info(log_targets::kSeam, "the cloud answered a weather request with an error",
                          {request_field, {"status", status}});
        return cloud_error_reply(status, answer_body);
    }
    // For a fetch or a retry, null is a proper answer, passed on without touching the stored row.
    // For a correction it is not, so a null goes on to the decoding below.
    if (kind != routes::WeatherWrite::Patch) {
        const auto value = nlohmann::json::parse(answer_body, nullptr, /*allow_exceptions=*/false);
        if (!value.is_discarded() && value.is_null()) {
            desktop_log::info(log_targets::kSeam, "the cloud has no weather for this session", {request_field});
            return Reply::json(200, nlohmann::json(nullptr));
        }
    }
    auto weather = record_codec::from_text<library::session_weather::CloudWeather>(answer_body);
    // Keeps weather that belongs to another session from being stored under this one. The
    // comparison is by UUID value, so a different spelling by the cloud does not count as a
    // mismatch.
    if (!weather || !same_uuid(weather->session_id, cloud_id)) {
        desktop_log::warn(log_targets::kSeam, "the cloud's weather answer does not name the session", {request_field});
        return Reply::error(502, kCloudCouldNotAnswer);
    }
    // Stored under the id as the library spells it: the session's read matches it byte for byte.
    auto row = *weather;
    row.session_id = cloud_id;

    // Tells a changed account apart from the other refusals library_job can return, so that only
    // that case is logged below.
    bool changed = false;
    Reply stored = library_job(ctx, lib, [&](library::db::Connection& conn) {
        const auto scope = library::journal::Scope::make(session->base_url, session->user_id);
        const auto written = state->write_if_current(
            *session, [&](auth::CloudStateInner&) { return library::session_weather::store_row(conn, scope, row); });
        // Two layers: an empty outer result means the account is no longer the one that asked, and
        // the inner result is the store's own failure.
        if (!written) {
            changed = true;
            return offline();
        }
        if (!*written) return Reply::fail(written->error());
        // The reply keeps the id as the cloud spelled it; only the stored row carries the
        // library's spelling.
        return Reply::json_text(200, record_codec::to_text(*weather));
    });
    // Logged after the job has returned, outside the library's lock.
    if (changed)
        desktop_log::info(log_targets::kSeam, "the account changed during a weather request; the copy stays",
                          {request_field});
    return stored;
}

}  // namespace velmora::seam::session_weather
