#pragma once
// What the dashboard shows of a session's peaks.
#include <optional>
#include <string_view>

#include "analysis/peaks.hpp"

namespace velmora::dashboard {

struct PeakFlags {
    std::optional<std::string_view> rpm_min_flag;  // "spin/lock-up"
    std::optional<std::string_view> rpm_max_flag;  // "spike"
    std::optional<std::string_view> egt_max_flag;  // "spike"
    bool operator==(const PeakFlags&) const = default;
};

PeakFlags peak_flags(const peaks::SessionPeaks& peaks);

}  // namespace velmora::dashboard
