#pragma once
// The program's start: builds the application context on a thread with an 8 MiB stack, reads
// the command line, refuses a flow-test bundle, creates the shared state, installs the hooks,
// the set-up step, the command table and the URI schemes, and runs the event loop.
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/command.hpp"
#include "app/context.hpp"
#include "program/setup.hpp"
#include "app/window_state.hpp"

namespace velmora::platform {
class SchemeHandler;
class LocationProvider;
}

namespace velmora::program {

// What `run` needs of the web-view shell; the GTK layer implements it.
class Shell {
public:
    struct Hooks {
        // In the first process, for each later launch (its arguments, the first included).
        std::function<void(const std::vector<std::string>& args, const std::string& cwd)> second_launch;
        // Once, in the process that becomes the running application, before its window.
        std::function<void()> primary_started;
        std::function<void()> page_load_started;
        std::function<void(std::string_view label, app::WindowEvent event)> window_event;
        // The set-up step, run once on the main thread when the window exists.
        std::function<void()> setup;
        // Every named call of the page, on the main thread; answered through the call.
        std::function<void(app::Call call)> command;
        // Scheme name to handler; each handler is called on the main thread and must not block.
        std::map<std::string, std::shared_ptr<platform::SchemeHandler>> schemes;
        // Where the web view keeps the page's storage and its caches; none: the web view's own.
        std::optional<std::filesystem::path> web_data_dir;
        std::optional<std::filesystem::path> web_cache_dir;
    };

    virtual ~Shell() = default;
    virtual platform::EventSink& events() = 0;
    virtual platform::Dialogs& dialogs() = 0;
    virtual platform::MainThread& main_thread() = 0;
    virtual platform::WindowControl& windows() = 0;
    virtual platform::Opener& opener() = 0;
    // None where the platform has no location service.
    virtual platform::LocationProvider* location() { return nullptr; }
    virtual const platform::Clock& clock() = 0;
    virtual history_input::InputSource& input() = 0;
    // The shell's own "plugin:" calls; false gives the call back.
    virtual bool plugin_call(app::Call& call) = 0;
    // Builds the application and runs its event loop until it quits; the loop's exit status,
    // or the error when it cannot be built or run.
    virtual std::expected<int, std::string> run(const app::AppContext& context, std::vector<std::string> args, Hooks hooks) = 0;
};

struct RunOptions {
    std::function<std::unique_ptr<Shell>()> make_shell;
    SetupServices setup_services;
    std::string bundle_identifier;
    std::span<const embedded::EmbeddedFile> files;
    std::string_view content_security_policy;  // the embedded front end's
    // Window tests only: wraps the handler of each scheme (by its name), so a test program serves
    // its own pages beside the embedded ones or watches the answers. The program leaves it empty.
    std::function<std::shared_ptr<platform::SchemeHandler>(std::string_view scheme,
                                                           std::shared_ptr<platform::SchemeHandler> handler,
                                                           const app::AppConfig& config)>
        wrap_scheme;
};

// The process's exit status.
int run(int argc, char** argv, const RunOptions& options);

// The pieces of `run` that decide without a window, for tests.
void on_second_launch(const std::vector<std::string>& args, platform::WindowControl& windows);
void on_page_load_started(const app::SharedValues& shared);

// Runs `work` on a new thread with an 8 MiB stack and waits for it; the system's error text
// when the thread cannot be made.
std::expected<void, std::string> on_big_stack(const std::function<void()>& work);

}  // namespace velmora::program
