#pragma once
// The clean-ups that end a video-folder move: the old files after a successful switch, the
// old files of a move interrupted after its switch (from the new folder's marker), and the
// copies of a move interrupted before it. They only remove files, never a file the library
// still points at, and never fail as a whole.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "library/video/video_move_copy.hpp"
#include "library/video/video_move_reads.hpp"

namespace velmora::library::video_move {

struct RemovalReport {
    std::vector<std::pair<std::filesystem::path, std::string>> failures;
    std::uint64_t removed = 0;
};

RemovalReport remove_old_files(const MovePlan& plan);
std::optional<RemovalReport> finish_interrupted_move_sparing(const std::filesystem::path& new_dir,
                                                             const std::filesystem::path& old_dir,
                                                             const std::vector<ChapterPath>& chapters);
// Trusts the marker only when it names `record_from`, the old folder of the move record.
std::uint64_t remove_leftovers(const std::filesystem::path& new_dir, const std::vector<ChapterPath>& chapters,
                              const std::filesystem::path& record_from);
void remove_staging(const std::filesystem::path& video_dir,
                    std::vector<std::pair<std::filesystem::path, std::string>>& failures);
void prune_recording_folders(const std::filesystem::path& folder, const std::set<std::filesystem::path>& names);
bool prune_empty_folder(const std::filesystem::path& folder);

}  // namespace velmora::library::video_move
