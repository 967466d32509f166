#pragma once
// The journal rows of an edit of the record kinds: the edit row bound to its scope at once, the
// group's local stamp, history lines (one at a time, or a pull page's together), and the
// settings that remember the newest edit. Nothing here opens a transaction; every step runs in
// its caller's savepoint.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "library/journal/error.hpp"
#include "library/journal/scope.hpp"
#include "library/journal/time_evidence.hpp"
#include "library/store/db.hpp"

namespace velmora::library::journal::records {

// "INSERT INTO sync_journal (...)" of one record edit, bound to the scope at once; the value
// and the base are written as compact JSON text (no base: NULL).
db::Result<void> insert_record_edit(db::Connection& conn, const Scope& scope, std::string_view record_type,
                                    std::string_view record_id, std::string_view group, const nlohmann::json& value,
                                    std::string_view evidence_json, const std::optional<nlohmann::json>& base,
                                    std::string_view source, std::string_view created_at, std::string_view edit_id);

// Upserts the group's local stamp (edit id and edit time); a sent evidence stays.
db::Result<void> store_local_stamp(db::Connection& conn, const Scope& scope, std::string_view record_type,
                                   std::string_view record_key, std::string_view group, std::string_view edit_id,
                                   std::string_view edit_time);

// Removes what the journal holds of one stored key of a record: its edits, server image, synced
// revision, local stamps, history and conflicts. The record's own rows are its kind's to remove.
db::Result<void> forget_record_key(db::Connection& conn, const Scope& scope, std::string_view record_type,
                                   std::string_view record_key);

// One history line of a record (session_id ''); an absent or null stamp is stored as NULL.
db::Result<void> insert_record_history(db::Connection& conn, const Scope& scope, std::string_view record_type,
                                       std::string_view record_id, std::string_view group, const nlohmann::json& value,
                                       const std::optional<nlohmann::json>& stamp, std::string_view reason,
                                       std::optional<std::string_view> edit_id, std::optional<std::string_view> note);

// One history line of a pulled record (no stamp, no edit id, no note, reason "pull"). A line of
// a session (`session_id` set, record type "session") is the row insert_history writes for a
// value a pull showed: no record id, and the value in that writer's text form.
struct PulledHistoryLine {
    std::string record_type;
    std::string record_id;
    std::string group;
    nlohmann::json value;
    std::optional<std::string> session_id = std::nullopt;
};
// The lines in the order given, in as few multi-row INSERTs as their count allows; nothing is
// written for no lines. The rows, their ids and the counter come out as one
// insert_record_history for each line, in that order, would leave them.
db::Result<void> insert_pulled_history(db::Connection& conn, const Scope& scope,
                                       std::span<const PulledHistoryLine> lines);

// The history lines of a pull page held back to be written together. Whoever holds lines must
// write them before anything else may write, read or delete history, so that every id stays
// the one it would have had.
class PulledHistoryBatch {
public:
    void add(PulledHistoryLine line) { lines_.push_back(std::move(line)); }
    bool empty() const { return lines_.empty(); }
    // Writes the held lines and forgets them.
    db::Result<void> flush(db::Connection& conn, const Scope& scope);

private:
    std::vector<PulledHistoryLine> lines_;
};

// The evidence moved past the last local edit's (an unreadable stored one counts as none).
JournalResult<TimeEvidence> last_edit_evidence(db::Connection& conn, const TimeEvidence& evidence);

struct NotedEdit {
    std::string edit_id;
    std::string evidence_json;
};
// Takes the next edit id after the stored one and stores both as the newest local edit.
JournalResult<NotedEdit> note_last_edit(db::Connection& conn, const TimeEvidence& evidence);

}  // namespace velmora::library::journal::records
