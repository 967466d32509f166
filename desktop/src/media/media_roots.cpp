/*
 * Keeps a growing list of folders behind a lock that many readers can share.
 */
#include "media/media_roots.hpp"

#include <mutex>

namespace velmora::media {

void MediaRoots::allow(const std::filesystem::path& folder) {
    std::error_code ec;
    // Resolved before the lock is taken, so a slow disk does not hold up readers.
    auto canon = std::filesystem::canonical(folder, ec);
    std::unique_lock lock(mutex_);
    roots_.push_back(ec ? folder : canon);
}

std::vector<std::filesystem::path> MediaRoots::list() const {
    std::shared_lock lock(mutex_);
    // Copied under the lock, so the caller's list is unaffected by later additions.
    return roots_;
}

}  // namespace velmora::media
