/*
 * Maps video times to session times along straight segments between anchors, and grades how much
 * of a set of session windows a video shows. coverage maps both ends of the video through
 * elapsed_s_at and clips the result to the session; video_state then holds that stretch against
 * the windows. The mapping relies on lists that validate_anchors accepts, whose strictly rising
 * video times keep each segment's divisor above zero.
 */
#include "track/alignment.hpp"

#include <algorithm>
#include <cmath>
#include <compare>

namespace velmora::alignment {

const char* video_state_text(VideoState s) {
    switch (s) {
        case VideoState::None: return "none";
        case VideoState::Partial: return "partial";
        case VideoState::Full: return "full";
    }
    return "none";
}

std::optional<std::string> validate_anchors(std::span<const Anchor> anchors) {
    for (const Anchor& a : anchors) {
        if (!std::isfinite(a.elapsed_s) || !std::isfinite(a.video_s)) return "each sync point must be a finite time";
    }
    // Empty and single-anchor lists pass, as there is no pair to compare.
    for (std::size_t i = 1; i < anchors.size(); ++i) {
        if (!(anchors[i].elapsed_s > anchors[i - 1].elapsed_s) || !(anchors[i].video_s > anchors[i - 1].video_s)) {
            return "each sync point must move forward in both the video and the session";
        }
    }
    return std::nullopt;
}

std::optional<double> elapsed_s_at(std::span<const Anchor> anchors, double video_s) {
    if (anchors.empty()) return std::nullopt;
    std::vector<Anchor> sorted(anchors.begin(), anchors.end());
    // strong_order ranks NaN as well, so the comparator stays a valid ordering for whatever values
    // come in.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Anchor& a, const Anchor& b) {
        return std::strong_order(a.video_s, b.video_s) == std::strong_ordering::less;
    });
    // One anchor gives only an offset, so both clocks run at the same rate: session 10 at video 4
    // puts video 6 at session 12.
    if (sorted.size() == 1) return sorted[0].elapsed_s + (video_s - sorted[0].video_s);
    std::size_t p = 0;
    while (p < sorted.size() && sorted[p].video_s <= video_s) ++p;
    std::size_t i = 0;
    // Times outside the anchors extend the first or last segment instead of stopping at its end.
    if (p == 0) {
        i = 0;
    } else if (p == sorted.size()) {
        i = sorted.size() - 2;
    } else {
        i = p - 1;
    }
    const Anchor& a = sorted[i];
    const Anchor& b = sorted[i + 1];
    // With anchors (session 10, video 0) and (30, 10), video 5 gives 10 + 5 * 20 / 10 = 20, and
    // video 12 gives 34.
    return a.elapsed_s + (video_s - a.video_s) * (b.elapsed_s - a.elapsed_s) / (b.video_s - a.video_s);
}

std::optional<Coverage> coverage(std::span<const Anchor> anchors, double video_from_s, double video_to_s,
                                 double session_limit_s) {
    const auto s = elapsed_s_at(anchors, video_from_s);
    const auto e = elapsed_s_at(anchors, video_to_s);
    if (!s || !e) return std::nullopt;
    // fmax and fmin let a NaN operand give way to the other.
    const double start = std::fmax(*s, 0.0);
    const double end = std::fmin(*e, session_limit_s);
    if (end > start) return Coverage{start, end};
    return std::nullopt;
}

VideoState video_state(const std::optional<Coverage>& cover, std::span<const std::pair<double, double>> windows) {
    if (!cover || windows.empty()) return VideoState::None;
    const bool full = std::all_of(windows.begin(), windows.end(), [&](const auto& w) {
        return w.first >= cover->start_s && w.second <= cover->end_s;
    });
    if (full) return VideoState::Full;
    const bool some = std::any_of(windows.begin(), windows.end(), [&](const auto& w) {
        // Strict comparisons: a window that only touches the covered stretch does not count as
        // shown.
        return w.second > cover->start_s && w.first < cover->end_s;
    });
    return some ? VideoState::Partial : VideoState::None;
}

}  // namespace velmora::alignment
