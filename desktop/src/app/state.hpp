#pragma once
// The values the application keeps for the whole run and hands to commands, the URI-scheme
// handlers and the background tasks. Each is created once and shared; none is replaced.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "app/once_cell.hpp"
#include "library/store/library_activity.hpp"
#include "app/dev_folders.hpp"
#include "base/poisonable.hpp"

namespace velmora::library {
class Library;
}
namespace velmora::auth {
class CloudState;
class TokenStore;
}  // namespace velmora::auth

namespace velmora::app {

// The open library as the store hands it over. The deleter comes with the library, so the
// shell never needs the store's definition to share or drop it.
struct LibraryDeleter {
    void (*destroy)(library::Library*) = nullptr;
    // Checks the library after a holder of its lock failed and makes it sound again (a
    // transaction left open is rolled back); false when it cannot.
    bool (*recover)(library::Library*) noexcept = nullptr;
    void operator()(library::Library* l) const {
        if (destroy && l) destroy(l);
    }
};
using LibraryBox = std::unique_ptr<library::Library, LibraryDeleter>;

// What the library lock does when its holder fails: a library that comes with its check is
// checked; an empty box, or a library without a check, stays poisoned.
inline bool recover_after_failure(LibraryBox& box) noexcept {
    const auto recover = box.get_deleter().recover;
    return box && recover != nullptr && recover(box.get());
}

// The one open library of the run, locked for the length of one library operation. An
// exception thrown while it is held does not lock the library out: the lock checks the
// library and lets the next holder in (see `recover_after_failure`), while the exception goes
// on to the caller, which answers with an error. A lock left poisoned, because that check
// failed, is reported by each user with its own text; nothing ends the process on it.
using AppLibrary = Poisonable<LibraryBox>;

struct LibraryPaths {
    std::filesystem::path database_path;             // "library.sqlite" in the application data folder
    std::filesystem::path library_dir;
    std::filesystem::path sessions_dir;              // "sessions" in the library folder
    std::optional<std::filesystem::path> video_dir;  // absent: "recordings" in the library folder
    bool library_dir_chosen = false;                 // not the default folder

    // The video folder in force; composes paths only.
    std::filesystem::path videos() const;
};

// The folders of the run behind a reader-writer lock. Readers copy and let go at once.
// Writers only assign, so a reader never finds the value half-changed and nothing here
// reports poison: a snapshot always succeeds.
class AppPaths {
public:
    explicit AppPaths(LibraryPaths initial) : paths_(std::move(initial)) {}
    LibraryPaths snapshot() const;
    // The library-folder change: the three library fields together.
    void set_library_dir(std::filesystem::path library_dir, std::filesystem::path sessions_dir);
    // Pins the default video folder; an already configured one stays.
    void pin_video_dir(std::filesystem::path video_dir);
    void set_video_dir(std::filesystem::path video_dir);

private:
    mutable std::shared_mutex mutex_;
    LibraryPaths paths_;
};

// Stop flags: a command sets one and the running work reads it between steps.
struct StopFlag {
    std::atomic<bool> stop{false};
};
struct DownloadControl : StopFlag {};
struct VideoImportControl : StopFlag {};
struct VideoMoveControl : StopFlag {};

// One cloud download at a time: the permit is taken without waiting.
class CloudDownloadControl {
public:
    class Permit {
    public:
        Permit(Permit&& o) noexcept : owner_(std::exchange(o.owner_, nullptr)) {}
        Permit(const Permit&) = delete;
        Permit& operator=(const Permit&) = delete;
        Permit& operator=(Permit&&) = delete;
        ~Permit() {
            if (owner_) owner_->taken_.store(false);
        }

    private:
        friend class CloudDownloadControl;
        explicit Permit(CloudDownloadControl* o) : owner_(o) {}
        CloudDownloadControl* owner_;
    };

    static constexpr std::string_view kBusy = "A download from the cloud is already running.";

    std::chrono::seconds timeout() const { return std::chrono::seconds(30); }
    // The permit, or none when a download holds it.
    std::optional<Permit> try_acquire();
    std::atomic<bool> stop{false};

private:
    std::atomic<bool> taken_{false};
};

// Keeps a video-folder move apart from every other write to the library's files.
using LibraryActivity = ::velmora::LibraryActivity;

// Native back and forward input. A poisoned lock is taken over: both are plain flags.
struct HistoryInputState {
    mutable std::mutex mutex;
    bool native_steps = false;
    bool log_input = false;
};

struct MapImagery {
    std::optional<std::uint16_t> pnoa_year;  // never changes during a run
    std::string map_key;                     // the web map service's key; empty without one
};

struct WindowStateFile {
    std::filesystem::path path;
    Poisonable<bool> last;  // the flag last read or written; its lock also orders writers
    WindowStateFile(std::filesystem::path p, bool flag) : path(std::move(p)), last(flag) {}
};

struct BuildVariant {
    std::optional<DevFolders> dev;  // present in the development build only
    bool is_dev() const { return dev.has_value(); }
};

struct VideoPictures {
    std::filesystem::path folder;
    bool usable = false;  // pictures may be stored, copied and removed there
};

}  // namespace velmora::app
