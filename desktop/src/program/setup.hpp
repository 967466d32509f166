#pragma once
// The set-up step: run once on the main thread as the application starts. It restores the
// window, installs native history input, opens the library, settles the folders, widens the
// media roots, logs the start-up line and registers the values that need the library. Only a
// library that cannot be opened stops it: the user is told and the process ends with status 1.
//
// Everything it needs of the library store goes through `SetupLibrary` and `SetupServices`,
// so the order of the steps is the same whatever store stands behind them.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/shared_values.hpp"
#include "paths/app_dirs.hpp"
#include "paths/library_settings.hpp"
#include "startup/start_checks.hpp"

namespace velmora::library::db {
class Connection;
}
namespace velmora::history_input {
class InputSource;
}

namespace velmora::app {
class TaskRunner;
}

namespace velmora::program {

// The open library while the set-up step holds it alone.
class SetupLibrary : public paths::LibrarySettings {
public:
    // Stores the sessions folder under the settings key `sessions_dir`.
    virtual std::expected<void, std::string> set_sessions_dir(const std::filesystem::path& sessions_dir) = 0;
    // The folders that hold the library's chapter files, each once.
    virtual std::expected<std::vector<std::filesystem::path>, std::string> chapter_roots() = 0;
    // "UPDATE sessions SET sync_state = 'pending' WHERE sync_state = 'failed'".
    virtual std::expected<void, std::string> reset_failed_to_pending() = 0;
    // The connection for the settings readers of the account's preferences; none in stand-ins.
    virtual library::db::Connection* connection() { return nullptr; }
    // Gives the library up for sharing; no other call follows.
    virtual app::LibraryBox release() = 0;
};

struct LibraryOpenFailure {
    bool schema_kind = false;  // a newer schema, or one that cannot be brought in line
    std::string display;       // the error's display text ("sqlite: ...", "io: ...", "schema: ...")
};

struct SetupServices {
    // Opens (creating when needed) and migrates "library.sqlite".
    std::function<std::expected<std::unique_ptr<SetupLibrary>, LibraryOpenFailure>(const std::filesystem::path&)>
        open_library;
    // Finishes or clears a video-folder move an earlier run left unfinished.
    std::function<void(SetupLibrary&, const std::filesystem::path& video_dir)> finish_video_move_at_start;
    // Removes the link probes of video-folder moves that a kill left standing, wherever they lie.
    std::function<void(SetupLibrary&)> remove_link_probes;
    // Remove what imports killed on their way left behind, and log it: the part files of
    // session copies in the sessions folder, and the recording folders of video imports whose
    // rows were never written.
    std::function<void(SetupLibrary&, const std::filesystem::path& sessions_dir)> remove_unfinished_session_copies;
    std::function<void(SetupLibrary&, const std::filesystem::path& video_dir)> remove_unfinished_recordings;
    startup::StartCheckServices start_checks;
    // The store of the sign-in token; empty: the system keychain under this build's bundle id.
    std::function<std::shared_ptr<auth::TokenStore>()> token_store;
    // The status task and the server check run for the life of the process; the program
    // starts them, tests that run the step many times do not.
    bool start_background_tasks = false;
};

// The application's side: platform services and how the process ends.
struct SetupEnvironment {
    paths::AppDirs dirs;
    platform::WindowControl& windows;
    platform::Dialogs& dialogs;
    platform::EventSink& events;
    history_input::InputSource& input;
    app::TaskRunner& runner;
    std::function<void(int status)> exit_process;
};

// What `run` hands over: the shared values (with the empty library and sign-in cells) and the
// options read from the command line.
struct SetupInputs {
    app::SharedValues& shared;
    std::optional<std::uint16_t> pnoa_year;
    bool log_input = false;
    bool year_refused = false;
};

// False when the process was asked to end (the library did not open).
bool run_setup(const SetupEnvironment& env, const SetupServices& services, const SetupInputs& inputs);

}  // namespace velmora::program
