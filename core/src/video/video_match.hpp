#pragma once
// Which library sessions a recording may show, in order: sessions that overlap it first,
// then those of the same driver, then the larger overlap, then the closer start.
#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/utc_time.hpp"

namespace velmora::video_match {

struct Span {
    OffsetDateTime start;
    double length_s = 0;  // not positive and finite counts as 0
};

struct SessionCandidate {
    std::optional<Span> span;  // none when the session's start is unknown
    std::string_view session_id;
    std::optional<std::string_view> driver;
    bool start_known = false;
};

struct Ranked {
    std::optional<double> offset_s;  // session start minus recording start
    std::string session_id;
    double overlap_s = 0;  // rounded to the millisecond
    double length_s = 0;
    bool same_driver = false;
    bool start_known = false;
    bool operator==(const Ranked&) const = default;
};

std::vector<Ranked> rank(const Span& recording, std::optional<std::string_view> recording_driver,
                         const std::vector<SessionCandidate>& candidates);
std::weak_ordering order(const Ranked& a, const Ranked& b);
double overlap_s(const Span& a, const Span& b);
// One name's words (split at Unicode white space, fully lower-cased) start the other's.
bool same_driver(std::optional<std::string_view> a, std::optional<std::string_view> b);

}  // namespace velmora::video_match
