#include "library/video/video_move_finish.hpp"

#include <cerrno>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include "base/logging.hpp"
#include "library/files/file_rule.hpp"
#include "library/video/video_move_paths.hpp"
#include "library/video/video_move_plan.hpp"

namespace velmora::library::video_move {
namespace fs = std::filesystem;
namespace {

bool not_found(const std::error_code& ec) { return ec == std::errc::no_such_file_or_directory; }

bool remove_folder_if_allowed(const fs::path& folder) {
    if (!file_rule::check(folder)) return false;
    return ::rmdir(folder.c_str()) == 0;
}

std::set<fs::path> spared_paths(const std::vector<ChapterPath>& chapters) {
    std::set<fs::path> out;
    for (const auto& c : chapters) out.insert(resolved(c.library_path));
    return out;
}

std::set<fs::path> first_components(const std::vector<fs::path>& names) {
    std::set<fs::path> out;
    for (const auto& n : names)
        if (!n.empty()) out.insert(*n.begin());
    return out;
}

// Removes one of the move's own names and counts it; a name already gone is no failure.
void remove_own(const fs::path& path, std::uint64_t& count, RollBackReport& report) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return;
    if (auto r = remove_if_allowed(path); r)
        ++count;
    else if (!not_found(r.error()))
        report.failures.emplace_back(path, r.error().message());
}

// Why a name the marker lists is not this move's copy of its original, if it is not.
std::optional<std::string> not_a_copy(const fs::path& copy, const fs::path& original) {
    struct stat sc {}, so {};
    if (::lstat(copy.c_str(), &sc) != 0 || !S_ISREG(sc.st_mode)) return "it is not a file";
    // A folder of the new one that is the old one's under another path holds the originals
    // themselves; a hard link never makes two folders one.
    if (same_identity(copy.parent_path(), original.parent_path()) || resolved(copy) == resolved(original))
        return "it is the original itself";
    // The original gone, this may be the only copy left.
    if (::stat(original.c_str(), &so) != 0 || !S_ISREG(so.st_mode)) return "its original is missing";
    if (sc.st_dev == so.st_dev && sc.st_ino == so.st_ino) return std::nullopt;  // a link
    // A copy gets its final name only once it is whole, so a copy of another size is not ours.
    if (sc.st_size != so.st_size) return "it differs from its original";
    return std::nullopt;
}

// The alias probes are made and removed at once; a kill between the two leaves them. Every
// walk of the move skips their names, so wherever they lie below the new folder they are its
// own. (The link probes are noted in the library, which the start reads.)
void remove_probes(const fs::path& new_dir, RollBackReport& report) {
    std::error_code ec;
    fs::recursive_directory_iterator it(new_dir, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!is_alias_probe(it->path().filename().native())) continue;
        std::error_code tec;
        if (fs::is_regular_file(it->symlink_status(tec))) remove_own(it->path(), report.probes, report);
    }
}

}  // namespace

RollBackReport roll_back_unfinished_move(const fs::path& new_dir, const fs::path& old_dir,
                                         const std::vector<ChapterPath>& chapters) {
    RollBackReport report;
    const fs::path marker_path = new_dir / kMarkerName;
    const auto marker = read_marker(new_dir);
    struct stat ms {};
    const bool marker_there = ::lstat(marker_path.c_str(), &ms) == 0 && S_ISREG(ms.st_mode);
    const bool ours = marker && same_folder(fs::path(marker->from), old_dir);
    std::set<fs::path> folders;
    if (ours) {
        const auto spared = spared_paths(chapters);
        for (const auto& n : safe_marker_names(*marker)) {
            const fs::path copy = new_dir / n;
            const fs::path original = old_dir / n;
            for (fs::path p = n.parent_path(); !p.empty(); p = p.parent_path()) folders.insert(new_dir / p);
            // The part file of a copy under way; never the original's own name.
            if (!same_identity(copy.parent_path(), original.parent_path()))
                remove_own(part_path(copy), report.parts, report);
            struct stat st {};
            if (::lstat(copy.c_str(), &st) != 0) continue;  // not made yet
            if (spared.contains(resolved(copy))) {
                report.kept.emplace_back(copy, "the library names it");
                continue;
            }
            if (auto why = not_a_copy(copy, original)) {
                report.kept.emplace_back(copy, std::move(*why));
                continue;
            }
            remove_own(copy, report.copies, report);
        }
    }
    remove_probes(new_dir, report);
    // Inner folders first; a folder that still holds anything stays.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it)
        if (is_within(*it, new_dir) && !same_folder(*it, new_dir)) (void)remove_folder_if_allowed(*it);
    // A marker cut short before its bytes reached the drive reads as none, and only this move
    // was writing one; a whole marker of another move stays.
    if (report.failures.empty() && marker_there && (ours || !marker)) {
        std::uint64_t removed = 0;
        remove_own(marker_path, removed, report);
        report.marker_removed = removed > 0;
    }
    return report;
}

std::uint64_t remove_made_folders(const std::vector<std::string>& made) {
    std::uint64_t removed = 0;
    // Inner folders first; rmdir takes none that holds anything.
    for (auto it = made.rbegin(); it != made.rend(); ++it)
        if (remove_folder_if_allowed(fs::path(*it))) ++removed;
    return removed;
}

ProbeLeft remove_link_probe(const LinkProbe& probe) {
    const fs::path path(probe.path);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) return ProbeLeft::Waits;
        // Its folder there and the name not: gone. Neither there: its drive is away.
        std::error_code ec;
        return fs::is_directory(path.parent_path(), ec) ? ProbeLeft::Gone : ProbeLeft::Waits;
    }
    // Another file at that name is not the probe.
    if (!S_ISREG(st.st_mode) || static_cast<std::int64_t>(st.st_dev) != probe.device ||
        static_cast<std::int64_t>(st.st_ino) != probe.inode)
        return ProbeLeft::Gone;
    if (auto r = remove_if_allowed(path); !r && !not_found(r.error())) return ProbeLeft::Waits;
    return ProbeLeft::Removed;
}

void remove_staging(const fs::path& video_dir, std::vector<std::pair<fs::path, std::string>>& failures) {
    const fs::path staging = video_dir / ".staging";
    std::error_code ec;
    if (auto allowed = file_rule::check_io(staging); !allowed) {
        struct stat st {};
        if (::lstat(staging.c_str(), &st) == 0) failures.emplace_back(staging, allowed.error().message());
        return;
    }
    fs::remove_all(staging, ec);
    if (ec && !not_found(ec)) failures.emplace_back(staging, ec.message());
}

bool prune_empty_folder(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return false;
    std::vector<fs::path> noted;
    bool keeps = false;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return false;
        std::error_code tec;
        const auto status = it->symlink_status(tec);
        if (tec) {
            keeps = true;
            continue;
        }
        const std::string name = it->path().filename().native();
        if (fs::is_directory(status)) {
            if (!prune_empty_folder(it->path())) keeps = true;
        } else if (is_system_name(name) || is_alias_probe(name)) {
            noted.push_back(it->path());
        } else {
            keeps = true;
        }
    }
    if (ec || keeps) return false;
    for (const auto& p : noted)
        if (!remove_if_allowed(p)) return false;
    return remove_folder_if_allowed(folder);
}

void prune_recording_folders(const fs::path& folder, const std::set<fs::path>& names) {
    for (const auto& n : names) {
        std::error_code ec;
        if (fs::is_directory(fs::symlink_status(folder / n, ec))) (void)prune_empty_folder(folder / n);
    }
}

RemovalReport remove_old_files(const MovePlan& plan) {
    RemovalReport report;
    for (const auto& f : plan.files) {
        const fs::path old = plan.from / f.path;
        if (f.already_there) {
            logging::get("velmora::library::video_move")
                ->info("the old file of a file that was already there stays as a duplicate path={}", display(old));
            continue;
        }
        auto r = remove_if_allowed(old);
        if (r) {
            ++report.removed;
        } else if (!not_found(r.error())) {
            report.failures.emplace_back(old, r.error().message());
        }
    }
    remove_staging(plan.from, report.failures);
    // A marker an earlier move into the old folder left; a file of that name that is no
    // marker is the user's.
    if (read_marker(plan.from)) (void)remove_if_allowed(plan.from / kMarkerName);
    prune_recording_folders(plan.from, first_components(plan.top_names));
    if (report.failures.empty()) (void)remove_if_allowed(plan.to / kMarkerName);
    return report;
}

std::optional<RemovalReport> finish_interrupted_move_sparing(const fs::path& new_dir, const fs::path& old_dir,
                                                             const std::vector<ChapterPath>& chapters) {
    auto marker = read_marker(new_dir);
    if (!marker) return std::nullopt;
    if (!same_folder(fs::path(marker->from), old_dir)) return std::nullopt;
    if (same_folder(fs::path(marker->from), new_dir)) {
        (void)remove_if_allowed(new_dir / kMarkerName);
        return RemovalReport{};
    }
    std::error_code ec;
    if (!fs::is_directory(old_dir, ec)) return std::nullopt;
    const auto spared = spared_paths(chapters);
    const auto names = safe_marker_names(*marker);
    RemovalReport report;
    for (const auto& n : names) {
        const fs::path old = old_dir / n;
        const fs::path copy = new_dir / n;
        if (spared.contains(resolved(old))) continue;
        struct stat so {}, sn {};
        if (::lstat(old.c_str(), &so) != 0 || ::stat(copy.c_str(), &sn) != 0) continue;
        if (!S_ISREG(so.st_mode) || so.st_size != sn.st_size) continue;
        if (auto r = remove_if_allowed(old); r)
            ++report.removed;
        else
            report.failures.emplace_back(old, r.error().message());
    }
    remove_staging(old_dir, report.failures);
    prune_recording_folders(old_dir, first_components(names));
    if (report.failures.empty()) (void)remove_if_allowed(new_dir / kMarkerName);
    return report;
}

std::uint64_t remove_leftovers(const fs::path& new_dir, const std::vector<ChapterPath>& chapters,
                              const fs::path& record_from) {
    auto marker = read_marker(new_dir);
    if (!marker) {
        // Cut short before its bytes reached the drive: the move kept the name free of any
        // file of the user's before it wrote there, so what stands at it is that marker.
        struct stat st {};
        const fs::path path = new_dir / kMarkerName;
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) (void)remove_if_allowed(path);
        return 0;
    }
    // A marker of another move lists files that move never made.
    if (!same_folder(fs::path(marker->from), record_from)) return 0;
    const auto spared = spared_paths(chapters);
    std::uint64_t removed = 0;
    for (const auto& n : safe_marker_names(*marker)) {
        const fs::path copy = new_dir / n;
        if (spared.contains(resolved(copy))) continue;
        if (remove_if_allowed(copy)) ++removed;
        (void)remove_if_allowed(part_path(copy));
        for (fs::path p = copy.parent_path(); p != new_dir && is_within(p, new_dir) && p.has_relative_path();
             p = p.parent_path())
            if (!remove_folder_if_allowed(p)) break;
    }
    (void)remove_if_allowed(new_dir / kMarkerName);
    return removed;
}

}  // namespace velmora::library::video_move
