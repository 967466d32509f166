#pragma once
// Free space and the facts of the volume that holds a folder.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "paths/io_error.hpp"

namespace velmora::paths {

struct FreeSpace {
    std::uint64_t free = 0;   // bytes an unprivileged user may still write
    std::uint64_t total = 0;
};
std::expected<FreeSpace, IoError> free_bytes(const std::filesystem::path& path);

// The path itself when it exists, else its nearest existing ancestor, else ".".
std::filesystem::path nearest_existing_ancestor(const std::filesystem::path& path);

struct VolumeFacts {
    std::optional<std::string> name;
    bool boot = false;  // the volume mounted at "/"
};

// Never fails: missing facts are no name and not the boot volume. For a folder that does not
// exist (a drive not connected), the name is read from a removable-media mount path:
// /media/<user>/<name>, /run/media/<user>/<name> or /mnt/<name>.
VolumeFacts volume_facts(const std::filesystem::path& path);

// The same with the mount table text ("/proc/self/mountinfo" form) and the folder of volume
// labels ("/dev/disk/by-label") given.
VolumeFacts volume_facts_with(const std::filesystem::path& path, std::string_view mountinfo,
                              const std::filesystem::path& labels_dir);

struct MountEntry {
    std::string source;
    std::filesystem::path mount_point;
};
// The mount whose mount point holds `path` (longest match by whole components).
std::optional<MountEntry> mount_for(const std::filesystem::path& path, std::string_view mountinfo);

}  // namespace velmora::paths
