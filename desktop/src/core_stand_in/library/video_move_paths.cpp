/*
 * Decides whether a path lies inside a folder even when parts of it do not exist yet or lead
 * through symbolic links. Both paths are first brought to canonical form and compared name by
 * name; if that says no, the path and its ancestors are compared with the folder itself.
 */
#include "core_stand_in/library/video_move_paths.hpp"

#include <sys/stat.h>

#include <vector>

namespace velmora::library::video_move {
namespace fs = std::filesystem;

fs::path resolved(const fs::path& path) {
    std::vector<fs::path> missing;
    fs::path current = path;
    for (;;) {
        std::error_code ec;
        auto canon = fs::canonical(current, ec);
        if (!ec) {
            // The names were gathered from the last one upwards, so they go back in reverse: with
            // only /a present, /a/b/c gathers c, then b, and gives /a/b/c.
            for (auto it = missing.rbegin(); it != missing.rend(); ++it) canon /= *it;
            return canon;
        }
        if (!current.has_parent_path() || !current.has_filename() || current.parent_path() == current) return path;
        missing.push_back(current.filename());
        current = current.parent_path();
    }
}

bool is_within(const fs::path& path, const fs::path& folder) {
    const fs::path p = resolved(path);
    const fs::path f = resolved(folder);
    auto pi = p.begin();
    bool prefix = true;
    for (auto fi = f.begin(); fi != f.end(); ++fi, ++pi) {
        if (pi == p.end() || *pi != *fi) {
            prefix = false;
            break;
        }
    }
    if (prefix) return true;
    struct stat fst {};
    if (::stat(folder.c_str(), &fst) != 0) return false;
    fs::path cur = path;
    for (;;) {
        struct stat st {};
        // A failed stat does not end the climb, since a missing path can still have the folder
        // among its ancestors.
        if (::stat(cur.c_str(), &st) == 0 && st.st_dev == fst.st_dev && st.st_ino == fst.st_ino) return true;
        if (!cur.has_parent_path() || cur.parent_path() == cur) return false;
        cur = cur.parent_path();
    }
}

}  // namespace velmora::library::video_move
