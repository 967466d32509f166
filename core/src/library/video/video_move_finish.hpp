#pragma once
// The clean-ups that end a video-folder move: the old files after a successful switch, the
// old files of a move interrupted after its switch (from the new folder's marker), and the
// copies, part files and probes of a move interrupted before it. They only remove files, never
// a file the library still points at, and never fail as a whole.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "library/video/video_move_copy.hpp"
#include "library/video/video_move_reads.hpp"
#include "library/video/video_move_record.hpp"

namespace velmora::library::video_move {

struct RemovalReport {
    std::vector<std::pair<std::filesystem::path, std::string>> failures;
    std::uint64_t removed = 0;
};

RemovalReport remove_old_files(const MovePlan& plan);
std::optional<RemovalReport> finish_interrupted_move_sparing(const std::filesystem::path& new_dir,
                                                             const std::filesystem::path& old_dir,
                                                             const std::vector<ChapterPath>& chapters);
// Trusts the marker only when it names `record_from`, the old folder of the move record; a
// marker cut short (one that reads as none) is removed and nothing else.
std::uint64_t remove_leftovers(const std::filesystem::path& new_dir, const std::vector<ChapterPath>& chapters,
                              const std::filesystem::path& record_from);
// What rolling back a move that never switched did in its new folder.
struct RollBackReport {
    std::uint64_t copies = 0;  // linked or copied files at their final names
    std::uint64_t parts = 0;   // part files of copies that were under way
    std::uint64_t probes = 0;  // link and alias probes
    bool marker_removed = false;
    // Files the marker lists that stay, each with the reason: none of them is known to be a
    // second copy of a file in the old folder.
    std::vector<std::pair<std::filesystem::path, std::string>> kept;
    std::vector<std::pair<std::filesystem::path, std::string>> failures;
};

// Takes out of `new_dir` what a move from `old_dir` put there before it was cut short ahead of
// its switch: each file its marker lists that is a link to, or a copy of the size of, its
// original in `old_dir`, the part files of those names, the probes, the folders this left
// empty and, when nothing failed, the marker. A marker of another move is not trusted: its
// files stay and so does it. Nothing else of `new_dir` is touched, and nothing of `old_dir`.
RollBackReport roll_back_unfinished_move(const std::filesystem::path& new_dir, const std::filesystem::path& old_dir,
                                         const std::vector<ChapterPath>& chapters);
// Removes the folders a move made for its new folder (outer ones first in `made`), inner ones
// first and each only when empty; answers how many went.
std::uint64_t remove_made_folders(const std::vector<std::string>& made);

// What became of a noted link probe: removed now, gone already (or another file stands at its
// name), or waiting, because its folder is not there (a drive away) or it could not be removed.
enum class ProbeLeft { Removed, Gone, Waits };
ProbeLeft remove_link_probe(const LinkProbe& probe);

void remove_staging(const std::filesystem::path& video_dir,
                    std::vector<std::pair<std::filesystem::path, std::string>>& failures);
void prune_recording_folders(const std::filesystem::path& folder, const std::set<std::filesystem::path>& names);
bool prune_empty_folder(const std::filesystem::path& folder);

}  // namespace velmora::library::video_move
