/*
 * Answers a list of recording ids with picture URLs and fills gaps by copying frames out of the
 * frame caches of the video folders. The work has three stages: links and anchor times are read
 * under the library lock, files are looked up and copied with the lock released, and finished
 * copies are renamed into place under a second lock. PictureFacts and then FrameCopy carry plain
 * values between the stages, so no library reference outlives its guard. A failed copy is logged
 * and leaves its URL null, while a library that cannot be read in the first stage fails the whole
 * call.
 */
#include "commands/video/start_finish_pictures.hpp"

#include <bit>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <limits>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/uuid.hpp"
#include "commands/video/pictures.hpp"
#include "commands/video/recordings.hpp"
#include "commands/video/video_rows.hpp"
#include "log/desktop_log.hpp"
#include "library/files/file_rule.hpp"
#include "library/video/video.hpp"
#include "seam/media.hpp"

namespace velmora::commands::video {
namespace fs = std::filesystem;
namespace {

namespace store = ::velmora::library::video;
using OJ = nlohmann::ordered_json;
constexpr std::string_view kTarget = "velmora_desktop::commands::video";

struct SessionFacts {
    std::string session_id;
    double video_s = 0;
};
// One recording's links as they stood under the first lock; they may have changed by the time a
// copy is ready.
struct PictureFacts {
    std::string recording_id;
    std::vector<SessionFacts> sessions;
};
// An empty `part` means the copy failed; the entry still goes to put_in_place, so that a folder
// made for it can be pruned. The two indexes give the place in the JSON answer whose url is filled
// in later. `video_s` is the time the frame was chosen for, compared with the library again before
// the rename.
struct FrameCopy {
    std::string recording_id;
    std::string session_id;
    fs::path picture;
    std::optional<fs::path> part;
    std::size_t recording_index = 0;
    std::size_t session_index = 0;
    double video_s = 0;
};

// IEEE total order as an unsigned key: a stored NaN still has its place, and the first of
// equal values wins.
std::uint64_t total_order_key(double d) {
    const auto u = std::bit_cast<std::uint64_t>(d);
    // Negative values have all bits flipped, so a larger magnitude sorts lower; the others get the
    // top bit set, which puts them above every negative. So -1.0 (0xBFF0000000000000) becomes
    // 0x400FFFFFFFFFFFFF and 1.0 (0x3FF0000000000000) becomes 0xBFF0000000000000.
    return (u >> 63) != 0 ? ~u : (u | 0x8000000000000000ULL);
}

// Looks at the path itself without following a symbolic link, so a link to a picture counts as not
// regular, as does a missing file.
bool is_regular(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(p, ec)) && !ec;
}

std::uint64_t target_ms_of(double video_s) {
    const double ms = video_s * 1000.0;
    // Written as a negated test so that NaN also ends up at 0, together with zero and negative
    // times.
    if (!(ms > 0)) return 0;
    // As a double this limit is 2^64, the first value that no longer fits; casting it or anything
    // above would be undefined. Ordinary times are rounded: 12.3456 s gives 12345.6 and so 12346.
    if (ms >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(std::round(ms));
}

std::expected<std::vector<std::uint8_t>, std::string> read_frame(const fs::path& frame) {
    if (!is_regular(frame)) return std::unexpected(std::string("the cached frame is not a regular file"));
    std::ifstream in(frame, std::ios::binary);
    if (!in) return std::unexpected(std::string("the cached frame could not be opened"));
    // The one byte beyond the limit tells a file of exactly the limit from a larger one without
    // asking for its size first.
    std::vector<std::uint8_t> bytes(kPictureLimit + 1);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A file shorter than the buffer sets the eof and fail bits, which is the normal case here, so
    // only the bad bit counts as an error.
    if (in.bad()) return std::unexpected(std::string("the cached frame could not be read"));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got > kPictureLimit) return std::unexpected(std::string("the cached frame is larger than 1 MB"));
    bytes.resize(got);
    return bytes;
}

// Returns none only when no cached frame is near enough. Any later failure returns a FrameCopy
// without a part. It runs without the library lock, so its result is provisional until
// put_in_place has checked the link again.
std::optional<FrameCopy> copy_frame(const std::vector<fs::path>& folders, const fs::path& pictures,
                                    const std::string& recording_id, const std::string& session_id, double video_s) {
    auto frame = nearest_cached_frame(folders, recording_id, target_ms_of(video_s));
    if (!frame) return std::nullopt;
    const fs::path folder = recording_pictures(pictures, recording_id);
    FrameCopy copy{recording_id, session_id, start_finish_file(folder, session_id), std::nullopt, 0, 0, video_s};
    // The part lies in the picture's own folder, so the later rename stays on one file system, and
    // the random name keeps two calls for the same session from writing to one file.
    const fs::path part = folder / fmt::format("{}.{}.part", session_id, uuid::v4().to_string());
    auto fail = [&](const std::string& error) {
        remove_quietly(part);
        desktop_log::warn(kTarget, "the cached frame was not copied as the start-finish picture",
                          {{"recording", recording_id}, {"session", session_id}, {"error", error}});
        return copy;
    };
    if (auto allowed = ::velmora::library::file_rule::check(folder); !allowed) return fail(allowed.error());
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(ec.message());
    remove_stale_parts(folder);
    auto bytes = read_frame(*frame);
    if (!bytes) return fail(bytes.error());
    auto fd = ::velmora::library::file_rule::open_for_write(part, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (!fd) return fail(fd.error().message());
    std::size_t done = 0;
    bool ok = true;
    while (done < bytes->size()) {
        const ssize_t n = ::write(*fd, bytes->data() + done, bytes->size() - done);
        // A write interrupted by a signal is tried again, and a short write continues from the
        // bytes already done.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // The text is taken from errno before close, which may overwrite it.
    const std::string error = ok ? std::string() : std::error_code(errno, std::generic_category()).message();
    // A close can report a write error that came late, so it fails the copy even though all bytes
    // were accepted.
    if (::close(*fd) != 0 && ok) return fail(std::error_code(errno, std::generic_category()).message());
    if (!ok) return fail(error);
    copy.part = part;
    return copy;
}

// Under the library lock: a link that changed while the frame was copied wins.
std::optional<std::string> put_in_place(::velmora::library::Library& lib, const FrameCopy& copy) {
    const fs::path folder = copy.picture.parent_path();
    // Removes the recording's picture folder only if it is empty, so a failed or outdated copy
    // leaves no bare folder behind.
    auto prune = [&] {
        std::error_code ec;
        if (::velmora::library::file_rule::check_io(folder) && fs::is_empty(folder, ec) && !ec) fs::remove(folder, ec);
    };
    if (!copy.part) {
        prune();
        return std::nullopt;
    }
    // Stale until proven otherwise: a deleted recording, a failed read or a missing session leaves
    // it true. The times are compared exactly, because an unchanged anchor reads back as the same
    // double, and any edit means the frame may show the wrong moment.
    bool stale = true;
    if (auto rec = store::recording(lib.connection(), copy.recording_id); rec && *rec) {
        if (auto times = first_anchor_video_times(lib, copy.recording_id))
            for (const auto& [session, video_s] : *times)
                if (session == copy.session_id && video_s == copy.video_s) stale = false;
    }
    std::error_code ec;
    const auto there = fs::symlink_status(copy.picture, ec);
    const bool regular_there = fs::is_regular_file(there);
    // A regular picture that appeared while the lock was released is kept and not overwritten.
    if (!stale && !regular_there) {
        std::string error;
        if (auto a = ::velmora::library::file_rule::check(*copy.part); !a) error = a.error();
        else if (auto b = ::velmora::library::file_rule::check(copy.picture); !b) error = b.error();
        else {
            fs::rename(*copy.part, copy.picture, ec);
            if (ec) error = ec.message();
        }
        if (error.empty()) {
            // Removed only after the new picture stands, so a failed rename does not cost the
            // session this file.
            remove_quietly(unversioned_start_finish_file(folder, copy.session_id));
            return seam::media::media_url_for(copy.picture);
        }
        remove_quietly(*copy.part);
        desktop_log::warn(kTarget, "the copied frame was not put in place",
                          {{"recording", copy.recording_id}, {"session", copy.session_id}, {"error", error}});
        prune();
        return std::nullopt;
    }
    remove_quietly(*copy.part);
    // The part was not needed, but the picture already there belongs to a link that still holds,
    // so its URL is the answer.
    if (regular_there && !stale) return seam::media::media_url_for(copy.picture);
    prune();
    return std::nullopt;
}

}  // namespace

std::expected<std::vector<std::pair<std::string, double>>, std::string> first_anchor_video_times(
    ::velmora::library::Library& lib, std::string_view recording_id) {
    auto alignments = store::alignments_for_recording(lib.connection(), recording_id);
    if (!alignments) return std::unexpected(library_error_text(alignments.error()));
    std::vector<std::pair<std::string, double>> out;
    for (const auto& a : *alignments) {
        if (!a.confirmed_at || a.anchors.empty()) continue;
        const store::Anchor* first = &a.anchors.front();
        // The strict comparison keeps the earlier entry among equal session times. With anchors at
        // session times 30 and 0 and video times 95 and 65, the result is 65.
        for (const auto& anchor : a.anchors)
            if (total_order_key(anchor.elapsed_s) < total_order_key(first->elapsed_s)) first = &anchor;
        out.emplace_back(a.session_id, first->video_s);
    }
    return out;
}

std::optional<fs::path> nearest_cached_frame(const std::vector<fs::path>& video_folders, std::string_view recording_id,
                                             std::uint64_t target_ms) {
    // The order of the folders decides first: a frame 400 ms away in the first folder wins over an
    // exact one in the second.
    for (const auto& videos : video_folders) {
        std::optional<std::pair<std::uint64_t, std::uint64_t>> best;  // distance, t
        std::optional<fs::path> best_path;
        std::error_code ec;
        // A cache folder that is missing or cannot be opened sets `ec`, so the loop is skipped and
        // the next folder is tried.
        for (fs::directory_iterator it(frame_cache(videos, recording_id), ec); !ec && it != fs::directory_iterator();
             it.increment(ec)) {
            const fs::path& p = it->path();
            std::error_code e;
            if (p.extension() != ".jpg" || !it->is_regular_file(e) || e) continue;
            const auto t = cached_frame_time(p.stem().native());
            if (!t) continue;
            // The smaller value is always subtracted from the larger, since unsigned subtraction
            // would otherwise wrap.
            const std::uint64_t distance = *t > target_ms ? *t - target_ms : target_ms - *t;
            if (distance > 500) continue;
            // Pairs compare by distance and then by time, so a tie goes to the earlier frame
            // whatever the directory order. For a target of 1200, frames at 1000 and 1400 are both
            // 200 away and 1000 is taken.
            if (!best || std::make_pair(distance, *t) < *best) {
                best = std::make_pair(distance, *t);
                best_path = p;
            }
        }
        if (best_path) return best_path;
    }
    return std::nullopt;
}

std::expected<nlohmann::ordered_json, std::string> video_pictures(app::AppLibrary& lib, const app::LibraryPaths& paths,
                                                                  const app::VideoPictures& pictures,
                                                                  const std::optional<fs::path>& second_videos,
                                                                  const std::vector<std::string>& recording_ids) {
    std::vector<fs::path> folders;
    // With no folders, nearest_cached_frame finds nothing, so nothing is copied and only pictures
    // already on disk are reported. An unreachable video folder is left out in the same way and is
    // not an error.
    if (pictures.usable) {
        if (ensure_videos_reachable(paths)) folders.push_back(paths.videos());
        std::error_code ec;
        if (second_videos && fs::is_directory(*second_videos, ec)) folders.push_back(*second_videos);
    }

    std::vector<PictureFacts> facts;
    {
        auto guard = lib.lock();
        if (!guard || !**guard) return std::unexpected(std::string(kLibraryNotAvailable));
        auto& l = ***guard;
        for (const auto& id : recording_ids) {
            auto rec = store::recording(l.connection(), id);
            if (!rec) return std::unexpected(library_error_text(rec.error()));
            // An unknown id gets no entry, so the answer can be shorter than the request and
            // callers must match by recording_id.
            if (!*rec) continue;
            auto times = first_anchor_video_times(l, id);
            if (!times) return std::unexpected(times.error());
            auto linked = linked_sessions(l, id);
            if (!linked) return std::unexpected(linked.error());
            PictureFacts f{id, {}};
            // Keeps the order of the linked sessions and leaves out those without a confirmed
            // anchor; the first time found for a session is used.
            for (const auto& s : *linked)
                for (const auto& [session, video_s] : *times)
                    if (session == s.session_id) {
                        f.sessions.push_back({s.session_id, video_s});
                        break;
                    }
            facts.push_back(std::move(f));
        }
    }

    OJ answer = OJ::array();
    std::vector<FrameCopy> copies;
    for (std::size_t r = 0; r < facts.size(); ++r) {
        const auto& f = facts[r];
        // Ids become parts of file names, so they are checked before any file is looked up. An
        // entry with an invalid id stays in the answer with null URLs.
        const bool valid = valid_recording_id(f.recording_id);
        const fs::path folder = recording_pictures(pictures.folder, f.recording_id);
        OJ entry;
        entry["recording_id"] = f.recording_id;
        entry["beginning_url"] = valid && is_regular(folder / "beginning.jpg")
                                     ? OJ(seam::media::media_url_for(folder / "beginning.jpg"))
                                     : OJ(nullptr);
        OJ sessions = OJ::array();
        for (std::size_t s = 0; s < f.sessions.size(); ++s) {
            const auto& session = f.sessions[s];
            OJ item;
            item["session_id"] = session.session_id;
            item["url"] = nullptr;
            if (valid && valid_session_id(session.session_id)) {
                const fs::path picture = start_finish_file(folder, session.session_id);
                if (is_regular(picture)) {
                    item["url"] = seam::media::media_url_for(picture);
                } else if (auto copy = copy_frame(folders, pictures.folder, f.recording_id, session.session_id,
                                                  session.video_s)) {
                    // Each fact adds exactly one entry and each session one item, so these loop
                    // indexes are also the positions in the answer.
                    copy->recording_index = r;
                    copy->session_index = s;
                    copies.push_back(std::move(*copy));
                }
            }
            sessions.push_back(std::move(item));
        }
        entry["sessions"] = std::move(sessions);
        answer.push_back(std::move(entry));
    }

    if (!copies.empty()) {
        auto guard = lib.lock();
        if (!guard || !**guard) {
            // Without the library no link can be checked again, so the finished parts are deleted
            // rather than left in the picture folders.
            for (const auto& c : copies)
                if (c.part) remove_quietly(*c.part);
            return std::unexpected(std::string(kLibraryNotAvailable));
        }
        for (const auto& c : copies)
            if (auto url = put_in_place(***guard, c)) answer[c.recording_index]["sessions"][c.session_index]["url"] = *url;
    }
    return answer;
}

}  // namespace velmora::commands::video
