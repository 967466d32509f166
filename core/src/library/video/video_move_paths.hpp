#pragma once
// Path identity for the folder changes: whether two paths name the same folder and whether a
// path lies within a folder, judged on resolved forms and, where links or mounts hide the
// relation, by device and inode. Only reads metadata; never changes a file.
#include <filesystem>

namespace velmora::library::video_move {

// The canonical form (absolute, links resolved); for a path that does not exist, that of its
// nearest existing ancestor with the missing names appended in their order. When no ancestor
// resolves, the path comes back unchanged.
std::filesystem::path resolved(const std::filesystem::path& path);

// Both paths can be read (links followed) and have the same device and inode.
bool same_identity(const std::filesystem::path& a, const std::filesystem::path& b);

// Equal resolved forms, component by component; failing that, `same_identity`.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);

// `path` equals `folder` or lies inside it (whole components) by their resolved forms; failing
// that, when the folder can be read, the path or one of its ancestors has the folder's device
// and inode.
bool is_within(const std::filesystem::path& path, const std::filesystem::path& folder);

}  // namespace velmora::library::video_move
