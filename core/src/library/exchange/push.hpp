#pragma once
// The push side of the journal: which waiting edits go to the cloud for one account scope and
// in which order, the freeze of an edit's first send (its time evidence, now with a clock
// measurement, and the stamp of the value it was based on), the wire object of an edit, and
// the last push error of an edit. Frozen values never change afterwards, so a resend after a
// lost answer or a restart presents exactly the same edit.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "library/journal/laps.hpp"
#include "library/journal/scope.hpp"
#include "library/journal/time_evidence.hpp"
#include "library/store/db.hpp"

namespace velmora::library::exchange {

using journal::Scope;
using journal::TimeEvidence;

// One journal row as the push reads it. Unparsable JSON never fails a read: `value` reads as
// null, `evidence` as wall time 0 alone, and the optional fields as none.
struct JournalEdit {
    std::int64_t seq = 0;
    std::string edit_id;
    std::optional<std::string> session_id;
    // The session's cloud id for a session or lap edit; the record's cloud id for the record kinds.
    std::optional<std::string> cloud_id;
    std::string group_name;
    std::optional<std::string> lap_id;  // the part of the group after "lap_role:"
    nlohmann::json value;
    TimeEvidence evidence;
    std::optional<TimeEvidence> sent_evidence;
    std::optional<nlohmann::json> base;
    std::optional<nlohmann::json> delete_base;
    std::string source;
    std::string created_at;
    std::string state;
    std::optional<Scope> scope;
    std::optional<std::string> last_error;
    // A frozen absence of a stamp holds JSON null; none means not frozen yet.
    std::optional<nlohmann::json> sent_base_stamp;
    std::string record_type;
    std::optional<journal::laps::FeedLap> lap;
    std::optional<std::string> record_id;

    // The stamp sent as the edit's base stamp: the frozen one, whatever JSON it is; else the
    // stamp of a base taken in the edit's own scope; else null.
    nlohmann::json push_base_stamp() const;
    // The wire object; none for a session or lap edit whose session has no cloud id.
    std::optional<nlohmann::json> wire() const;
    // The wire object with the session's cloud id (empty for a record edit). Keys sorted.
    nlohmann::json to_wire(std::string_view session_cloud_id) const;

    bool is_record_edit() const { return !lap_id && record_id.has_value(); }
};

// The 20 columns every reader of journal rows selects, over "sync_journal j" joined to
// "sessions s".
inline constexpr std::string_view kJournalEditColumns =
    "j.seq, j.edit_id, j.session_id, s.cloud_id, j.group_name, j.value, j.evidence, j.sent_evidence, j.base, "
    "j.delete_base, j.source, j.created_at, j.state, j.base_url, j.account_user_id, j.last_error, "
    "j.sent_base_stamp, j.record_type, j.lap, j.record_id";

// Runs a query that selects kJournalEditColumns and reads every row.
db::Result<std::vector<JournalEdit>> read_journal_edits(db::Statement& statement);
// The first row of `sql` (selecting kJournalEditColumns) with one text parameter.
db::Result<std::optional<JournalEdit>> journal_edit_where(db::Connection& conn, std::string_view sql,
                                                          std::string_view edit_id);

// The waiting edits after `after_seq` that belong to the scope, in sequence order, at most
// `limit`: session and lap edits whose session has a cloud id, bound to the scope or unbound
// while the scope (or no scope) holds the session's cloud record, and record edits bound to
// it. Unbound edits carry the scope in the answer only.
db::Result<std::vector<JournalEdit>> edits_for_push(db::Connection& conn, const Scope& scope, std::int64_t after_seq,
                                                    std::int64_t limit);

// The evidence to freeze at the first send: the frozen one, else the edit's own with a clock
// measurement, ordered after the evidence last sent for the same group on the same boot.
db::Result<std::optional<TimeEvidence>> evidence_to_send(db::Connection& conn, const JournalEdit& edit);

// The stamp to freeze at the first send (possibly null): the latest of the edit's base stamp,
// this computer's earlier edit that the cloud already holds, and the value this computer's
// previous sent edit of the group will have left in the cloud.
db::Result<nlohmann::json> base_stamp_to_send(db::Connection& conn, const JournalEdit& edit,
                                              std::string_view device_id);

// Freezes both values in the savepoint "journal_first_send", or neither; an edit frozen
// before keeps its values. Updates `edit` to what is frozen.
db::Result<void> freeze_first_send(db::Connection& conn, JournalEdit& edit, std::string_view device_id);

db::Result<void> freeze_sent_evidence(db::Connection& conn, std::string_view edit_id, const TimeEvidence& evidence);
// A null stamp is frozen as the text "null".
db::Result<void> freeze_sent_base_stamp(db::Connection& conn, std::string_view edit_id, const nlohmann::json& stamp);

// One edit of a push batch: the edit as it is after its first send was frozen, its wire object
// and the compact JSON text of that object, which is what is sent and what the byte limit counts.
struct PushBatchEdit {
    JournalEdit edit;
    nlohmann::json wire;
    std::string wire_text;
};

struct PreparedPushBatch {
    std::vector<PushBatchEdit> edits;  // in journal order
    bool more = false;                 // the journal may hold edits after these
};

// The next batch for the scope: edits_for_push after `after_seq`, at most `limit`, each edit's
// first send frozen in order and its wire text measured. Edits without a wire form are frozen
// and left out. Edits are added until the texts would pass `byte_limit` (the first one is always
// taken); the edit that does not fit is frozen all the same, leads the next batch, and no edit
// after it is touched. `more` is set when an edit did not fit or the journal gave `limit` edits.
// The stored rows are exactly those of freeze_first_send called for each edit in turn, in one
// savepoint "journal_push_batch": a failure leaves nothing of the batch frozen.
db::Result<PreparedPushBatch> prepare_push_batch(db::Connection& conn, const Scope& scope, std::string_view device_id,
                                                 std::int64_t after_seq, std::int64_t limit, std::size_t byte_limit);

// Notes the error on each edit in order; ids no longer in the journal change nothing.
db::Result<void> note_push_error(db::Connection& conn, std::span<const std::string> edit_ids, std::string_view error);

}  // namespace velmora::library::exchange
