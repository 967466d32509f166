/*
 * Labels laps by comparing each time with the session's median and fastest lap. A first pass gives
 * each lap a role in input order, and a second promotes one lap if the first left no racing lap.
 * Lookups by number then run on the finished list.
 */
#include "analysis/lap_classifier.hpp"

#include <algorithm>
#include <optional>

#include "base/numeric.hpp"

namespace velmora::lap_classifier {

namespace {

// The earliest lap with the smallest positive time among those `eligible` accepts.
template <class Pred>
std::optional<std::int32_t> fastest(std::span<const LapTime> laps, Pred eligible) {
    std::optional<std::int32_t> number;
    std::int32_t best = 0;
    for (const auto& lap : laps) {
        if (lap.lap_time_ms <= 0 || !eligible(lap)) continue;
        // The strict comparison keeps the earlier lap on equal times.
        if (!number || lap.lap_time_ms < best) {
            number = lap.lap_number;
            best = lap.lap_time_ms;
        }
    }
    return number;
}

}  // namespace

std::vector<LapRole> classify_laps(std::span<const LapTime> laps) {
    std::vector<LapRole> roles;
    if (laps.empty()) return roles;
    roles.reserve(laps.size());
    if (laps.size() == 1) {
        roles.push_back({laps[0].lap_number, LapType::Racing});
        return roles;
    }

    std::vector<double> positive;
    positive.reserve(laps.size());
    for (const auto& lap : laps) {
        if (lap.lap_time_ms > 0) positive.push_back(lap.lap_time_ms);
    }
    const double median = numeric::median_mean(std::move(positive));
    // Times of 100000, 90000 and 120000 ms have a median of 100000 and a threshold of 112000, so
    // the third is an in lap.
    const double threshold = 1.12 * median;
    const auto fastest_lap = fastest(laps, [](const LapTime&) { return true; });
    const std::int32_t first = laps.front().lap_number;
    const std::int32_t last = laps.back().lap_number;

    bool any_racing = false;
    for (const auto& lap : laps) {
        LapType type = LapType::Racing;
        // Tested first, so the opening lap stays the out lap even when it is the fastest.
        if (lap.lap_number == first) {
            type = LapType::OutLap;
        } else if (fastest_lap && lap.lap_number == *fastest_lap) {
            type = LapType::Racing;
        } else if (lap.lap_number == last && lap.lap_time_ms > 0 && median > 0.0 && lap.lap_time_ms > threshold) {
            type = LapType::InLap;
        }
        any_racing = any_racing || type == LapType::Racing;
        roles.push_back({lap.lap_number, type});
    }

    if (!any_racing) {
        auto pick = fastest(laps, [first](const LapTime& lap) { return lap.lap_number != first; });
        // Reached with a positive time only when every lap carries the first number, since an
        // untimed lap with another number is already racing.
        if (!pick) pick = fastest_lap;
        if (pick) {
            // With duplicate numbers only the first entry changes, the same one lap_type_of
            // returns.
            auto it = std::find_if(roles.begin(), roles.end(), [&](const LapRole& r) { return r.lap_number == *pick; });
            if (it != roles.end()) it->lap_type = LapType::Racing;
        }
    }
    return roles;
}

LapType lap_type_of(std::span<const LapRole> roles, std::int32_t lap_number) {
    for (const auto& r : roles) {
        if (r.lap_number == lap_number) return r.lap_type;
    }
    return LapType::Racing;
}

}  // namespace velmora::lap_classifier
