#pragma once
// The folders from which the media protocol may serve files: one list per process, filled by
// the shell (--allow-media-root, the set-up step) and read by the media handler on any thread.
#include <filesystem>
#include <shared_mutex>
#include <vector>

namespace velmora::media {

class MediaRoots {
public:
    // Appends the folder in canonical form (unchanged when it cannot be resolved). The list
    // may hold a folder twice; order is the order of the calls; nothing is ever removed.
    void allow(const std::filesystem::path& folder);
    std::vector<std::filesystem::path> list() const;

private:
    mutable std::shared_mutex mutex_;
    std::vector<std::filesystem::path> roots_;
};

}  // namespace velmora::media
