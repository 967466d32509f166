#pragma once
// Recording a local edit of a session group or a lap role: one call checks the group and the
// value, applies it to the session or lap, and writes, in one named savepoint, the journal row
// with a fresh edit id, its time evidence and what it was based on, the group's local stamp, a
// history row when the value changed, and the settings that remember the newest edit.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "library/store/db.hpp"
#include "library/journal/error.hpp"
#include "library/journal/time_evidence.hpp"

namespace velmora::library::edits {

using journal::JournalResult;
using journal::TimeEvidence;

enum class EditSource { Edit, Restore };
std::string_view edit_source_text(EditSource source);  // "edit", "restore"

// Journals a session group edit in the savepoint "journal_edit"; answers the new edit id. On
// any failure nothing of the edit remains.
JournalResult<std::string> record_edit(db::Connection& conn, std::string_view session_id, std::string_view group,
                                       const nlohmann::json& value, const TimeEvidence& evidence,
                                       EditSource source = EditSource::Edit);

// The same for the role of one lap (group "lap_role:{lap id}"), in the savepoint
// "journal_lap_edit".
JournalResult<std::string> record_lap_role(db::Connection& conn, std::string_view session_id, std::string_view lap_id,
                                           const nlohmann::json& value, const TimeEvidence& evidence,
                                           EditSource source = EditSource::Edit);

}  // namespace velmora::library::edits
