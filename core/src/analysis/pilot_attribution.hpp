#pragma once
// Who drove a session, picked from the names that could tell it by a fixed order of trust.
#include <optional>
#include <string>
#include <string_view>

namespace velmora::pilot_attribution {

// Stored as text in sessions.pilot_source.
enum class PilotSource { Manual, Mapping, Device, None };
std::string_view pilot_source_text(PilotSource source);  // "manual", "mapping", "device", "none"

struct PilotChoice {
    std::optional<std::string> pilot;  // trimmed; absent exactly when the source is None
    PilotSource source = PilotSource::None;
    bool operator==(const PilotChoice&) const = default;
};

// The first name that is not blank after trimming Unicode white space, of: the name typed at
// import (Manual), the device assignment's driver (Mapping), the racer name of the file (Device).
PilotChoice resolve_pilot(std::optional<std::string_view> typed, std::optional<std::string_view> assignment_driver,
                          std::optional<std::string_view> file_racer);

}  // namespace velmora::pilot_attribution
