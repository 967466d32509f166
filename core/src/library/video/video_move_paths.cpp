/*
 * Judges how two paths relate by their canonical text first, and by device and inode where the
 * text differs. Both folder checks start from `resolved`, which also handles folders not created
 * yet. No result is kept, so an answer describes the disk at the moment of the call.
 */
#include "library/video/video_move_paths.hpp"

#include <sys/stat.h>

#include <vector>

#include "library/files/file_rule.hpp"

namespace velmora::library::video_move {
namespace fs = std::filesystem;

fs::path resolved(const fs::path& path) {
    std::vector<fs::path> missing;
    fs::path current = path;
    for (;;) {
        std::error_code ec;
        auto canonical = fs::canonical(current, ec);
        if (!ec) {
            // Names were collected from the leaf upwards, hence the reverse walk: for `/a/b/c`
            // with only `/a` present, `missing` holds c, b and the result is `/a/b/c`.
            for (auto it = missing.rbegin(); it != missing.rend(); ++it) canonical /= *it;
            return canonical;
        }
        if (!current.has_parent_path() || !current.has_filename()) return path;
        auto parent = current.parent_path();
        if (parent == current) return path;
        missing.push_back(current.filename());
        current = std::move(parent);
    }
}

bool same_identity(const fs::path& a, const fs::path& b) {
    struct stat sa {};
    struct stat sb {};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool same_folder(const fs::path& a, const fs::path& b) {
    const auto ra = resolved(a);
    const auto rb = resolved(b);
    if (file_rule::lies_under(ra, rb) && file_rule::lies_under(rb, ra)) return true;
    return same_identity(a, b);
}

bool is_within(const fs::path& path, const fs::path& folder) {
    if (file_rule::lies_under(resolved(path), resolved(folder))) return true;
    struct stat folder_stat {};
    if (::stat(folder.c_str(), &folder_stat) != 0) return false;
    fs::path current = path;
    for (;;) {
        struct stat st {};
        // A level that cannot be read does not end the climb, so a path not yet created can still
        // match through an existing ancestor.
        if (::stat(current.c_str(), &st) == 0 && st.st_dev == folder_stat.st_dev && st.st_ino == folder_stat.st_ino)
            return true;
        if (!current.has_parent_path()) return false;
        auto parent = current.parent_path();
        if (parent == current) return false;
        current = std::move(parent);
    }
}

}  // namespace velmora::library::video_move
