#pragma once
// Pulled records of the record kinds: whether a pulled record's ids and facts read, its
// local row made to exist and show the cloud's values unless local edits wait, weight
// readings placed by driver and date (or left waiting), deletions from elsewhere that met a
// change of this computer, and the set-aside of what a pull from the start did not deliver.
// Everything runs inside the caller's savepoint.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "library/journal/feed.hpp"
#include "library/journal/record_edits.hpp"
#include "library/journal/records.hpp"
#include "library/journal/scope.hpp"
#include "library/store/db.hpp"

namespace velmora::library::journal::records {

// The facts the page carries for that record (the later of two items wins).
const nlohmann::json* facts_of(const PageExtras& extras, std::string_view record_type, std::string_view record_id);

// False, with a warning naming the member at fault, for a record to leave out of the page.
bool feed_record_facts(const FeedRecord& record, const PageExtras& extras);

// The number of groups whose shown local value changed. With a batch, the record's history
// lines join it (and the batch is written first wherever a step may touch history); without
// one they are written at once.
db::Result<std::size_t> apply_pulled_record(db::Connection& conn, const Scope& scope, const FeedRecord& record,
                                            const PageExtras& extras, bool report_waits,
                                            PulledHistoryBatch* batch = nullptr);

// Drivers and kart profiles with a cloud id that a pull from the start begun at `start_ms`
// did not deliver; answers how many were set aside.
db::Result<std::size_t> set_aside_missing_rows(db::Connection& conn, const Scope& scope, std::int64_t start_ms);

// The local id of the placed reading; none when it waits or its driver and date are unknown.
// A batch of held history lines is written before a step that may touch history; `inserted`
// is set when the reading was inserted as a new row.
db::Result<std::optional<std::string>> pulled_weight_reading(db::Connection& conn, const Scope& scope,
                                                             std::string_view cloud_id, std::int64_t revision,
                                                             const nlohmann::json* facts, bool report_waits,
                                                             PulledHistoryBatch* batch = nullptr,
                                                             bool* inserted = nullptr);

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

db::Result<void> unlink_deleted_kart_profile(db::Connection& conn, const Scope& scope, std::string_view local_id);

}  // namespace velmora::library::journal::records
