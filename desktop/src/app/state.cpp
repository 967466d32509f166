/*
 * Gives out the run's folders as copies made under a lock, and the single download permit.
 */
#include "app/state.hpp"

namespace velmora::app {

std::filesystem::path LibraryPaths::videos() const {
    return video_dir ? *video_dir : library_dir / "recordings";
}

LibraryPaths AppPaths::snapshot() const {
    std::shared_lock lock(mutex_);
    return paths_;
}

// Both folders change under one lock, so no snapshot pairs a new library folder with old sessions.
// An unset video folder follows the library: for "/b" it becomes "/b/recordings".
void AppPaths::set_library_dir(std::filesystem::path library_dir, std::filesystem::path sessions_dir) {
    std::unique_lock lock(mutex_);
    paths_.library_dir = std::move(library_dir);
    paths_.sessions_dir = std::move(sessions_dir);
    paths_.library_dir_chosen = true;
}

void AppPaths::pin_video_dir(std::filesystem::path video_dir) {
    std::unique_lock lock(mutex_);
    if (!paths_.video_dir) paths_.video_dir = std::move(video_dir);
}

void AppPaths::set_video_dir(std::filesystem::path video_dir) {
    std::unique_lock lock(mutex_);
    paths_.video_dir = std::move(video_dir);
}

std::optional<CloudDownloadControl::Permit> CloudDownloadControl::try_acquire() {
    bool expected = false;
    // Only the caller that turns false into true gets the permit; its destructor sets the flag
    // back.
    if (!taken_.compare_exchange_strong(expected, true)) return std::nullopt;
    return Permit(this);
}

}  // namespace velmora::app
