#pragma once
// Records the cloud erased. A driver or weight reading named by a tombstone is either removed
// here with everything that refers to it, or, when a waiting local edit that creates or
// restores it is later than the cloud's delete, kept and uploaded again under a new id.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "library/journal/scope.hpp"
#include "library/journal/time_evidence.hpp"
#include "library/store/db.hpp"

namespace velmora::library::people_purge {

using journal::Scope;

struct PurgeCounts {
    std::uint64_t removed = 0;     // rows removed here (the record and a driver's readings)
    std::uint64_t reuploaded = 0;  // records kept under a new id to upload again
    bool operator==(const PurgeCounts&) const = default;
};

// The decision for one record: `delete_ms` is the cloud's delete time; `skip_create` passes
// over waiting creates, and then a waiting restore decides at once.
db::Result<PurgeCounts> settle_erased(db::Connection& conn, const Scope& scope, std::string_view record_type,
                                      std::string_view local_id, bool skip_create, std::int64_t delete_ms,
                                      const std::vector<std::string>& extra_sessions);

// Removes the record, its sync state and aliases (a driver's readings first); answers the rows removed.
db::Result<std::uint64_t> purge_record(db::Connection& conn, const Scope& scope, std::string_view record_type,
                                       std::string_view local_id);

struct Reuploaded {
    std::string new_id;
    PurgeCounts counts;
};
db::Result<Reuploaded> reupload_as_new(db::Connection& conn, const Scope& scope, std::string_view record_type,
                                       std::string_view local_id, const journal::TimeEvidence& evidence,
                                       const std::vector<std::string>& extra_sessions);

db::Result<bool> still_live(db::Connection& conn, const Scope& scope, std::string_view record_type,
                            std::string_view local_id);
db::Result<void> forget_sync_state(db::Connection& conn, const Scope& scope, std::string_view record_type,
                                   const std::vector<std::string>& keys);
db::Result<std::vector<std::string>> reading_ids(db::Connection& conn, const Scope& scope,
                                                 const std::vector<std::string>& driver_keys);
db::Result<std::optional<std::string>> weight_reading_driver(db::Connection& conn, const Scope& scope,
                                                             std::string_view reading_id);

// The delete time of a tombstone in ms, rounded toward zero; none when it does not read.
std::optional<std::int64_t> delete_time_ms(std::string_view deleted_at);

}  // namespace velmora::library::people_purge
