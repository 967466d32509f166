/*
 * Works out which files a video-folder move has to copy, whether hard links work at the target,
 * and which folder a user's pick stands for. `plan_video_move` walks the old folder, sorts what it
 * found, matches the chapter rows to it by relative path and then tests the files against the new
 * folder, each step relying on the one before. `links_work` takes the finished plan and links its
 * first file. The walk and the pick skip the same system and probe names.
 */
#include "library/video/video_move_plan.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "library/files/file_rule.hpp"
#include "library/video/video_move_paths.hpp"

namespace velmora::library::video_move {
namespace fs = std::filesystem;
namespace {

// Components without the empty one a trailing "/" leaves.
std::vector<fs::path> components(const fs::path& p) {
    std::vector<fs::path> out;
    for (const auto& c : p)
        if (!c.empty()) out.push_back(c);
    return out;
}

// Whole names are compared, so `a/bc` does not start with `a/b`, while an empty prefix matches
// every path.
bool starts_with_components(const fs::path& path, const fs::path& prefix) {
    const auto a = components(path);
    const auto b = components(prefix);
    if (b.size() > a.size()) return false;
    return std::equal(b.begin(), b.end(), a.begin());
}

// Only A to Z are folded, by adding 32, so hex digits match in either case whatever the locale is.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
        if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
}

bool is_own_entry(std::string_view name) { return name == kMarkerName || name == kStagingName; }

// A file at the marker's name that reads as no marker is not the move's: the user's own.
bool holds_foreign_marker(const fs::path& folder) {
    // `lstat` does not follow a link, so even a dangling link counts as an entry at the marker's
    // name.
    struct stat st {};
    return ::lstat((folder / kMarkerName).c_str(), &st) == 0 && !read_marker(folder);
}

// The process id keeps two processes apart, the counter two calls that read the same clock value.
// A clock set before 1970 gives 0, which avoids a minus sign in the name.
std::string link_probe_name() {
    static std::atomic<std::uint64_t> counter{0};
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
    return fmt::format("{}{}", kLinkProbePrefix, fmt::format("{}-{}-{}", ::getpid(), ns < 0 ? 0 : ns, counter.fetch_add(1)));
}

MoveError link_at(fs::path p) { return {MoveError::Kind::Link, std::move(p), {}, {}}; }

struct Noted {
    fs::path rel;
    std::uint64_t size = 0;
};

// False means that nothing stands at the target, true that a regular file with the same content
// does. Whatever else is found there, or cannot be read, is `taken`, so the plan never counts on
// replacing it. The cheap tests of type and size come before the hashes.
std::expected<bool, MoveError> already_there(const MovePlan& plan, const PlannedFile& f) {
    const fs::path target = plan.to / f.path;
    std::error_code ec;
    const auto st = fs::symlink_status(target, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(MoveError::taken(f.path));
    if (!fs::exists(st)) return false;
    const fs::path source = plan.from / f.path;
    if (!fs::is_regular_file(st)) return std::unexpected(MoveError::taken(f.path));
    const auto size = fs::file_size(target, ec);
    // A target that is the source itself under another name has equal bytes but is no second copy,
    // so it is refused before any hashing.
    if (ec || size != f.size || same_identity(source, target)) return std::unexpected(MoveError::taken(f.path));
    static const std::atomic<bool> never{false};
    const auto ignore = [](std::uint64_t) {};
    auto target_hash = hash_file(target, never, ignore);
    if (!target_hash) return std::unexpected(MoveError::taken(f.path));
    // A chapter brings its stored hash, which spares reading the source. Other files have none, so
    // both sides are hashed.
    if (f.chapter) {
        if (equal_ignoring_ascii_case(*target_hash, f.chapter->file_hash)) return true;
        return std::unexpected(MoveError::taken(f.path));
    }
    auto source_hash = hash_file(source, never, ignore);
    if (source_hash && *source_hash == *target_hash) return true;
    return std::unexpected(MoveError::taken(f.path));
}

}  // namespace

// `/v/r1/a.mp4` after `/v` gives `r1/a.mp4`. Equal paths give an empty rest, which is not the same
// as none, so callers test for both. Only the text is compared; links and `..` are not resolved.
std::optional<fs::path> rest_after(const fs::path& path, const fs::path& folder) {
    const auto a = components(path);
    const auto b = components(folder);
    if (b.size() > a.size() || !std::equal(b.begin(), b.end(), a.begin())) return std::nullopt;
    fs::path rest;
    for (std::size_t i = b.size(); i < a.size(); ++i) rest /= a[i];
    return rest;
}

std::expected<MovePlan, MoveError> plan_video_move(const std::vector<ChapterPath>& chapters,
                                                   const std::vector<std::string>& recording_ids, const fs::path& from,
                                                   const fs::path& to, bool resume) {
    // Tested both ways, because copies written below the old folder would become part of what is
    // being moved. The same folder counts as nested too.
    if (is_within(from, to) || is_within(to, from)) return std::unexpected(MoveError{MoveError::Kind::Nested, {}, {}, {}});

    std::set<std::string> moving(recording_ids.begin(), recording_ids.end());
    // A chapter can lie under a name that is not among the recording ids, so the first component
    // below the old folder moves as well: `/v/r9/a.mp4` under `/v` adds `r9`.
    for (const auto& c : chapters) {
        auto rest = rest_after(fs::path(c.library_path), from);
        if (rest && !rest->empty()) moving.insert(rest->begin()->native());
    }

    MovePlan plan;
    plan.from = from;
    plan.to = to;
    std::vector<Noted> noted;
    // Entries are relative to `from`, the empty path being the old folder itself. The order of the
    // visits does not matter, since the lists are sorted afterwards.
    std::vector<fs::path> stack{fs::path()};
    while (!stack.empty()) {
        const fs::path rel = std::move(stack.back());
        stack.pop_back();
        const fs::path folder = rel.empty() ? from : from / rel;
        std::error_code ec;
        fs::directory_iterator it(folder, ec);
        if (ec) {
            // An old folder that is gone gives an empty walk, and the chapters below it then end
            // up in `missing`. A deeper folder that cannot be opened ends the plan, as its files
            // would otherwise be left out unnoticed.
            if (rel.empty() && ec == std::errc::no_such_file_or_directory) break;
            return std::unexpected(MoveError::io_at(folder, ec));
        }
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            const std::string name = it->path().filename().native();
            if (is_system_name(name) || is_alias_probe(name) || is_link_probe(name)) continue;
            const fs::path entry_rel = rel / name;
            if (rel.empty()) {
                // Names are matched against `moving` only at the top level; what lies deeper goes
                // along with its top folder. An entry here can also be a file lying directly in
                // the old folder.
                if (is_own_entry(name) || !moving.contains(name)) continue;
                plan.top_names.push_back(entry_rel);
            }
            // The link itself is looked at, not its target, so a link lands in `non_files` and the
            // walk cannot leave the folder or run in circles through one.
            const auto st = it->symlink_status(ec);
            if (ec) return std::unexpected(MoveError::io_at(it->path(), ec));
            if (fs::is_regular_file(st)) {
                const auto size = fs::file_size(it->path(), ec);
                if (ec) return std::unexpected(MoveError::io_at(it->path(), ec));
                noted.push_back({entry_rel, size});
            } else if (fs::is_directory(st)) {
                stack.push_back(entry_rel);
            } else {
                plan.non_files.push_back(entry_rel);
            }
        }
        // A failed increment leaves the iterator at the end, so the loop stops as if the folder
        // were done. Only this test tells a half-read folder from a complete one.
        if (ec) return std::unexpected(MoveError::io_at(folder, ec));
    }
    // Directory order differs between file systems. Sorting makes the same content give the same
    // plan, and with it the same first file for `links_work`.
    std::sort(noted.begin(), noted.end(), [](const Noted& a, const Noted& b) { return a.rel < b.rel; });
    std::sort(plan.non_files.begin(), plan.non_files.end());
    std::sort(plan.top_names.begin(), plan.top_names.end());

    // The map holds positions in `noted`, so it has to be built after the sort, and `noted` must
    // keep its order from here on. `kinds` runs parallel to it.
    std::map<fs::path, std::size_t> index;
    for (std::size_t i = 0; i < noted.size(); ++i) index.emplace(noted[i].rel, i);
    std::vector<std::optional<ChapterKind>> kinds(noted.size());
    for (const auto& c : chapters) {
        const fs::path library_path(c.library_path);
        auto rest = rest_after(library_path, from);
        if (!rest) {
            plan.outside.push_back(c.library_path);
            continue;
        }
        if (auto found = index.find(*rest); found != index.end()) {
            // When two rows name the same file, the later one in `chapters` sets its kind, and the
            // file is still planned once.
            kinds[found->second] = ChapterKind{c.recording_id, c.file_hash};
            continue;
        }
        // Links are followed here: a dangling link makes the chapter missing, while one that leads
        // to a file goes on to the refusal below.
        std::error_code ec;
        (void)fs::status(library_path, ec);
        if (ec) {
            plan.missing.push_back(c.library_path);
            continue;
        }
        // The file exists but the walk never reached it: a link or a skipped name hides it.
        for (const auto& nf : plan.non_files)
            if (starts_with_components(*rest, nf)) return std::unexpected(link_at(from / nf));
        return std::unexpected(link_at(library_path));
    }

    // Names in this set skip `already_there`, so a half-written copy does not stop a resumed move.
    // Without a readable marker the set stays empty, and a copy of a different size ends the plan
    // as taken.
    std::set<fs::path> earlier;
    if (resume)
        if (auto marker = read_marker(to))
            for (auto& n : safe_marker_names(*marker)) earlier.insert(std::move(n));
    // The move needs the marker's name in the new folder, and writes over no file of the
    // user's there; with `resume` the name is the earlier move's.
    if (!resume && holds_foreign_marker(to)) return std::unexpected(MoveError::taken(fs::path(kMarkerName)));

    std::set<std::string> videos;
    for (std::size_t i = 0; i < noted.size(); ++i) {
        PlannedFile f{noted[i].rel, kinds[i], noted[i].size, false};
        if (!earlier.contains(f.path)) {
            auto there = already_there(plan, f);
            if (!there) return std::unexpected(there.error());
            f.already_there = *there;
        }
        if (f.chapter) {
            ++plan.chapter_files;
            videos.insert(f.chapter->recording_id);
        } else {
            ++plan.other_files;
        }
        // Only what still has to be copied adds to `bytes`, while the counts above include every
        // planned file: three files of 10 bytes, one already there, give 20 bytes and three
        // entries.
        if (!f.already_there) plan.bytes += f.size;
        plan.files.push_back(std::move(f));
    }
    plan.videos = videos.size();
    return plan;
}

// The bare prefix is not a probe; something has to follow it, as in the names from
// `link_probe_name`.
bool is_link_probe(std::string_view name) {
    return name.size() > kLinkProbePrefix.size() && name.starts_with(kLinkProbePrefix);
}

bool links_work(const MovePlan& plan, const LinkProbeBook& book) {
    if (plan.files.empty()) return false;
    fs::path folder = plan.to;
    std::error_code ec;
    // The new folder may not exist yet. The climb ends at the nearest existing ancestor, on whose
    // file system a folder created below it would lie, and a hard link works only within one file
    // system.
    while (!fs::is_directory(folder, ec)) {
        if (!folder.has_relative_path() || folder.parent_path() == folder) return false;
        folder = folder.parent_path();
    }
    const fs::path source = plan.from / plan.files.front().path;
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0) return false;
    // A name of its own, so that no file of the user's is in the way or taken for the probe.
    const fs::path probe = folder / link_probe_name();
    // The note names the probe by its text, which must lead back to it.
    if (display(probe) != probe.native()) return false;
    if (!file_rule::check(probe)) return false;
    // A hard link shares the device and inode of its source, so the probe's identity is known, and
    // can be noted, before the probe exists.
    const LinkProbe noted{probe.native(), static_cast<std::int64_t>(st.st_dev), static_cast<std::int64_t>(st.st_ino)};
    if (book.note && !book.note(noted)) return false;
    // `link` does not replace an existing name and fails across file systems, so its result alone
    // is the answer.
    const bool made = ::link(source.c_str(), probe.c_str()) == 0;
    if (made && book.standing) book.standing();
    // One that stays is still noted, for the next start.
    if ((!made || remove_if_allowed(probe)) && book.forget) book.forget(noted);
    return made;
}

// The picked folder itself is chosen when it holds a recording's folder or bears the standard
// name. Next comes a subfolder that holds recordings, then the picked folder if it has nothing
// foreign in it, and last a subfolder of the standard name. The result may not exist; nothing is
// created here.
fs::path video_folder_for_pick(const fs::path& picked, const std::vector<std::string>& recording_ids) {
    const std::set<std::string> ids(recording_ids.begin(), recording_ids.end());
    std::error_code ec;
    fs::directory_iterator it(picked, ec);
    if (ec) return ec == std::errc::no_such_file_or_directory ? picked : picked / kVideoFolderName;

    struct Entry {
        std::string name;
        bool folder = false;
    };
    std::vector<Entry> entries;
    bool has_foreign_marker = false;
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().native();
        if (is_system_name(name) || is_alias_probe(name) || is_link_probe(name)) continue;
        // A file of the user's at the marker's name makes the folder theirs.
        if (name == kMarkerName && !read_marker(picked)) {
            entries.push_back({name, false});
            // `is_own_entry` looks at the name alone and would accept this file, so the flag has
            // to carry the finding to the `only_own` test.
            has_foreign_marker = true;
            continue;
        }
        std::error_code type_ec;
        const bool folder = it->is_directory(type_ec) && !type_ec;
        entries.push_back({name, folder});
    }
    for (const auto& e : entries)
        if (e.folder && ids.contains(e.name)) return picked;
    if (picked.filename() == kVideoFolderName) return picked;

    std::vector<std::pair<std::size_t, std::string>> candidates;
    for (const auto& e : entries) {
        if (!e.folder) continue;
        // Counts the direct subfolders named after a recording. A folder that cannot be opened
        // stays at 0 and is no candidate.
        std::size_t count = 0;
        std::error_code sub_ec;
        fs::directory_iterator sub(picked / e.name, sub_ec);
        for (; !sub_ec && sub != fs::directory_iterator(); sub.increment(sub_ec)) {
            std::error_code t;
            if (ids.contains(sub->path().filename().native()) && sub->is_directory(t) && !t) ++count;
        }
        if (count > 0) candidates.emplace_back(count, e.name);
    }
    if (candidates.empty()) {
        // `all_of` is true for an empty list, so an empty folder is used itself.
        const bool only_own = !has_foreign_marker && std::all_of(entries.begin(), entries.end(),
                                                                 [](const Entry& e) { return is_own_entry(e.name); });
        return only_own ? picked : picked / kVideoFolderName;
    }
    // Most recordings first, then by name, so the choice does not depend on directory order: b
    // with 2, c with 5 and a with 2 become c, a, b.
    std::sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first > b.first;
        return a.second < b.second;
    });
    // The standard name wins over a larger count: one recording there beats five elsewhere.
    for (const auto& [count, name] : candidates)
        if (name == kVideoFolderName) return picked / name;
    return picked / candidates.front().second;
}

}  // namespace velmora::library::video_move
