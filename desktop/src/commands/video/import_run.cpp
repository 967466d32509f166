/*
 * Copies recordings from a card into the library's video folder and records them in the database.
 * run_video_import plans the whole batch, then takes one recording group at a time: it may hash
 * the card files first, copies the chapters into a staging folder, and lets the hashes decide
 * whether the recording is new, present, to be reattached or refused. Accepted files are moved
 * into the recording's folder and flushed before rows naming them are committed; a failure on the
 * way undoes the moves. The library lock is held for planning, deciding, recording and linking,
 * but not during the long card reads, which watch the stop flag instead.
 */
#include "commands/video/import_run.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/unique_fd.hpp"
#include "base/regular_file.hpp"
#include "base/rfc3339.hpp"
#include "base/sha256.hpp"
#include "base/text.hpp"
#include "base/uuid.hpp"
#include "commands/library/import_files.hpp"
#include "log/desktop_log.hpp"
#include "library/sessions/device_assignments.hpp"
#include "library/store/durable.hpp"
#include "library/files/file_rule.hpp"
#include "library/store/library.hpp"
#include "library/video/import_marks.hpp"
#include "paths/volumes.hpp"

namespace velmora::commands::video {
namespace fs = std::filesystem;
namespace {

using OJ = nlohmann::ordered_json;
constexpr std::string_view kTarget = "velmora_desktop::commands::video";
// Size of the shared read buffer, 8 × 1,024 × 1,024 bytes. It also limits how much is read between
// two looks at the stop flag, so a larger value makes a stop slower to act and progress coarser.
constexpr std::size_t kBlock = 8'388'608;

// An absent value is written as an explicit null, so its key is still present in the JSON.
OJ text_or_null(const std::optional<std::string>& t) { return t ? OJ(*t) : OJ(nullptr); }
// For messages and logs only: a native path is raw bytes that need not be valid UTF-8, so the
// result may differ from the real name and must not be used to open a file.
std::string display(const fs::path& p) { return text::to_valid_utf8(p.native()); }
// Must be called straight after the failed system call, because a later call can overwrite errno.
std::error_code last_error() { return {errno, std::system_category()}; }

using Fd = UniqueFd;

// A file on the card or a copy in the library, opened only when it is a regular file and
// without waiting: a pipe in its place would hold the task for ever, deaf to a stop. The
// failure is the text that the "could not read" sentences end with.
std::expected<Fd, std::string> open_read(const fs::path& p) {
    auto opened = regular_file::open_for_read(p);
    if (!opened) return std::unexpected(opened.error().text());
    return std::move(opened->fd);
}

// Reads up to `n` bytes, retrying interruptions; -1 on an error (errno set).
ssize_t read_some(int fd, std::uint8_t* buf, std::size_t n) {
    while (true) {
        const ssize_t r = ::read(fd, buf, n);
        if (r < 0 && errno == EINTR) continue;
        return r;
    }
}

// Removes a file or folder tree when the file rule allows it; errors are ignored.
void remove_allowed(const fs::path& p, bool tree) {
    // A path the rule denies is left where it is, without a word to the caller. Use remove_or_warn
    // where a leftover should show up in the log.
    if (!::velmora::library::file_rule::check_io(p)) return;
    std::error_code ec;
    if (tree)
        fs::remove_all(p, ec);
    else
        fs::remove(p, ec);
}

// One buffer per thread, allocated on first use and then reused by the hashing and copying loops.
// Those loops must not be nested on one thread: an inner one would overwrite the bytes the outer
// one is still working on.
std::vector<std::uint8_t>& block_buffer() {
    thread_local std::vector<std::uint8_t> buf(kBlock);
    return buf;
}

// The SHA-256 of a file in 8 MiB blocks, the stop flag read before each block.
Work<std::string> hash_file_stoppable(const fs::path& p, const std::atomic<bool>& stop, std::string_view unreadable) {
    // The caller supplies the complete failure sentence in `unreadable`; it replaces the system's
    // own text both when opening and when reading fails.
    auto fd = open_read(p);
    if (!fd) return std::unexpected(WorkEnd::fail(std::string(unreadable)));
    auto& buf = block_buffer();
    sha256::Hasher h;
    while (true) {
        if (stop.load()) return std::unexpected(WorkEnd::stop());
        const ssize_t n = read_some(fd->get(), buf.data(), buf.size());
        if (n < 0) return std::unexpected(WorkEnd::fail(std::string(unreadable)));
        if (n == 0) break;
        h.update(std::span<const std::uint8_t>(buf.data(), static_cast<std::size_t>(n)));
    }
    return h.finish_hex();
}

// The day comes from the creation time of the first chapter and stands for the whole recording. A
// group without chapters, or whose first chapter has no facts, passes an empty time on to
// local_day.
CalendarDate recording_day(const CollectedGroups& collected, const gopro::RecordingGroup& group) {
    std::optional<std::string> recorded;
    if (!group.chapters.empty())
        if (auto it = collected.facts.find(group.chapters.front().path); it != collected.facts.end())
            recorded = recorded_at_string(it->second.created_at);
    return local_day(recorded);
}

// A missing path counts as not there, and so does a path that cannot be examined, since the error
// is swallowed and exists then yields false.
bool exists_at(const std::optional<std::string>& path) {
    if (!path) return false;
    std::error_code ec;
    return fs::exists(fs::path(*path), ec);
}

// Folders that received or lost a name are flushed before the rows that point into them are
// committed, so that a power cut after the commit cannot lose a recorded file.
std::expected<void, std::string> sync_folders(const std::vector<fs::path>& folders) {
    // Stops at the first folder that cannot be flushed and names it in the error, so success means
    // that the whole list was flushed.
    for (const auto& f : folders)
        if (auto s = ::velmora::library::durable::sync_folder(f); !s)
            return std::unexpected(fmt::format("{}: {}", display(f), s.error().message()));
    return {};
}

}  // namespace

OJ ImportProgress::to_value() const {
    OJ out = OJ::object();
    out["key"] = key;
    out["chapter_no"] = chapter_no;
    out["phase"] = phase;
    out["bytes_done"] = bytes_done;
    out["bytes_total"] = bytes_total;
    return out;
}

OJ VideoImportReport::to_value() const {
    OJ out = OJ::object();
    out["key"] = key;
    out["outcome"] = outcome;
    out["recording_id"] = text_or_null(recording_id);
    out["error"] = text_or_null(error);
    out["linked_session_ids"] = linked_session_ids;
    return out;
}

// Safety net for the early returns: a staging folder not marked as kept is deleted with its
// contents when the object goes away. Errors are ignored here.
StagedCopy::~StagedCopy() {
    if (!keep_ && !folder_.empty()) remove_allowed(folder_, true);
}

void StagedCopy::remove() {
    if (!folder_.empty()) remove_allowed(folder_, true);
    // The folder has been dealt with, so the destructor must not try to remove it a second time.
    keep_ = true;
}

// Copies one chapter and hashes it in the same pass, so the card is read once. The hash is
// returned only after the copy has been flushed, closed and compared with the expected size. On a
// failure or a stop the partial file stays behind, and removing it is up to the caller.
Work<std::string> copy_to_part(const fs::path& source, const fs::path& part, std::uint64_t expected_size,
                               const std::string& key, std::int64_t chapter_no, std::uint64_t base_done,
                               std::uint64_t bytes_total, const std::atomic<bool>& stop, const ProgressSink& sink) {
    auto opened_in = open_read(source);
    if (!opened_in)
        return std::unexpected(WorkEnd::fail(fmt::format("could not read {}: {}", display(source), opened_in.error())));
    Fd in = std::move(*opened_in);
    // An existing file of that name is emptied first, so a shorter copy cannot keep the tail of an
    // older one.
    auto opened = ::velmora::library::file_rule::open_for_write(part, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (!opened)
        return std::unexpected(
            WorkEnd::fail(fmt::format("could not write {}: {}", display(part), opened.error().message())));
    Fd out(*opened);
    if (stop.load()) return std::unexpected(WorkEnd::stop());
    auto& buf = block_buffer();
    sha256::Hasher h;
    std::uint64_t copied = 0;
    while (true) {
        const ssize_t n = read_some(in.get(), buf.data(), buf.size());
        if (n < 0) return std::unexpected(WorkEnd::fail(last_error().message()));
        if (n == 0) break;
        const std::span<const std::uint8_t> bytes(buf.data(), static_cast<std::size_t>(n));
        // The hash covers the bytes as they came from the source, the same ones that are written
        // next.
        h.update(bytes);
        if (auto w = ::velmora::library::durable::write_all(out.get(), bytes); !w)
            return std::unexpected(WorkEnd::fail(w.error().message()));
        copied += static_cast<std::uint64_t>(n);
        // Progress counts across the whole recording, not the chapter: with 400 bytes in earlier
        // chapters and a total of 1000, the first 100 bytes copied here are reported as 500 of
        // 1000.
        if (sink) sink({key, chapter_no, "copying", base_done + copied, bytes_total});
        if (stop.load()) return std::unexpected(WorkEnd::stop());
    }
    // The contents must reach the disk before the caller gives the file its final name; otherwise
    // a power cut could leave a complete-looking name on incomplete data.
    if (auto s = ::velmora::library::durable::sync_fd(out.get()); !s) return std::unexpected(WorkEnd::fail(s.error().message()));
    // Closing is checked as well, because a file system may report a delayed write error only at
    // this point.
    if (out.close() != 0) return std::unexpected(WorkEnd::fail(last_error().message()));
    // A card pulled or a file cut short while it was read ends early without a read error;
    // such a copy must not be recorded as the whole chapter.
    if (copied != expected_size)
        return std::unexpected(WorkEnd::fail(fmt::format(
            "{} changed while it was copied ({} bytes read, {} expected)", display(source), copied, expected_size)));
    return h.finish_hex();
}

// Hashes the chapters where they lie, without writing anything, so that a recording already in the
// library can be recognised before a copy is made. The hashes come back in chapter order, which
// decide_recording relies on when it pairs them with rows.
Work<std::vector<std::string>> check_group(const gopro::RecordingGroup& group, const std::atomic<bool>& stop,
                                           const ProgressSink& sink) {
    std::vector<std::string> hashes;
    std::uint64_t earlier = 0;
    auto& buf = block_buffer();
    for (std::size_t i = 0; i < group.chapters.size(); ++i) {
        const auto& c = group.chapters[i];
        const auto n = static_cast<std::int64_t>(i + 1);
        auto opened = open_read(c.path);
        if (!opened)
            return std::unexpected(WorkEnd::fail(fmt::format("could not read {}: {}", display(c.path), opened.error())));
        Fd fd = std::move(*opened);
        // Looked at once per file before reading, so a stop also takes effect between chapters and
        // ahead of an empty file.
        if (stop.load()) return std::unexpected(WorkEnd::stop());
        sha256::Hasher h;
        std::uint64_t read_bytes = 0;
        while (true) {
            const ssize_t r = read_some(fd.get(), buf.data(), buf.size());
            if (r < 0) return std::unexpected(WorkEnd::fail(last_error().message()));
            if (r == 0) break;
            h.update(std::span<const std::uint8_t>(buf.data(), static_cast<std::size_t>(r)));
            read_bytes += static_cast<std::uint64_t>(r);
            if (sink) sink({group.key, n, "checking", earlier + read_bytes, group.size_bytes});
            if (stop.load()) return std::unexpected(WorkEnd::stop());
        }
        hashes.push_back(h.finish_hex());
        // The base for the next chapter uses the collected size rather than the bytes just read,
        // so the "done" figures add up to the group's sizes.
        earlier += c.size_bytes;
        if (sink) sink({group.key, n, "done", earlier, group.size_bytes});
    }
    return hashes;
}

// Looks up each hash and judges the group as a whole. None known gives a new recording with a
// fresh id, which is also the answer for an empty list. Anything known must be known completely
// and belong to one recording, otherwise the group is refused. It changes nothing in the library,
// so it can be run both before and after the copy.
std::expected<RecordingDecision, std::string> decide_recording(::velmora::library::Library& lib,
                                                               const std::vector<std::string>& hashes) {
    std::vector<std::optional<::velmora::library::video::ChapterRow>> found;
    for (const auto& h : hashes) {
        auto c = ::velmora::library::video::chapter_by_hash(lib.connection(), h);
        if (!c) return std::unexpected(library_error_text(c.error()));
        found.push_back(std::move(*c));
    }
    const auto count = static_cast<std::size_t>(std::count_if(found.begin(), found.end(), [](const auto& f) {
        return f.has_value();
    }));
    if (count == 0) return NewRecording{uuid::v4().to_string()};
    // A partial match is refused: with three chapters of which two are known, count is 2 and
    // found.size() is 3. Past this point each entry in `found` holds a row, which the dereferences
    // below depend on.
    if (count != found.size())
        return Refused{"Some of these files are already in the library. Remove that recording, then import all of "
                       "its files together."};
    const std::string& first = found.front()->recording_id;
    if (!std::all_of(found.begin(), found.end(), [&](const auto& f) { return f->recording_id == first; }))
        return Refused{"These files belong to more than one recording in the library. Nothing was changed."};
    // The row's own flag is not enough, since the file may have been deleted behind the library's
    // back; the path must also exist now. One missing chapter turns the answer into a
    // reattachment.
    const bool all_there = std::all_of(found.begin(), found.end(), [](const auto& f) {
        return f->on_disk && f->library_path && exists_at(f->library_path);
    });
    if (all_there) return AlreadyHere{first};
    Reattach r{first, {}};
    // The rows keep the order of the hashes, so position i here is chapter i of the group.
    // record_reattach indexes by that.
    for (auto& f : found) r.chapters.push_back(std::move(*f));
    return r;
}

// Copies the chapters into a staging folder of their own, named by a random id so that two imports
// do not meet. Nothing appears under a recording's folder yet. If any chapter fails, the whole
// staging folder is removed when `staged` goes out of scope.
Work<StagedCopy> copy_chapters(const gopro::RecordingGroup& group, const fs::path& video_dir,
                               const std::atomic<bool>& stop, const ProgressSink& sink) {
    const fs::path folder = video_dir / ".staging" / uuid::v4().to_string();
    // Asked before the first folder is created, so a denied location is left untouched.
    if (auto allowed = ::velmora::library::file_rule::check_io(folder); !allowed)
        return std::unexpected(WorkEnd::fail(allowed.error().message()));
    std::error_code ec;
    // Must be read before create_directories, which makes the video folder along with the staging
    // folder.
    const bool video_dir_new = !fs::exists(video_dir, ec);
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(WorkEnd::fail(ec.message()));
    StagedCopy staged(folder);
    // A video folder made by this import must itself survive a power cut once rows point into it.
    if (video_dir_new && video_dir.has_parent_path())
        if (auto s = sync_folders({video_dir.parent_path()}); !s) return std::unexpected(WorkEnd::fail(s.error()));
    std::uint64_t earlier = 0;
    for (std::size_t i = 0; i < group.chapters.size(); ++i) {
        const auto& c = group.chapters[i];
        const auto n = static_cast<std::int64_t>(i + 1);
        const fs::path copy = folder / c.file_name;
        // Written under another extension until complete, for example clip.MP4 as clip.part, so a
        // file with the chapter's real name in staging is a finished and verified copy.
        const fs::path part = fs::path(copy).replace_extension("part");
        auto hash = copy_to_part(c.path, part, c.size_bytes, group.key, n, earlier, group.size_bytes, stop, sink);
        if (!hash) {
            remove_allowed(part, false);
            return std::unexpected(hash.error());  // the staging folder goes with `staged`
        }
        // Both names must pass the file rule before the rename. Each step runs only if the one
        // before succeeded, so `renamed` ends up holding the first error.
        std::expected<void, std::error_code> renamed = ::velmora::library::file_rule::check_io(part);
        if (renamed) renamed = ::velmora::library::file_rule::check_io(copy);
        if (renamed) renamed = ::velmora::library::durable::rename_no_replace(part, copy);
        if (!renamed) {
            remove_allowed(part, false);
            return std::unexpected(WorkEnd::fail(renamed.error().message()));
        }
        // The index ties the copy to its chapter in the group; later steps look up names, rows and
        // hashes through it.
        staged.chapters.push_back({copy, *hash, i});
        earlier += c.size_bytes;
        if (sink) sink({group.key, n, "done", earlier, group.size_bytes});
    }
    return staged;
}

std::string breach_error(std::uint64_t free_bytes, std::uint64_t needed_bytes, std::uint64_t floor_bytes) {
    return fmt::format("the drive has {} free and the copy needs {}; the application keeps {} free",
                       ::velmora::commands::library::human_bytes(free_bytes), ::velmora::commands::library::human_bytes(needed_bytes), ::velmora::commands::library::human_bytes(floor_bytes));
}

VideoImportReport failed_report(const std::string& key, const std::string& text) {
    return {key, "failed", std::nullopt, text, {}};
}

// Gives one failed report per planned recording, all with the same text, for a reason that stops
// the batch before any copying.
std::vector<VideoImportReport> failed_reports_for_plan(const std::vector<PlannedRecording>& planned,
                                                       const std::string& text) {
    std::vector<VideoImportReport> out;
    for (const auto& p : planned) out.push_back(failed_report(p.key, text));
    return out;
}

// Moves a staged file to its final name without ever replacing a file there. With an expected
// hash, an occupant with the same contents is accepted and the staged copy is dropped; without
// one, any occupant is a failure. The result tells the caller whether the target is its own to
// remove when undoing.
Work<Placed> place_staged_file(const fs::path& staged, const fs::path& target, const std::string& file_name,
                               const std::optional<std::string>& expected_hash, const std::atomic<bool>& stop) {
    const std::string unreadable = "The recording's folder could not be read. Nothing was changed.";
    // A second round is needed when a file appears between the look and the rename: the first
    // round then ends with file_exists, and the second examines the newcomer. If the name is taken
    // during the second rename too, the loop ends in the failure below.
    for (int attempt = 0; attempt < 2; ++attempt) {
        struct stat st {};
        // lstat does not follow links, so a symbolic link at the target counts as an occupant,
        // even a dangling one. It is not a regular file either, so it is never accepted as the
        // chapter.
        if (::lstat(target.c_str(), &st) != 0) {
            // Only "no such file" means the name is free. Other errors leave it unknown what is
            // there, so nothing is moved.
            if (errno != ENOENT) return std::unexpected(WorkEnd::fail(unreadable));
            std::expected<void, std::error_code> moved = ::velmora::library::file_rule::check_io(staged);
            if (moved) moved = ::velmora::library::file_rule::check_io(target);
            // Never over a file that appeared since the look: that one is compared below.
            if (moved) moved = ::velmora::library::durable::rename_no_replace(staged, target);
            if (moved) return Placed::Moved;
            if (moved.error() == std::errc::file_exists) continue;
            return std::unexpected(WorkEnd::fail(moved.error().message()));
        }
        if (expected_hash) {
            if (auto allowed = ::velmora::library::file_rule::check(target); !allowed)
                return std::unexpected(WorkEnd::fail(allowed.error()));
            if (S_ISREG(st.st_mode)) {
                std::error_code ec;
                const auto staged_size = fs::file_size(staged, ec);
                if (ec) return std::unexpected(WorkEnd::fail(ec.message()));
                // Different sizes already prove different contents, which spares reading a large
                // file. Only equal sizes are worth hashing.
                if (staged_size == static_cast<std::uintmax_t>(st.st_size)) {
                    auto hash = hash_file_stoppable(target, stop, unreadable);
                    if (!hash) return std::unexpected(hash.error());
                    if (*hash == *expected_hash) {
                        remove_allowed(staged, false);
                        return Placed::AlreadyInPlace;
                    }
                }
            }
        }
        break;
    }
    return std::unexpected(WorkEnd::fail(fmt::format(
        "A file named {} is already in this recording's folder. Nothing was changed.", file_name)));
}

namespace {

// Removal goes through the library's file rule like every other write of the import.
void remove_or_warn(const fs::path& path, bool whole_folder, std::string_view message, std::string_view field) {
    std::error_code ec;
    // A refusal by the rule is logged in the same way as a failed removal. A path that is already
    // gone gives no error and so no warning.
    if (auto allowed = ::velmora::library::file_rule::check_io(path); !allowed)
        ec = allowed.error();
    else if (whole_folder)
        fs::remove_all(path, ec);
    else
        fs::remove(path, ec);
    if (ec) desktop_log::warn(kTarget, message, {{field, display(path)}, {"error", ec.message()}});
}

}  // namespace

void undo_failed_recording(const fs::path& folder, bool created_here, const std::vector<fs::path>& moved) {
    // A folder made by this import holds nothing older and goes as a whole. In a folder that
    // existed before, only the files listed in `moved` may be deleted, so callers must list just
    // those they moved in themselves.
    if (created_here) {
        remove_or_warn(folder, true, "the recording folder of a failed import could not be removed", "folder");
        return;
    }
    for (const auto& f : moved)
        remove_or_warn(f, false, "a chapter file of a failed import could not be removed", "file");
}

// Builds one row per chapter in group order, numbered from 1. `placed` must be as long as the
// group's chapter list, because at() throws on a missing position.
std::vector<::velmora::library::video::ChapterRow> chapter_rows_for_new_recording(const gopro::RecordingGroup& group,
                                                                       const std::string& recording_id,
                                                                       const std::vector<StagedChapter>& staged,
                                                                       const std::vector<fs::path>& placed) {
    std::vector<::velmora::library::video::ChapterRow> rows;
    for (std::size_t i = 0; i < group.chapters.size(); ++i) {
        const auto& c = group.chapters[i];
        ::velmora::library::video::ChapterRow r;
        r.id = uuid::v4().to_string();
        r.recording_id = recording_id;
        r.chapter_no = static_cast<std::int64_t>(i + 1);
        // Matched by the stored index rather than by position, so the hash stays with its chapter
        // whatever the order of `staged`.
        for (const auto& s : staged)
            if (s.index == i) r.file_hash = s.hash;
        r.original_filename = c.file_name;
        r.library_path = placed.at(i).string();
        // A chapter without a known offset starts at 0.
        r.offset_s = i < group.chapter_offsets_s.size() ? group.chapter_offsets_s[i] : 0.0;
        r.duration_s = c.duration_s;
        r.size_bytes = static_cast<std::int64_t>(c.size_bytes);
        r.on_disk = true;
        rows.push_back(std::move(r));
    }
    return rows;
}

// Last step of a successful outcome. It also tries to assign the driver to the camera for the
// recording's day, but a failure there becomes a note in `error` and leaves the outcome as it is,
// because the recording itself is already in the library.
VideoImportReport finish_report(::velmora::library::Library& lib, const gopro::RecordingGroup& group,
                                const CollectedGroups& collected, const std::optional<std::string>& driver_name,
                                const std::string& recording_id, const std::string& outcome) {
    std::optional<std::string> error;
    if (driver_name && group.camera_serial) {
        auto& conn = lib.connection();
        const CalendarDate day = recording_day(collected, group);
        std::optional<std::string> failure;
        auto assigned = ::velmora::library::assignment_for(conn, ::velmora::library::kDeviceCamera, *group.camera_serial, day);
        if (!assigned) {
            failure = assigned.error().text();
        } else if (!*assigned) {
            auto tx = conn.transaction();
            if (!tx) {
                failure = tx.error().text();
            } else if (auto set = ::velmora::library::set_assignment(conn, ::velmora::library::kDeviceCamera, *group.camera_serial,
                                                          *driver_name, std::nullopt, day);
                       !set) {
                failure = set.error().text();
            } else if (auto done = tx->commit(); !done) {
                failure = done.error().text();
            }
        }
        // The cause goes to the log, while the report carries a short sentence for the user.
        if (failure) {
            desktop_log::warn(kTarget, "the driver could not be saved for this camera",
                              {{"recording_id", recording_id}, {"serial", *group.camera_serial}, {"error", *failure}});
            error = "The driver could not be saved for this camera.";
        }
    }
    desktop_log::info(kTarget, "video import finished", {{"recording_id", recording_id}});
    return {group.key, outcome, recording_id, error, {}};
}

// Answers the two decisions that need no files moved. The decision must be Refused or AlreadyHere;
// std::get throws for the others. An already present recording still goes through finish_report,
// so the driver can be saved on a repeated import.
VideoImportReport report_for_settled_decision(::velmora::library::Library& lib, const RecordingDecision& decision,
                                              const gopro::RecordingGroup& group, const CollectedGroups& collected,
                                              const std::optional<std::string>& driver_name) {
    if (const auto* r = std::get_if<Refused>(&decision)) return {group.key, "refused", std::nullopt, r->text, {}};
    const auto& here = std::get<AlreadyHere>(decision);
    return finish_report(lib, group, collected, driver_name, here.recording_id, "already_here");
}

namespace {

// Separates a stop asked for by the user, which carries no error text, from a real failure.
VideoImportReport ended(const gopro::RecordingGroup& group, const WorkEnd& end) {
    if (end.stopped) return {group.key, "stopped", std::nullopt, std::nullopt, {}};
    return failed_report(group.key, end.text);
}

// The recording's folder, created with its parents; whether it was made here.
std::expected<bool, std::string> make_recording_folder(const fs::path& folder) {
    std::error_code ec;
    // Has to be read before the folder is created, as it would be true afterwards. The answer
    // decides whether undoing may delete the folder whole.
    const bool existed = fs::exists(folder, ec);
    if (auto allowed = ::velmora::library::file_rule::check_io(folder); !allowed) return std::unexpected(allowed.error().message());
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(ec.message());
    return !existed;
}

// Puts missing chapter files back under a recording the library already knows, keeping its id and
// rows. Files are placed first, then the folders flushed, then all rows updated in one
// transaction, so the rows never point to files that are not there yet.
VideoImportReport record_reattach(::velmora::library::Library& lib, const Reattach& decision, StagedCopy& staged,
                                  const gopro::RecordingGroup& group, const CollectedGroups& collected,
                                  const std::optional<std::string>& driver_name, const fs::path& video_dir,
                                  const std::atomic<bool>& stop) {
    const fs::path folder = video_dir / decision.recording_id;
    auto created = make_recording_folder(folder);
    if (!created) return failed_report(group.key, created.error());
    std::vector<fs::path> moved;
    // Points into decision.chapters, which is const and outlives this list.
    std::vector<std::pair<const ::velmora::library::video::ChapterRow*, fs::path>> to_mark;
    // Common exit once the folder exists: takes back the files moved so far, then reports a stop
    // or a failure according to `end`.
    auto fail = [&](const WorkEnd& end) {
        undo_failed_recording(folder, *created, moved);
        return ended(group, end);
    };
    for (const auto& s : staged.chapters) {
        if (s.index >= decision.chapters.size() || s.index >= group.chapters.size())
            return fail(WorkEnd::fail("the staged copy does not match the recording"));
        const auto& chapter = decision.chapters[s.index];
        // This chapter never went missing, so its row and file stay as they are and the fresh copy
        // is discarded.
        if (chapter.on_disk && chapter.library_path && exists_at(chapter.library_path)) {
            remove_allowed(s.path, false);
            continue;
        }
        const fs::path target = folder / group.chapters[s.index].file_name;
        auto placed = place_staged_file(s.path, target, group.chapters[s.index].file_name, chapter.file_hash, stop);
        if (!placed) return fail(placed.error());
        // A file that was already in place is not listed, so a later undo cannot delete it. Its
        // row is updated all the same.
        if (*placed == Placed::Moved) moved.push_back(target);
        to_mark.emplace_back(&chapter, target);
    }
    std::vector<fs::path> synced{folder};
    // The parent only gained a name if the recording's folder was created just now.
    if (*created) synced.push_back(video_dir);
    if (auto s = sync_folders(synced); !s) return fail(WorkEnd::fail(s.error()));
    auto& conn = lib.connection();
    auto tx = conn.transaction();
    if (!tx) return fail(WorkEnd::fail(tx.error().text()));
    for (const auto& [chapter, target] : to_mark) {
        const std::string path = target.string();
        if (auto set = ::velmora::library::video::set_chapter_on_disk(conn, chapter->id, true, path); !set)
            return fail(WorkEnd::fail(set.error().text()));  // the transaction rolls back when dropped
    }
    if (auto done = tx->commit(); !done) {
        // A failed COMMIT can leave the transaction open; it must not stay so.
        if (conn.in_transaction()) (void)conn.execute("ROLLBACK");
        return fail(WorkEnd::fail(done.error().text()));
    }
    return finish_report(lib, group, collected, driver_name, decision.recording_id, "reattached");
}

// Places the files of a recording the library does not know and then inserts its rows. A folder
// created here carries an import mark from before the first file arrives until the rows are in;
// each failure in between goes through undo_failed_recording.
VideoImportReport record_new(::velmora::library::Library& lib, const NewRecording& decision, StagedCopy& staged,
                             const gopro::RecordingGroup& group, const CollectedGroups& collected,
                             const std::optional<std::string>& driver_name, const fs::path& video_dir,
                             const std::atomic<bool>& stop) {
    const fs::path folder = video_dir / decision.recording_id;
    auto created = make_recording_folder(folder);
    if (!created) return failed_report(group.key, created.error());
    if (*created) {
        // Until the rows name them, the files are known as an import's by this mark alone: a
        // kill before the rows leaves a folder that the next start can tell from the user's.
        std::vector<::velmora::library::video::MarkedFile> marked;
        for (const auto& s : staged.chapters) {
            const auto& chapter = group.chapters.at(s.index);
            marked.push_back({chapter.file_name, chapter.size_bytes});
        }
        if (auto mark = ::velmora::library::video::mark_import(folder, marked); !mark) {
            undo_failed_recording(folder, true, {});
            return failed_report(group.key, mark.error().message());
        }
    }
    std::vector<fs::path> moved;
    // Sized up front and filled by chapter index, since the rows are built by position in the
    // group.
    std::vector<fs::path> placed(group.chapters.size());
    for (const auto& s : staged.chapters) {
        const fs::path target = folder / group.chapters.at(s.index).file_name;
        // No hash is passed, so a file already under this name is never taken as the chapter and
        // the import fails instead. It also means that nothing is hashed here, so the stop flag is
        // not read while a new recording is placed.
        auto put = place_staged_file(s.path, target, group.chapters[s.index].file_name, std::nullopt, stop);
        if (!put) {
            undo_failed_recording(folder, *created, moved);
            return ended(group, put.error());
        }
        moved.push_back(target);
        placed[s.index] = target;
    }
    std::vector<fs::path> synced{folder};
    if (*created) synced.push_back(video_dir);
    if (auto s = sync_folders(synced); !s) {
        undo_failed_recording(folder, *created, moved);
        return failed_report(group.key, s.error());
    }
    // The first chapter speaks for the whole recording in firmware, time and picture format. The
    // group must have at least one chapter with an entry in `facts`, as at() throws otherwise.
    const auto& facts = collected.facts.at(group.chapters.front().path);
    ::velmora::library::video::RecordingRow row;
    row.id = decision.recording_id;
    row.camera_serial = group.camera_serial;
    if (facts.firmware) row.camera_model = std::string(gopro::camera_model(*facts.firmware));
    row.firmware = facts.firmware;
    if (group.file_number) row.file_number = static_cast<std::int64_t>(*group.file_number);
    row.recorded_at = recorded_at_string(facts.created_at);
    row.codec = facts.codec;
    row.width = facts.width;
    row.height = facts.height;
    row.frame_rate = facts.frame_rate;
    row.duration_s = group.duration_s;
    row.size_bytes = static_cast<std::int64_t>(group.size_bytes);
    auto inserted = ::velmora::library::video::insert_recording(
        lib.connection(), row, chapter_rows_for_new_recording(group, decision.recording_id, staged.chapters, placed));
    if (!inserted) {
        // An open transaction is ended before the files are removed, so the shared connection is
        // usable for the next recording.
        if (lib.connection().in_transaction()) (void)lib.connection().execute("ROLLBACK");
        undo_failed_recording(folder, *created, moved);
        const int code = inserted.error().sqlite_code;
        // These two SQLite codes are reported as a refusal, not a failure, with the message that
        // the recording was added meanwhile.
        if (inserted.error().kind == ::velmora::library::LibraryError::Kind::Sqlite && (code == 1555 || code == 2067))
            return {group.key, "refused", std::nullopt, "This recording was added while the copy ran.", {}};
        return failed_report(group.key, inserted.error().text());
    }
    // Only now do rows name the files, so the mark is no longer needed. Clearing it earlier would
    // leave a killed import's folder without its sign.
    if (*created) ::velmora::library::video::unmark_import(folder);
    return finish_report(lib, group, collected, driver_name, decision.recording_id, "imported");
}

}  // namespace

// Carries out a decision made from the hashes of the staged copy; the caller holds the library
// lock throughout. Settled decisions return at once and leave the staging folder to the caller.
VideoImportReport record_recording(::velmora::library::Library& lib, const RecordingDecision& decision, StagedCopy& staged,
                                   const gopro::RecordingGroup& group, const CollectedGroups& collected,
                                   const std::optional<std::string>& driver_name, const fs::path& video_dir,
                                   const std::atomic<bool>& stop) {
    if (std::holds_alternative<Refused>(decision) || std::holds_alternative<AlreadyHere>(decision))
        return report_for_settled_decision(lib, decision, group, collected, driver_name);
    VideoImportReport report =
        std::holds_alternative<Reattach>(decision)
            ? record_reattach(lib, std::get<Reattach>(decision), staged, group, collected, driver_name, video_dir, stop)
            : record_new(lib, std::get<NewRecording>(decision), staged, group, collected, driver_name, video_dir, stop);
    // Whatever the outcome, the files still needed have been moved out by now, so the rest of the
    // staging folder can go.
    staged.remove();
    return report;
}

// Links a recording to a session by hand, with an empty list of anchors. Returns true for a new
// link, false if the pair was already linked, and an error if either side cannot be found.
std::expected<bool, std::string> link_recording_impl(::velmora::library::Library& lib, std::string_view recording_id,
                                                     std::string_view session_id) {
    auto rec = require_recording(lib, recording_id);
    if (!rec) return std::unexpected(rec.error());
    auto& conn = lib.connection();
    // A session marked as deleted counts as not found, although its row still exists.
    auto live = conn.query_value<std::int64_t>(
        "SELECT EXISTS (SELECT 1 FROM sessions WHERE id = ?1 AND deleted_at IS NULL)", session_id);
    if (!live) return std::unexpected(library_error_text(live.error()));
    if (!*live || **live == 0) return std::unexpected(std::string("Session not found"));
    auto added = conn.execute(
        "INSERT INTO alignments (id, recording_id, session_id, anchors, method) VALUES (?1, ?2, ?3, '[]', 'manual') "
        "ON CONFLICT (recording_id, session_id) DO NOTHING",
        uuid::v4().to_string(), recording_id, session_id);
    if (!added) return std::unexpected(library_error_text(added.error()));
    // No row added means the pair was already there. The existing link is left alone, including
    // any anchors it has.
    if (*added == 0) return false;
    desktop_log::info(kTarget, "recording linked without sync points",
                      {{"recording_id", std::string(recording_id)}, {"session_id", std::string(session_id)}});
    return true;
}

// Returns only the sessions newly linked by this call; pairs that were linked before are left out.
// The lock is taken once for the whole list, and not at all when the list is empty.
std::expected<std::vector<std::string>, std::string> write_links(app::AppLibrary& lib, const std::string& recording_id,
                                                                 const std::vector<std::string>& session_ids) {
    std::vector<std::string> out;
    if (session_ids.empty()) return out;
    auto guard = lib.lock();
    if (!guard || !**guard) return std::unexpected(std::string(kLibraryNotAvailable));
    for (const auto& sid : session_ids) {
        auto linked = link_recording_impl(***guard, recording_id, sid);
        if (!linked) {
            desktop_log::warn(kTarget, "the import could not link the recording to the session",
                              {{"recording_id", recording_id}, {"session_id", sid}, {"error", linked.error()}});
            // One bad session must not cost the others their link, so it is logged and skipped.
            continue;
        }
        if (*linked) out.push_back(sid);
    }
    return out;
}

// Works through the batch and gives one report per group, in the order collected. A problem with
// one recording is put in its own report and the next one follows, while an unavailable library or
// an unreadable amount of free space ends the whole run with an error.
std::expected<std::vector<VideoImportReport>, std::string> run_video_import(
    app::AppLibrary& lib, const std::vector<std::string>& paths, const std::optional<std::string>& driver_name,
    const Links& links, const fs::path& video_dir, std::atomic<bool>& stop, const ProgressSink& sink,
    const FreeBytes& free_bytes) {
    // Clears what an earlier stopped run left behind; without this the first group would already
    // be reported as not started. A stop counts only if it is set after this line.
    stop.store(false);
    const CollectedGroups collected = collect_groups(paths);
    ImportPlan plan;
    {
        // The inner block gives the lock back before any copying begins, as the copies can take
        // long.
        auto guard = lib.lock();
        if (!guard || !**guard) return std::unexpected(std::string(kLibraryNotAvailable));
        auto planned = plan_video_import_impl(***guard, paths, video_dir, free_bytes);
        if (!planned) return std::unexpected(planned.error());
        plan = std::move(*planned);
    }
    // If the batch as a whole would leave too little free space, nothing is copied at all, not
    // even the recordings that would fit.
    if (plan.breaches_floor)
        return failed_reports_for_plan(plan.recordings,
                                       breach_error(plan.free_bytes, plan.bytes_needed, plan.floor_bytes));
    std::map<std::string, bool> probably_here;
    for (const auto& r : plan.recordings) probably_here[r.key] = r.probably_here;

    std::vector<VideoImportReport> reports;
    for (const auto& group : collected.groups) {
        // After a stop the loop keeps going without working, so that the remaining groups still
        // get a report.
        if (stop.load()) {
            reports.push_back({group.key, "not_started", std::nullopt, std::nullopt, {}});
            continue;
        }
        std::optional<VideoImportReport> report;
        // Hashing on the card first costs a full read, so it is done only where the plan expects a
        // match and may save the copy. A key the plan does not hold reads as false and goes
        // straight to copying.
        if (probably_here[group.key]) {
            auto hashes = check_group(group, stop, sink);
            if (!hashes) {
                report = ended(group, hashes.error());
            } else {
                auto guard = lib.lock();
                if (!guard || !**guard) return std::unexpected(std::string(kLibraryNotAvailable));
                auto decision = decide_recording(***guard, *hashes);
                if (!decision) {
                    report = failed_report(group.key, decision.error());
                } else if (std::holds_alternative<Refused>(*decision) || std::holds_alternative<AlreadyHere>(*decision)) {
                    // Only a settled answer ends the group here. A new or reattached recording
                    // leaves `report` empty and goes on to the copy.
                    report = report_for_settled_decision(***guard, *decision, group, collected, driver_name);
                }
            }
            if (!report) {
                // The video folder may not exist yet, so the space is measured at its nearest
                // existing ancestor.
                auto free = free_bytes(paths::nearest_existing_ancestor(video_dir));
                if (!free) return std::unexpected(free.error());
                // Unsigned subtraction would wrap to a huge number, so a recording larger than the
                // free space counts as leaving 0. With 100 free and 30 needed, 70 is left to
                // compare with the floor.
                const std::uint64_t left = *free > group.size_bytes ? *free - group.size_bytes : 0;
                if (left < kFloorBytes) report = failed_report(group.key, breach_error(*free, group.size_bytes, kFloorBytes));
            }
        }
        if (!report) {
            auto staged = copy_chapters(group, video_dir, stop, sink);
            if (!staged) {
                report = ended(group, staged.error());
            } else {
                std::vector<std::string> hashes;
                for (const auto& s : staged->chapters) hashes.push_back(s.hash);
                auto guard = lib.lock();
                if (!guard || !**guard) return std::unexpected(std::string(kLibraryNotAvailable));
                // Decided from the hashes of the copy itself, even if the card was checked before:
                // the library was unlocked during the copy and may have changed, and the files to
                // be recorded are the staged ones.
                auto decision = decide_recording(***guard, hashes);
                if (!decision) {
                    staged->remove();
                    report = failed_report(group.key, decision.error());
                } else {
                    report = record_recording(***guard, *decision, *staged, group, collected, driver_name, video_dir,
                                              stop);
                    staged->remove();
                }
                staged->keep();
            }
        }
        const std::string& outcome = report->outcome;
        // Links are also written for a recording that was already present, so importing it again
        // can add sessions. The other outcomes have no recording to link to.
        if ((outcome == "already_here" || outcome == "reattached" || outcome == "imported") && report->recording_id) {
            if (auto it = links.find(group.key); it != links.end()) {
                // This takes the lock itself; the guards used above have ended with their blocks
                // by now.
                auto linked = write_links(lib, *report->recording_id, it->second);
                if (!linked) return std::unexpected(linked.error());
                report->linked_session_ids = std::move(*linked);
            }
        }
        reports.push_back(std::move(*report));
    }
    return reports;
}

}  // namespace velmora::commands::video
