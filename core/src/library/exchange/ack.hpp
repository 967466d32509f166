#pragma once
// The cloud's answer to a push, one result per edit, and its application to the library: the
// reported server image, the journal row removed or kept for a retry, acknowledged edits,
// history and conflicts, a cloud id the cloud chose, and the cloud's value shown once nothing
// local waits for the group. Each result is applied in a savepoint of its own.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/record_codec.hpp"
#include "base/utc_time.hpp"
#include "library/exchange/records.hpp"
#include "library/journal/scope.hpp"
#include "library/store/db.hpp"

namespace velmora::library::exchange {

using journal::Scope;

struct EditResult {
    std::string edit_id;
    std::string outcome;  // "applied", "adopted", "lost", "retry_later", "refused_final"; else a refusal
    std::optional<std::string> reason;
    std::string record_type;
    std::string record_id;
    std::string group;
    nlohmann::json value;  // absent reads as null
    nlohmann::json stamp;  // absent reads as null
    std::optional<std::int64_t> record_revision;
    bool operator==(const EditResult&) const = default;
};

constexpr auto describe_record(record_codec::Tag<EditResult>) {
    using namespace record_codec;
    return record("EditResult", required<&EditResult::edit_id>("edit_id"),
                  required<&EditResult::outcome>("outcome"), optional<&EditResult::reason>("reason"),
                  required<&EditResult::record_type>("record_type"), required<&EditResult::record_id>("record_id"),
                  required<&EditResult::group>("group"), defaulted<&EditResult::value>("value"),
                  defaulted<&EditResult::stamp>("stamp"), optional<&EditResult::record_revision>("record_revision"));
}

std::expected<EditResult, record_codec::Error> read_edit_result(const nlohmann::json& item);

// A group's value and stamp as the cloud held them at some revision.
struct GroupState {
    nlohmann::json value;
    nlohmann::json stamp;  // null for none
};

struct EditAck {
    EditResult result;
    Scope scope;             // of the push pass
    std::string device_id;   // this computer's
    std::optional<GroupState> replaced;  // what this edit replaced on the cloud, when the caller found it
    CalendarDate today{1970, 1, 1};      // the day the age rules of a refused weight are judged on
};

struct AckOutcome {
    bool handled = false;  // false for a retry and for an edit no longer in the journal
    bool conflict_recorded = false;
    bool operator==(const AckOutcome&) const = default;
};

// Applies one result in the savepoint "journal_ack"; a failure leaves no trace of it.
db::Result<AckOutcome> apply_ack_with(db::Connection& conn, const EditAck& ack,
                                      const std::optional<records::RecordAnswer>& record_answer);

// One result of an answer with the record answer of the same item.
struct AnswerAck {
    EditAck ack;
    std::optional<records::RecordAnswer> record_answer;
};

// apply_ack_with for each result in turn, with the same answers and the same rows: each entry is
// that result's outcome, or the failure of which no trace is left. The results are applied in
// one savepoint "journal_acks"; only when one of them fails is that rolled back and every result
// applied again by apply_ack_with, so that a failure undoes that result alone.
std::vector<db::Result<AckOutcome>> apply_acks_with(db::Connection& conn, std::span<const AnswerAck> results);

}  // namespace velmora::library::exchange
