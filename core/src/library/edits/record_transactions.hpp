#pragma once
// The entry points through which the program creates, deletes, revives and edits people
// records and records weight readings, each one named savepoint around checks, the local
// rows and the journal rows; and the checks that compare a record with the others of its
// account (names, short names, one weight reading per driver and date).
#include <cstdint>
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

inline constexpr std::string_view kDriverNameTaken = "A driver with that name already exists";
inline constexpr std::string_view kReadingDateTaken = "A weight reading on that date already exists.";

// The comparison key of a name group value: its composed display name trimmed and lower-cased.
std::string name_value_key(const nlohmann::json& name_value);

JournalResult<void> check_driver_name_free(db::Connection& conn, const Scope& scope,
                                           const std::optional<std::string>& own_id, const nlohmann::json& name_value);
JournalResult<void> check_short_name_free(db::Connection& conn, const Scope& scope, std::string_view own_id,
                                          std::string_view short_name);
struct NewReading {
    std::string driver_id;
    std::string recorded_on;
};
JournalResult<NewReading> check_new_weight_reading(db::Connection& conn, const Scope& scope, const nlohmann::json& value);

struct Created {
    std::string id;
    std::string edit_id;
};
JournalResult<Created> record_create(db::Connection& conn, const Scope& scope, std::string_view record_type,
                                     const nlohmann::json& value, const TimeEvidence& evidence);

enum class DeleteOutcome { AlreadyDeleted, Removed, Journaled };
struct Deleted {
    DeleteOutcome outcome = DeleteOutcome::Journaled;
    std::optional<std::string> edit_id;
};
JournalResult<Deleted> record_delete(db::Connection& conn, const Scope& scope, std::string_view record_type,
                                     std::string_view record_id, const TimeEvidence& evidence);

// A new driver whose name only archived drivers hold brings the first of them back; none when
// no driver has that name; the conflict when a live one has.
JournalResult<std::optional<std::string>> revive_driver(db::Connection& conn, const Scope& scope,
                                                        const nlohmann::json& value, const TimeEvidence& evidence);

JournalResult<std::string> record_weight_reading(db::Connection& conn, const Scope& scope, std::string_view driver_id,
                                                 const nlohmann::json& recorded_on, const nlohmann::json& weight,
                                                 const TimeEvidence& evidence);

// A driver that comes back (revived or undeleted) gives way when another active driver took
// its short name meanwhile: a manual one is cleared through the journal, an automatic one
// replaced (automatic short names are not journaled).
JournalResult<void> recheck_short_name(db::Connection& conn, const Scope& scope, std::string_view driver_id,
                                       const TimeEvidence& evidence);
// recheck_short_name after an edit that sets a driver's "deleted" group to false.
JournalResult<void> after_driver_undelete(db::Connection& conn, const Scope& scope, std::string_view record_type,
                                          std::string_view record_key, std::string_view group,
                                          const nlohmann::json& value, const TimeEvidence& evidence);

struct Backfill {
    std::uint64_t drivers = 0;          // distinct drivers the pilot names lead to
    std::uint64_t sessions_linked = 0;  // sessions linked by this run
    bool operator==(const Backfill&) const = default;
};
// Driver records from the pilot names of live sessions of the scope (or of none), with the
// unlinked sessions linked to them through journaled edits; one savepoint.
JournalResult<Backfill> backfill_from_pilots(db::Connection& conn, const Scope& scope, const TimeEvidence& evidence);

// A record the cloud never accepted leaves this computer with its local traces.
db::Result<void> remove_refused_record(db::Connection& conn, const Scope& scope, std::string_view record_type,
                                       std::string_view local_id);

// A refused driver's readings that never reached the cloud are refused with it, in date
// order, their waiting edits turned into "refused" history lines.
db::Result<void> refuse_unsent_readings(db::Connection& conn, const Scope& scope, std::string_view driver_id,
                                        std::string_view refusal);

// The journal's restore of a record conflict: the value is edited back with the source
// "restore", and a driver brought back repairs its short name. Runs in the caller's savepoint.
JournalResult<std::string> restore_record_conflict(db::Connection& conn, const Scope& scope,
                                                   std::string_view record_type, std::string_view record_id,
                                                   std::string_view group, const nlohmann::json& value,
                                                   const TimeEvidence& evidence);

}  // namespace velmora::library::edits::records
