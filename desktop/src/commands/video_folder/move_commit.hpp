#pragma once
// The switch of a video-folder move: the moved chapters' paths, the `video_dir` setting and the
// move record in its "committed" phase are stored in one transaction, so that after a crash
// the library points either wholly at the old folder or wholly at the new one.
#include <cstdint>
#include <expected>
#include <filesystem>

#include "library/store/db.hpp"
#include "library/store/library.hpp"
#include "library/video/video_move_copy.hpp"
#include "library/video/video_move_record.hpp"

namespace velmora::commands::video_folder {

// Stores the folder's display text under `video_dir`; answers the changed row count.
::velmora::library::db::Result<std::int64_t> write_video_dir_setting(::velmora::library::db::Connection& conn,
                                                          const std::filesystem::path& folder);

// Answers the number of chapter rows rewritten. The caller holds the library lock; `record`
// already carries the phase "committed".
std::expected<std::uint64_t, ::velmora::library::video_move::MoveError> commit_video_move(
    ::velmora::library::Library& lib, const ::velmora::library::video_move::MovePlan& plan, const std::filesystem::path& new_folder,
    const ::velmora::library::video_move::MoveRecord& record);

}  // namespace velmora::commands::video_folder
