#pragma once
// The cloud's answer to one pushed edit of a record (driver, kart profile, weight reading,
// track-log entry): the group's server image, the journal row removed or kept for a retry,
// history lines and conflicts, a refused create, records the cloud purged, and the cloud's
// value shown unless another local edit of the group still waits. Runs inside the caller's
// savepoint "journal_ack"; any error is answered at once and the caller rolls back.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/utc_time.hpp"
#include "library/exchange/ack.hpp"
#include "library/exchange/push.hpp"
#include "library/exchange/records.hpp"
#include "library/journal/scope.hpp"
#include "library/store/db.hpp"

namespace velmora::library::exchange::records {

using journal::Scope;

struct RecordAck {
    bool settled = false;  // the journal row is gone; false only for "retry_later"
    bool conflict_recorded = false;
    bool operator==(const RecordAck&) const = default;
};


// `ack.replaced` is the cloud's current state of the edited group, when the runner has it.
db::Result<RecordAck> apply_record_ack(db::Connection& conn, const EditAck& ack, const JournalEdit& row,
                                       const std::optional<RecordAnswer>& answer);

// The cloud refused the record's create: the row stays, marked refused (drivers and kart
// profiles also unlisted), and every waiting edit of it or naming it is refused with it.
db::Result<void> refuse_record_create(db::Connection& conn, const Scope& scope, std::string_view record_type,
                                      std::string_view local_id, const JournalEdit& row, std::string_view refusal,
                                      const std::optional<std::string>& code);

// An edit of that group, or the record's create, still waits.
db::Result<bool> record_edit_waits(db::Connection& conn, const Scope& scope, std::string_view record_type,
                                   std::string_view local_id, std::string_view group);

// An emptied body group (bio, photo, height) of a driver under 18 by the stored age answer.
db::Result<bool> minor_body_value(db::Connection& conn, const Scope& scope, std::string_view record_type,
                                  std::string_view local_id, std::string_view group, const nlohmann::json& value,
                                  const CalendarDate& today);

// The value the group had before that local edit, from its "local_edit" history line.
db::Result<std::optional<std::string>> value_before_edit(db::Connection& conn, std::string_view edit_id);

db::Result<std::optional<std::string>> reading_driver(db::Connection& conn, const Scope& scope,
                                                      std::string_view reading_id);

// The state's stamp has an "edit_id" member equal to `edit_id`.
bool stamp_names_edit(const GroupState& state, const nlohmann::json& edit_id);

// Marks or clears the refusal of the reading's latest edit after the cloud's answer to it: the
// edit as the journal held it, the push result for it, and what the record kinds read from
// that result.
db::Result<void> note_edit_refused(db::Connection& conn, const Scope& scope, std::string_view id,
                                   const JournalEdit& edit, const EditResult& result, const RecordAnswer& answer);

}  // namespace velmora::library::exchange::records
