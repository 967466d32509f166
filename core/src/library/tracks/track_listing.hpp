#pragma once
// The listing a tracks pull records: which cached tracks are the account's own, which are
// their neighbours and through which own track, and which pass is current.
#include <optional>
#include <string>
#include <vector>

#include "base/uuid.hpp"
#include "library/journal/scope.hpp"
#include "library/store/db.hpp"

namespace velmora::library::tracks {

struct NeighbourRead {
    Uuid parent_id;
    std::vector<Uuid> track_ids;
};

struct TrackListing {
    std::string pass_id;
    std::vector<Uuid> mine;
    std::vector<NeighbourRead> fresh;
    std::vector<Uuid> unread_parents;   // own tracks whose neighbours could not be read
    std::vector<NeighbourRead> carried;  // their neighbours from the previous listing
    std::optional<journal::Scope> scope;
};

struct CarriedTrack {
    std::string name;
    Uuid id;
    std::vector<Uuid> parents;
    bool operator==(const CarriedTrack&) const = default;
};

// The neighbours of the current listing that the given own tracks brought, each with the
// given tracks that brought it; a neighbour without a parent row belongs to all of them.
db::Result<std::vector<CarriedTrack>> carried_with_parents(db::Connection& conn, const std::vector<Uuid>& parents);
// Makes the listing the current one.
db::Result<void> record_track_listing(db::Connection& conn, const TrackListing& listing);
// Whether recording the listing would change nothing but the name of the pass in force: the
// same neighbour parents, the same tracks listed in the same roles and nothing else listed,
// for the same account. The pass in force then says all that the listing says.
db::Result<bool> listing_in_force(db::Connection& conn, const TrackListing& listing);

}  // namespace velmora::library::tracks
