#pragma once
// The open conflicts as the user sees them, and the two things the user can do with one:
// dismiss a change the cloud refused, or restore a value that gave way, which journals the
// value again as a new edit.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "library/journal/error.hpp"
#include "library/journal/server_images.hpp"
#include "library/journal/time_evidence.hpp"
#include "library/store/db.hpp"

namespace velmora::library::exchange {

using journal::JournalResult;
using journal::TimeEvidence;

struct ConflictView {
    std::string id;
    std::string session_id;  // '' for the record kinds
    std::optional<std::string> track_name;
    std::optional<std::string> track_city;
    std::optional<std::string> track_short_name;
    std::optional<std::string> session_date;
    std::optional<std::string> session_time;
    std::string group;  // a lap-role group reads "lap_role"
    std::optional<journal::Side> kept;
    journal::Side replaced;
    std::string kind;
    std::optional<std::int64_t> lap_number;
    bool restoring = false;
    std::string record_type;
    std::optional<std::string> record_id;
    std::optional<std::string> record_title;
    std::optional<std::string> reason;
    bool operator==(const ConflictView&) const = default;
};

// The fields in their declared order; absent values are null.
nlohmann::ordered_json conflict_view_json(const ConflictView& view);

// Every open conflict the current account may see, newest first (the later inserted first
// among equal times).
db::Result<std::vector<ConflictView>> conflicts(db::Connection& conn);

// Closes an open 'refused' conflict; SessionNotFound for anything else.
JournalResult<void> dismiss_conflict(db::Connection& conn, std::string_view conflict_id);

// Journals the value that gave way again, in the savepoint "journal_restore", and answers
// the restore edit's id; a conflict already being restored answers its edit again.
JournalResult<std::string> restore_conflict(db::Connection& conn, std::string_view conflict_id,
                                            const TimeEvidence& evidence);

}  // namespace velmora::library::exchange
