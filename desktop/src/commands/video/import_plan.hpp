#pragma once
// What an import of picked camera files would do, worked out without changing anything: the
// chapter files grouped into recordings, the library recording each may already be, the
// driver of the camera on that day, the sessions each may belong to, and whether the video
// folder's drive keeps its floor of free space after the copy.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/library/facts.hpp"
#include "commands/video/candidates.hpp"
#include "commands/video/recordings.hpp"
#include "video/gopro.hpp"
#include "video/mp4_meta.hpp"

namespace velmora::commands::video {

// The floor the library page shows beside the drive's free space.
using ::velmora::commands::library::kFloorBytes;

struct SkippedFile {
    std::string path;
    std::string reason;
    nlohmann::ordered_json to_value() const;
};

struct CollectedGroups {
    std::vector<gopro::RecordingGroup> groups;
    std::map<std::filesystem::path, mp4_meta::Mp4Facts> facts;
    std::vector<SkippedFile> skipped;
};

struct HeldSession {
    std::string session_id;
    std::string track_name;
    std::string session_date;
    std::optional<std::string> session_time;
    bool confirmed = false;
    std::uint64_t anchors = 0;
    // Where and when the session ran, so the page can name it in its own time zone as it names the
    // recording's time and the candidates of a new recording.
    std::optional<std::string> track_city;
    std::optional<std::string> track_short_name;
    std::optional<std::string> gps_start_utc;
    std::optional<std::string> zone;
};

struct HeldRecording {
    std::string recording_id;
    std::string imported_at;
    std::vector<HeldSession> sessions;
    nlohmann::ordered_json to_value() const;
};

struct PlannedRecording {
    std::string key;
    std::optional<std::string> camera_serial;
    std::string camera_model;
    std::optional<std::string> recorded_at;
    double duration_s = 0;
    std::uint64_t size_bytes = 0;
    std::uint64_t chapter_count = 0;
    bool complete = false;
    std::string codec;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double frame_rate = 0;
    std::vector<std::string> file_names;
    std::optional<std::string> driver_name;
    bool probably_here = false;
    std::optional<HeldRecording> held;
    std::vector<std::string> paths;
    std::vector<CandidateRecord> candidates;
    nlohmann::ordered_json to_value() const;
};

struct ImportPlan {
    std::vector<PlannedRecording> recordings;
    std::vector<std::string> unknown_cameras;
    std::uint64_t bytes_needed = 0;
    std::uint64_t free_bytes = 0;
    std::uint64_t floor_bytes = kFloorBytes;
    bool breaches_floor = false;
    std::vector<RecordingSummary> oldest;
    std::vector<SkippedFile> skipped;
    nlohmann::ordered_json to_value() const;
};

// The free bytes of the volume that holds a folder, or the I/O error's text.
using FreeBytes = std::function<std::expected<std::uint64_t, std::string>(const std::filesystem::path&)>;
// The program's own: the volume's available bytes.
FreeBytes system_free_bytes();

// An extension "mp4" or "mov" in any ASCII case.
// The sentence the page shows for a video file the reader refused; the reader's own text is logged.
std::string unreadable_video_sentence(const mp4_meta::Mp4MetaError& e);
bool is_video_file(const std::filesystem::path& path);
// The video files below a folder, entries in path order, sub-folders walked in place; an
// unreadable folder adds nothing. Each folder is walked once, however many names lead to it,
// and no deeper than 32 folders below the given one; a folder left out for either is named
// in `notes`.
void walk_video_files(const std::filesystem::path& folder, std::vector<std::filesystem::path>& into,
                      std::vector<SkippedFile>& notes);
CollectedGroups collect_groups(const std::vector<std::string>& paths);
std::optional<std::string> recorded_at_string(const std::optional<UtcTime>& t);

std::expected<HeldRecording, std::string> held_recording(::velmora::library::Library& lib, const ::velmora::library::video::RecordingRow& rec,
                                                         const std::map<std::string, common::SessionRow>& live_sessions);
std::expected<bool, std::string> files_removable_here(::velmora::library::Library& lib, std::string_view recording_id);

std::expected<ImportPlan, std::string> plan_video_import_impl(::velmora::library::Library& lib, const std::vector<std::string>& paths,
                                                              const std::filesystem::path& video_dir,
                                                              const FreeBytes& free_bytes);

}  // namespace velmora::commands::video
