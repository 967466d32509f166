#pragma once
// A lap's first role from its number and time alone: the first lap is the out lap, a last
// lap far slower than the median is the in lap, the rest are racing laps.
#include <cstdint>
#include <span>
#include <vector>

#include "formats/lap_type.hpp"

namespace velmora::lap_classifier {

struct LapTime {
    std::int32_t lap_number = 0;
    std::int32_t lap_time_ms = 0;  // zero or negative: no usable time
};

struct LapRole {
    std::int32_t lap_number = 0;
    LapType lap_type = LapType::Racing;
    bool operator==(const LapRole&) const = default;
};

// One role per lap, in input order. Only racing, out_lap and in_lap are given; a session
// always keeps at least one racing lap when it has a positive time.
std::vector<LapRole> classify_laps(std::span<const LapTime> laps);

// The role of a lap number in a classification (its first entry), racing when absent.
LapType lap_type_of(std::span<const LapRole> roles, std::int32_t lap_number);

}  // namespace velmora::lap_classifier
