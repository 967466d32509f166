#pragma once
// The time evidence of a local edit: what this computer's clocks said when it was made. The
// cloud orders the edits of several devices by it, so it must survive a wrong wall clock.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock_reading.hpp"
#include "library/journal/measurements.hpp"
#include "base/record_codec.hpp"

namespace velmora::library::journal {

struct TimeEvidence {
    std::int64_t wall_ms = 0;                  // wall clock, ms since 1970 UTC
    std::optional<std::int64_t> monotonic_ms;  // continuous monotonic clock, ms since boot
    std::optional<std::string> boot_id;        // the boot that monotonic clock belongs to
    std::optional<Measurement> measurement;    // attached to the copy frozen at the first send only
    bool operator==(const TimeEvidence&) const = default;
};

constexpr auto describe_record(record_codec::Tag<TimeEvidence>) {
    using namespace record_codec;
    return record("TimeEvidence", required<&TimeEvidence::wall_ms>("wall_ms"),
                  optional<&TimeEvidence::monotonic_ms>("monotonic_ms"), optional<&TimeEvidence::boot_id>("boot_id"),
                  optional<&TimeEvidence::measurement>("measurement"));
}

// The evidence of an edit made at the moment of `reading`, with no measurement.
TimeEvidence evidence_of(const clock_reading::Reading& reading);

// The JSON text, fields in declaration order ({"wall_ms", "monotonic_ms", "boot_id", "measurement"}).
std::string evidence_json(const TimeEvidence& evidence);
// None when the text is no TimeEvidence.
std::optional<TimeEvidence> parse_evidence(std::string_view json);

// The evidence to journal after `previous`: the wall clock moves to at least one millisecond
// after the previous one unless it lies more than a second behind it (a clock set back far is
// kept as it is); the monotonic clock of the same boot moves likewise. Saturating arithmetic.
TimeEvidence later_than(TimeEvidence evidence, const std::optional<TimeEvidence>& previous);

// The edit's time on the cloud's clock: through the monotonic clock when the measurement was
// taken in the same boot, else through the wall clock; the wall clock without a measurement.
std::int64_t cloud_time_ms(const TimeEvidence& evidence);

}  // namespace velmora::library::journal
