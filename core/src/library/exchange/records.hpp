#pragma once
// The record kinds the journal carries besides sessions and laps (drivers, kart profiles,
// weight readings and track-log readings, each in its own table per account scope) as the
// exchange with the cloud sends and pulls them.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "library/exchange/feed.hpp"
#include "library/exchange/push.hpp"
#include "library/journal/scope.hpp"
#include "library/journal/time_evidence.hpp"
#include "library/store/db.hpp"

namespace velmora::library::exchange::records {

using journal::Scope;
using journal::TimeEvidence;

// ---- the push of record edits

// The answer of the record kinds to a push result, read from the same object: an object that
// does not read as one gives an empty answer.
struct RecordAnswer {
    std::optional<std::string> cloud_id;
    std::optional<nlohmann::json> groups;
    std::optional<nlohmann::json> facts;
    std::optional<std::string> code;
    bool operator==(const RecordAnswer&) const = default;
};
RecordAnswer record_answer_of(const nlohmann::json& result);

// The key of a record edit's local stamps: the local id the edit's record id resolves to in
// its scope, else that record id itself; none without a record id or a scope.
struct StampKey {
    Scope scope;
    std::string record_type;
    std::string record_key;
};
db::Result<std::optional<StampKey>> edit_stamp_key(db::Connection& conn, const JournalEdit& edit);

// Fills the edit's cloud id from the record it names (none when the record has no row or no
// cloud id yet); an edit without record id or scope is left as it is.
db::Result<void> record_cloud_id(db::Connection& conn, JournalEdit& edit);

// The latest earlier edit of the same record, of the same group or its create, that was
// already sent once.
db::Result<std::optional<JournalEdit>> record_base_stamp(db::Connection& conn, const JournalEdit& edit);

// The evidence the record's stamps of the group and of its create sent last: the later by
// cloud time, the group's own on a tie; none when neither sent one.
db::Result<std::optional<TimeEvidence>> record_evidence_to_send(db::Connection& conn, const JournalEdit& edit);

// Writes a first send's evidence text into the record group's local stamp.
db::Result<void> freeze_record_sent_evidence(db::Connection& conn, const JournalEdit& edit,
                                             std::string_view evidence_text);

// True only for an emptied "setup_driver_weight" of a session whose driver resolves in the
// scope and is under 18 by the stored age answer on `today`: the weight of such a driver is
// not kept by the cloud, so its refusal leaves no image behind.
db::Result<bool> weight_edit_driver(db::Connection& conn, const Scope& scope, std::string_view session_id,
                                    std::string_view group, const nlohmann::json& value, const CalendarDate& today);

// ---- the pull of record kinds

// What a change-feed page carries for the record kinds besides the PullPage, and what the
// runner knows of the pull.
struct PageExtras {
    std::optional<std::vector<std::string>> kinds;  // the kinds the page delivered; none when it named none
    std::vector<FeedRecordTombstone> record_tombstones;
    std::vector<std::pair<std::pair<std::string, std::string>, nlohmann::json>> facts;  // (type, id) -> facts
    bool from_start = false;
    std::int64_t now_ms = 0;  // read once per pull, before its first page
    std::optional<std::vector<std::string>> asked_kinds;

    // "kinds" (string elements only), "record_tombstones" (unreadable entries skipped) and each
    // record's "facts" object, from the page's raw JSON.
    static PageExtras from_page(const nlohmann::json& page);
};

}  // namespace velmora::library::exchange::records
