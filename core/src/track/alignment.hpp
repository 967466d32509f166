#pragma once
// The rules over sync points, the pairs of a session time and the video time at which the
// same moment is seen: which lists are acceptable, which session time a video time maps to,
// what stretch of the session a video covers, and whether videos cover a session's laps.
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/record_codec.hpp"

namespace velmora::alignment {

struct Anchor {
    double elapsed_s = 0;  // seconds on the session's time line
    double video_s = 0;    // seconds into the recording
    bool operator==(const Anchor&) const = default;
};

constexpr auto describe_record(record_codec::Tag<Anchor>) {
    using namespace record_codec;
    return record("Anchor", required<&Anchor::elapsed_s>("elapsed_s"), required<&Anchor::video_s>("video_s"));
}

struct Coverage {
    double start_s = 0;
    double end_s = 0;  // > start_s
    bool operator==(const Coverage&) const = default;
};

enum class VideoState { None, Partial, Full };

// "none", "partial" or "full".
const char* video_state_text(VideoState s);

// Nothing when the list is acceptable, else the message. Finiteness is checked over every
// anchor before the order.
std::optional<std::string> validate_anchors(std::span<const Anchor> anchors);
// Along the nearest segment of the anchors sorted by video time; none without anchors.
std::optional<double> elapsed_s_at(std::span<const Anchor> anchors, double video_s);
std::optional<Coverage> coverage(std::span<const Anchor> anchors, double video_from_s, double video_to_s,
                                 double session_limit_s);
VideoState video_state(const std::optional<Coverage>& cover, std::span<const std::pair<double, double>> windows);

}  // namespace velmora::alignment
