#pragma once
// Date-time arithmetic of the CSV readers: a sample's date-time is the parse's base moment plus
// its time cell, taken to whole nanoseconds, inside the representable years -9999..9999.
#include <cstdint>
#include <optional>

#include "base/utc_time.hpp"

namespace velmora::parser {

// base + seconds, with seconds × 1e9 truncated toward zero to whole nanoseconds (NaN counts as
// 0). None when the result leaves years -9999..9999 (an infinity always does).
std::optional<UtcTime> shift_by_seconds(UtcTime base, double seconds);

// A signed span between two date-times: whole seconds and nanoseconds, both toward zero, so
// both carry the span's sign.
struct Elapsed {
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;  // -999'999'999..999'999'999

    double as_seconds() const;        // seconds + nanoseconds / 1e9
    std::int64_t whole_ms() const;    // seconds × 1000 + nanoseconds / 1e6
};

// to − from.
Elapsed elapsed_between(UtcTime from, UtcTime to);

}  // namespace velmora::parser
