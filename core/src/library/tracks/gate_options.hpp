#pragma once
// What a session offers for cutting its laps: the track's drawn gates, the session's sector
// ends and the track's corners; and the corners as the cloud's corners pull stores them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/models.hpp"
#include "library/store/db.hpp"
#include "library/tracks/gates.hpp"

namespace velmora::library {
class Library;
}

namespace velmora::library::comparison {

struct CornerPoint {
    std::int32_t number = 0;
    std::optional<std::string> name;
    double lat = 0.0;
    double lon = 0.0;
    bool operator==(const CornerPoint&) const = default;
    // {"number", "name", "lat", "lon"}.
    nlohmann::ordered_json to_value() const;
};

struct GateOptions {
    std::vector<gates::Gate> drawn;
    std::vector<models::SectorBoundary> sector_ends;
    std::vector<CornerPoint> corners;
    // {"drawn", "sector_ends", "sector_notice" (always null), "corners"}.
    nlohmann::ordered_json to_value() const;
};

inline constexpr std::string_view kNotThisTrack = "the session does not belong to the requested track";

// None when the session is not in the library (or not live).
db::Result<std::optional<GateOptions>> gate_options(Library& lib, std::string_view track_id,
                                                    std::string_view session_id);
// By number; corners that cannot be read are left out, never an error.
db::Result<std::vector<CornerPoint>> track_corners(Library& lib, std::string_view track_id);
// Stores a JSON array of corners; true when a row changed.
db::Result<bool> set_track_corners(Library& lib, std::string_view track_id, std::string_view corners_json);

}  // namespace velmora::library::comparison
