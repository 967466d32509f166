/*
 * Creates, deletes and restores track-log readings in the local database, with the journal's
 * record of each change written in the same savepoint. The public functions open that savepoint
 * and hand over to create_body or change_body. A creation inserts the row, then writes its record
 * edit and local stamp, all under one edit id and one time. Delete and restore share one path,
 * told apart by a flag; it ends without writing when the state already fits, and stays on this
 * computer when the cloud refused the reading.
 */
#include "library/edits/log_records.hpp"

#include <optional>

#include <nlohmann/json.hpp>

#include "base/json_text.hpp"
#include "library/journal/record_edits.hpp"
#include "library/edits/record_edit_worker.hpp"
#include "base/time_text.hpp"
#include "library/people/people.hpp"
#include "library/sessions/trash.hpp"
#include "library/track_log/track_log.hpp"

namespace velmora::library::edits::log_records {
namespace {

using journal::JournalError;
using journal::storage_failure;

using nlohmann::json;

constexpr std::string_view kRecordType = "track_log_entry";

// A missing key, a non-object and a value that is not text all give nothing, so an absent optional
// part of a reading reaches the insert as an empty optional and needs no test of its own.
std::optional<std::string> text_at(const json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Runs inside the caller's savepoint and returns at the first failure, so an edit id in the answer
// means that the row, the record edit and the stamp were all written.
JournalResult<std::string> create_body(db::Connection& conn, const Scope& scope, std::string_view record_id,
                                       const velmora::track_log::CheckedCreate& checked, std::string_view device_id,
                                       const TimeEvidence& evidence) {
    // This one piece of evidence gives edit_time and is also what note_last_edit receives below,
    // so created_at, the journal edit and the stamp agree on one moment.
    auto later = journal::records::last_edit_evidence(conn, evidence);
    if (!later) return std::unexpected(later.error());
    const std::string edit_time = time_text::ms_to_rfc3339(later->wall_ms);
    const json& facts = checked.facts;
    // Only a JSON integer counts: 120 is stored as 120, while 120.0, the text "120" or a missing
    // key leaves the offset empty.
    const auto offset = facts.contains("utc_offset_minutes") && facts["utc_offset_minutes"].is_number_integer()
                            ? std::optional<std::int64_t>(facts["utc_offset_minutes"].get<std::int64_t>())
                            : std::nullopt;
    // A missing list is stored as the text [], so the column holds JSON either way.
    const std::string read_values = json_text::compact(facts.contains("read_values") ? facts["read_values"] : json::array());
    const std::string clock_source = text_at(facts, "clock_source").value_or("phone");
    // The reading starts without a cloud_id and is keyed by record_id. The column name values is
    // quoted because it is an SQL keyword.
    if (auto done = conn.execute(
            "INSERT INTO track_log_entries (base_url, account_user_id, id, cloud_id, day, utc_offset_minutes, way_in, "
            "entered_at, entered_device_id, clock_source, entered_by_name, entered_by_role, read_values, \"values\", "
            "person_time, spoken_time, confirmed_at, confirmed_by_name, confirmed_by_role, tag, note_for, created_at) "
            "VALUES (?1, ?2, ?3, NULL, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, "
            "?21)",
            scope.base_url, scope.account_user_id, record_id, text_at(facts, "day"), offset, text_at(facts, "way_in"),
            text_at(facts, "entered_at"), device_id, clock_source, text_at(facts, "entered_by_name"),
            text_at(facts, "entered_by_role"), read_values, json_text::compact(checked.values),
            text_at(checked.time, "person_time"), text_at(checked.time, "spoken_time"),
            text_at(checked.confirm, "confirmed_at"), text_at(checked.confirm, "confirmed_by_name"),
            text_at(checked.confirm, "confirmed_by_role"), text_at(checked.tag, "tag"),
            text_at(checked.tag, "note_for"), edit_time);
        !done)
        return storage_failure(done.error());
    // Yields the edit id and the evidence text that the next two writes need, so it has to come
    // before them.
    auto noted = journal::records::note_last_edit(conn, *later);
    if (!noted) return std::unexpected(noted.error());
    // The whole checked creation is journaled as one value of the group create, not as one edit
    // per field.
    if (auto done =
            journal::records::insert_record_edit(conn, scope, kRecordType, record_id, "create", checked.to_value(),
                                                 noted->evidence_json, std::nullopt, "edit", edit_time, noted->edit_id);
        !done)
        return storage_failure(done.error());
    if (auto done = journal::records::store_local_stamp(conn, scope, kRecordType, record_id, "create", noted->edit_id,
                                                        edit_time);
        !done)
        return storage_failure(done.error());
    return noted->edit_id;
}

// Shared by delete and restore. After the lookup only the id it found is used, not the one passed
// in; an id without a hit is refused with the session-not-found error.
JournalResult<LogChange> change_body(db::Connection& conn, const Scope& scope, std::string_view record_id,
                                     const TimeEvidence& evidence, bool deleting) {
    auto hit = people::resolve_hit(conn, scope, kRecordType, record_id);
    if (!hit) return storage_failure(hit.error());
    if (!*hit) return std::unexpected(JournalError::session_not_found());
    const std::string id = (*hit)->id;

    // No value, or one that is not a boolean, counts as not deleted. A reading without a deleted
    // value is therefore Unchanged on restore, while a delete goes on.
    auto current = records::record_step(conn, scope, kRecordType, id, "deleted");
    if (!current) return storage_failure(current.error());
    const bool deleted = *current && (*current)->is_boolean() && (*current)->get<bool>();
    if (deleted == deleting) return LogChange::Unchanged;

    auto refused = records::is_refused(conn, scope, kRecordType, id);
    if (!refused) return storage_failure(refused.error());
    if (*refused) {
        // The cloud never took this reading: its trash is this computer's alone.
        std::optional<std::string> at;
        // Only a delete reads the clock; a restore passes on an empty time.
        if (deleting) {
            auto trash_ms = trash::read_purge_clock(conn, evidence);
            if (!trash_ms) return storage_failure(trash_ms.error());
            at = time_text::ms_to_rfc3339(*trash_ms);
        }
        if (auto done = library::track_log::set_local_deleted_at(conn, scope, id, at); !done)
            return storage_failure(done.error());
        return LogChange::LocalOnly;
    }
    auto edit = records::apply_record_edit(conn, scope, kRecordType, id, "deleted", json(deleting), evidence, "edit");
    if (!edit) return std::unexpected(edit.error());
    return LogChange::Journaled;
}

}  // namespace

JournalResult<std::string> record_log_create(db::Connection& conn, const Scope& scope, std::string_view record_id,
                                             const velmora::track_log::CheckedCreate& checked, std::string_view device_id,
                                             const TimeEvidence& evidence) {
    return db::in_savepoint(conn, "journal_log_create",
                        [&] { return create_body(conn, scope, record_id, checked, device_id, evidence); });
}

JournalResult<LogChange> record_log_delete(db::Connection& conn, const Scope& scope, std::string_view record_id,
                                           const TimeEvidence& evidence) {
    return db::in_savepoint(conn, "journal_log_delete", [&] { return change_body(conn, scope, record_id, evidence, true); });
}

JournalResult<LogChange> record_log_restore(db::Connection& conn, const Scope& scope, std::string_view record_id,
                                            const TimeEvidence& evidence) {
    return db::in_savepoint(conn, "journal_log_restore",
                        [&] { return change_body(conn, scope, record_id, evidence, false); });
}

}  // namespace velmora::library::edits::log_records
