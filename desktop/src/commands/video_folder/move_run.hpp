#pragma once
// Changing the video folder: the earlier unfinished move into the target is settled, the move
// is recorded before any file is touched, the files are copied or linked with progress
// events, the library switches over in one transaction and the old files are removed.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/shared_values.hpp"
#include "app/state.hpp"
#include "commands/library/facts.hpp"
#include "commands/video/import_plan.hpp"
#include "library/video/video_move_copy.hpp"
#include "media/media_roots.hpp"

namespace velmora::commands::video_folder {

// Nothing, or the sentence that refuses the new move.
std::expected<void, std::string> settle_earlier_move(app::AppLibrary& lib, const std::filesystem::path& new_dir);

struct VideoDirChange {
    ::velmora::commands::library::LibraryInfo info;
    std::string kind;
    std::uint64_t videos = 0;
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    nlohmann::ordered_json to_value() const;
};

// Sends "video-move-progress" at most once per 100 ms; the first report, the first and the
// completing report of the checks and the report that completes the bytes always go out.
class MoveProgressEmitter {
public:
    MoveProgressEmitter(platform::EventSink& events, const platform::Clock& clock) : events_(events), clock_(clock) {}
    void operator()(const ::velmora::library::video_move::MoveProgress& p);
    // The last report with the phase "finished", then "result" and "error" (one of them null).
    void finish(const nlohmann::ordered_json& result, const std::optional<std::string>& error);

private:
    platform::EventSink& events_;
    const platform::Clock& clock_;
    ::velmora::library::video_move::MoveProgress last_{"finished"};
    std::optional<std::int64_t> last_ms_;
};

nlohmann::ordered_json move_progress_value(const ::velmora::library::video_move::MoveProgress& p);

struct MoveHooks {
    video::FreeBytes free_bytes;                   // empty: the drive's own
    std::function<void(std::string_view step)> at;  // tests stop the process at a named step
};

struct MoveContext {
    app::AppLibrary& lib;
    app::AppPaths& paths;
    media::MediaRoots& roots;
    app::LibraryActivity& activity;
    app::VideoMoveControl& control;
    const app::BuildVariant& variant;
    MoveProgressEmitter& emitter;
};

std::expected<VideoDirChange, std::string> set_video_dir(const MoveContext& ctx, std::string_view path,
                                                         const MoveHooks& hooks = {});

void set_video_dir_in_memory(app::AppPaths& paths, const std::filesystem::path& folder);

}  // namespace velmora::commands::video_folder
