#pragma once
// Planning a video-folder move: which files of the old folder move, which the new folder
// already holds identically, and what stays behind. A plan only reads and hashes; nothing on
// disk changes. Also the test whether the new folder can take hard links to the old files,
// and the choice of the video folder inside a folder the user picked.
#include <filesystem>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "library/video/video_move_copy.hpp"
#include "library/video/video_move_reads.hpp"

namespace velmora::library::video_move {

inline constexpr std::string_view kLinkProbeName = ".velmora-link-probe";
inline constexpr std::string_view kStagingName = ".staging";
inline constexpr std::string_view kVideoFolderName = "Velmora Videos";

// The rest of `path` after `folder`, compared by whole components; none when the path does
// not lie below (or at) the folder.
std::optional<std::filesystem::path> rest_after(const std::filesystem::path& path, const std::filesystem::path& folder);

// `resume`: an earlier move into `to` was interrupted while copying, so the copies its marker
// lists are planned again rather than taken for files the new folder already held.
std::expected<MovePlan, MoveError> plan_video_move(const std::vector<ChapterPath>& chapters,
                                                   const std::vector<std::string>& recording_ids,
                                                   const std::filesystem::path& from, const std::filesystem::path& to,
                                                   bool resume);

// True when a hard link to the first planned file can be made next to the new folder.
bool links_work(const MovePlan& plan);

std::filesystem::path video_folder_for_pick(const std::filesystem::path& picked,
                                            const std::vector<std::string>& recording_ids);

}  // namespace velmora::library::video_move
