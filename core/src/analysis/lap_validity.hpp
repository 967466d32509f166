#pragma once
// Whether a lap is a real lap: every lap's GPS trace is compared with a consensus line of
// the session's laps, and a lap gets a verdict of valid or one invalid reason.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "base/models.hpp"
#include "formats/telemetry_data.hpp"

namespace velmora::lap_validity {

struct ValidityLap {
    std::vector<models::LatLon> points;  // samples with gps_lat and gps_lon both present and non-zero
    std::int64_t lap_time_ms = 0;
};

// The points of a lap's samples whose gps_lat and gps_lon are both present and non-zero.
ValidityLap validity_lap_from(std::span<const TelemetryPoint> samples, std::int64_t lap_time_ms);

// Stored as text in laps.invalid_reason.
enum class InvalidReason : std::uint8_t { TimeFragment = 0, GpsJump = 1, GpsFar = 2, LowCoverage = 3 };
std::string_view invalid_reason_text(InvalidReason reason);
std::optional<InvalidReason> invalid_reason_from_text(std::string_view text);

// None: the lap is valid.
using Verdict = std::optional<InvalidReason>;

inline constexpr std::size_t kConsensusPoints = 200;

// One verdict per lap, in order. Points with a non-finite coordinate are left out of the
// lap before it is judged.
std::vector<Verdict> compute_validity(std::span<const ValidityLap> laps);

// The median line of the chosen laps, each resampled to 200 points evenly spaced along its
// own path; none when no chosen lap has 2 points and a path. Indices past the end are skipped.
std::optional<std::vector<models::LocalPoint>> build_consensus(std::span<const std::vector<models::LocalPoint>> laps,
                                                               std::span<const std::size_t> indices);

// The share of consensus points that are the nearest consensus point (first on a tie) of at
// least one lap point; 0 for an empty consensus.
double coverage_of(std::span<const models::LocalPoint> lap, std::span<const models::LocalPoint> consensus);

// The nearest-point search that the judgement and coverage_of walk a lap with, open to the
// tests that hold it to a full search.
namespace detail {
// For every lap point in order, its nearest consensus point (SIZE_MAX when none) and the
// squared distance to it.
std::vector<std::pair<std::size_t, double>> nearest_along(std::span<const models::LocalPoint> lap,
                                                          std::span<const models::LocalPoint> consensus);
}  // namespace detail

}  // namespace velmora::lap_validity
