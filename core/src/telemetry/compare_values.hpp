#pragma once
// The values a telemetry row gives the lap comparison: the standard channels are read from
// the row's own fields, every other channel from its extras.
#include <optional>
#include <string_view>

#include "telemetry/telemetry_rows.hpp"

namespace velmora::compare {

// One of the fourteen standard channels compared as such (not the position or time).
bool is_standard_channel(std::string_view key);
// The row's value of a standard channel, none for any other key; "speed" falls back to the
// GPS speed when the row has none of its own.
std::optional<double> channel_value(const telemetry_rows::TelemetryRowHybrid& row, std::string_view key);

}  // namespace velmora::compare
