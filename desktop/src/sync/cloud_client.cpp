/*
 * Sorts the outcome of a pass's request into results the passes can branch on. A request goes
 * through sync::send, which leaves a stall or an overrun bound in the client's shared flags;
 * get_text and the journal's send then turn the outcome into an answer or a typed failure. Both
 * settle the time limit with json_total first and leave it to is_no_answer whether the cloud
 * counts as reached. They differ over the status: a reference read makes an error of each one
 * outside 2xx, while the journal's send hands on those other than 401 for its caller to judge.
 */
#include "sync/cloud_client.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "server/server_check.hpp"

namespace velmora::sync {

auth::CloudSession PassClient::session() const {
    auth::CloudSession session;
    session.base_url = base_url;
    session.token = token;
    // The session holds a plain string, so a client without a user id sends as one with an empty
    // id.
    session.user_id = user_id.value_or(std::string{});
    return session;
}

PassClient cloud_client(std::string_view base_url, std::string token, std::optional<std::string> user_id,
                        std::chrono::milliseconds connect_timeout, std::chrono::milliseconds total_timeout,
                        std::chrono::seconds stall_limit, std::size_t stall_floor,
                        std::optional<std::chrono::milliseconds> bound) {
    http::ClientOptions options{connect_timeout, total_timeout};
    options.stall_limit = stall_limit;
    options.stall_floor = stall_floor;
    // The bound becomes one fixed moment here, not a span per request: four minutes into a bound
    // of ten, a new request has six left.
    if (bound) options.deadline = std::chrono::steady_clock::now() + *bound;
    auto http = http::HttpClient::make(options);
    return PassClient{std::string(http::strip_trailing_slashes(base_url)), std::move(token), std::move(user_id),
                      std::move(*http)};
}

std::chrono::milliseconds json_total(const PassClient& client, const cloud::CloudCall& call) {
    // The call's own limit wins even where it is longer than the client's. Without one, a client
    // with kPassTotal (600 s) gets 120 s, and one with kShortTotal (30 s) keeps its 30 s.
    if (call.total_timeout) return *call.total_timeout;
    return std::min(kJsonTotal, client.http.options().total_timeout);
}

bool is_no_answer(const http::HttpFailure& failure) {
    // The two flags win over the kind: a stalled request of kind TimedOut is no answer, a plain
    // TimedOut is not.
    if (failure.stalled || failure.past_deadline) return true;
    switch (failure.kind) {
        case http::FailureKind::NoAnswer:
        case http::FailureKind::Held: return true;
        case http::FailureKind::Building:
        case http::FailureKind::TimedOut: return false;
        case http::FailureKind::BodyRead:
        // A body that broke off is no answer too, unless it was time that ran out while it was
        // read.
        case http::FailureKind::Other: return !failure.timed_out;
    }
    return false;
}

std::string transport_error_message(const http::HttpFailure& failure) {
    // Tested first, so that a stalled or bounded request keeps its own message even when timed_out
    // is set as well.
    if (failure.stalled || failure.past_deadline) return failure.message;
    if (failure.timed_out || failure.kind == http::FailureKind::TimedOut) return "the request to the cloud timed out";
    return failure.message;
}

http::HttpOutcome send(const PassClient& client, const cloud::CloudCall& call) {
    auto outcome = cloud::send_to_cloud(client.http, client.session(), call);
    // The outcome is passed on unchanged; the flags are only raised here, never lowered, and a
    // client whose flag pointer is null goes without.
    if (const auto* failure = std::get_if<http::HttpFailure>(&outcome)) {
        if (failure->stalled && client.stalled) client.stalled->store(true);
        if (failure->past_deadline && client.ran_out) client.ran_out->store(true);
    }
    return outcome;
}

}  // namespace velmora::sync

namespace velmora::sync_tracks {

std::string GetError::sentence() const {
    switch (kind) {
        case Kind::unauthorized: return "the cloud answered with status 401";
        case Kind::not_found: return "the cloud answered with status 404";
        case Kind::status: return fmt::format("the cloud answered with status {}: {}", status, text);
        case Kind::timed_out: return "the cloud did not answer in time";
        case Kind::no_answer:
        case Kind::other: return text;
    }
    return text;
}

std::string GetError::short_sentence() const {
    switch (kind) {
        case Kind::unauthorized: return "the cloud answered with status 401";
        case Kind::not_found: return "the cloud answered with status 404";
        case Kind::status: return fmt::format("the cloud answered with status {}", status);
        case Kind::no_answer: return "the cloud gave no answer";
        case Kind::timed_out: return "the cloud did not answer in time";
        case Kind::other: return "the cloud's answer could not be read";
    }
    return {};
}

GetError failed_request(const http::HttpFailure& failure) {
    // is_no_answer has the first word, so a stalled request that also timed out becomes
    // `no_answer`. The text of `timed_out` stays empty because both sentences have fixed words for
    // it.
    if (sync::is_no_answer(failure)) return {GetError::Kind::no_answer, 0, failure.message};
    if (failure.timed_out || failure.kind == http::FailureKind::TimedOut) return {GetError::Kind::timed_out, 0, {}};
    return {GetError::Kind::other, 0, failure.message};
}

std::expected<std::string, GetError> get_text(const sync::PassClient& client, const cloud::CloudCall& given) {
    cloud::CloudCall call = given;
    // sync::send sets no JSON limit of its own, so it has to be settled before the call goes out.
    call.total_timeout = sync::json_total(client, given);
    auto outcome = sync::send(client, call);
    if (auto* failure = std::get_if<http::HttpFailure>(&outcome)) {
        // Taken out before failed_request, which would give the failure's message in place of the
        // server check's sentence.
        if (failure->kind == http::FailureKind::Held)
            return std::unexpected(GetError{GetError::Kind::no_answer, 0, std::string(server_check::kHeld)});
        // An answer whose body broke off: the status decides first, as for a whole answer.
        if (failure->kind == http::FailureKind::BodyRead) {
            if (failure->status == 401) return std::unexpected(GetError{GetError::Kind::unauthorized, 0, {}});
            if (failure->status == 404) return std::unexpected(GetError{GetError::Kind::not_found, 0, {}});
            // A 500 whose body broke off stays a `status` error with a note in the body's place. A
            // 2xx falls through to failed_request, since half a body is of no use to a reader.
            if (failure->status < 200 || failure->status > 299)
                return std::unexpected(GetError{GetError::Kind::status, static_cast<std::uint16_t>(failure->status),
                                                fmt::format("(the body could not be read: {})", failure->message)});
        }
        return std::unexpected(failed_request(*failure));
    }
    auto& answer = std::get<http::HttpAnswer>(outcome);
    if (answer.status == 401) return std::unexpected(GetError{GetError::Kind::unauthorized, 0, {}});
    if (answer.status == 404) return std::unexpected(GetError{GetError::Kind::not_found, 0, {}});
    if (answer.status < 200 || answer.status > 299)
        return std::unexpected(GetError{GetError::Kind::status, static_cast<std::uint16_t>(answer.status), answer.body});
    // Tested after the status, so a refusal with too long a body is still reported by its status.
    if (answer.body_over_cap)
        return std::unexpected(GetError{GetError::Kind::other, 0, http::over_cap_sentence(answer.cap)});
    return std::move(answer.body);
}

std::expected<nlohmann::json, GetError> get(const sync::PassClient& client, const cloud::CloudCall& call) {
    auto body = get_text(client, call);
    if (!body) return std::unexpected(std::move(body.error()));
    try {
        // The parser throws on malformed text; the catch turns that into a GetError, so callers
        // have one way of failing to handle.
        return nlohmann::json::parse(*body);
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(
            GetError{GetError::Kind::other, 0, fmt::format("the cloud's response was not understood: {}", e.what())});
    }
}

}  // namespace velmora::sync_tracks

namespace velmora::sync_journal {

SendOutcome send(cloud::CloudCall call, const sync::PassClient& client) {
    call.version_header = true;
    call.gated = true;
    // Unlike the two fields above, a limit set by the caller survives.
    call.total_timeout = sync::json_total(client, call);
    auto outcome = sync::send(client, call);
    if (auto* failure = std::get_if<http::HttpFailure>(&outcome)) {
        if (failure->kind == http::FailureKind::Held)
            return SendFailure{SendFailure::Kind::no_answer, std::string(server_check::kHeld)};
        // The status arrived though the body did not. What is left after the two tests is a
        // time-out while reading; it goes on as an answer with the error text for a body, so that
        // push_journal can still act on a 404 or 413.
        if (failure->kind == http::FailureKind::BodyRead) {
            if (failure->status == 401) return SendFailure{SendFailure::Kind::unauthorized, {}};
            if (sync::is_no_answer(*failure))
                return SendFailure{SendFailure::Kind::no_answer, sync::transport_error_message(*failure)};
            return JournalAnswer{failure->status, sync::transport_error_message(*failure)};
        }
        return SendFailure{sync::is_no_answer(*failure) ? SendFailure::Kind::no_answer : SendFailure::Kind::failed,
                           sync::transport_error_message(*failure)};
    }
    auto& answer = std::get<http::HttpAnswer>(outcome);
    if (answer.status == 401) return SendFailure{SendFailure::Kind::unauthorized, {}};
    // The cap comes before the status here, other than in get_text: a 413 with too long a body is
    // a failure, not an answer.
    if (answer.body_over_cap) return SendFailure{SendFailure::Kind::failed, http::over_cap_sentence(answer.cap)};
    return JournalAnswer{answer.status, std::move(answer.body)};
}

}  // namespace velmora::sync_journal
