#pragma once
// Cutting a session's samples into laps again at a start/finish line: the times at which a
// GPS trace crosses the line in its heading direction, and the re-cut built on them.
#include <cstdint>
#include <expected>
#include <span>
#include <variant>
#include <vector>

#include "base/models.hpp"
#include "formats/parse_error.hpp"
#include "formats/telemetry_data.hpp"

namespace velmora::lap_cut {

// One GPS position at a sample time (seconds since the recording's zero).
struct Fix {
    double time_s = 0.0;
    double lat = 0.0;
    double lon = 0.0;
};

// The times, increasing, at which the trace crosses the line forwards within half its
// width. After a crossing the trace must first get the arming distance (a quarter of its
// farthest distance from the line centre, kept within 20..100 m) away before the next one
// counts. Pairs with a non-finite value, a fix at (0, 0), or a time that does not increase
// are skipped.
std::vector<double> find_crossings(const models::StartFinishLine& line, std::span<const Fix> fixes);

// Every sample of every lap, stably sorted by time_s ascending. Samples whose time is NaN
// come after all others, in their stored order.
std::vector<const TelemetryPoint*> sorted_points(std::span<const ParsedLap> laps);

struct PlannedLap {
    std::uint64_t sample_count = 0;
    std::int64_t lap_time_ms = 0;
    bool operator==(const PlannedLap&) const = default;
};

struct RecutPlan {
    std::vector<PlannedLap> laps;
    std::vector<double> crossings;
};

namespace refusal {
struct TooFewFixes {
    bool operator==(const TooFewFixes&) const = default;
};
struct TooFewCrossings {
    std::uint64_t crossings = 0;
    bool operator==(const TooFewCrossings&) const = default;
};
struct LapCountMismatch {
    std::uint64_t device_laps = 0;
    std::uint64_t line_laps = 0;
    bool operator==(const LapCountMismatch&) const = default;
};
struct Limit {
    ParseError error;
    bool operator==(const Limit&) const = default;
};
}  // namespace refusal

// Why a re-cut was refused; the caller then keeps the logger's laps. It has no text.
using RecutRefusal =
    std::variant<refusal::TooFewFixes, refusal::TooFewCrossings, refusal::LapCountMismatch, refusal::Limit>;

// The laps a re-cut would make, without touching the samples.
std::expected<RecutPlan, RecutRefusal> plan_recut(const models::StartFinishLine& line,
                                                  std::span<const ParsedLap> laps);

struct Recut {
    std::vector<ParsedLap> laps;
    std::vector<double> crossings;
};

// Re-cuts the session at the line. On success the samples have been moved out of `laps`
// (left empty) into the new laps, numbered from 1, the first preset as an out lap, the last
// (of two or more) as an in lap and the rest as racing laps. On refusal `laps` is untouched.
std::expected<Recut, RecutRefusal> recut_laps_owned(const models::StartFinishLine& line,
                                                    std::vector<ParsedLap>& laps);

}  // namespace velmora::lap_cut
