/*
 * Sends pending proposals one at a time and turns each outcome into a Verdict, which is then
 * written back to the proposal's row. The list is read under the library lock, the lock is
 * released for the request, and it is taken again to store the result, so a row can change in
 * between. judge sorts transport failures, judge_answer sorts HTTP answers, and
 * upload_pending_line_proposals alone acts on the verdict. A verdict that stops the loop leaves
 * the later proposals untouched for this run.
 */
#include "sync/line_proposals.hpp"

#include <fmt/format.h>

#include "base/json_text.hpp"
#include "base/record_codec.hpp"
#include "base/text.hpp"
#include "cloud/cloud_call.hpp"
#include "log/desktop_log.hpp"
#include "library/store/library.hpp"
#include "server/server_check.hpp"
#include "sync/session_upload.hpp"

namespace velmora::sync_line_proposals {

// A UUID in any of its usual text forms.
struct UuidText {
    // The value must be a JSON string first and a UUID second. On a parse failure the reader gets
    // the message, with the bad text quoted, and out keeps its old value.
    static bool read(record_codec::ValueReader& r, Uuid& out) {
        std::string text;
        if (!r.read_string(text, "a UUID")) return false;
        if (auto id = uuid::parse(text)) {
            out = *id;
            return true;
        }
        r.fail(fmt::format("invalid value: string {}, expected a UUID", json_text::quote(text)));
        return false;
    }
    static void write(record_codec::ValueWriter& w, const Uuid& id) { w.write_string(id.to_string()); }
};

// The answer must give id and state; track_id may be missing, and is then stored as none.
struct ProposalAcknowledgement {
    Uuid id;
    std::string state;
    std::optional<Uuid> track_id;
};

constexpr auto describe_record(record_codec::Tag<ProposalAcknowledgement>) {
    using namespace record_codec;
    return record("ProposalAcknowledgement", required<&ProposalAcknowledgement::id, UuidText>("id"),
                  required<&ProposalAcknowledgement::state>("state"),
                  optional<&ProposalAcknowledgement::track_id, OptionalCodec<UuidText>>("track_id"));
}

// Both fields are optional, so an error object that has just one of them still reads.
struct ProposalErrorBody {
    std::optional<std::string> error;
    std::optional<std::string> code;
};

constexpr auto describe_record(record_codec::Tag<ProposalErrorBody>) {
    using namespace record_codec;
    return record("ProposalErrorBody", optional<&ProposalErrorBody::error>("error"),
                  optional<&ProposalErrorBody::code>("code"));
}

namespace {

constexpr std::string_view kTarget = "velmora_desktop::sync_line_proposals";
constexpr std::string_view kPoisoned = "the library lock was poisoned";
constexpr std::string_view kExpired = "The cloud sign-in expired.";

// Holds the library lock until f has returned, and turns a poisoned lock or a database error into
// plain text. f must return a Result whose value can be moved out, since nothing that points into
// the library should be used once the lock is gone.
template <typename F>
auto with_library(app::AppLibrary& lib, F&& f)
    -> std::expected<typename std::invoke_result_t<F, library::Library&>::value_type, std::string> {
    auto guard = lib.lock();
    if (!guard) return std::unexpected(std::string(kPoisoned));
    auto done = f(***guard);
    if (!done) return std::unexpected(done.error().text());
    return std::move(*done);
}

// Acknowledged and Refused settle a proposal. The two Hold actions keep it waiting: HoldAndGoOn is
// for trouble that may concern this one request, HoldAndStop for trouble that the next request
// would meet as well.
enum class Action { Acknowledged, HoldAndGoOn, HoldAndStop, Refused };
enum class Flag { None, Offline, Unauthorized };

// ack has meaning only with Acknowledged, and flag is read only with HoldAndStop. The reason is
// the text stored on the row for the other three actions.
struct Verdict {
    Action action = Action::Refused;
    std::string reason;
    Flag flag = Flag::None;
    ProposalAcknowledgement ack{};
};

Verdict hold_and_stop(std::string reason, Flag flag) { return {Action::HoldAndStop, std::move(reason), flag, {}}; }
Verdict hold_and_go_on(std::string reason) { return {Action::HoldAndGoOn, std::move(reason), Flag::None, {}}; }
Verdict refused(std::string reason) { return {Action::Refused, std::move(reason), Flag::None, {}}; }

bool is_valid_state(std::string_view state) { return state == "open" || state == "applied" || state == "dismissed"; }

// The order of the tests matters: 401 is decided before the body is read, so its text cannot
// change the outcome. A 503 or 429 holds the proposal and goes on, a 400 refuses it, and a 200
// counts only if its body passes the checks below.
Verdict judge_answer(const library::line_correction::LineProposalRecord& proposal, const http::HttpAnswer& answer) {
    if (answer.status == 401) return hold_and_stop(std::string(kExpired), Flag::Unauthorized);
    const std::string body = answer_text(answer.body, answer.body_cut);
    if (answer.status >= 200 && answer.status <= 299) {
        auto ack = record_codec::from_text<ProposalAcknowledgement>(body);
        if (!ack) return refused(fmt::format("the cloud's proposal acknowledgement was not understood: {}", ack.error().text()));
        // The acknowledgement has to name the proposal that was sent; otherwise its state and
        // track would be stored on the wrong row.
        if (ack->id != proposal.id) return refused("the cloud acknowledged a different line proposal");
        if (!is_valid_state(ack->state))
            return refused(fmt::format("the cloud acknowledged an invalid proposal state: {}", ack->state));
        return {Action::Acknowledged, {}, Flag::None, std::move(*ack)};
    }
    // Timeouts, rate limits and server errors say nothing about the proposal itself, so it stays
    // pending for a later run.
    if (answer.status == 408 || answer.status == 429 || (answer.status >= 500 && answer.status <= 599))
        return hold_and_go_on(response_error(answer.status, body));
    // A conflict is normally final. Only the code source_session_pending keeps the proposal
    // waiting; a 409 with another code, or with a body that does not read, falls through to the
    // refusal.
    if (answer.status == 409) {
        auto error_body = record_codec::from_text<ProposalErrorBody>(body);
        if (error_body && error_body->code == "source_session_pending")
            return hold_and_go_on(response_error(answer.status, body));
    }
    return refused(response_error(answer.status, body));
}

// Handles the cases without a complete answer and leaves the rest to judge_answer. No failure here
// leads to Refused, because without a readable answer the cloud's verdict is unknown.
Verdict judge(const library::line_correction::LineProposalRecord& proposal, const http::HttpOutcome& sent) {
    if (const auto* failure = std::get_if<http::HttpFailure>(&sent)) {
        if (failure->kind == http::FailureKind::Held) return hold_and_stop(std::string(server_check::kHeld), Flag::Offline);
        // The status line had arrived before the body was lost, so a 401 can still be recognised
        // and ends the stage as an expired sign-in.
        if (failure->kind == http::FailureKind::BodyRead) {
            if (failure->status == 401) return hold_and_stop(std::string(kExpired), Flag::Unauthorized);
            std::string reason =
                fmt::format("could not read the proposal response: {}", sync::transport_error_message(*failure));
            if (sync::is_no_answer(*failure)) return hold_and_stop(std::move(reason), Flag::Offline);
            return hold_and_go_on(std::move(reason));
        }
        // No answer at all means the next proposal would most likely fare the same, so the stage
        // ends as offline. Other failures cost just this proposal its turn.
        if (sync::is_no_answer(*failure)) return hold_and_stop(sync::transport_error_message(*failure), Flag::Offline);
        return hold_and_go_on(sync::transport_error_message(*failure));
    }
    return judge_answer(proposal, std::get<http::HttpAnswer>(sent));
}

// Both the server address and the user must match those of the client. A proposal without a stored
// address belongs to nobody here and is held.
bool belongs_to_client(const library::line_correction::LineProposalRecord& proposal, const sync::PassClient& client) {
    return proposal.submitted_base_url && *proposal.submitted_base_url == client.base_url &&
           proposal.submitted_user_id == client.user_id;
}

}  // namespace

std::string answer_text(std::string_view collected, bool cut) {
    std::string text = text::to_valid_utf8(collected);
    if (cut) text += "...";
    return text;
}

// A body of {"error":"closed"} gives just "closed". A body that is not such an object, for example
// plain text or JSON that was cut and got "..." appended, is quoted whole after the status.
std::string response_error(int status, std::string_view body) {
    auto error_body = record_codec::from_text<ProposalErrorBody>(body);
    if (error_body && error_body->error) return *error_body->error;
    return fmt::format("proposal delivery failed with status {}: {}", http::status_line(status), body);
}

std::expected<std::vector<library::line_correction::LineProposalRecord>, std::string> pending_snapshot(
    app::AppLibrary& lib) {
    // Both steps run under one lock, and the resolving comes first: a session that has received
    // its cloud id since the last run then appears with it in the list. If the resolving fails, no
    // list is returned.
    return with_library(lib, [](library::Library& library)
                                 -> library::db::Result<std::vector<library::line_correction::LineProposalRecord>> {
        if (auto resolved = library::line_correction::resolve_pending_proposal_sources(library.connection()); !resolved)
            return std::unexpected(resolved.error());
        return library::line_correction::pending_proposals(library.connection());
    });
}

std::expected<bool, std::string> acknowledge(app::AppLibrary& lib, const Uuid& id, std::string_view state,
                                             const std::optional<Uuid>& cloud_track_id) {
    return with_library(lib, [&](library::Library& library) {
        return library::line_correction::acknowledge_proposal(library.connection(), id, state, cloud_track_id);
    });
}

std::expected<bool, std::string> fail(app::AppLibrary& lib, const Uuid& id, std::string_view message) {
    // Cut before the lock is taken, so the stored note stays within kMessageLimit however long the
    // cloud's text was. The lambda borrows this string, which lives until the call returns.
    const std::string cut = sync::truncate_message(message, kMessageLimit);
    return with_library(lib, [&](library::Library& library) {
        return library::line_correction::fail_proposal(library.connection(), id, cut);
    });
}

std::expected<bool, std::string> hold(app::AppLibrary& lib, const Uuid& id, std::string_view message) {
    const std::string cut = sync::truncate_message(message, kMessageLimit);
    return with_library(lib, [&](library::Library& library) {
        return library::line_correction::hold_proposal(library.connection(), id, cut);
    });
}

StageResult upload_pending_line_proposals(app::AppLibrary& lib, const sync::PassClient& client,
                                          const sync::CurrentSessionTest& current) {
    StageResult result;
    // The list is a snapshot: a proposal added while the loop runs waits for the next pass.
    auto proposals = pending_snapshot(lib);
    if (!proposals) {
        desktop_log::warn(kTarget, "could not read pending line proposals", {{"error", proposals.error()}});
        return result;
    }
    for (const auto& proposal : *proposals) {
        // Asked before each proposal, since the sign-in can change during the previous request. An
        // empty test function counts as no longer current.
        if (!current || !current()) {
            result.stopped = true;
            break;
        }
        // No request is made for a proposal of another account or server; sending it would deliver
        // it under the wrong sign-in. It is counted as held even if the note cannot be stored.
        if (!belongs_to_client(proposal, client)) {
            (void)hold(lib, proposal.id, library::line_correction::kWaitingForSubmitter);
            ++result.held;
            continue;
        }
        // The payload below dereferences this id, so a proposal without one must leave the loop
        // body here.
        if (!proposal.source_session_cloud_id) {
            (void)hold(lib, proposal.id, library::line_correction::kWaitingForSource);
            ++result.held;
            continue;
        }

        cloud::CloudCall call;
        call.method = "POST";
        call.path = fmt::format("/tracks/{}/line-proposals", proposal.track_id.to_string());
        call.version_header = false;
        call.json_body = library::line_correction::payload_json(proposal.evidence.payload(*proposal.source_session_cloud_id));
        // At most this prefix of the answer is collected; body_cut then tells answer_text that the
        // rest is missing.
        call.body_prefix = kAnswerPrefix;
        const Verdict verdict = judge(proposal, sync::send(client, call));

        switch (verdict.action) {
            case Action::Acknowledged: {
                // Three results are possible: an error text is logged and counted as held, true
                // counts as sent, and false means the row was no longer pending, so it enters no
                // count.
                auto stored = acknowledge(lib, proposal.id, verdict.ack.state, verdict.ack.track_id);
                if (!stored) {
                    desktop_log::warn(kTarget, "could not save proposal acknowledgement",
                                      {{"proposal_id", proposal.id.to_string()}, {"error", stored.error()}});
                    ++result.held;
                } else if (*stored) {
                    ++result.sent;
                }
                break;
            }
            case Action::Refused: {
                // Counted like the acknowledgement: failed rises only when the row really changed,
                // and a refusal that could not be saved goes under held.
                auto stored = fail(lib, proposal.id, verdict.reason);
                if (!stored) {
                    desktop_log::warn(kTarget, "could not save proposal rejection",
                                      {{"proposal_id", proposal.id.to_string()}, {"error", stored.error()}});
                    ++result.held;
                } else if (*stored) {
                    ++result.failed;
                }
                break;
            }
            case Action::HoldAndGoOn:
            case Action::HoldAndStop:
                (void)hold(lib, proposal.id, verdict.reason);
                ++result.held;
                break;
        }
        // A break inside the switch would leave just the switch, so the stop is tested here, after
        // the reason has been stored on the row. At most one of the two flags is set by it.
        if (verdict.action == Action::HoldAndStop) {
            if (verdict.flag == Flag::Offline) result.offline = true;
            if (verdict.flag == Flag::Unauthorized) result.unauthorized = true;
            break;
        }
    }
    return result;
}

}  // namespace velmora::sync_line_proposals
