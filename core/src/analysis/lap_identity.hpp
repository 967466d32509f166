#pragma once
// A lap identified by when it starts and how long it lasts, so that laps of two cuts of the
// same session (another line, another computer) can be matched without their numbers.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace velmora::lap_identity {

// The times (seconds) of a stored lap's first and last samples.
struct LapTimeWindow {
    std::optional<double> first_s;
    double last_s = 0.0;
};

// Each lap's start in ms from the first lap's start; none for every lap when the windows
// are not in order (each must start after the previous one starts and no earlier than 1 s
// before it ends).
std::vector<std::optional<std::int32_t>> lap_starts_ms(std::span<const LapTimeWindow> laps);

struct LapWindow {
    std::optional<std::int32_t> start_ms;
    std::int32_t lap_time_ms = 0;
};

enum class Unmatched : std::uint8_t { NoStart, NoCandidate, Ambiguous, Contested };

struct LapMatch {
    enum class Kind : std::uint8_t { Exact, Overlap, Unmatched };
    Kind kind = Kind::Unmatched;
    std::size_t index = 0;                          // into the target list, for Exact and Overlap
    Unmatched reason = Unmatched::NoCandidate;      // for Unmatched

    static LapMatch exact(std::size_t i) { return {Kind::Exact, i, Unmatched::NoCandidate}; }
    static LapMatch overlap(std::size_t i) { return {Kind::Overlap, i, Unmatched::NoCandidate}; }
    static LapMatch unmatched(Unmatched why) { return {Kind::Unmatched, 0, why}; }
    bool operator==(const LapMatch&) const = default;
};

// Exact: start within 5 ms and lap time within 1 ms of exactly one target. Otherwise the one
// target whose window overlaps by more than half of the union, when no other target overlaps
// by more than a fifth of the lap.
LapMatch match_lap_edit(const LapWindow& lap, std::span<const LapWindow> targets);

// One match per lap of `laps`, into `targets`; a target claimed by several laps is contested.
std::vector<LapMatch> map_laps(std::span<const LapWindow> laps, std::span<const LapWindow> targets);

}  // namespace velmora::lap_identity
