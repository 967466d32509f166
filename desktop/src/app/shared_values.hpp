#pragma once
// The values the shell fills into commands, each registered once and shared by every holder.
// Values made by `run` exist before the event loop; those of the set-up step appear when it
// registers them, and a command that asks earlier is answered that the value is not there yet.
#include <cstdint>
#include <memory>
#include <optional>

#include "app/once_cell.hpp"
#include "app/state.hpp"

namespace velmora::platform {
class EventSink;
class Dialogs;
class MainThread;
class WindowControl;
class Opener;
class Clock;
}  // namespace velmora::platform
namespace velmora::media {
class MediaRoots;
}
namespace velmora::startup {
class InstanceLock;
}

namespace velmora::app {

class AssistantChats;

// The `app` value: what a command may use of the application itself.
struct AppHandle {
    platform::EventSink& events;
    platform::Dialogs& dialogs;
    platform::MainThread& main_thread;
    platform::WindowControl& windows;
    platform::Opener& opener;
    const platform::Clock& clock;
};

struct SharedValues {
    OnceCell<AppHandle> app;
    OnceCell<media::MediaRoots> roots;
    OnceCell<DownloadControl> download_control;
    OnceCell<VideoImportControl> video_import_control;
    OnceCell<LibraryActivity> activity;
    OnceCell<AssistantChats> chats;
    OnceCell<VideoMoveControl> video_move_control;
    OnceCell<CloudDownloadControl> cloud_download_control;
    OnceCell<HistoryInputState> history_input;
    OnceCell<MapImagery> map_imagery;
    // Registered by the set-up step.
    OnceCell<WindowStateFile> window_state;
    OnceCell<BuildVariant> variant;
    OnceCell<VideoPictures> pictures;
    OnceCell<AppLibrary> lib;  // also the library cell that the "api" scheme holds
    OnceCell<AppPaths> paths;
    OnceCell<auth::CloudState> cloud;  // also the sign-in cell of the "api" scheme
    OnceCell<auth::TokenStore> store;
    // Taken by the set-up step before the library opens; held while the values live.
    OnceCell<startup::InstanceLock> instance_lock;

    template <typename T>
    const OnceCell<T>& cell() const;
};

// The shared state as `run` makes it before the event loop: `app`, the media `roots` and the
// program's controls and registers, the map imagery's `pnoa_year` and the map service's key. The set-up step's cells
// stay empty. `app`'s objects outlive the values.
std::shared_ptr<SharedValues> make_shared_values(const AppHandle& app, std::shared_ptr<media::MediaRoots> roots,
                                                 std::optional<std::uint16_t> pnoa_year, std::string map_key = {});

template <typename T>
const OnceCell<T>& SharedValues::cell() const {
    if constexpr (std::is_same_v<T, AppHandle>) return app;
    else if constexpr (std::is_same_v<T, media::MediaRoots>) return roots;
    else if constexpr (std::is_same_v<T, DownloadControl>) return download_control;
    else if constexpr (std::is_same_v<T, VideoImportControl>) return video_import_control;
    else if constexpr (std::is_same_v<T, LibraryActivity>) return activity;
    else if constexpr (std::is_same_v<T, AssistantChats>) return chats;
    else if constexpr (std::is_same_v<T, VideoMoveControl>) return video_move_control;
    else if constexpr (std::is_same_v<T, CloudDownloadControl>) return cloud_download_control;
    else if constexpr (std::is_same_v<T, HistoryInputState>) return history_input;
    else if constexpr (std::is_same_v<T, MapImagery>) return map_imagery;
    else if constexpr (std::is_same_v<T, WindowStateFile>) return window_state;
    else if constexpr (std::is_same_v<T, BuildVariant>) return variant;
    else if constexpr (std::is_same_v<T, VideoPictures>) return pictures;
    else if constexpr (std::is_same_v<T, AppLibrary>) return lib;
    else if constexpr (std::is_same_v<T, AppPaths>) return paths;
    else if constexpr (std::is_same_v<T, auth::CloudState>) return cloud;
    else if constexpr (std::is_same_v<T, auth::TokenStore>) return store;
    else static_assert(sizeof(T) == 0, "not a shell-filled value");
}

}  // namespace velmora::app
