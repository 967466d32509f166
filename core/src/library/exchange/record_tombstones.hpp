#pragma once
// The record tombstones of a pulled page, each applied to its kind: a driver or weight reading
// the cloud erased goes to the people purge, a reading of the track log to the track log.
#include <optional>
#include <string>

#include "library/exchange/feed.hpp"
#include "library/journal/scope.hpp"
#include "library/edits/people_purge.hpp"
#include "library/store/db.hpp"

namespace velmora::library::exchange::records {

using journal::Scope;

// Drivers and weight readings only; other record types are left alone. Whole or not at all
// (savepoint "people_tombstone").
db::Result<people_purge::PurgeCounts> apply_people_tombstone(db::Connection& conn, const Scope& scope,
                                                             const FeedRecordTombstone& tombstone);

// A reading the cloud erased: its tombstone is kept, and the reading goes with every trace of
// it; a late change is noted for its day when the erasure loses work done on this computer.
struct TombstoneOutcome {
    std::optional<std::string> late_change_day;
    bool erased = false;
    bool operator==(const TombstoneOutcome&) const = default;
};

db::Result<TombstoneOutcome> apply_record_tombstone(db::Connection& conn, const Scope& scope,
                                                    const FeedRecordTombstone& tombstone);

}  // namespace velmora::library::exchange::records
