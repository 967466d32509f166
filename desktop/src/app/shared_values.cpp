/*
 * Builds the shared state in one go: the caller's values and freshly made controls are put into
 * their cells before anyone else holds the state, so each `set` finds its cell empty.
 */
#include "app/shared_values.hpp"

#include "app/assistant_chats.hpp"
#include "media/media_roots.hpp"
#include "platform/interfaces.hpp"

namespace velmora::app {

std::shared_ptr<SharedValues> make_shared_values(const AppHandle& app, std::shared_ptr<media::MediaRoots> roots,
                                                 std::optional<std::uint16_t> pnoa_year, std::string map_key) {
    auto shared = std::make_shared<SharedValues>();
    // `app.clock` is itself a reference, so the lambda below refers to the clock object and not to
    // the parameter `app`. It stays valid after this function returns, as long as the clock lives.
    const platform::Clock& clock = app.clock;
    shared->roots.set(std::move(roots));
    shared->download_control.set(std::make_shared<DownloadControl>());
    shared->video_import_control.set(std::make_shared<VideoImportControl>());
    shared->activity.set(std::make_shared<LibraryActivity>());
    shared->chats.set(std::make_shared<AssistantChats>([&clock] { return clock.monotonic_ms(); }));
    shared->video_move_control.set(std::make_shared<VideoMoveControl>());
    shared->cloud_download_control.set(std::make_shared<CloudDownloadControl>());
    shared->history_input.set(std::make_shared<HistoryInputState>());
    shared->map_imagery.set(std::make_shared<MapImagery>(MapImagery{pnoa_year, std::move(map_key)}));
    shared->app.set(std::make_shared<AppHandle>(app));
    return shared;
}

}  // namespace velmora::app
