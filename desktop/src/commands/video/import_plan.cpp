/*
 * Turns picked paths into an import plan and then into JSON, reading the library and the disk
 * without writing to either. Paths are widened to video files, each file is read for its facts,
 * and the readable ones are grouped into recordings. Each recording is then compared with those
 * the library holds complete, given a driver by camera serial and day, and given candidate
 * sessions when its creation time is known. Free space is judged last, since it needs the total
 * size of the recordings not already held. A file that cannot be used becomes a skipped note,
 * while a library or free-space error ends the whole plan.
 */
#include "commands/video/import_plan.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <system_error>
#include <utility>

#include <sys/stat.h>

#include <fmt/format.h>

#include "base/regular_file.hpp"
#include "base/rfc3339.hpp"
#include "base/text.hpp"
#include "library/files/file_rule.hpp"
#include "library/sessions/device_assignments.hpp"
#include "library/sessions/sessions.hpp"
#include "library/store/library.hpp"
#include "log/desktop_log.hpp"
#include "paths/volumes.hpp"
#include "session/session_detail.hpp"

namespace velmora::commands::video {
namespace fs = std::filesystem;
namespace {

using OJ = nlohmann::ordered_json;

OJ text_or_null(const std::optional<std::string>& t) { return t ? OJ(*t) : OJ(nullptr); }
// JSON has no NaN or infinity, so such a value is written as null.
OJ number(double v) { return std::isfinite(v) ? OJ(v) : OJ(nullptr); }

// A path's bytes need not be valid UTF-8. This text is for the log and for chapter names; the path
// itself keeps its own bytes for opening the file.
std::string display(const fs::path& p) { return text::to_valid_utf8(p.native()); }

constexpr std::string_view kTarget = "velmora_desktop::commands::video";

std::string not_a_video_file(mode_t mode) {
    return fmt::format("This is {}, not a video file; only regular files can be imported.",
                       regular_file::kind_of(mode));
}

}  // namespace

// Picks the sentence by the reader's exact message text, so rewording either message in the reader
// would drop the case back to the reader's own words.
std::string unreadable_video_sentence(const mp4_meta::Mp4MetaError& e) {
    // A camera stopped mid-recording leaves its media box open-ended and never writes the index
    // after it: true to the bytes as "a box runs past the end", but the driver needs to know why.
    const bool cut_short = e.kind == mp4_meta::Mp4MetaErrorKind::NotMp4 &&
                           (e.message == "a box runs past the end of the file" || e.message == "no moov box");
    if (cut_short) return "This recording is incomplete: it was cut short and its index is missing, so it cannot be imported.";
    return e.text();
}

OJ SkippedFile::to_value() const {
    OJ out = OJ::object();
    out["path"] = path;
    out["reason"] = reason;
    return out;
}

OJ HeldRecording::to_value() const {
    OJ out = OJ::object();
    out["recording_id"] = recording_id;
    out["imported_at"] = imported_at;
    OJ list = OJ::array();
    for (const auto& s : sessions) {
        OJ e = OJ::object();
        e["session_id"] = s.session_id;
        e["track_name"] = s.track_name;
        e["session_date"] = s.session_date;
        e["session_time"] = text_or_null(s.session_time);
        e["confirmed"] = s.confirmed;
        e["anchors"] = s.anchors;
        e["track_city"] = text_or_null(s.track_city);
        e["track_short_name"] = text_or_null(s.track_short_name);
        e["gps_start_utc"] = text_or_null(s.gps_start_utc);
        e["zone"] = text_or_null(s.zone);
        list.push_back(std::move(e));
    }
    out["sessions"] = std::move(list);
    return out;
}

// Absent values are written as null, not left out, so a reader finds the same keys for every
// recording. The candidates go out in their cut-down form.
OJ PlannedRecording::to_value() const {
    OJ out = OJ::object();
    out["key"] = key;
    out["camera_serial"] = text_or_null(camera_serial);
    out["camera_model"] = camera_model;
    out["recorded_at"] = text_or_null(recorded_at);
    out["duration_s"] = number(duration_s);
    out["size_bytes"] = size_bytes;
    out["chapter_count"] = chapter_count;
    out["complete"] = complete;
    out["codec"] = codec;
    out["width"] = width;
    out["height"] = height;
    out["frame_rate"] = number(frame_rate);
    out["file_names"] = file_names;
    out["driver_name"] = text_or_null(driver_name);
    out["probably_here"] = probably_here;
    out["held"] = held ? held->to_value() : OJ(nullptr);
    out["paths"] = paths;
    OJ list = OJ::array();
    for (const auto& c : candidates) list.push_back(c.planned_value());
    out["candidates"] = std::move(list);
    return out;
}

OJ ImportPlan::to_value() const {
    OJ out = OJ::object();
    OJ recs = OJ::array();
    for (const auto& r : recordings) recs.push_back(r.to_value());
    out["recordings"] = std::move(recs);
    out["unknown_cameras"] = unknown_cameras;
    out["bytes_needed"] = bytes_needed;
    out["free_bytes"] = free_bytes;
    out["floor_bytes"] = floor_bytes;
    out["breaches_floor"] = breaches_floor;
    OJ old = OJ::array();
    for (const auto& s : oldest) old.push_back(s.to_value());
    out["oldest"] = std::move(old);
    OJ skip = OJ::array();
    for (const auto& s : skipped) skip.push_back(s.to_value());
    out["skipped"] = std::move(skip);
    return out;
}

FreeBytes system_free_bytes() {
    return [](const fs::path& folder) -> std::expected<std::uint64_t, std::string> {
        auto space = paths::free_bytes(folder);
        if (!space) return std::unexpected(space.error().text());
        return space->free;
    };
}

// The size test turns away names with no extension and names ending in a bare dot. Case is folded
// by hand for ASCII only, so the result does not depend on the locale: "GX010042.MP4" gives
// ".MP4", then "mp4", and passes.
bool is_video_file(const fs::path& path) {
    const std::string ext = path.extension().native();
    if (ext.size() < 2 || !text::is_valid_utf8(ext)) return false;
    std::string lower = ext.substr(1);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return lower == "mp4" || lower == "mov";
}

namespace {

// Far deeper than a card's folders (DCIM/100GOPRO), and a bound on the walk's own stack.
constexpr int kMaxWalkDepth = 32;

constexpr std::string_view kWalkedAlready =
    "This folder was already looked at under another name, so it was left out.";

std::string too_deep() {
    return fmt::format("This folder lies more than {} folders deep in the picked folder, so it was left out.",
                       kMaxWalkDepth);
}

// A folder as the system knows it, whatever the name it is reached by.
using FolderId = std::pair<dev_t, ino_t>;

// State shared by one whole recursive walk. The two lists belong to the caller and must outlive
// it; the set of folders lasts only for the walk.
struct Walk {
    std::vector<fs::path>& into;
    std::vector<SkippedFile>& notes;
    std::set<FolderId> walked;
};

// Adds a folder's videos and descends into its sub-folders. The listing is read in full and sorted
// first, because the system gives entries in no set order. If reading breaks off midway, the
// entries already seen are still used.
void walk_folder(Walk& w, const fs::path& folder, int depth) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    std::vector<fs::directory_entry> entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        entries.push_back(*it);
    }
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.path().compare(b.path()) < 0; });
    for (const auto& e : entries) {
        // Links are followed, so a folder may be met again under another name, or inside
        // itself: walked once, it is named on every later meeting.
        struct stat st {};
        // stat follows links, so a link to a folder is walked like a folder. When stat fails, as
        // for a dangling link, the entry is judged by name alone, and one named like a video is
        // left for the reader to judge.
        if (::stat(e.path().c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            if (w.walked.contains({st.st_dev, st.st_ino})) {
                w.notes.push_back({e.path().string(), std::string(kWalkedAlready)});
            } else if (depth >= kMaxWalkDepth) {
                // The picked folder is walked at depth 0 and its sub-folders at depth 1, so a
                // folder at depth 32 still gives its files but its own sub-folders are noted here.
                // They are not marked as walked, so a shorter way to the same folder can still
                // enter it later.
                w.notes.push_back({e.path().string(), too_deep()});
            } else {
                // Marked before descending; otherwise a link inside the folder that leads back to
                // it would be followed again and again down to the depth limit.
                w.walked.insert({st.st_dev, st.st_ino});
                walk_folder(w, e.path(), depth + 1);
            }
        } else if (is_video_file(e.path())) {
            w.into.push_back(e.path());
        }
    }
}

}  // namespace

void walk_video_files(const fs::path& folder, std::vector<fs::path>& into, std::vector<SkippedFile>& notes) {
    Walk w{into, notes, {}};
    struct stat st {};
    // The picked folder counts as walked from the start, so a link below that leads back to it is
    // noted, not entered.
    if (::stat(folder.c_str(), &st) == 0) w.walked.insert({st.st_dev, st.st_ino});
    walk_folder(w, folder, 0);
}

// Works in two passes: first the paths are widened to a flat list of video files, then each is
// checked and read. A file that fails gets a note and the rest go on.
CollectedGroups collect_groups(const std::vector<std::string>& given) {
    CollectedGroups out;
    std::vector<fs::path> kept;
    for (const auto& p : given) {
        const fs::path path(p);
        std::error_code ec;
        if (fs::is_directory(path, ec)) {
            walk_video_files(path, kept, out.skipped);
        } else if (is_video_file(path)) {
            kept.push_back(path);
        } else {
            // Only a path picked by name gets this note; other files met inside a picked folder
            // are passed over silently.
            out.skipped.push_back({p, "not a video file"});
        }
    }
    std::vector<gopro::ChapterFile> files;
    for (const auto& path : kept) {
        // A pipe or a device named like a video is never opened (the reader's own open checks
        // again what it opened).
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
            out.skipped.push_back({path.string(), not_a_video_file(st.st_mode)});
            continue;
        }
        auto facts = mp4_meta::read_mp4_facts(path);
        if (!facts) {
            desktop_log::warn(kTarget, "a video file could not be read", {{"path", display(path)}, {"error", facts.error().text()}});
            out.skipped.push_back({path.string(), unreadable_video_sentence(facts.error())});
            continue;
        }
        std::error_code ec;
        const auto size = fs::file_size(path, ec);
        gopro::ChapterFile c;
        c.path = path;
        c.file_name = path.has_filename() ? display(path.filename()) : std::string();
        c.camera_serial = facts->camera_serial;
        c.duration_s = facts->duration_s;
        // On failure file_size returns the largest possible number, which would swamp the space
        // total, so the error counts as 0 bytes.
        c.size_bytes = ec ? 0 : size;
        c.name = gopro::parse_chapter_name(c.file_name);
        files.push_back(std::move(c));
        // Moved only after the serial and duration were copied into the chapter above. The planner
        // looks the facts up again by this same path.
        out.facts[path] = std::move(*facts);
    }
    out.groups = gopro::group_recordings(std::move(files));
    return out;
}

std::optional<std::string> recorded_at_string(const std::optional<UtcTime>& t) {
    if (!t) return std::nullopt;
    return rfc3339::format(*t, rfc3339::Fraction::Trimmed, rfc3339::Years::FourDigit);
}

// Describes a library recording by the sessions it is aligned with. Alignments whose session is
// not in `live` are left out, so the list may be empty.
std::expected<HeldRecording, std::string> held_recording(::velmora::library::Library& lib, const ::velmora::library::video::RecordingRow& rec,
                                                         const std::map<std::string, common::SessionRow>& live) {
    auto aligned = ::velmora::library::video::alignments_for_recording(lib.connection(), rec.id);
    if (!aligned) return std::unexpected(library_error_text(aligned.error()));
    // The clock start serves only the sort and is dropped afterwards.
    struct Keyed {
        HeldSession s;
        std::optional<std::string> clock;
    };
    std::vector<Keyed> list;
    for (const auto& a : *aligned) {
        auto it = live.find(a.session_id);
        if (it == live.end()) continue;
        const common::SessionRow& row = it->second;
        Keyed k{{a.session_id, row.track_name, row.session_date, row.time, a.confirmed_at.has_value(),
                 a.anchors.size(), std::nullopt, std::nullopt, std::nullopt, std::nullopt},
                std::nullopt};
        auto facts = linked_session_facts(lib.connection(), a.session_id);
        if (!facts) return std::unexpected(facts.error());
        // A session without linked facts stays in the list, with its place and zone fields null.
        if (*facts) {
            k.s.track_city = (*facts)->track_city;
            k.s.track_short_name = (*facts)->track_short_name;
            k.s.gps_start_utc = (*facts)->gps_start_utc;
            k.s.zone = (*facts)->zone;
        }
        std::optional<std::string_view> clock;
        if (row.time) clock = *row.time;
        k.clock = session_detail::device_clock_start(row.session_date, clock);
        list.push_back(std::move(k));
    }
    // Confirmed sessions come first, then earlier dates, then earlier clock starts: a confirmed
    // session of 2024-05-02 stands before an unconfirmed one of 2024-05-01. An empty optional
    // compares less than any value, so the has_value test is what puts sessions without a clock
    // start last within their day. Full ties keep the order of the alignments.
    std::stable_sort(list.begin(), list.end(), [](const Keyed& a, const Keyed& b) {
        if (a.s.confirmed != b.s.confirmed) return a.s.confirmed;
        if (a.s.session_date != b.s.session_date) return a.s.session_date < b.s.session_date;
        if (a.clock.has_value() != b.clock.has_value()) return a.clock.has_value();
        return a.clock < b.clock;
    });
    HeldRecording h{rec.id, rec.created_at, {}};
    for (auto& k : list) h.sessions.push_back(std::move(k.s));
    return h;
}

// One chapter whose library path the file rule refuses makes the whole recording not removable.
// Chapters without a library path do not count against it.
std::expected<bool, std::string> files_removable_here(::velmora::library::Library& lib, std::string_view recording_id) {
    auto chapters = ::velmora::library::video::chapters(lib.connection(), recording_id);
    if (!chapters) return std::unexpected(library_error_text(chapters.error()));
    for (const auto& c : *chapters)
        if (c.library_path && !::velmora::library::file_rule::allows(*c.library_path)) return false;
    return true;
}

std::expected<ImportPlan, std::string> plan_video_import_impl(::velmora::library::Library& lib, const std::vector<std::string>& paths,
                                                              const fs::path& video_dir, const FreeBytes& free_bytes) {
    auto& conn = lib.connection();
    CollectedGroups collected = collect_groups(paths);
    ImportPlan plan;
    plan.skipped = std::move(collected.skipped);

    auto recordings = ::velmora::library::video::list_recordings(conn);
    if (!recordings) return std::unexpected(library_error_text(recordings.error()));
    // Holds pointers into `recordings`, which must not be changed or freed while they are in use.
    // The emptiness test is needed because all_of is true for an empty list, and a recording
    // without chapters would otherwise pass as complete.
    std::vector<const ::velmora::library::video::RecordingRow*> complete;
    for (const auto& r : *recordings) {
        auto chapters = ::velmora::library::video::chapters(conn, r.id);
        if (!chapters) return std::unexpected(library_error_text(chapters.error()));
        if (!chapters->empty() &&
            std::all_of(chapters->begin(), chapters->end(), [](const auto& c) { return c.on_disk; }))
            complete.push_back(&r);
    }
    // Needed only to describe held recordings, so the sessions are not listed when no recording is
    // complete.
    std::map<std::string, common::SessionRow> live;
    if (!complete.empty()) {
        auto rows = ::velmora::library::sessions::list_sessions(conn);
        if (!rows) return std::unexpected(library_error_text(rows.error()));
        for (auto& row : *rows) live.emplace(row.id, std::move(row));
    }

    // Read at the first recording with a creation time, then reused for the later ones, so the
    // sessions are read at most once per plan.
    std::optional<std::vector<SessionPair>> pairs;
    for (const auto& g : collected.groups) {
        if (g.chapters.empty()) continue;
        // The first chapter speaks for the whole recording in model, time, codec and picture size.
        // `at` throws on an unknown path, so a chapter must keep the path its facts were stored
        // under.
        const auto& facts = collected.facts.at(g.chapters.front().path);
        PlannedRecording r;
        r.key = g.key;
        r.camera_serial = g.camera_serial;
        r.camera_model = facts.firmware ? std::string(gopro::camera_model(*facts.firmware)) : std::string("camera");
        r.recorded_at = recorded_at_string(facts.created_at);
        r.duration_s = g.duration_s;
        r.size_bytes = g.size_bytes;
        r.chapter_count = g.chapters.size();
        r.complete = g.complete;
        r.codec = facts.codec;
        r.width = facts.width;
        r.height = facts.height;
        r.frame_rate = facts.frame_rate;
        for (const auto& c : g.chapters) {
            r.file_names.push_back(c.file_name);
            r.paths.push_back(c.path.string());
        }
        // Without a creation time this is today's local day, so the driver is then the one the
        // camera is assigned to today.
        const CalendarDate day = local_day(r.recorded_at);
        if (g.camera_serial) {
            auto assigned = ::velmora::library::assignment_for(conn, ::velmora::library::kDeviceCamera, *g.camera_serial, day);
            if (!assigned) return std::unexpected(library_error_text(assigned.error()));
            if (*assigned) {
                r.driver_name = (*assigned)->driver_name;
            } else if (std::find(plan.unknown_cameras.begin(), plan.unknown_cameras.end(), *g.camera_serial) ==
                       plan.unknown_cameras.end()) {
                // Listed once, however many of the picked recordings share the serial.
                plan.unknown_cameras.push_back(*g.camera_serial);
            }
        }
        const bool has_number = g.file_number.has_value();
        const std::int64_t number = has_number ? static_cast<std::int64_t>(*g.file_number) : 0;
        for (const auto* held : complete) {
            // Two absent file numbers count as equal, and an absent one never equals a present
            // one. The 0 standing in for an absent number is therefore never compared.
            const bool same_number = held->file_number.has_value() == has_number &&
                                     (!has_number || *held->file_number == number);
            // Serial, file number and total size must all agree; the contents are not compared,
            // hence only "probably". The sign is tested before the cast, because -1 would turn
            // into the largest unsigned number.
            if (held->camera_serial == g.camera_serial && same_number &&
                held->size_bytes >= 0 && static_cast<std::uint64_t>(held->size_bytes) == g.size_bytes) {
                auto h = held_recording(lib, *held, live);
                if (!h) return std::unexpected(h.error());
                r.probably_here = true;
                r.held = std::move(*h);
                break;
            }
        }
        if (facts.created_at) {
            if (!pairs) {
                auto read = sessions_for_matching(lib);
                if (!read) return std::unexpected(read.error());
                pairs = std::move(*read);
            }
            // The creation time is in UTC, hence the offset of 0. The driver is passed in for the
            // ranking, so the assignment lookup above has to come first.
            r.candidates = candidates_for(*pairs, video_match::Span{OffsetDateTime{*facts.created_at, 0}, g.duration_s},
                                          r.driver_name);
        }
        plan.recordings.push_back(std::move(r));
    }
    for (const auto& r : plan.recordings)
        if (!r.probably_here) plan.bytes_needed += r.size_bytes;
    // The video folder may not exist yet, so the question goes to the closest folder above it that
    // does.
    auto free = free_bytes(paths::nearest_existing_ancestor(video_dir));
    if (!free) return std::unexpected(free.error());
    plan.free_bytes = *free;
    // Unsigned subtraction would wrap round to a huge number: with 5 GB free and 8 GB needed, this
    // gives 0 and the floor is breached. Exactly the floor left over is no breach.
    const std::uint64_t left = plan.free_bytes > plan.bytes_needed ? plan.free_bytes - plan.bytes_needed : 0;
    plan.breaches_floor = left < plan.floor_bytes;
    if (plan.breaches_floor) {
        std::vector<const ::velmora::library::video::RecordingRow*> by_age;
        for (const auto& r : *recordings) by_age.push_back(&r);
        // Recordings without a recorded time come first, then the earliest ones. Equal times keep
        // the library's order.
        std::stable_sort(by_age.begin(), by_age.end(), [](const auto* a, const auto* b) {
            if (a->recorded_at.has_value() != b->recorded_at.has_value()) return !a->recorded_at.has_value();
            return a->recorded_at < b->recorded_at;
        });
        for (const auto* r : by_age) {
            auto s = summary(lib, *r);
            if (!s) return std::unexpected(s.error());
            // The list is filled only when the floor is breached, and only with recordings that
            // are on disk and whose files may be removed here. It is not cut off once enough space
            // is found.
            if (!s->on_disk) continue;
            auto removable = files_removable_here(lib, r->id);
            if (!removable) return std::unexpected(removable.error());
            if (*removable) plan.oldest.push_back(std::move(*s));
        }
    }
    return plan;
}

}  // namespace velmora::commands::video
