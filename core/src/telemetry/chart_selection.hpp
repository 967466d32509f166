#pragma once
// Picks, from the packed channels of a session's laps, the rows that keep the shape of every
// channel on a chart: per channel the lowest and the highest value of each time bucket and
// the channel's first and last row; fewer buckets until the whole selection fits a limit.
#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "formats/telemetry_pack.hpp"

namespace velmora::chart_selection {

// Seconds since the Unix epoch, both ends included.
struct TimeWindow {
    double start_s = 0.0;
    double end_s = 0.0;
};

using KeySet = std::set<std::string, std::less<>>;

// One list of row numbers per lap, in the order of the laps, each ascending without repeats.
using DisplayPositions = std::vector<std::vector<std::size_t>>;

// Selects with `buckets` buckets (at least 1; 0 counts as 1); while the positions of all
// laps together exceed `limit` and two or more buckets are left, selects again with
// min(buckets − 1, max(1, ⌊limit × buckets / total⌋)) buckets. Channels considered: every
// key but "time" (only the wanted ones when a wanted set is given); "gps_lon" adds nothing
// of its own unless it is wanted and "gps_lat" is not.
DisplayPositions select_display_positions_over(std::span<const telemetry_pack::LapChannels> laps,
                                               std::optional<TimeWindow> window, std::size_t buckets,
                                               std::size_t limit, const std::optional<KeySet>& wanted);

}  // namespace velmora::chart_selection
