#pragma once
// Who drove a session: the first of three names that says something, by a fixed order of
// trust (the name typed at import, the logger's assignment on that day, the logger's own
// racer name). Pure.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::pilot_attribution {

// Stored as text in sessions.pilot_source.
enum class PilotSource : std::uint8_t { Manual = 0, Mapping = 1, Device = 2, None = 3 };
std::string_view pilot_source_text(PilotSource source);  // "manual", "mapping", "device", "none"

struct Pilot {
    std::optional<std::string> name;  // absent exactly when the source is None; trimmed
    PilotSource source = PilotSource::None;
    bool operator==(const Pilot&) const = default;
};

// A name that is absent or blank after trimming Unicode white space gives way to the next.
Pilot resolve_pilot(std::optional<std::string_view> typed_name, std::optional<std::string_view> assignment_driver,
                    std::optional<std::string_view> file_racer);

}  // namespace velmora::pilot_attribution
