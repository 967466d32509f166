/*
 * Keeps the JPEG files that belong to recordings: start and finish pictures in a folder per
 * recording, and cached frames inside the recording's video folder. Ids are tested before they
 * become path parts, and writes go to a part file that is then renamed over the target, so a
 * reader never meets a half-written picture. The library's file rule is asked before folders are
 * made and before files are written, renamed or removed. Removing a video also updates its rows,
 * and the caller must hold the library lock for the functions that take a Library.
 */
#include "commands/video/pictures.hpp"

#include <cerrno>
#include <chrono>
#include <limits>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/uuid.hpp"
#include "log/desktop_log.hpp"
#include "library/files/file_rule.hpp"
#include "library/video/video.hpp"
#include "seam/media.hpp"

namespace velmora::commands::video {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTarget = "velmora_desktop::commands::video";
// File name of the picture that belongs to no session. valid_session_id refuses it as an id, so
// the two kinds cannot share a name.
constexpr std::string_view kBeginning = "beginning";

std::string io_text(const std::error_code& ec) { return ec.message(); }

// Folds only A to Z, whatever the locale; other bytes must match exactly.
bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// A folder that already exists counts as success, so callers need not look first.
std::expected<void, std::string> create_folder(const fs::path& folder) {
    if (auto allowed = ::velmora::library::file_rule::check(folder); !allowed) return std::unexpected(allowed.error());
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(io_text(ec));
    return {};
}

// Empties or creates the file and writes all bytes. On failure a partial file may remain, which
// the caller has to remove.
std::expected<void, std::string> write_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
    auto fd = ::velmora::library::file_rule::open_for_write(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (!fd) return std::unexpected(io_text(fd.error()));
    std::size_t done = 0;
    while (done < bytes.size()) {
        // write may take fewer bytes than offered. With 10000 bytes and a first call that takes
        // 4096, the next one starts at offset 4096 and offers 5904.
        const ssize_t n = ::write(*fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            // Interrupted by a signal before anything was written: the same range is tried again.
            if (errno == EINTR) continue;
            // Saved before close, which may overwrite errno.
            const auto ec = std::error_code(errno, std::generic_category());
            ::close(*fd);
            return std::unexpected(io_text(ec));
        }
        done += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only at close, so its result decides whether the
    // file counts as written.
    if (::close(*fd) != 0) return std::unexpected(io_text(std::error_code(errno, std::generic_category())));
    return {};
}

// Both ends must pass the file rule. An existing target is replaced in one step, so the old
// picture stays visible until the new one takes its name.
std::expected<void, std::string> rename_checked(const fs::path& from, const fs::path& to) {
    if (auto a = ::velmora::library::file_rule::check(from); !a) return std::unexpected(a.error());
    if (auto b = ::velmora::library::file_rule::check(to); !b) return std::unexpected(b.error());
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec) return std::unexpected(io_text(ec));
    return {};
}

}  // namespace

// The id becomes a folder name. With neither dot nor slash allowed, it cannot climb out with ".."
// or name a deeper path. An empty id is refused because joining it would give the parent folder
// itself, which remove_pictures_impl would then delete whole.
bool valid_recording_id(std::string_view id) {
    if (id.empty()) return false;
    for (char c : id) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

// "Beginning" and "BEGINNING" are refused as well, since on a file system that ignores case their
// unversioned file would be the beginning picture.
bool valid_session_id(std::string_view id) { return valid_recording_id(id) && !ascii_iequals(id, kBeginning); }

fs::path recording_pictures(const fs::path& pictures, std::string_view recording_id) { return pictures / recording_id; }
fs::path frame_cache(const fs::path& videos, std::string_view recording_id) { return videos / recording_id / "frames"; }
// The time in milliseconds comes first, then the version mark: 1500 gives "1500", kPictureVersion
// and ".jpg". cached_frame_time reads the same form back.
fs::path frame_file(const fs::path& videos, std::string_view recording_id, std::uint64_t t_ms) {
    return frame_cache(videos, recording_id) / fmt::format("{}{}.jpg", t_ms, kPictureVersion);
}
fs::path start_finish_file(const fs::path& folder, std::string_view session_id) {
    return folder / fmt::format("{}{}.jpg", session_id, kPictureVersion);
}
// The name without the version mark. Saving or removing a session's picture also clears the file
// of this name, so no outdated copy stays beside the versioned one.
fs::path unversioned_start_finish_file(const fs::path& folder, std::string_view session_id) {
    return folder / fmt::format("{}.jpg", session_id);
}

// Takes the file name without its extension and returns the time in it, or nothing if the version
// mark is missing or the rest is not a number.
std::optional<std::uint64_t> cached_frame_time(std::string_view stem) {
    if (!stem.ends_with(kPictureVersion)) return std::nullopt;
    stem.remove_suffix(kPictureVersion.size());
    // An unsigned decimal with an optional leading "+", without overflow.
    if (!stem.empty() && stem.front() == '+') stem.remove_prefix(1);
    if (stem.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : stem) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so v never wraps. With v at 1844674407370955161, a next digit
        // of 5 gives exactly the largest 64-bit value and passes; a 6 lowers the bound to
        // 1844674407370955160 and is refused.
        if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

// For clean-up where a failure must not change the caller's result: a path the rule refuses is
// left alone, and errors are dropped.
void remove_quietly(const fs::path& p) {
    if (!::velmora::library::file_rule::check_io(p)) return;
    std::error_code ec;
    fs::remove(p, ec);
}

// Clears part files left by saves that never finished. A folder that cannot be opened sets ec and
// ends the loop at once.
void remove_stale_parts(const fs::path& folder) {
    std::error_code ec;
    const auto now = fs::file_time_type::clock::now();
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path& p = it->path();
        std::error_code e;
        if (p.extension() != ".part" || !it->is_regular_file(e) || e) continue;
        const auto written = fs::last_write_time(p, e);
        // A part younger than an hour may belong to a save still running, so it stays. One written
        // 59 minutes ago is kept, one from 61 minutes ago is removed.
        if (e || now - written < std::chrono::seconds(3600)) continue;
        remove_quietly(p);
    }
}

// The part file lies in the target's own folder, so the rename stays within one file system.
// `name` only shapes the part's name; the final name comes from `target`. On either failure the
// part is removed and an earlier target is left as it was.
std::expected<void, std::string> write_into_place(const fs::path& target, std::string_view name,
                                                  std::span<const std::uint8_t> bytes) {
    // A part name of its own per write: two saves of one picture never mix their bytes.
    const fs::path part = target.parent_path() / fmt::format("{}.{}.part", name, uuid::v4().to_string());
    if (auto written = write_file(part, bytes); !written) {
        remove_quietly(part);
        return std::unexpected(written.error());
    }
    if (auto renamed = rename_checked(part, target); !renamed) {
        remove_quietly(part);
        return std::unexpected(renamed.error());
    }
    return {};
}

// Ids and size are tested before anything on disk is touched, so a refused call leaves no folder
// behind. A picture of exactly kPictureLimit bytes is accepted.
std::expected<std::string, std::string> save_picture_impl(const fs::path& pictures, std::string_view recording_id,
                                                          const std::optional<std::string>& session_id,
                                                          std::span<const std::uint8_t> jpeg) {
    if (!valid_recording_id(recording_id)) return std::unexpected(std::string("not a recording id"));
    if (session_id && !valid_session_id(*session_id)) return std::unexpected(std::string("not a session id"));
    if (jpeg.size() > kPictureLimit)
        return std::unexpected(fmt::format("the picture has {} bytes, more than {}", jpeg.size(), kPictureLimit));
    const fs::path folder = recording_pictures(pictures, recording_id);
    if (auto made = create_folder(folder); !made) return std::unexpected(made.error());
    remove_stale_parts(folder);
    const std::string name = session_id ? *session_id : std::string(kBeginning);
    // Only session pictures carry the version mark; the beginning picture is plain
    // "beginning.jpg".
    const fs::path target = session_id ? start_finish_file(folder, *session_id) : folder / (name + ".jpg");
    if (auto placed = write_into_place(target, name, jpeg); !placed) return std::unexpected(placed.error());
    // Done after the new file is in place, so a failed save does not cost the older picture.
    if (session_id) remove_quietly(unversioned_start_finish_file(folder, *session_id));
    return seam::media::media_url_for(target);
}

// Writes into the recording's frame cache and replaces a frame already stored for the same time.
// The file without the version mark goes last, once the new one stands.
std::expected<std::string, std::string> save_frame_impl(const fs::path& videos, std::string_view recording_id,
                                                        std::uint64_t t_ms, std::span<const std::uint8_t> jpeg) {
    if (!valid_recording_id(recording_id)) return std::unexpected(std::string("not a recording id"));
    const fs::path folder = frame_cache(videos, recording_id);
    if (auto made = create_folder(folder); !made) return std::unexpected(made.error());
    const fs::path target = frame_file(videos, recording_id, t_ms);
    if (auto placed = write_into_place(target, std::to_string(t_ms), jpeg); !placed) return std::unexpected(placed.error());
    remove_quietly(folder / fmt::format("{}.jpg", t_ms));
    return seam::media::media_url_for(target);
}

// The result lines up with times_ms by index. An id that is no plain name gives a list of the same
// length with every entry empty.
std::vector<std::optional<std::string>> frame_urls_in(const fs::path& videos, const std::optional<fs::path>& second_videos,
                                                      std::string_view recording_id,
                                                      const std::vector<std::uint64_t>& times_ms) {
    std::vector<std::optional<std::string>> out(times_ms.size());
    if (!valid_recording_id(recording_id)) return out;
    for (std::size_t i = 0; i < times_ms.size(); ++i) {
        std::error_code ec;
        const fs::path own = frame_file(videos, recording_id, times_ms[i]);
        // The own folder wins when both have the frame. A failed look-up counts as not there,
        // because exists then returns false.
        if (fs::exists(own, ec)) {
            out[i] = seam::media::media_url_for(own);
        } else if (second_videos) {
            const fs::path other = frame_file(*second_videos, recording_id, times_ms[i]);
            if (fs::exists(other, ec)) out[i] = seam::media::media_url_for(other);
        }
    }
    return out;
}

// With a session only that session's picture goes; without one the recording's whole picture
// folder goes, the beginning picture included. A target that is already absent counts as success.
std::expected<void, std::string> remove_pictures_impl(const fs::path& pictures, std::string_view recording_id,
                                                      const std::optional<std::string>& session_id) {
    if (!valid_recording_id(recording_id)) return std::unexpected(std::string("not a recording id"));
    if (session_id && !valid_session_id(*session_id)) return std::unexpected(std::string("not a session id"));
    const fs::path folder = recording_pictures(pictures, recording_id);
    const fs::path target = session_id ? start_finish_file(folder, *session_id) : folder;
    if (auto allowed = ::velmora::library::file_rule::check_io(target); !allowed) return std::unexpected(io_text(allowed.error()));
    std::error_code ec;
    if (session_id) {
        remove_quietly(unversioned_start_finish_file(folder, *session_id));
        fs::remove(target, ec);
    } else {
        fs::remove_all(target, ec);
    }
    if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(io_text(ec));
    return {};
}

// A picture may be stored only while every chapter file is on disk, and for a session only if an
// alignment ties it to the recording. The answer holds just as long as the caller keeps the lock.
std::expected<void, std::string> check_picture_target(::velmora::library::Library& lib, std::string_view recording_id,
                                                      const std::optional<std::string>& session_id) {
    auto& conn = lib.connection();
    auto rec = ::velmora::library::video::recording(conn, recording_id);
    if (!rec) return std::unexpected(library_error_text(rec.error()));
    if (!*rec) return std::unexpected(std::string("This video is not in the library."));
    auto chapters = ::velmora::library::video::chapters(conn, recording_id);
    if (!chapters) return std::unexpected(library_error_text(chapters.error()));
    // Needed on its own: the loop below would let a recording without chapters pass.
    if (chapters->empty()) return std::unexpected(std::string("The video files are not on this computer."));
    for (const auto& c : *chapters)
        if (!c.on_disk) return std::unexpected(std::string("The video files are not on this computer."));
    if (session_id) {
        auto alignments = ::velmora::library::video::alignments_for_recording(conn, recording_id);
        if (!alignments) return std::unexpected(library_error_text(alignments.error()));
        bool linked = false;
        for (const auto& a : *alignments) linked = linked || a.session_id == *session_id;
        if (!linked) return std::unexpected(std::string("This video is not linked to this session."));
    }
    return {};
}

// Takes the chapter files and the frame cache off the disk and marks the rows. With `forget` the
// record is deleted as well and the result is an empty optional; otherwise it is the fresh
// summary.
std::expected<std::optional<RecordingSummary>, std::string> remove_video_impl(::velmora::library::Library& lib,
                                                                              std::string_view recording_id,
                                                                              const fs::path& videos, bool forget) {
    namespace store = ::velmora::library::video;
    auto& conn = lib.connection();
    auto rec = store::recording(conn, recording_id);
    if (!rec) return std::unexpected(library_error_text(rec.error()));
    if (!*rec) return std::unexpected(std::string("no such recording"));
    auto chapters = store::chapters(conn, recording_id);
    if (!chapters) return std::unexpected(library_error_text(chapters.error()));
    // Either sign is enough: a chapter marked as on disk without a path counts, and so does a path
    // whose mark is off.
    bool has_files = false;
    for (const auto& c : *chapters) has_files = has_files || c.on_disk || c.library_path.has_value();
    // Only the record is left, so `videos` is not used on this way and may be out of reach.
    if (forget && !has_files) {
        auto deleted = store::delete_recording(conn, recording_id);
        if (!deleted) return std::unexpected(library_error_text(deleted.error()));
        desktop_log::info(kTarget, "record of a recording without files removed", {{"recording", recording_id}});
        return std::optional<RecordingSummary>{};
    }
    // The id names folders below; one that is no plain name must not reach them.
    const bool plain_id = valid_recording_id(recording_id);
    const fs::path folder = videos / recording_id;
    // All paths are tested before the first file is removed. If the third chapter is refused, the
    // first two are still on disk and their rows unchanged.
    for (const auto& c : *chapters)
        if (c.library_path)
            if (auto allowed = ::velmora::library::file_rule::check(*c.library_path); !allowed)
                return std::unexpected(allowed.error());
    if (plain_id)
        if (auto allowed = ::velmora::library::file_rule::check(folder); !allowed) return std::unexpected(allowed.error());

    for (const auto& c : *chapters) {
        if (c.library_path) {
            std::error_code ec;
            // Asked again right before the removal. A refusal becomes permission_denied, so it
            // reaches the same warning as a failed remove.
            if (!::velmora::library::file_rule::check_io(*c.library_path)) {
                ec = std::make_error_code(std::errc::permission_denied);
            } else {
                fs::remove(*c.library_path, ec);
            }
            // The row is marked either way; a file left behind is at least named in the log.
            if (ec && ec != std::errc::no_such_file_or_directory)
                desktop_log::warn(kTarget, "a chapter file of a removed video could not be removed",
                                  {{"recording", recording_id}, {"path", *c.library_path}, {"error", ec.message()}});
        }
        // A failure ends the call midway: chapters handled before this one stay removed and
        // marked, and the record is kept.
        if (auto marked = store::set_chapter_on_disk(conn, c.id, false, std::nullopt); !marked)
            return std::unexpected(library_error_text(marked.error()));
    }
    if (plain_id) {
        const fs::path frames = folder / "frames";
        std::error_code ec;
        // Goes before the folder, which could otherwise never be empty while frames are cached.
        if (::velmora::library::file_rule::check_io(frames)) fs::remove_all(frames, ec);
        if (ec && ec != std::errc::no_such_file_or_directory)
            desktop_log::warn(kTarget, "the frame cache of a removed video could not be removed",
                              {{"recording", recording_id}, {"error", ec.message()}});
        std::error_code e2;
        // Only an empty folder is removed, so other files in it survive. If the emptiness test
        // itself fails, the folder stays too.
        if (::velmora::library::file_rule::check_io(folder) && fs::is_empty(folder, e2) && !e2) fs::remove(folder, e2);
    } else {
        desktop_log::warn(kTarget, "the folder of a removed video was left alone: its id is no plain name",
                          {{"recording", recording_id}});
    }
    // The record goes last, so an error while marking chapters leaves it in place for another try.
    if (forget) {
        auto deleted = store::delete_recording(conn, recording_id);
        if (!deleted) return std::unexpected(library_error_text(deleted.error()));
        desktop_log::info(kTarget, "video bytes and record removed", {{"recording", recording_id}});
        return std::optional<RecordingSummary>{};
    }
    desktop_log::info(kTarget, "video bytes removed, records kept", {{"recording", recording_id}});
    // Read again because `rec` dates from before the chapters were marked.
    auto again = store::recording(conn, recording_id);
    if (!again) return std::unexpected(library_error_text(again.error()));
    if (!*again) return std::unexpected(std::string("no such recording"));
    auto s = summary(lib, **again);
    if (!s) return std::unexpected(s.error());
    return std::optional<RecordingSummary>(std::move(*s));
}

}  // namespace velmora::commands::video
