#pragma once
// Whether a session has a usable, confirmed video and how much of its racing the video
// covers: 0 none, 1 partial, 2 full (the front end's "none", "partial", "full").
#include <optional>
#include <string_view>
#include <vector>

#include "library/store/db.hpp"
#include "library/video/video.hpp"

namespace velmora::library::video {

enum class VideoState : int { None = 0, Partial = 1, Full = 2 };

// By the session's latest confirmed alignment; None without one or when it gives no state.
db::Result<VideoState> session_video_state(db::Connection& conn, std::string_view session_id);

// For one pair; none when the pair has no alignment or the recording row is missing.
db::Result<std::optional<VideoState>> recording_video_state(db::Connection& conn, std::string_view session_id,
                                                            std::string_view recording_id);

// None unless the alignment is confirmed, has anchors that move forward in both times, and
// every chapter of the recording is on disk; otherwise how the kept part of the video,
// placed on the session's time line, covers the session's racing laps.
db::Result<std::optional<VideoState>> alignment_video_state(db::Connection& conn, const AlignmentRow& alignment,
                                                            const RecordingRow& recording,
                                                            const std::vector<ChapterRow>& chapters);

}  // namespace velmora::library::video
