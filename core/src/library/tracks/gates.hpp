#pragma once
// Timing gates: lines the user draws on a track, at which a session's laps can be cut or
// timed. One row of `gates` per gate.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/uuid.hpp"
#include "library/store/db.hpp"

namespace velmora::library {
class Library;
}

namespace velmora::library::gates {

struct Gate {
    Uuid id;
    Uuid track_id;
    std::string name;
    double lat = 0.0;
    double lon = 0.0;
    double heading_deg = 0.0;
    double width_m = 0.0;
    bool operator==(const Gate&) const = default;

    // {"id", "track_id", "name", "lat", "lon", "heading_deg", "width_m"}.
    nlohmann::ordered_json to_value() const;
};

inline constexpr std::string_view kNeedsName = "A gate needs a name.";
inline constexpr std::string_view kNotOnMap = "The gate's position is not a place on the map.";
inline constexpr std::string_view kBadHeading = "The gate's direction must be at least 0 and less than 360 degrees.";
inline constexpr std::string_view kBadWidth = "The gate's width must be at least 1 m and at most 200 m.";

// The gates of a track by name, then id.
db::Result<std::vector<Gate>> list_gates(Library& lib, const Uuid& track_id);
// One gate as stored, none when no gate has that id.
db::Result<std::optional<Gate>> read_gate(Library& lib, const Uuid& id);
// True when a row went.
db::Result<bool> delete_gate(Library& lib, const Uuid& id);
// None when sound, else the first refusal.
std::optional<std::string_view> validate_gate(const Gate& gate);
// Inserts, or updates the gate of that id; an existing gate keeps its track.
db::Result<void> save_gate(Library& lib, const Gate& gate);

}  // namespace velmora::library::gates
