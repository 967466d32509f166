#pragma once
// Which track of the library a session was driven on: the evidence of one parsed file (its
// first usable GPS fix, the shape of its racing laps, the cached tracks near it), or of a
// stored session (its content summary and stored lap channels), weighed by track identity.
// Only a link names a track. Both only read the library.
#include <optional>
#include <string_view>

#include "library/store/db.hpp"
#include "base/models.hpp"
#include "library/tracks/tracks.hpp"
#include "formats/telemetry_data.hpp"
#include "track/track_identity.hpp"

namespace velmora::library::track_decision {

struct TrackDecisionResult {
    std::optional<models::LatLon> first_fix;
    // The linked track after its aliases are followed, with its start/finish line.
    std::optional<tracks::LocalTrack> track;
    std::optional<double> distance_m;  // set with a track
    // The decision, with the rule that explains it (kept for callers and the log).
    track_identity::ExplainedDecision decision{track_identity::Nothing{}, track_identity::DecisionRule::A};
};

// `fingerprint_fix` is the first GPS fix of the kept pre-parse fingerprint.
db::Result<TrackDecisionResult> import_track_decision(db::Connection& conn,
                                                      std::optional<models::LatLon> fingerprint_fix,
                                                      const TelemetryData& parsed);

db::Result<TrackDecisionResult> decide_stored_track(db::Connection& conn, std::string_view session_id);

}  // namespace velmora::library::track_decision
