#pragma once
// The structure of a race read from every lap's GPS trace: formation laps at the start, the
// out lap, in laps, laps that end away from the line and short fragments, with the laps
// whose role is doubtful marked.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "formats/lap_type.hpp"
#include "formats/telemetry_data.hpp"

namespace velmora::race_structure {

struct RaceFix {
    double speed = 0.0;  // km/h
    double lat = 0.0;
    double lon = 0.0;
};

struct RaceLap {
    std::vector<RaceFix> fixes;  // samples with gps_speed, gps_lat and gps_lon, in order
    std::int32_t lap_number = 0;
    std::int32_t lap_time_ms = 0;  // 0 or less: none
};

// The fixes of a lap's samples that carry gps_speed, gps_lat and gps_lon.
RaceLap race_lap_from(std::span<const TelemetryPoint> samples, std::int32_t lap_number, std::int32_t lap_time_ms);

// Why a lap's role is doubtful, stored as text in laps.role_uncertain_reason.
enum class UncertainReason : std::uint8_t { CrawlThreshold, NearLine, FragmentThreshold };
std::string_view uncertain_reason_text(UncertainReason reason);  // "crawl_threshold", ...

struct LapRoleOutcome {
    std::int32_t lap_number = 0;
    LapType lap_type = LapType::Racing;
    std::optional<UncertainReason> uncertain;  // role_uncertain exactly when present
    bool role_uncertain() const { return uncertain.has_value(); }
    bool operator==(const LapRoleOutcome&) const = default;
};

// No laps and is_race false: nothing was recognised and the caller changes nothing.
struct RaceStructure {
    std::vector<LapRoleOutcome> laps;
    bool is_race = false;  // a race start behind formation laps
    bool empty() const { return laps.empty(); }
};

RaceStructure detect_race_structure(std::span<const RaceLap> laps);

// The path length walk and its cheap bounds, open to the tests that hold one to the other.
namespace detail {
// The sum of great_circle_m between consecutive fixes with finite coordinates.
double path_length_m(std::span<const RaceFix> fixes);
struct PathBounds {
    double lo = 0.0;
    double hi = 0.0;
};
// [lo, hi] holds path_length_m, and lo > 0 exactly when it is positive; none for a lap whose
// fixes lie too far apart or too near a pole for the bounds.
std::optional<PathBounds> path_bounds(std::span<const RaceFix> fixes);
}  // namespace detail

}  // namespace velmora::race_structure
