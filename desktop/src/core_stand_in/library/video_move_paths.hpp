#pragma once
// Path identity tests shared by the folder changes and the development build's folder limits.
#include <filesystem>

namespace velmora::library::video_move {

// The canonical form; for a path that does not exist, that of its nearest existing ancestor
// with the missing names appended. A path no ancestor of which resolves comes back unchanged.
std::filesystem::path resolved(const std::filesystem::path& path);

// `path` lies within `folder` (whole components; equal counts), judged on resolved forms
// and, failing that, by the device and inode of the folder among the path's ancestors.
bool is_within(const std::filesystem::path& path, const std::filesystem::path& folder);

}  // namespace velmora::library::video_move
