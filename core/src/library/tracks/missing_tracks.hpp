#pragma once
// After a tracks pull, sessions still without a track are decided again over the cached
// tracks; what was decided over the same tracks is remembered so the next pull skips it.
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "library/store/db.hpp"

namespace velmora::library::missing_tracks {

inline constexpr std::string_view kStateKey = "missing_tracks_state";

struct MissingTrackPlan {
    std::string candidates;
    std::vector<std::string> pending;  // ascending
    std::set<std::string> decided;
    bool operator==(const MissingTrackPlan&) const = default;
};

enum class LinkOutcome { Linked, Unchanged, Failed };

// SHA-256 (hex) of the cached tracks a decision may choose from.
db::Result<std::string> candidates_text(db::Connection& conn);
// None when nothing needs deciding.
db::Result<std::optional<MissingTrackPlan>> plan(db::Connection& conn);
db::Result<LinkOutcome> link_one(db::Connection& conn, std::string_view session_id);
db::Result<void> finish(db::Connection& conn, const MissingTrackPlan& plan,
                        const std::vector<std::pair<std::string, LinkOutcome>>& outcomes);

// "high" under 0.5 km, "medium" under 2 km, else (also for NaN) "low".
std::string_view confidence_for(double distance_m);

}  // namespace velmora::library::missing_tracks
