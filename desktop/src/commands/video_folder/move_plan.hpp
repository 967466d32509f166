#pragma once
// What a change of the video folder will do before it does it: the folder the pick becomes,
// whether anything must move, and the plan of the move with its transfer and space check.
// Shared by the plan command and the change itself; changes nothing but the library's note of
// the link probe while that stands.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/state.hpp"
#include "library/store/library.hpp"
#include "commands/video/import_plan.hpp"
#include "library/video/video_move_copy.hpp"
#include "library/video/video_move_reads.hpp"
#include "library/video/video_move_record.hpp"

namespace velmora::commands::video_folder {

inline constexpr std::string_view kFullPath = "Choose a folder by its full path.";
inline constexpr std::string_view kMovingText = "The videos are moving to another folder. Try again when the move has finished.";

std::string move_error_sentence(const ::velmora::library::video_move::MoveError& error, const std::filesystem::path& old_dir,
                                const std::filesystem::path& new_dir);

std::expected<std::filesystem::path, std::string> resolve_pick(app::AppLibrary& lib, const std::filesystem::path& picked);

struct TargetState {
    std::optional<::velmora::library::video_move::MoveRecord> record;
    std::vector<::velmora::library::video_move::ChapterPath> chapters;
    static std::expected<TargetState, std::string> read(app::AppLibrary& lib);
};

enum class Transfer { Link, Copy };

struct Prepared {
    enum class Kind { Same, Switch, Move };
    Kind kind = Kind::Same;
    ::velmora::library::video_move::MovePlan plan;
    Transfer transfer = Transfer::Copy;
};

// Runs at the named steps of `prepare` ("probed": the link probe stands), where tests stop.
using PrepareStep = std::function<void(std::string_view step)>;

std::expected<Prepared, std::string> prepare(app::AppLibrary& lib, const app::LibraryPaths& paths,
                                             const std::filesystem::path& target, bool allowance,
                                             const video::FreeBytes& free_bytes, const PrepareStep& step = {});

struct VideoMovePlan {
    std::string kind;
    std::string from;
    std::string target;
    std::uint64_t videos = 0;
    std::uint64_t files = 0;
    std::uint64_t total_bytes = 0;
    bool same_drive = false;
    nlohmann::ordered_json to_value() const;
};

std::expected<VideoMovePlan, std::string> plan_video_move(app::AppLibrary& lib, app::AppPaths& paths,
                                                          app::LibraryActivity& activity,
                                                          const app::BuildVariant& variant, std::string_view path,
                                                          const video::FreeBytes& free_bytes);

// Runs `step` on the library under its lock; a poisoned or absent library is
// "The library is not available.".
template <class F>
auto with_library(app::AppLibrary& lib, F&& step) -> std::expected<decltype(step(std::declval<::velmora::library::Library&>())), std::string> {
    auto guard = lib.lock();
    if (!guard || !**guard) return std::unexpected(std::string(video::kLibraryNotAvailable));
    return step(***guard);
}

}  // namespace velmora::commands::video_folder
