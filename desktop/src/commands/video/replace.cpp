/*
 * Replaces the library's files of one recording with the same files from a card. Everything that
 * can be checked beforehand comes first: the number of files, their chapter numbers, the file
 * rule, the hashes and the free space. Then each chapter in turn is copied to a part file,
 * compared with the stored hash, renamed over the library's file and marked as on disk. The
 * library lock is held only while rows are read or written, not during hashing or copying. A stop
 * or failure midway leaves the chapters already finished in place.
 */
#include "commands/video/replace.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "commands/library/import_files.hpp"
#include "log/desktop_log.hpp"
#include "library/files/file_rule.hpp"
#include "library/store/durable.hpp"
#include "library/store/library.hpp"
#include "paths/volumes.hpp"

namespace velmora::commands::video {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTarget = "velmora_desktop::commands::video";

// Asks the file rule before removing, and leaves the file alone if it refuses. Errors are dropped,
// because the caller is already reporting the failure that led here.
void remove_part(const fs::path& part) {
    if (!::velmora::library::file_rule::check_io(part)) return;
    std::error_code ec;
    fs::remove(part, ec);
}

// Names the part file in the folder of its target, so the later rename stays within one folder:
// "a.mp4" gives "a.part", and "a" gives "a.part" as well.
fs::path part_of(const fs::path& library_path) {
    fs::path p = library_path;
    if (p.has_extension()) return p.replace_extension("part");
    return fs::path(p.native() + ".part");
}

// A stop is an ordinary result and not an error, so it is a report that carries the group's key
// but no recording id.
VideoImportReport stopped_report(const std::string& key) { return {key, "stopped", std::nullopt, std::nullopt, {}}; }

}  // namespace

std::string file_count(std::size_t n) { return n == 1 ? std::string("1 file") : fmt::format("{} files", n); }

std::expected<VideoImportReport, std::string> replace_video_impl(app::AppLibrary& lib, const std::string& recording_id,
                                                                 const std::vector<std::string>& paths,
                                                                 std::atomic<bool>& stop, const ProgressSink& sink,
                                                                 const FreeBytes& free_bytes) {
    // Clears a stop request left from an earlier run, which would otherwise end this one at once.
    stop.store(false);
    // The rows are copied out under the lock, so that the long work on the files can go on without
    // it.
    std::vector<::velmora::library::video::ChapterRow> chapters;
    {
        auto guard = lib.lock();
        if (!guard || !**guard) return std::unexpected(std::string(kLibraryNotAvailable));
        auto& conn = (***guard).connection();
        auto rec = ::velmora::library::video::recording(conn, recording_id);
        if (!rec) return std::unexpected(library_error_text(rec.error()));
        if (!*rec) return std::unexpected(std::string("This recording is not in the library, so nothing was replaced."));
        auto read = ::velmora::library::video::chapters(conn, recording_id);
        if (!read) return std::unexpected(library_error_text(read.error()));
        chapters = std::move(*read);
    }
    // Exactly one recording is accepted: no group means nothing readable was found, and with
    // several it would be unclear which one is meant.
    const CollectedGroups collected = collect_groups(paths);
    if (collected.groups.empty())
        return std::unexpected(std::string("The card's files could not be read, so nothing was replaced."));
    if (collected.groups.size() > 1)
        return std::unexpected(std::string("The files are more than one recording, so nothing was replaced."));
    const auto& group = collected.groups.front();
    if (group.chapters.size() != chapters.size())
        return std::unexpected(
            fmt::format("The card has {} of this recording and the library has {}, so nothing was replaced.",
                        file_count(group.chapters.size()), file_count(chapters.size())));
    // The pointers refer to elements of `collected` and `chapters`, so neither may be changed or
    // moved while the pairs are in use.
    struct Pair {
        const gopro::ChapterFile* card;
        const ::velmora::library::video::ChapterRow* chapter;
        fs::path library_path;
    };
    std::vector<Pair> pairs;
    for (std::size_t i = 0; i < group.chapters.size(); ++i) {
        // Card files are paired by position: the file at index 0 belongs to chapter 1. If the
        // positions did not fit the chapters, the comparison of hashes below would end the
        // replace.
        auto it = std::find_if(chapters.begin(), chapters.end(),
                               [&](const auto& c) { return c.chapter_no == static_cast<std::int64_t>(i + 1); });
        if (it == chapters.end())
            return std::unexpected(
                std::string("The card's files are not the same recording as the library's copy, so nothing was replaced."));
        if (!it->library_path)
            return std::unexpected(std::string("A file of this recording is not in the library, so nothing was replaced."));
        pairs.push_back({&group.chapters[i], &*it, fs::path(*it->library_path)});
    }
    // Every target is put to the file rule before the card is hashed, so a refused path ends the
    // call before the long read and before anything is written.
    for (const auto& p : pairs)
        if (auto allowed = ::velmora::library::file_rule::check(p.library_path); !allowed) return std::unexpected(allowed.error());
    auto hashes = check_group(group, stop, sink);
    if (!hashes) {
        if (hashes.error().stopped) return stopped_report(group.key);
        desktop_log::warn(kTarget, "a card file could not be read for a replace",
                          {{"recording", recording_id}, {"error", hashes.error().text}});
        return std::unexpected(std::string("A file on the card could not be read, so nothing was replaced."));
    }
    // The bytes must equal what the library recorded for each chapter, so a replace brings back
    // the same content and cannot bring in another recording.
    for (std::size_t i = 0; i < pairs.size(); ++i)
        if ((*hashes)[i] != pairs[i].chapter->file_hash)
            return std::unexpected(
                std::string("The card's files are not the same recording as the library's copy, so nothing was replaced."));
    // Only the largest file is counted, not the sum, because the files are copied one at a time:
    // chapters of 4, 4 and 1 GB count as 4 GB.
    std::uint64_t largest = 0;
    for (const auto& c : group.chapters) largest = std::max(largest, c.size_bytes);
    fs::path folder = pairs.front().library_path.parent_path();
    // A bare file name has an empty parent path, which means the current folder.
    if (folder.empty()) folder = ".";
    auto free = free_bytes(paths::nearest_existing_ancestor(folder));
    if (!free) return std::unexpected(free.error());
    // The sizes are unsigned, so a plain subtraction would wrap: with 3 GB free and 4 GB to copy
    // it would give a huge number and pass the check. Here it gives 0 and the call ends.
    const std::uint64_t left = *free > largest ? *free - largest : 0;
    if (left < kFloorBytes)
        return std::unexpected(fmt::format(
            "The drive has {} free and the copy needs {}. The application keeps {} free, so nothing was replaced.",
            ::velmora::commands::library::human_bytes(*free), ::velmora::commands::library::human_bytes(largest), "18.6 GiB"));

    // Bytes of the finished chapters. It is handed to each copy so that progress runs on over the
    // whole group and does not start again at 0 with each file.
    std::uint64_t done = 0;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const auto& p = pairs[i];
        const auto n = static_cast<std::int64_t>(i + 1);
        const fs::path part = part_of(p.library_path);
        // The copy goes to the part name, so the library's file stays as it is until the rename.
        auto hash = copy_to_part(p.card->path, part, p.card->size_bytes, group.key, n, done, group.size_bytes, stop, sink);
        if (!hash) {
            remove_part(part);
            if (hash.error().stopped) return stopped_report(group.key);
            desktop_log::warn(kTarget, "the copy of a card file failed",
                              {{"recording", recording_id}, {"chapter_no", n}, {"error", hash.error().text}});
            return std::unexpected(
                fmt::format("The copy of {} failed, so the library's copy was kept.", p.card->file_name));
        }
        // The card was hashed earlier, in a separate read. This compares the hash that the copy
        // itself returned, so a file that changed or was read differently since then is not put in
        // place.
        if (*hash != p.chapter->file_hash) {
            remove_part(part);
            desktop_log::warn(kTarget, "the copy of a card file does not match the stored hash",
                              {{"recording", recording_id}, {"chapter_no", n}});
            return std::unexpected(
                fmt::format("The copy of {} did not match the library's copy, so the library's copy was kept.",
                            p.card->file_name));
        }
        std::error_code ec;
        // The rule is asked about both names right before the rename. `ec` holds the first failure
        // and the later steps run only while it is clear, so one block below handles them all.
        if (auto a = ::velmora::library::file_rule::check_io(part); !a) ec = a.error();
        if (!ec)
            if (auto a = ::velmora::library::file_rule::check_io(p.library_path); !a) ec = a.error();
        // The rename takes over the name of an existing file, so the old one is not removed first
        // and there is no step in which the name is missing.
        if (!ec) fs::rename(part, p.library_path, ec);
        if (!ec) {
            // A rename changes the folder's entries and not the file's contents, so it is the
            // folder that is synced.
            fs::path parent = p.library_path.parent_path();
            if (parent.empty()) parent = ".";
            if (auto s = ::velmora::library::durable::sync_folder(parent); !s) ec = s.error();
        }
        if (ec) {
            remove_part(part);
            desktop_log::warn(kTarget, "the checked copy could not replace the library copy",
                              {{"recording", recording_id}, {"chapter_no", n}, {"error", ec.message()}});
            return std::unexpected(fmt::format(
                "The copy of {} could not replace the library's copy, so the library's copy was kept.",
                p.card->file_name));
        }
        {
            // The row is marked only after the file is in place. The lock is taken anew for each
            // chapter and released at the end of this block, before the next long copy starts.
            auto guard = lib.lock();
            if (!guard || !**guard) return std::unexpected(std::string(kLibraryNotAvailable));
            if (auto set = ::velmora::library::video::set_chapter_on_disk((***guard).connection(), p.chapter->id, true,
                                                               *p.chapter->library_path);
                !set)
                return std::unexpected(library_error_text(set.error()));
        }
        // Added before the report, so the "done" message already includes this chapter: after the
        // second of three 4 GB files it says 8 of 12 GB.
        done += p.card->size_bytes;
        if (sink) sink({group.key, n, "done", done, group.size_bytes});
    }
    desktop_log::info(kTarget, "video replaced from the card", {{"recording", recording_id}, {"chapters", pairs.size()}});
    // Reached only when every chapter has been replaced and marked.
    return VideoImportReport{group.key, "replaced", recording_id, std::nullopt, {}};
}

}  // namespace velmora::commands::video
