#pragma once
// The record-edit worker of the record kinds: one local edit of one group of a record is
// written into the record's row and into the journal, with its local stamp, a history line
// when the value changed and the settings that remember the newest edit. Nothing here opens a
// transaction except record_record_edit; every step runs in its caller's savepoint.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "library/journal/error.hpp"
#include "library/journal/scope.hpp"
#include "library/journal/time_evidence.hpp"
#include "library/store/db.hpp"

namespace velmora::library::edits::records {

using journal::JournalResult;
using journal::Scope;
using journal::TimeEvidence;

// Whether the record's `refused` column is set; false for an unknown record.
db::Result<bool> is_refused(db::Connection& conn, const Scope& scope, std::string_view record_type,
                            std::string_view local_id);

// The record's current local value of a group; none when the record is not there, null when
// the record holds no such group.
db::Result<std::optional<nlohmann::json>> record_step(db::Connection& conn, const Scope& scope,
                                                      std::string_view record_type, std::string_view local_id,
                                                      std::string_view group);

// The worker: the record (any of its keys), the group, the value and the evidence; answers
// the new edit id. Track-log readings are the kind this computer edits through it.
JournalResult<std::string> apply_record_edit(db::Connection& conn, const Scope& scope, std::string_view record_type,
                                             std::string_view record_id, std::string_view group,
                                             const nlohmann::json& value, const TimeEvidence& evidence,
                                             std::string_view source);

// The worker in its own savepoint "journal_record_edit", with the source "edit".
JournalResult<std::string> record_record_edit(db::Connection& conn, const Scope& scope, std::string_view record_type,
                                              std::string_view record_id, std::string_view group,
                                              const nlohmann::json& value, const TimeEvidence& evidence);

}  // namespace velmora::library::edits::records
