#pragma once
// Stand-in until the track store lands in main, with its names and contract, reduced to what
// the import reads: one track, its alias chain, and the candidates near a fix (without
// footprints and without the listing pass).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "library/db.hpp"
#include "models.hpp"
#include "stand_in/track_identity.hpp"
#include "uuid.hpp"

namespace velmora::library::tracks {

struct GpsShift {
    double lat = 0.0;
    double lon = 0.0;
};

struct LocalTrack {
    Uuid id{};
    std::string name;
    double lat = 0.0;
    double lon = 0.0;
    std::optional<models::StartFinishLine> start_finish;
    std::optional<std::string> start_finish_source;
    std::optional<GpsShift> gps_shift;
    std::optional<std::string> country;
    std::optional<std::string> country_code;
    std::optional<std::string> city;
    std::optional<std::int32_t> track_length_m;
};

db::Result<std::optional<LocalTrack>> local_track(db::Connection& conn, std::string_view track_id);
db::Result<std::string> resolve_track_alias(db::Connection& conn, std::string_view track_id);
db::Result<std::vector<std::pair<track_identity::Candidate, LocalTrack>>> import_candidates(db::Connection& conn,
                                                                                            double lat, double lon);

}  // namespace velmora::library::tracks
