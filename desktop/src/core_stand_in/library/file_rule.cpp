/*
 * Decides whether a file may be changed by comparing its resolved path with a process-wide list of
 * root folders. The list has three states: absent allows every path, empty refuses every path, and
 * otherwise the path must lie under one of the roots. Roots and checked paths go through the same
 * resolution, so links and relative forms compare alike. A shared mutex guards the list, with
 * readers sharing it and changes taking it alone.
 */
#include "core_stand_in/library/file_rule.hpp"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "desktop_log.hpp"

namespace velmora::desktop_file_rule {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTarget = "velmora_core::library::file_rule";

struct Roots {
    std::shared_mutex mutex;
    std::optional<std::vector<fs::path>> list;
};

Roots& roots() {
    static Roots r;
    return r;
}

// Accepts a single real path component. An empty name, "." or ".." could not be appended to a
// resolved folder without changing which folder is meant.
bool plain_name(const fs::path& name) {
    const auto s = name.native();
    return !s.empty() && s != "." && s != ".." && s.find('/') == std::string::npos;
}

// Whole components: /data/videos-old does not lie under /data/videos.
bool starts_with(const fs::path& path, const fs::path& root) {
    auto p = path.begin();
    // A path equal to the root counts as under it; a path shorter than the root runs out first and
    // fails.
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}

}  // namespace

bool is_confined() {
    std::shared_lock lock(roots().mutex);
    return roots().list.has_value();
}

// Hands out a copy, so allows can resolve paths on disk without holding the lock.
std::optional<std::vector<fs::path>> current_roots() {
    std::shared_lock lock(roots().mutex);
    return roots().list;
}

std::optional<fs::path> canonical_with_missing_tail(const fs::path& path) {
    std::vector<fs::path> missing;
    fs::path current = path;
    for (;;) {
        std::error_code ec;
        auto canon = fs::canonical(current, ec);
        if (!ec) {
            // Names were collected from the end backwards. If only /data exists, /data/new/a.mp4
            // gathers a.mp4, then new, and the reverse walk restores /data/new/a.mp4.
            for (auto it = missing.rbegin(); it != missing.rend(); ++it) canon /= *it;
            return canon;
        }
        const fs::path name = current.filename();
        // Ends the loop as well: a root or "." that cannot be resolved has no plain name left to
        // strip.
        if (!plain_name(name)) return std::nullopt;
        missing.push_back(name);
        if (!current.has_parent_path()) {
            current = ".";
            continue;
        }
        current = current.parent_path();
        if (current.empty()) current = ".";
    }
}

bool allows(const fs::path& path) {
    const auto list = current_roots();
    if (!list) return true;
    const fs::path name = path.filename();
    if (!plain_name(name)) return false;
    fs::path parent = path.parent_path();
    if (parent.empty()) parent = ".";
    // Only the parent is resolved and the name is appended as given, so a file that does not exist
    // yet can be judged.
    const auto canon = canonical_with_missing_tail(parent);
    if (!canon) return false;
    const fs::path joined = *canon / name;
    return std::ranges::any_of(*list, [&](const fs::path& root) { return starts_with(joined, root); });
}

std::expected<void, std::string> check(const fs::path& path) {
    if (allows(path)) return {};
    desktop_log::warn(kTarget, "Velmora Dev refused a change of a file outside its own folders", {{"path", path}});
    return std::unexpected(std::string(kRefusal));
}

std::expected<void, IoError> check_io(const fs::path& path) {
    if (auto r = check(path); !r) {
        return std::unexpected(IoError{std::make_error_code(std::errc::permission_denied), r.error()});
    }
    return {};
}

// Takes no lock itself; a caller passing the shared list must hold it exclusively. Nothing comes
// back for a folder that cannot be resolved or is already listed.
std::optional<fs::path> push_root(std::vector<fs::path>& list, const fs::path& folder) {
    auto canon = canonical_with_missing_tail(folder);
    if (!canon) return std::nullopt;
    if (std::ranges::find(list, *canon) != list.end()) return std::nullopt;
    list.push_back(*canon);
    return canon;
}

// A returned path means this call added the root, and it is the form to give remove_root later.
std::optional<fs::path> add_root(const fs::path& folder) {
    std::unique_lock lock(roots().mutex);
    if (!roots().list) return std::nullopt;
    return push_root(*roots().list, folder);
}

void remove_root(const fs::path& folder) {
    std::unique_lock lock(roots().mutex);
    if (!roots().list) return;
    // Compares with the stored canonical form without resolving the argument, so another spelling
    // of the same folder removes nothing.
    std::erase(*roots().list, folder);
}

void confine_to(const std::vector<fs::path>& folders) {
    std::vector<fs::path> fresh;
    // The new list is built before locking, so readers wait only for the swap. Duplicates and
    // folders that cannot be resolved are left out.
    for (const auto& f : folders) push_root(fresh, f);
    std::unique_lock lock(roots().mutex);
    roots().list = std::move(fresh);
}

void lift_for_tests() {
    std::unique_lock lock(roots().mutex);
    roots().list.reset();
}

}  // namespace velmora::desktop_file_rule
