#pragma once
// The synced groups of a session by name: the 25 groups in the order the journal shows them,
// the lap-role groups named after their lap, and a stored value text read back as JSON.
#include <array>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmora::library::journal {

// The 25 session groups, in the order the journal shows them on a session.
inline constexpr std::array<std::string_view, 25> kSessionGroups{
    "class",
    "session_type",
    "track",
    "pilot",
    "driver",
    "kart_profile",
    "weather",
    "gps_offset",
    "clock_offset",
    "label",
    "setup_gearing",
    "setup_tires",
    "setup_pressures_cold",
    "setup_pressures_hot",
    "setup_carburetor",
    "setup_chassis",
    "setup_brakes",
    "setup_driver_weight",
    "setup_session_type",
    "setup_track_layout",
    "setup_custom",
    "setup_notes",
    "setup_tire_details",
    "archived",
    "deleted",
};

inline constexpr std::string_view kLapRolePrefix = "lap_role:";

bool is_session_group(std::string_view group);
// "lap_role:{lap id}" (the id may be empty): the lap id; none for any other name.
std::optional<std::string_view> lap_role_lap_id(std::string_view group);

// A stored JSON text as a value; null when it does not parse.
nlohmann::json value_of_text(std::string_view text);

}  // namespace velmora::library::journal
