#pragma once
// Pulled records of the record kinds: whether a pulled record's ids and facts read, its
// local row made to exist and show the cloud's values unless local edits wait, weight
// readings placed by driver and date (or left waiting), deletions from elsewhere that met a
// change of this computer, and the set-aside of what a pull from the start did not deliver.
// Everything runs inside the caller's savepoint.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "library/exchange/feed.hpp"
#include "library/journal/record_edits.hpp"
#include "library/exchange/records.hpp"
#include "library/journal/scope.hpp"
#include "library/store/db.hpp"

namespace velmora::library::exchange::records {

using journal::JournalResult;
using journal::Scope;

// The facts the page carries for that record (the later of two items wins).
const nlohmann::json* facts_of(const PageExtras& extras, std::string_view record_type, std::string_view record_id);

// False, with a warning naming the member at fault, for a record to leave out of the page.
bool feed_record_facts(const FeedRecord& record, const PageExtras& extras);

// What the records of one run of a pull page (drivers, kart profiles and weight readings of
// distinct ids, nothing else between them, their images already stored) read once for the run
// instead of once a record. What one record of the run writes outside the steps that spoil
// these reads is its own row, its own images and the rows it inserts (which note themselves
// here), so every later record still finds here what it would read for itself. A step that
// may change more (an adoption, the removal of a refused row, a deleted kart profile's links
// taken away, a track-log entry) spoils them, and the later records read for themselves.
struct RunReads {
    enum class Found { None, OwnId, CloudId };
    struct Hit {
        Found found = Found::None;
        std::string id;
    };
    // What a record's row tells before the record is applied.
    struct Row {
        std::optional<std::string> cloud_id;
        std::optional<std::string> refused;
        bool deleted = false;
        bool listed = false;
        // Two records of the run that name one row change it for each other: neither reads it here.
        bool alone = true;
    };
    struct Reading {
        std::string id;
        std::optional<std::string> cloud_id;
        std::optional<std::string> refused;
    };
    // The keys below are two texts joined by a line break: kind and key, kind and local id,
    // kind and cloud id, driver id and date.
    std::map<std::string, Hit, std::less<>> hits;  // a key that an alias names is not here
    std::map<std::string, Row, std::less<>> rows;
    std::map<std::string, std::map<std::string, nlohmann::json, std::less<>>, std::less<>> images;
    std::set<std::string, std::less<>> nothing_waits;  // kinds of which no journal edit waits
    std::set<std::string, std::less<>> reading_drivers;  // the driver ids whose readings are here
    std::map<std::string, Reading, std::less<>> readings;
    bool spoiled = false;
};

// The reads of a run, taken after its records' images are stored.
db::Result<RunReads> read_run(db::Connection& conn, const Scope& scope, std::span<const FeedRecord* const> run,
                              const PageExtras& extras);

// The number of groups whose shown local value changed. With a batch, the record's history
// lines join it (and the batch is written first wherever a step may touch history); without
// one they are written at once. With a run's reads, the record reads from them what they
// hold, and leaves out the writes that would change nothing it knows of.
db::Result<std::size_t> apply_pulled_record(db::Connection& conn, const Scope& scope, const FeedRecord& record,
                                            const PageExtras& extras, bool report_waits,
                                            journal::records::PulledHistoryBatch* batch = nullptr,
                                            RunReads* reads = nullptr);

// Drivers and kart profiles with a cloud id that a pull from the start begun at `start_ms`
// did not deliver; answers how many were set aside.
db::Result<std::size_t> set_aside_missing_rows(db::Connection& conn, const Scope& scope, std::int64_t start_ms);

// The local id of the placed reading; none when it waits or its driver and date are unknown.
// A batch of held history lines is written before a step that may touch history; `inserted`
// is set when the reading was inserted as a new row.
db::Result<std::optional<std::string>> pulled_weight_reading(db::Connection& conn, const Scope& scope,
                                                             std::string_view cloud_id, std::int64_t revision,
                                                             const nlohmann::json* facts, bool report_waits,
                                                             journal::records::PulledHistoryBatch* batch = nullptr,
                                                             bool* inserted = nullptr, RunReads* reads = nullptr);

db::Result<void> store_reading_fact_images(db::Connection& conn, const Scope& scope, std::string_view cloud_id,
                                           std::int64_t revision, std::string_view driver_id, std::string_view date);

db::Result<std::optional<std::string>> reading_fact_text(db::Connection& conn, const Scope& scope,
                                                         std::string_view cloud_id, std::string_view group);

// Whether a "deleted_elsewhere" conflict row was written (the same deletion writes one once).
db::Result<bool> record_deleted_elsewhere(db::Connection& conn, const Scope& scope, std::string_view record_type,
                                          std::string_view local_id, std::string_view cloud_id);

struct LocalStamp {
    std::string edit_id;
    std::string edit_time;
};
db::Result<std::optional<LocalStamp>> local_stamp(db::Connection& conn, const Scope& scope,
                                                  std::string_view record_type, std::string_view record_key,
                                                  std::string_view group);

// "edit {id}" for a stamp naming an edit, else "stamp {canonical JSON of the stamp}".
std::string deletion_text(const nlohmann::json& stamp);
// Compact JSON with object keys in ascending byte order at every level.
std::string canonical_json(const nlohmann::json& value);
// The first 16 bytes of SHA-256 over the deletion's identity, as they are.
std::string deleted_elsewhere_id(const Scope& scope, std::string_view record_type, std::string_view local_id,
                                 std::string_view deletion);

// Answers whether any waiting edit named the profile (and so whether anything changed).
db::Result<bool> unlink_deleted_kart_profile(db::Connection& conn, const Scope& scope, std::string_view local_id);

// Cloud weight readings that arrived before their drivers are shown once the drivers are
// known; one savepoint. Answers the sum of what the pulled readings showed.
JournalResult<std::size_t> show_waiting_weight_readings(db::Connection& conn, const Scope& scope);

}  // namespace velmora::library::exchange::records
