#pragma once
// What the application needs of the platform, as plain interfaces: the GTK layer implements
// them for the real window, tests implement them in memory.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::platform {

// Events and channel messages to the page, from any thread.
class EventSink {
public:
    virtual ~EventSink() = default;
    // `payload_json` is the JSON text of the event's payload.
    virtual std::expected<void, std::string> emit(std::string_view event, std::string payload_json) = 0;
    // False when the page no longer takes messages on that channel.
    virtual bool send_channel(std::uint64_t channel_id, std::string message_json) = 0;
};

// Work for the main thread, where GTK and WebKit live.
class MainThread {
public:
    virtual ~MainThread() = default;
    virtual bool is_main_thread() const = 0;
    virtual void post(std::function<void()> work) = 0;
};

enum class MessageKind { Info, Warning, Error };

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot
};

struct PickFilesOptions {
    std::string title;
    std::vector<FileFilter> filters;
    bool multiple = true;
};

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // Both run the dialog on the main thread and wait for the user; none when cancelled. From
    // the main thread itself they run a nested loop.
    virtual std::optional<std::vector<std::filesystem::path>> pick_files(const PickFilesOptions& options) = 0;
    virtual std::optional<std::filesystem::path> pick_folder(const std::string& title) = 0;
    // Blocks until the user dismisses the message.
    virtual void show_message(MessageKind kind, const std::string& title, const std::string& message) = 0;
};

// The windows, by label ("main").
class WindowControl {
public:
    virtual ~WindowControl() = default;
    virtual bool exists(std::string_view label) const = 0;
    virtual std::expected<bool, std::string> is_minimized(std::string_view label) const = 0;
    virtual std::expected<bool, std::string> is_fullscreen(std::string_view label) const = 0;
    virtual std::expected<bool, std::string> is_maximized(std::string_view label) const = 0;
    virtual std::expected<void, std::string> maximize(std::string_view label) = 0;
    virtual std::expected<void, std::string> unminimize(std::string_view label) = 0;
    virtual std::expected<void, std::string> focus(std::string_view label) = 0;
};

// Hands a web address to the user's browser.
class Opener {
public:
    virtual ~Opener() = default;
    virtual std::expected<void, std::string> open_url(const std::string& url) = 0;
};

// Every reading of "now" goes through here, so tests control time.
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::int64_t wall_ms() const = 0;        // since the Unix epoch, UTC
    virtual std::int64_t monotonic_ms() const = 0;   // continuous, also across suspend
    virtual std::optional<std::string> boot_id() const = 0;
};

// One position reading of the system's location service, as it reaches a request.
struct LocationReport {
    enum class Kind { Fix, Denied, Failed };
    Kind kind = Kind::Failed;
    double lat = 0;  // degrees, as the service gives them
    double lon = 0;
    std::string error;  // for the log, when failed
};

// The system's location service. A request lives on the main thread: `start` begins it and
// `finish` ends it and lets go of whatever the service holds for it. `answer` may be called
// more than once (a late reading after a failure); the caller keeps the first.
class LocationProvider {
public:
    virtual ~LocationProvider() = default;
    // From any thread: false when the user switched location off for the whole computer.
    virtual bool services_enabled() const = 0;
    // Main thread only; may answer at once.
    virtual void start(std::uint64_t id, std::function<void(LocationReport)> answer) = 0;
    // Main thread only; an unknown id is ignored.
    virtual void finish(std::uint64_t id) = 0;
};

// One request to a URI scheme of ours and its answer.
struct SchemeRequest {
    std::string method;
    std::string uri;
    std::string path;  // the URI's path, percent-decoded
    std::map<std::string, std::string> headers;
    std::vector<std::uint8_t> body;
};

// The web view gets the status with its standard reason phrase.
struct SchemeResponse {
    int status = 200;
    std::string mime_type = "application/octet-stream";  // empty: the answer has none
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::uint8_t> body;
};

class SchemeHandler {
public:
    virtual ~SchemeHandler() = default;
    // Called on the main thread, so it must not block: the work goes to the runtime.
    // `respond` takes exactly one answer, from any thread.
    virtual void handle(SchemeRequest request, std::function<void(SchemeResponse)> respond) = 0;
};

}  // namespace velmora::platform
