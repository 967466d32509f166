/*
 * Tells whether the kept part of a recording covers all, some or none of a session's racing laps.
 * Anchors pair video time with session time; the kept start and end are converted through them,
 * cut to the session and compared with the racing laps' windows. `session_video_state` and
 * `recording_video_state` gather the rows, and both leave the judgement to
 * `alignment_video_state`. Nothing is written.
 */
#include "library/video/video_state.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <tuple>

namespace velmora::library::video {
namespace {

// The anchor rules and the coverage below belong to the alignment module of the track
// geometry; only the pieces the video state needs are here.

struct Window {
    // Both ends are seconds of session time, not of video time.
    double start_s;
    double end_s;
};

// Finite, and strictly forward in both times, in the given order.
bool anchors_valid(const std::vector<Anchor>& anchors) {
    // An empty list passes, so the caller tests for that separately.
    for (std::size_t i = 0; i < anchors.size(); ++i) {
        const auto& a = anchors[i];
        if (!std::isfinite(a.elapsed_s) || !std::isfinite(a.video_s)) return false;
        // Equal times fail as well, which keeps the divisor in `elapsed_s_at` from being zero.
        if (i > 0 && !(a.elapsed_s > anchors[i - 1].elapsed_s && a.video_s > anchors[i - 1].video_s)) return false;
    }
    return true;
}

// The session time at `video_s`: through the one anchor, else on the line through the two
// anchors around it (the first or last two outside them).
std::optional<double> elapsed_s_at(const std::vector<Anchor>& anchors, double video_s) {
    if (anchors.empty()) return std::nullopt;
    // One anchor gives only an offset, with both clocks running at the same rate: elapsed 10 at
    // video 4 puts video 6 at 12.
    if (anchors.size() == 1) return anchors[0].elapsed_s + (video_s - anchors[0].video_s);
    std::vector<Anchor> sorted = anchors;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Anchor& a, const Anchor& b) { return a.video_s < b.video_s; });
    // Stops at the last pair at the latest, so `i + 1` stays in range. With anchors at video 0, 10
    // and 20, a time of 5 uses the first pair and 25 the second.
    std::size_t i = 0;
    while (i + 2 < sorted.size() && video_s > sorted[i + 1].video_s) ++i;
    const auto& a = sorted[i];
    const auto& b = sorted[i + 1];
    // With elapsed 2 at video 0 and elapsed 12 at video 20, video 5 gives 2 + 5 * 10 / 20 = 4.5.
    return a.elapsed_s + (video_s - a.video_s) * (b.elapsed_s - a.elapsed_s) / (b.video_s - a.video_s);
}

std::optional<Window> coverage(const std::vector<Anchor>& anchors, double kept_start_s, double kept_end_s,
                               double session_end_s) {
    auto start = elapsed_s_at(anchors, kept_start_s);
    auto end = elapsed_s_at(anchors, kept_end_s);
    if (!start || !end) return std::nullopt;
    // Video from before the start or after the end of the session is cut off: -3 to 700 in a
    // session of 600 seconds becomes 0 to 600.
    Window w{std::max(*start, 0.0), std::min(*end, session_end_s)};
    // Empty when the video lies wholly outside the session. The negated form also refuses NaN, for
    // which the comparison is false.
    if (!(w.start_s < w.end_s)) return std::nullopt;
    return w;
}

VideoState state_of(const std::optional<Window>& covered, const std::vector<Window>& windows) {
    // Without racing laps `all_of` would be true and give Full, so that case is settled first.
    if (!covered || windows.empty()) return VideoState::None;
    // Touching ends count for `inside` but not for `overlaps`. With 60 to 180 covered, laps 60 to
    // 120 and 120 to 180 give Full, a further lap 180 to 240 makes it Partial, and that lap alone
    // gives None.
    auto inside = [&](const Window& w) { return w.start_s >= covered->start_s && w.end_s <= covered->end_s; };
    auto overlaps = [&](const Window& w) { return w.start_s < covered->end_s && w.end_s > covered->start_s; };
    if (std::all_of(windows.begin(), windows.end(), inside)) return VideoState::Full;
    if (std::any_of(windows.begin(), windows.end(), overlaps)) return VideoState::Partial;
    return VideoState::None;
}

}  // namespace

// No value means that the pairing cannot be judged: unconfirmed, without usable anchors, or with a
// chapter not on disk. `None` means that it was judged and covers no racing lap.
db::Result<std::optional<VideoState>> alignment_video_state(db::Connection& conn, const AlignmentRow& alignment,
                                                            const RecordingRow& recording,
                                                            const std::vector<ChapterRow>& chapters) {
    static constexpr std::string_view kLaps =
        "SELECT lap_time_ms, lap_type FROM laps WHERE session_id = ?1 ORDER BY lap_number";
    if (!alignment.confirmed_at || alignment.anchors.empty() || !anchors_valid(alignment.anchors))
        return std::optional<VideoState>{};
    if (chapters.empty() ||
        std::any_of(chapters.begin(), chapters.end(), [](const ChapterRow& c) { return !c.on_disk; }))
        return std::optional<VideoState>{};

    auto kept = trim(conn, recording.id);
    if (!kept) return std::unexpected(kept.error());
    // Without a stored trim the whole recording counts as kept.
    double kept_start_s = *kept ? (*kept)->trim_start_s : 0.0;
    double kept_end_s = *kept ? (*kept)->trim_end_s : recording.duration_s;

    // Each lap starts where the one before ended, whatever its role, so laps that are not
    // racing still shift the windows after them.
    auto laps = conn.query_rows<std::int64_t, std::string>(kLaps, alignment.session_id);
    if (!laps) return std::unexpected(laps.error());
    std::vector<Window> racing;
    double lap_start_s = 0;
    for (const auto& [lap_time_ms, lap_type] : *laps) {
        // A first lap of 90000 ms and a second of 80000 ms give the windows 0 to 90 and 90 to 170.
        double lap_end_s = lap_start_s + static_cast<double>(lap_time_ms) / 1000.0;
        if (lap_type == "racing") racing.push_back({lap_start_s, lap_end_s});
        lap_start_s = lap_end_s;
    }
    // The sum of all laps is the session's end. Without laps it is 0, which leaves no coverage.
    double session_end_s = lap_start_s;

    return std::optional<VideoState>(
        state_of(coverage(alignment.anchors, kept_start_s, kept_end_s, session_end_s), racing));
}

db::Result<VideoState> session_video_state(db::Connection& conn, std::string_view session_id) {
    auto confirmed = confirmed_alignment_for_session(conn, session_id);
    if (!confirmed) return std::unexpected(confirmed.error());
    if (!*confirmed) return VideoState::None;
    auto state = alignment_video_state(conn, (*confirmed)->alignment, (*confirmed)->recording, (*confirmed)->chapters);
    if (!state) return std::unexpected(state.error());
    // Here a pairing that cannot be judged is reported as `None`; `recording_video_state` keeps
    // the two apart.
    return state->value_or(VideoState::None);
}

db::Result<std::optional<VideoState>> recording_video_state(db::Connection& conn, std::string_view session_id,
                                                            std::string_view recording_id) {
    auto alignment = alignment_for_pair(conn, recording_id, session_id);
    if (!alignment) return std::unexpected(alignment.error());
    if (!*alignment) return std::optional<VideoState>{};
    auto rec = recording(conn, recording_id);
    if (!rec) return std::unexpected(rec.error());
    if (!*rec) return std::optional<VideoState>{};
    auto list = chapters(conn, recording_id);
    if (!list) return std::unexpected(list.error());
    return alignment_video_state(conn, **alignment, **rec, *list);
}

}  // namespace velmora::library::video
