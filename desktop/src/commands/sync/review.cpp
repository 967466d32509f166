/*
 * Lists the sessions waiting for a review, reads the cloud's copy of a match, and settles a
 * session as a duplicate or as an upload of its own. What is known of the match comes from the
 * JSON text in the session's sync_payload column, which both the list and the same_session
 * decision read through parse_review_payload. Database work runs under the library lock and cloud
 * calls run without it, so keep_both locks once before its upload and again after it. Both
 * decisions end in write_outcome and answer in the same JSON form.
 */
#include "commands/sync/review.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "app/dispatcher.hpp"
#include "app/shared_values.hpp"
#include "auth/auth.hpp"
#include "auth/cloud_state.hpp"
#include "base/uuid.hpp"
#include "cloud/cloud_call.hpp"
#include "commands/common/take.hpp"
#include "log/desktop_log.hpp"
#include "library/sessions/sync.hpp"
#include "library/store/library.hpp"
#include "server/server_check.hpp"
#include "session/session_detail.hpp"
#include "sync/cloud_client.hpp"
#include "sync/session_upload.hpp"

namespace velmora::commands::sync {
namespace {

constexpr std::string_view kTarget = "velmora_desktop::commands::sync";
constexpr std::string_view kLibraryLock = "library lock";
constexpr std::string_view kSignInFirst = "Sign in to the cloud first.";
constexpr std::string_view kExpired = "Your sign-in expired. Sign in again.";
constexpr std::string_view kNoReview = "This session does not need a review.";

using Json = nlohmann::ordered_json;
using GetError = ::velmora::sync_tracks::GetError;

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }
Json optional_int(const std::optional<std::int64_t>& n) { return n ? Json(*n) : Json(nullptr); }
// JSON has no form for NaN or infinity, so such a number goes out as null, like a missing one.
Json optional_number(const std::optional<double>& n) {
    return n && std::isfinite(*n) ? Json(*n) : Json(nullptr);
}

// Answers null both for a value that is no object and for a key that is absent, and the readers
// below accept null, so lookups can be chained without tests in between. The pointer leads into
// the given object, which must outlive it. A member that is present but JSON null gives a real
// pointer to a null value.
const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// An absent member, a JSON null and a value of another type all come out as empty.
std::optional<std::string> text_at(const nlohmann::json* value) {
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

// Whole numbers only, within signed 64 bits.
std::optional<std::int64_t> count_at(const nlohmann::json* value) {
    if (!value) return std::nullopt;
    // The JSON library counts unsigned numbers as integers too, hence the second test. Its parser
    // stores numbers without a minus sign as unsigned, so 12 takes the branch below and -3 takes
    // this one, while 12.0 is a float and gives nothing.
    if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<std::int64_t>();
    if (value->is_number_unsigned()) {
        const auto u = value->get<std::uint64_t>();
        // 9223372036854775807 still fits; one more would turn negative in the cast, so it counts
        // as no number.
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    return std::nullopt;
}

// Joins the library's row with the stored cloud answer. The existing_ members, confidence and
// lap_count come from that answer and are null where it is silent. lap_count is the cloud's count
// for the new upload, while local_lap_count is the library's own, so the two can differ.
Json candidate(const ::velmora::library::sync::ReviewRow& row) {
    const ReviewPayload payload = parse_review_payload(row.sync_payload);
    Json out = Json::object();
    out["session_id"] = row.upload.id;
    out["name"] = row.name;
    out["track_name"] = row.track_name;
    out["track_short_name"] = optional_text(row.track_short_name);
    out["session_date"] = row.session_date;
    out["existing_session_id"] = optional_text(payload.existing_session_id);
    out["existing_session_name"] = optional_text(payload.existing_session_name);
    out["existing_session_date"] = optional_text(payload.existing_session_date);
    out["existing_track_name"] = optional_text(payload.existing_track_name);
    out["existing_device_id"] = optional_text(payload.existing_device_id);
    out["existing_device_filename"] = optional_text(payload.existing_device_filename);
    out["confidence"] = optional_number(payload.confidence);
    out["lap_count"] = optional_int(payload.new_lap_count);
    out["existing_lap_count"] = optional_int(payload.existing_lap_count);
    out["original_filename"] = optional_text(row.upload.original_filename);
    out["pilot"] = optional_text(row.upload.pilot);
    out["device_id"] = optional_text(row.device_id);
    out["device_start"] = optional_text(session_detail::device_clock_start(row.session_date, row.metadata.time));
    out["duration_secs"] = optional_number(row.metadata.duration_s);
    out["local_lap_count"] = row.lap_count;
    out["best_lap_ms"] = optional_int(row.best_lap_ms);
    return out;
}

// The hyphenated form or 32 plain hex digits: braces and "urn:uuid:" never reach a path.
bool is_path_uuid(std::string_view text) {
    // 32 digits and four hyphens make 36. Braces would bring that to 38 and the "urn:uuid:" prefix
    // to 45, so the length alone turns those forms away before the parser sees them.
    if (text.size() != 36 && text.size() != 32) return false;
    return uuid::parse(text).has_value();
}

// GET "/sessions/{id}" read into the detail record, with the failures of a reference read.
std::expected<CloudSessionDetail, GetError> read_detail(const ::velmora::sync::PassClient& client,
                                                        std::string_view id) {
    cloud::CloudCall call;
    call.path = fmt::format("/sessions/{}", id);
    call.version_header = false;
    const auto body = ::velmora::sync_tracks::get_text(client, call);
    if (!body) return std::unexpected(body.error());
    auto detail = read_cloud_session_detail(*body);
    // A body that arrived but cannot be read gets the kind other with status 0, so the caller ends
    // in its general error sentence.
    if (!detail)
        return std::unexpected(GetError{GetError::Kind::other, 0,
                                        fmt::format("the cloud's response was not understood: {}", detail.error().text())});
    return std::move(*detail);
}

// After a 401: the sign-in is marked expired under the library lock.
std::string expire(app::AppLibrary& lib, auth::CloudState& cloud, const auth::CloudSession& session) {
    // Takes the library lock itself; both callers reach this point without holding it. The result
    // of the marking is dropped because the user has to sign in again either way, and with an
    // empty library slot the marking is skipped but the sentence stays the same.
    auto guard = lib.lock();
    if (!guard) return std::string(kLibraryLock);
    if (**guard) (void)auth::mark_expired(cloud, session, (**guard)->connection());
    return std::string(kExpired);
}

Json result_json(const ::velmora::library::sync::UploadOutcome& outcome) {
    return ::velmora::sync::to_json(::velmora::sync::outcome_to_result(outcome));
}

// Settles the session from what the library already holds, with no call to the cloud, so this
// decision also works when nobody is signed in.
std::expected<Json, std::string> same_session(app::AppLibrary& lib, auth::CloudState& cloud,
                                              std::string_view session_id) {
    auto guard = lib.lock();
    if (!guard) return std::unexpected(std::string(kLibraryLock));
    auto& library = ***guard;
    auto& conn = library.connection();
    // Checked under the same hold of the lock as the write below, so a session that was settled or
    // deleted since the page loaded its list is refused and not overwritten.
    VELMORA_TAKE(needs_review, is_needs_review(conn, session_id));
    if (!needs_review) return std::unexpected(std::string(kNoReview));
    VELMORA_TAKE(payload, session_sync_payload(conn, session_id));
    // A missing payload is read as empty text, which leaves the fields empty and so ends in the
    // sentence below.
    const ReviewPayload read = parse_review_payload(payload.value_or(std::string()));
    if (!read.existing_session_id) return std::unexpected(std::string("The cloud did not name the matching session."));

    ::velmora::library::sync::UploadOutcome outcome;
    outcome.session_id = std::string(session_id);
    outcome.state = ::velmora::library::sync::SyncState::Duplicate;
    outcome.cloud_id = read.existing_session_id;
    // The outcome is written before the images are looked at. If no account can be found for the
    // cloud session, only the image step is left out and the decision stands.
    if (auto written = ::velmora::sync::write_outcome(library, outcome); !written)
        return std::unexpected(written.error());
    if (auto scope = review_scope(conn, cloud, *read.existing_session_id))
        ::velmora::sync::show_stored_images(library, *scope, session_id, ::velmora::library::exchange::GroupSet::All);
    return result_json(outcome);
}

// Works in three steps: check and copy under the lock, upload without it, then write the outcome
// under a new hold.
std::expected<Json, std::string> keep_both(app::AppLibrary& lib, auth::CloudState& cloud, std::string_view session_id) {
    ::velmora::library::sync::UploadRow row;
    auth::CloudSession session;
    {
        // The row and the sign-in are moved out of this block because the upload needs them after
        // the lock is released. Holding the lock through the upload would block other library work
        // for as long as the network takes.
        auto guard = lib.lock();
        if (!guard) return std::unexpected(std::string(kLibraryLock));
        auto& conn = (**guard)->connection();
        VELMORA_TAKE(needs_review, is_needs_review(conn, session_id));
        if (!needs_review) return std::unexpected(std::string(kNoReview));
        auto upload = ::velmora::library::sync::session_for_upload(conn, session_id);
        if (!upload) return std::unexpected(upload.error().text());
        // A session that passed the check but yields no row to upload gets the same answer as one
        // without a review.
        if (!*upload) return std::unexpected(std::string(kNoReview));
        auto active = cloud.active_session();
        if (!active) return std::unexpected(std::string(kSignInFirst));
        row = std::move(**upload);
        session = std::move(*active);
    }

    const auto client = ::velmora::sync::cloud_client(session.base_url, session.token, session.user_id,
                                                      ::velmora::sync::kPassConnect, ::velmora::sync::kPassTotal);
    auto answer = ::velmora::sync::upload_one(client, row, true);
    // Nothing has been written at this point, so the session keeps its needs_review state and the
    // user can decide again later. The log keeps the transport's text, while the page gets a plain
    // sentence.
    if (const auto* none = std::get_if<::velmora::sync::UploadNoAnswer>(&answer)) {
        desktop_log::info(kTarget, "the cloud gave no answer to a review decision",
                          {{"session_id", session_id}, {"error", none->text}});
        return std::unexpected(std::string("This computer cannot reach the cloud. Try again when it is online."));
    }
    // The sign-in used for the upload is handed over, not whichever one is active by now.
    if (std::holds_alternative<::velmora::sync::UploadUnauthorized>(answer))
        return std::unexpected(expire(lib, cloud, session));

    // The two other kinds of answer have returned above, so the outcome is what is left and
    // std::get cannot throw here.
    const auto& outcome = std::get<::velmora::library::sync::UploadOutcome>(answer);
    auto guard = lib.lock();
    if (!guard) return std::unexpected(std::string(kLibraryLock));
    auto& library = ***guard;
    if (auto written = ::velmora::sync::write_outcome(library, outcome); !written)
        return std::unexpected(written.error());
    // Even a decision to keep both can be answered as a duplicate. The account is then taken from
    // the sign-in that made the upload, so review_scope is not needed as it is in same_session.
    if (outcome.state == ::velmora::library::sync::SyncState::Duplicate)
        ::velmora::sync::show_stored_images(library,
                                            ::velmora::library::journal::Scope::make(session.base_url, session.user_id),
                                            session_id, ::velmora::library::exchange::GroupSet::WithArchived);
    return result_json(outcome);
}

}  // namespace

// For example,
// {"existing_session_id":"a1","existing_summary":{"lap_count":12},"confidence":"high"} gives the
// id a1 and an existing lap count of 12. The confidence stays empty because it is text, and the
// members that are absent stay empty too.
ReviewPayload parse_review_payload(std::string_view text) {
    ReviewPayload out;
    // With exceptions turned off, broken or empty text parses to a discarded value. That is not an
    // object, so the empty record is returned.
    const nlohmann::json payload = nlohmann::json::parse(text, nullptr, false);
    if (!payload.is_object()) return out;
    out.existing_session_id = text_at(member(payload, "existing_session_id"));
    out.existing_session_name = text_at(member(payload, "existing_session_name"));
    out.existing_session_date = text_at(member(payload, "existing_session_date"));
    out.existing_track_name = text_at(member(payload, "existing_track_name"));
    // A summary that is not an object needs no test here, since member answers null for it and the
    // fields stay empty.
    if (const auto* summary = member(payload, "existing_summary")) {
        out.existing_device_id = text_at(member(*summary, "device_id"));
        out.existing_device_filename = text_at(member(*summary, "device_filename"));
        out.existing_lap_count = count_at(member(*summary, "lap_count"));
    }
    if (const auto* summary = member(payload, "new_summary")) out.new_lap_count = count_at(member(*summary, "lap_count"));
    // Whole numbers count as well, so a confidence of 1 is read as 1.0.
    if (const auto* confidence = member(payload, "confidence"); confidence && confidence->is_number())
        out.confidence = confidence->get<double>();
    return out;
}

// A session that is unknown, deleted or in another sync state gives false; an error means the
// query itself failed. The column text must match the name that the library stores for this state.
std::expected<bool, std::string> is_needs_review(::velmora::library::db::Connection& conn, std::string_view session_id) {
    auto found = conn.query_value<std::int64_t>(
        "SELECT 1 FROM sessions WHERE id = ?1 AND deleted_at IS NULL AND sync_state = 'needs_review'", session_id);
    if (!found) return std::unexpected(found.error().text());
    return found->has_value();
}

std::expected<std::optional<std::string>, std::string> session_sync_payload(::velmora::library::db::Connection& conn,
                                                                            std::string_view session_id) {
    // The outer optional tells whether a row was found and the inner one whether the column is
    // NULL. Both cases reach the caller as an empty optional, so whoever needs to know that the
    // session exists must check that separately, as same_session does.
    auto payload = conn.query_value<std::optional<std::string>>(
        "SELECT sync_payload FROM sessions WHERE id = ?1 AND deleted_at IS NULL", session_id);
    if (!payload) return std::unexpected(payload.error().text());
    if (!*payload) return std::optional<std::string>{};
    return std::move(**payload);
}

std::optional<::velmora::library::journal::Scope> review_scope(::velmora::library::db::Connection& conn, auth::CloudState& cloud,
                                                    std::string_view cloud_id) {
    // The signed-in account wins without a look at whether it holds this cloud session. The
    // journal is asked about cloud_id only when nobody is signed in.
    if (auto active = cloud.active_session()) return ::velmora::library::journal::Scope::make(active->base_url, active->user_id);
    auto holding = ::velmora::library::journal::scope_holding(conn, cloud_id);
    // A failed lookup is logged and then treated like an unknown account, so it does not fail the
    // caller's decision.
    if (!holding) {
        desktop_log::warn(kTarget, "could not read the account that holds a cloud session",
                          {{"error", holding.error().text()}, {"cloud_id", cloud_id}});
        return std::nullopt;
    }
    return *holding;
}

// The best time is found by matching best_lap_id against the listed laps: with best_lap_id 7 and
// laps 6 at 95000 ms and 7 at 93500 ms, best_lap_ms is 93500. Laps without an id are passed over,
// and an id that matches no lap leaves the time null.
nlohmann::ordered_json review_card(const CloudSessionDetail& detail) {
    std::optional<std::int64_t> best;
    if (detail.best_lap_id)
        for (const auto& lap : detail.laps)
            if (lap.id && *lap.id == *detail.best_lap_id) {
                best = lap.lap_time_ms;
                break;
            }
    // The racer stands in only when driver_name is absent; an empty driver_name still counts as
    // present.
    const auto& driver = detail.driver_name ? detail.driver_name : detail.racer;
    Json out = Json::object();
    out["original_filename"] = optional_text(detail.original_filename);
    out["driver"] = optional_text(driver);
    out["device_start"] = optional_text(session_detail::device_clock_start(detail.session_date, detail.session_time));
    out["duration_secs"] = optional_number(detail.duration_secs);
    // Counted from the laps in the answer, so a session without laps shows 0 and not null.
    out["lap_count"] = static_cast<std::uint64_t>(detail.laps.size());
    out["best_lap_ms"] = optional_int(best);
    out["import_status"] = detail.import_status;
    return out;
}

std::expected<nlohmann::ordered_json, std::string> review_candidates_impl(app::AppLibrary& lib) {
    auto guard = lib.lock();
    if (!guard) return std::unexpected(std::string(kLibraryLock));
    auto rows = ::velmora::library::sync::needs_review_sessions((**guard)->connection());
    if (!rows) return std::unexpected(rows.error().text());
    // Made an array from the start, so a library with nothing to review answers [] and not null.
    Json out = Json::array();
    for (const auto& row : *rows) out.push_back(candidate(row));
    return out;
}

std::expected<nlohmann::ordered_json, std::string> review_cloud_session_impl(app::AppLibrary& lib,
                                                                             auth::CloudState& cloud,
                                                                             std::string_view existing_session_id) {
    // The id is put into the request path as it stands, so it has to pass this check before a
    // client is built.
    if (!is_path_uuid(existing_session_id)) return std::unexpected(std::string("The cloud session id is not valid."));
    auto session = cloud.active_session();
    if (!session) return std::unexpected(std::string(kSignInFirst));
    // Runs with the short total time limit, whereas the upload in keep_both gets the limit of a
    // whole pass.
    const auto client = ::velmora::sync::cloud_client(session->base_url, session->token, session->user_id,
                                                      ::velmora::sync::kPassConnect, ::velmora::sync::kShortTotal);
    auto detail = read_detail(client, existing_session_id);
    if (detail) return review_card(*detail);
    const GetError& error = detail.error();
    // Kinds with a sentence of their own return from the switch. The kinds status and other fall
    // out of it to the shared log line and general sentence below. Of these cases, unauthorized is
    // the one that changes the sign-in.
    switch (error.kind) {
        case GetError::Kind::unauthorized: return std::unexpected(expire(lib, cloud, *session));
        case GetError::Kind::not_found: return std::unexpected(std::string("The cloud no longer holds that session."));
        case GetError::Kind::no_answer:
            desktop_log::info(kTarget, "the cloud gave no answer to the read for the review card",
                              {{"existing_session_id", existing_session_id}, {"error", error.sentence()}});
            return std::unexpected(std::string("This computer cannot reach the cloud."));
        case GetError::Kind::timed_out:
            desktop_log::info(kTarget, "the cloud did not answer the read for the review card in time",
                              {{"existing_session_id", existing_session_id}});
            return std::unexpected(std::string("The cloud did not answer in time. Try again later."));
        case GetError::Kind::status:
        case GetError::Kind::other: break;
    }
    desktop_log::info(kTarget, "the cloud answered the read for the review card with an error",
                      {{"existing_session_id", existing_session_id}, {"error", error.sentence()}});
    return std::unexpected(std::string("The cloud answered with an error. Try again later."));
}

// The decision is compared exactly, case included, and an unknown word is refused before the
// library or the cloud is touched.
std::expected<nlohmann::ordered_json, std::string> resolve_review_impl(app::AppLibrary& lib, auth::CloudState& cloud,
                                                                       std::string_view session_id,
                                                                       std::string_view decision) {
    if (decision == "same_session") return same_session(lib, cloud, session_id);
    if (decision == "keep_both") return keep_both(lib, cloud, session_id);
    return std::unexpected(std::string("The decision must be keep_both or same_session."));
}

void add_review_commands(app::Dispatcher& d) {
    d.add("review_candidates", [](app::Invocation& inv) -> app::CommandResult {
        VELMORA_TAKE(lib, inv.shell<app::AppLibrary>("lib"));
        return review_candidates_impl(*lib);
    });
    d.add("review_cloud_session", [](app::Invocation& inv) -> app::CommandResult {
        VELMORA_TAKE(lib, inv.shell<app::AppLibrary>("lib"));
        VELMORA_TAKE(cloud, inv.shell<auth::CloudState>("cloud"));
        // This is the cloud's id of the matching session, whereas the sessionId of resolve_review
        // is the library's own id.
        VELMORA_TAKE(id, inv.arg<std::string>("existingSessionId"));
        return review_cloud_session_impl(*lib, *cloud, id);
    });
    d.add("resolve_review", [](app::Invocation& inv) -> app::CommandResult {
        VELMORA_TAKE(lib, inv.shell<app::AppLibrary>("lib"));
        VELMORA_TAKE(cloud, inv.shell<auth::CloudState>("cloud"));
        VELMORA_TAKE(session_id, inv.arg<std::string>("sessionId"));
        VELMORA_TAKE(decision, inv.arg<std::string>("decision"));
        return resolve_review_impl(*lib, *cloud, session_id, decision);
    });
}

}  // namespace velmora::commands::sync
