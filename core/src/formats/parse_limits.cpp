/*
 * Compares the sizes of parsed data with the caps and counts the channels those sizes depend on.
 * Products of two counts go through check_product, so an overflow is reported as a broken cap and
 * can't wrap to a small number. check_parsed_laps first tries a cheap upper bound on the channels
 * and runs the exact ChannelCounter only if that bound breaks a cap.
 */
#include "formats/parse_limits.hpp"

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace velmora::parse_limits {

namespace {

// a × b, or nullopt when the product does not fit 64 bits.
std::optional<std::uint64_t> mul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t out = 0;
    if (__builtin_mul_overflow(a, b, &out)) return std::nullopt;
    return out;
}

std::expected<void, ParseError> check_product(const Cap& cap, std::uint64_t a, std::uint64_t b) {
    auto product = mul(a, b);
    if (!product) return std::unexpected(limit_exceeded(cap, kOverflowCount));
    return check(cap, *product);
}

}  // namespace

ParseError limit_exceeded(std::string_view cap_name, std::uint64_t cap_value, std::uint64_t seen) {
    return ParseError::limit(fmt::format("{} is {}, the file has at least {}", cap_name, cap_value, seen));
}

std::expected<void, ParseError> check(const Cap& cap, std::uint64_t count) {
    if (count > cap.value) return std::unexpected(limit_exceeded(cap, count));
    return {};
}

// The order decides which cap is reported when several are broken. 200 laps of 500 channels make
// 100,000, just allowed by the first cap; 501 channels make 100,200 and fail.
std::expected<void, ParseError> check_cells(const LapCellCounts& c) {
    if (auto r = check_product(MAX_PARSE_LAP_CHANNEL_ROWS, c.laps, c.channels); !r) return r;
    if (auto r = check_product(MAX_LAP_CELLS, c.longest_lap_rows, c.channels); !r) return r;
    return check_product(MAX_SESSION_LAP_CELLS, c.total_rows, c.channels);
}

std::expected<void, ParseError> check_parsed_laps(std::span<const ParsedLap> laps) {
    LapCellCounts c;
    c.laps = laps.size();
    ChannelBound bound;
    for (const auto& lap : laps) {
        c.longest_lap_rows = std::max<std::uint64_t>(c.longest_lap_rows, lap.points.size());
        c.total_rows += lap.points.size();
        for (const auto& p : lap.points) bound.add(p);
    }
    // The bound includes every key interned in the process, so it can be far too high. For 20
    // laps, a bound of 6,000 gives 120,000 and breaks the first cap, while an exact count of 150
    // gives 3,000 and passes it.
    return check_cells_within(c, bound.bound(), [&] { return channel_count(laps); });
}

// Flags are only ever set, so one finite value anywhere counts a channel for good. Missing, NaN
// and infinite values leave its flag as it was.
void ChannelCounter::add(const TelemetryPoint& p) {
    for (std::size_t i = 0; i < kSlotCount; ++i) {
        // Without a branch per slot: most slots hold a value in every sample or in none.
        slots_[i] |= std::isfinite(p.slot(i).value_or(std::numeric_limits<double>::quiet_NaN()));
    }
    const Extras& extras = p.extras;
    if (extras.same_keys(last_)) {
        if (last_uncounted_ == 0) return;
        std::size_t i = 0;
        for (auto it = extras.begin(); it != extras.end(); ++it, ++i) {
            // Position i refers to the same key as in the previous sample, because same_keys held.
            // Only keys still without a finite value are looked at.
            if (!last_counted_[i] && std::isfinite(it.value())) {
                extras_.emplace(it.key());
                last_counted_[i] = 1;
                --last_uncounted_;
            }
        }
        return;
    }
    // A different key set makes the per-position flags useless, so they are rebuilt from extras_,
    // which keeps the keys counted in all earlier samples.
    last_ = extras;
    last_counted_.clear();
    last_uncounted_ = 0;
    for (auto it = extras.begin(); it != extras.end(); ++it) {
        const std::string_view key = it.key();
        bool counted = extras_.contains(key);
        if (!counted && std::isfinite(it.value())) {
            extras_.emplace(key);
            counted = true;
        }
        last_counted_.push_back(counted ? 1 : 0);
        if (!counted) ++last_uncounted_;
    }
}

std::uint64_t ChannelCounter::count() const {
    std::uint64_t n = 0;
    for (std::size_t i = 0; i < kSlotCount; ++i) {
        if (slots_[i]) ++n;
    }
    // An extras key that names a slot already counted above is skipped, so a name present in both
    // places adds 1, not 2.
    for (const auto& key : extras_) {
        auto slot = slot_from_key(key);
        if (!slot || !slots_[static_cast<std::size_t>(*slot)]) ++n;
    }
    return n;
}

std::uint64_t channel_count(std::span<const ParsedLap> laps) {
    ChannelCounter names;
    for (const auto& lap : laps) {
        for (const auto& p : lap.points) names.add(p);
    }
    return names.count();
}

std::uint64_t point_channel_count(std::span<const TelemetryPoint> points) {
    ChannelCounter names;
    for (const auto& p : points) names.add(p);
    return names.count();
}

}  // namespace velmora::parse_limits
