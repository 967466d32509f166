#pragma once
// The command rows of the video import, the replacement from a card and the recording lists:
// each obtains its shell-filled values and the front end's arguments, does the quick checks
// and calls its handler.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "app/state.hpp"
#include "commands/video/import_run.hpp"

namespace velmora::app {
class Dispatcher;
}
namespace velmora::platform {
class EventSink;
class Clock;
}  // namespace velmora::platform

namespace velmora::commands::video {

// Sends "video-import-progress" at most once per 100 ms; a "done" record, and one whose
// bytes reach a non-zero total, always go out. One per task.
class ImportProgressEmitter {
public:
    ImportProgressEmitter(platform::EventSink& events, const platform::Clock& clock) : events_(events), clock_(clock) {}
    void operator()(const ImportProgress& p);

private:
    platform::EventSink& events_;
    const platform::Clock& clock_;
    std::optional<std::int64_t> last_ms_;
};

// "Connect {} to import video." when the configured video folder lies on a removable drive
// that is not mounted.
std::expected<void, std::string> ensure_videos_reachable_for_import(const app::LibraryPaths& paths);
// "The video folder {} is not reachable. ..." when the video folder cannot be reached.
std::expected<void, std::string> ensure_videos_reachable(const app::LibraryPaths& paths);

// What a test stands in; every empty member is the program's own.
struct VideoCommandServices {
    FreeBytes free_bytes;
};
void add_video_commands(app::Dispatcher& dispatcher, VideoCommandServices services = {});

}  // namespace velmora::commands::video
