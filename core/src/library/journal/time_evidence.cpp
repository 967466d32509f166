/*
 * Builds, stores and orders the clock evidence of edits and converts it to cloud time. Evidence
 * starts from a clock reading, later_than pushes it past the previous edit, and cloud_time_ms
 * reads it together with a measurement if one is attached. Sums and differences clamp at the
 * 64-bit limits, so extreme times cannot wrap round and reverse the order.
 */
#include "library/journal/time_evidence.hpp"

#include <algorithm>
#include <limits>

namespace velmora::library::journal {
namespace {

std::int64_t add_saturating(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (!__builtin_add_overflow(a, b, &out)) return out;
    // A sum overflows only when both operands have the same sign, so the sign of b tells which
    // limit was passed.
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

std::int64_t sub_saturating(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (!__builtin_sub_overflow(a, b, &out)) return out;
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

bool same_boot_with_monotonic(const std::optional<std::string>& boot_a, const std::optional<std::int64_t>& mono_a,
                              const std::optional<std::string>& boot_b, const std::optional<std::int64_t>& mono_b) {
    // Monotonic counts of different boots have unrelated starting points, so both boot ids must be
    // present and equal.
    return boot_a && boot_b && *boot_a == *boot_b && mono_a && mono_b;
}

}  // namespace

TimeEvidence evidence_of(const clock_reading::Reading& reading) {
    return TimeEvidence{reading.wall_ms, reading.monotonic_ms, reading.boot_id, std::nullopt};
}

std::string evidence_json(const TimeEvidence& evidence) { return record_codec::to_text(evidence); }

std::optional<TimeEvidence> parse_evidence(std::string_view json) {
    auto read = record_codec::from_text<TimeEvidence>(json);
    if (!read) return std::nullopt;
    return std::move(*read);
}

TimeEvidence later_than(TimeEvidence evidence, const std::optional<TimeEvidence>& previous) {
    if (!previous) return evidence;
    // After a previous wall time of 10000, a reading of 9500 becomes 10001, while 8999 stays as it
    // is.
    if (evidence.wall_ms >= sub_saturating(previous->wall_ms, 1000))
        evidence.wall_ms = std::max(evidence.wall_ms, add_saturating(previous->wall_ms, 1));
    if (same_boot_with_monotonic(evidence.boot_id, evidence.monotonic_ms, previous->boot_id, previous->monotonic_ms))
        evidence.monotonic_ms = std::max(*evidence.monotonic_ms, add_saturating(*previous->monotonic_ms, 1));
    return evidence;
}

std::int64_t cloud_time_ms(const TimeEvidence& evidence) {
    if (!evidence.measurement) return evidence.wall_ms;
    const Measurement& m = *evidence.measurement;
    // A wall clock changed between edit and measurement has no effect here: server time 50000
    // measured at monotonic 2000 puts an edit at monotonic 1500 at 49500.
    if (same_boot_with_monotonic(evidence.boot_id, evidence.monotonic_ms, m.boot_id, m.monotonic_ms))
        return add_saturating(m.server_ms, sub_saturating(*evidence.monotonic_ms, *m.monotonic_ms));
    return add_saturating(evidence.wall_ms, sub_saturating(m.server_ms, m.wall_ms));
}

}  // namespace velmora::library::journal
