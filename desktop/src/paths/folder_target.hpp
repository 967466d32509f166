#pragma once
// Whether a picked path can become a folder at all, asked before anything is made or moved,
// so that the library folder and the video folder refuse the same targets in the same words.
#include <expected>
#include <filesystem>
#include <string>

namespace velmora::paths {

// Refuses a target that cannot be a folder, naming the part of it that is in the way: a file
// ("{} is a file, not a folder. Choose another folder.") or a symbolic link whose chain of
// links comes back to itself ("{} is a symbolic link that leads back to itself. Choose another
// folder."). A part that does not exist yet is made with the folder.
std::expected<void, std::string> check_target_folder(const std::filesystem::path& target);

}  // namespace velmora::paths
