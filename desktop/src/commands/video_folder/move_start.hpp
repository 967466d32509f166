#pragma once
// What the start of the program does with a video-folder move an earlier run left behind: a
// move that switched is finished from the marker in the new folder when the old folder can be
// reached; a move that never switched is rolled back in its new folder when both folders can be
// reached, and waits for the next start otherwise.
#include <filesystem>
#include <string_view>

#include "library/store/db.hpp"
#include "library/video/video_move_finish.hpp"

namespace velmora::commands::video_folder {

enum class MarkerState { NoMarker, OldUnreachable, OldReachable };

// Compares the marker in `folder` with the record's old folder `from`.
MarkerState marker_state(const std::filesystem::path& folder, std::string_view from);

// One warning per file left behind, then `message` with the two counts.
void log_removal_report(const ::velmora::library::video_move::RemovalReport& report, std::string_view message);

// Never fails: every problem is a warning and the record stays for the next start.
void finish_video_move_at_start(::velmora::library::db::Connection& conn, const std::filesystem::path& video_dir);

// Removes the link probes a kill left standing, as the library noted them; a probe whose folder
// is away stays noted for the next start.
void remove_link_probes_at_start(::velmora::library::db::Connection& conn);

}  // namespace velmora::commands::video_folder
