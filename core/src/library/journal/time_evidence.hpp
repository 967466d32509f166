#pragma once
// A clock reading as the callers of the journal and the trash pass it on: the wall clock,
// the continuous monotonic clock and the boot session it was read in, with the cloud
// clock measurement when one came with it.
#include <cstdint>
#include <optional>
#include <string>

#include "library/journal/measurements.hpp"

namespace velmora::library::journal {

struct TimeEvidence {
    std::int64_t wall_ms = 0;                  // ms since 1970 UTC
    std::optional<std::int64_t> monotonic_ms;  // absent when that clock could not be read
    std::optional<std::string> boot_id;
    std::optional<Measurement> measurement;
    bool operator==(const TimeEvidence&) const = default;
};

}  // namespace velmora::library::journal
