#pragma once
// Planning a video-folder move: which files of the old folder move, which the new folder
// already holds identically, and what stays behind. A plan only reads and hashes; nothing on
// disk changes. Also the test whether the new folder can take hard links to the old files,
// and the choice of the video folder inside a folder the user picked.
#include <filesystem>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "library/video/video_move_copy.hpp"
#include "library/video/video_move_reads.hpp"
#include "library/video/video_move_record.hpp"

namespace velmora::library::video_move {

// The link probes' names: the prefix, then the process id, the time in nanoseconds and a count.
inline constexpr std::string_view kLinkProbePrefix = ".velmora-link-probe-";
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

bool is_link_probe(std::string_view name);

// Keeps the link probes known while they stand: `note` before a probe is made (false: none is
// made, and links count as not working), `forget` once it is gone again; a probe that could
// not be removed stays noted. `standing`, when set, runs while the probe stands.
struct LinkProbeBook {
    std::function<bool(const LinkProbe&)> note;
    std::function<void(const LinkProbe&)> forget;
    std::function<void()> standing;
};

// True when a hard link to the first planned file can be made next to the new folder: the
// probe, a link of a name of its own, is made in the nearest folder that exists and removed.
bool links_work(const MovePlan& plan, const LinkProbeBook& book);

std::filesystem::path video_folder_for_pick(const std::filesystem::path& picked,
                                            const std::vector<std::string>& recording_ids);

}  // namespace velmora::library::video_move
