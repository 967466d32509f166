#pragma once
// The track-log store: readings per account scope and day, the readings the cloud erased,
// the late changes shown per day, the person who enters readings and the outcomes of the
// local API's writes; the answers the front end is shown of readings; and the erasure and
// purge of readings. Every operation runs on the caller's connection, inside the caller's
// transaction or savepoint when it writes; none opens one of its own.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/utc_time.hpp"
#include "library/journal/scope.hpp"
#include "library/store/db.hpp"
#include "library/track_log/track_log_checks.hpp"

namespace velmora::library::track_log {

using journal::Scope;
using velmora::track_log::Person;

inline constexpr std::string_view kRecordType = "track_log_entry";

// ---- rows

struct EntryState {
    std::optional<std::string> cloud_id;
    std::optional<std::string> delete_applied_at;
    std::optional<std::string> local_deleted_at;
    std::optional<std::string> refused;
    std::optional<std::string> refused_code;
    std::optional<std::string> edit_refused;
    std::optional<std::string> edit_refused_code;
    bool operator==(const EntryState&) const = default;
};

// The eight groups of the stored reading; none without a row. JSON columns that do not parse
// read as null.
db::Result<std::optional<nlohmann::json>> entry_row(db::Connection& conn, const Scope& scope, std::string_view id);
db::Result<std::optional<EntryState>> entry_state(db::Connection& conn, const Scope& scope, std::string_view id);
db::Result<std::int64_t> day_count(db::Connection& conn, const Scope& scope, std::string_view day);
db::Result<std::optional<nlohmann::json>> facts_of(db::Connection& conn, const Scope& scope, std::string_view id);
db::Result<bool> has_tombstone(db::Connection& conn, const Scope& scope, std::string_view id);
db::Result<bool> is_refused(db::Connection& conn, const Scope& scope, std::string_view id);
// The stored day; a missing row is an error (the caller knows it is there).
db::Result<std::string> day_of(db::Connection& conn, const Scope& scope, std::string_view id);

// Facts from the cloud complete enough to store.
bool facts_complete(const nlohmann::json& facts);
// Inserts a reading first known from the change feed from its stored "facts" image; nothing
// without one.
db::Result<void> store_pulled_entry(db::Connection& conn, const Scope& scope, std::string_view record_id);

db::Result<void> set_local_deleted_at(db::Connection& conn, const Scope& scope, std::string_view id,
                                      const std::optional<std::string>& at);
db::Result<void> clear_edit_refused(db::Connection& conn, const Scope& scope, std::string_view id);
// A refused edit of a deleted reading: the reading leaves the journaled delete and starts its
// 30 days in the local trash.
db::Result<void> undo_local_delete(db::Connection& conn, const Scope& scope, std::string_view id);

// ---- answers

struct JournalRow {
    std::int64_t seq = 0;
    std::string edit_id;
    std::string group_name;
    std::string created_at;
    nlohmann::json value;  // null when the stored text does not parse
};

// The waiting journal rows of readings of one scope, by record key, read once per request.
struct WaitingRows {
    std::unordered_map<std::string, std::vector<JournalRow>> by_key;
    std::string device_id;  // empty when this computer has none yet
    // The rows of all keys, newest first.
    std::vector<JournalRow> of_row(std::span<const std::string> keys) const;
};

db::Result<WaitingRows> journal_rows(db::Connection& conn, const Scope& scope);
// The rows of one reading under any of its keys, newest first.
db::Result<std::vector<JournalRow>> reading_journal_rows(db::Connection& conn, const Scope& scope,
                                                         std::string_view id);

nlohmann::json local_stamp(std::string_view device_id, std::string_view edit_id, std::string_view created_at);
db::Result<nlohmann::json> stamp_of_group(db::Connection& conn, const Scope& scope, std::span<const JournalRow> rows,
                                          std::string_view device_id, const std::optional<std::string>& cloud_id,
                                          std::string_view group);

// {"days_left", "groups", "id", "reading_time", "record_revision", "refused"}; `id` may be a
// cloud id or an alias. None when the scope has no such reading.
db::Result<std::optional<nlohmann::json>> entry_answer(db::Connection& conn, const Scope& scope, std::string_view id,
                                                       std::int64_t now_ms);
// The answers of one day, in display order.
db::Result<nlohmann::json> entries_of_day(db::Connection& conn, const Scope& scope, std::string_view day,
                                          std::int64_t now_ms);
// The same answers as one compact JSON array text, as json_text::compact writes them.
db::Result<std::string> entries_of_day_text(db::Connection& conn, const Scope& scope, std::string_view day,
                                            std::int64_t now_ms);
// The same text appended to `out`; on a failure `out` may hold part of it.
db::Result<void> append_entries_of_day_text(std::string& out, db::Connection& conn, const Scope& scope,
                                            std::string_view day, std::int64_t now_ms);
// The current stamp of one group; null when the id names no reading.
db::Result<nlohmann::json> group_stamp(db::Connection& conn, const Scope& scope, std::string_view id,
                                       std::string_view group);

// ---- the person and route outcomes

db::Result<std::optional<Person>> person(db::Connection& conn, const Scope& scope);
db::Result<void> set_person(db::Connection& conn, const Scope& scope, std::string_view name, std::string_view role);

struct RouteOutcome {
    std::string base_url;
    std::string account_user_id;
    std::string record_id;
    std::string content_sha256;
    std::uint16_t status = 0;
    std::optional<std::string> code;
    std::optional<std::string> sentence;
    bool operator==(const RouteOutcome&) const = default;
};

db::Result<std::optional<RouteOutcome>> route_outcome(db::Connection& conn, std::string_view edit_id);
// The first outcome of an edit id stays; a second one is dropped.
db::Result<void> store_route_outcome(db::Connection& conn, std::string_view edit_id, const RouteOutcome& outcome);

// ---- late changes, tombstones and the purge

db::Result<std::int64_t> late_change_readings(db::Connection& conn, const Scope& scope, std::string_view day);
db::Result<void> dismiss_late_changes(db::Connection& conn, const Scope& scope, std::string_view day);

// Deletes every trace of a reading under all its keys; its tombstone and late change stay.
db::Result<void> erase_entry_records(db::Connection& conn, const Scope& scope, std::string_view id);
// Whether erasing the reading loses work done on this computer.
db::Result<bool> late_change_due(db::Connection& conn, const Scope& scope, std::string_view id,
                                 const EntryState& state);

// Purges the refused readings deleted here 30 days or more before `now`; a delete time that
// does not fit this computer's clock starts again at `now`. Answers the number purged.
db::Result<std::size_t> purge_refused(db::Connection& conn, const Scope& scope, UtcTime now);

}  // namespace velmora::library::track_log
