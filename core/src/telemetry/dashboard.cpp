/*
 * Turns the yes/no findings of a session's peaks into short labels, leaving a label unset when its
 * finding is false.
 */
#include "telemetry/dashboard.hpp"

namespace velmora::dashboard {

PeakFlags peak_flags(const peaks::SessionPeaks& peaks) {
    PeakFlags out;
    if (peaks.spin_or_lockup) out.rpm_min_flag = "spin/lock-up";
    if (peaks.rpm_spike) out.rpm_max_flag = "spike";
    if (peaks.egt_spike) out.egt_max_flag = "spike";
    return out;
}

}  // namespace velmora::dashboard
