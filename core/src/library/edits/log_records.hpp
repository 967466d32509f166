#pragma once
// The journal transactions of track-log readings: creating, deleting and restoring a reading,
// each in a named savepoint of its own together with its journal edit, so that a reading and
// the edit that carries it to the cloud never part.
#include <string>
#include <string_view>

#include "library/journal/error.hpp"
#include "library/journal/scope.hpp"
#include "library/journal/time_evidence.hpp"
#include "library/store/db.hpp"
#include "library/track_log/track_log_checks.hpp"

namespace velmora::library::edits::log_records {

using journal::JournalResult;
using journal::Scope;
using journal::TimeEvidence;

// Inserts the reading's row and journals its creation (group "create"); answers the edit id.
JournalResult<std::string> record_log_create(db::Connection& conn, const Scope& scope, std::string_view record_id,
                                             const velmora::track_log::CheckedCreate& checked, std::string_view device_id,
                                             const TimeEvidence& evidence);

enum class LogChange {
    Journaled,  // an edit was written through the record kinds
    LocalOnly,  // the cloud refused the reading: only its local delete time changed
    Unchanged,
};

JournalResult<LogChange> record_log_delete(db::Connection& conn, const Scope& scope, std::string_view record_id,
                                           const TimeEvidence& evidence);
JournalResult<LogChange> record_log_restore(db::Connection& conn, const Scope& scope, std::string_view record_id,
                                            const TimeEvidence& evidence);

}  // namespace velmora::library::edits::log_records
