/*
 * Declares the plain values that carry library rows to the page, each with a to_value() that makes
 * its JSON, and the functions that fill them. RecordingSummary is the common part: the detail, the
 * match and the session's recording each hold one. Functions return std::expected with a
 * displayable text as the error, and an absent optional means the library has no such value, which
 * the JSON shows as null.
 */
#pragma once
// The recordings as the video screens show them: the summary several commands return, the
// list, one recording's detail with its chapters, trim, alignments and candidate sessions.
// Every function runs with the library lock held by the caller and only reads.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/video/candidates.hpp"
#include "library/store/error.hpp"
#include "library/video/video.hpp"

namespace velmora::commands::video {

// Callers return this text when they cannot get at an open library, as replace_video_impl does.
inline constexpr std::string_view kLibraryNotAvailable = "The library is not available.";

// One session as seen from a recording it is aligned with. `confirmed` says whether that alignment
// has a confirmation time, and `anchors` is how many anchors it holds.
struct LinkedSession {
    std::string session_id;
    std::string track_name;
    std::optional<std::string> track_city;
    std::optional<std::string> track_short_name;
    std::string session_date;
    std::optional<std::string> session_time;
    std::optional<std::string> gps_start_utc;
    std::optional<std::string> zone;
    bool confirmed = false;
    std::uint64_t anchors = 0;
    nlohmann::ordered_json to_value() const;
};

struct RecordingSummary {
    std::string id;
    std::string camera_model;
    std::optional<std::string> camera_serial;
    std::optional<std::string> recorded_at;
    double duration_s = 0;
    std::int64_t size_bytes = 0;
    // True only if the recording has at least one chapter and all its chapters are on disk.
    bool on_disk = false;
    std::uint64_t chapter_count = 0;
    std::vector<std::string> chapter_names;
    // The ids of all aligned sessions in the order of the alignments. linked_sessions is sorted by
    // time and leaves out ids without a session row, so the two must not be paired by index.
    std::vector<std::string> sessions;
    std::vector<LinkedSession> linked_sessions;
    nlohmann::ordered_json to_value() const;
};

struct RecordingDetail {
    RecordingSummary recording;
    double frame_rate = 0;
    // Starts as an empty array, so a recording without chapters gives [] and not null; the same
    // holds for `alignments`.
    nlohmann::ordered_json chapters = nlohmann::ordered_json::array();
    // Seconds on the timeline of the whole recording, not of one chapter. Without a stored trim
    // they cover all of it.
    double trim_start_s = 0;
    double trim_end_s = 0;
    nlohmann::ordered_json alignments = nlohmann::ordered_json::array();
    std::vector<CandidateRecord> candidates;
    // The driver its camera was assigned to on the day of the recording.
    std::optional<std::string> driver_name;
    nlohmann::ordered_json to_value() const;
};

// The display text of a library error.
std::string library_error_text(::velmora::library::LibraryError error);

// A session's facts for the video screens, or none when the session row does not exist.
struct LinkedSessionFacts {
    std::string track_name;
    std::optional<std::string> track_city;
    std::string session_date;
    // Taken from the session's metadata text, not from a column of its own.
    std::optional<std::string> session_time;
    std::optional<std::string> gps_start_utc;
    std::optional<std::string> zone;
    std::optional<std::string> track_short_name;
};
// The error is the database's own text, without the library error's prefix.
std::expected<std::optional<LinkedSessionFacts>, std::string> linked_session_facts(::velmora::library::db::Connection& conn,
                                                                                   std::string_view session_id);

// A recording that does not exist is an error here, not an empty result.
std::expected<::velmora::library::video::RecordingRow, std::string> require_recording(::velmora::library::Library& lib,
                                                                           std::string_view recording_id);
std::expected<std::vector<LinkedSession>, std::string> linked_sessions(::velmora::library::Library& lib,
                                                                       std::string_view recording_id);
std::expected<RecordingSummary, std::string> summary(::velmora::library::Library& lib, const ::velmora::library::video::RecordingRow& rec);

std::expected<std::vector<RecordingSummary>, std::string> list_recordings_impl(::velmora::library::Library& lib);
// A recording offered for a session it is not yet aligned with. If the session has no start,
// overlap_s is 0 and offset_s is empty.
struct RecordingMatch {
    RecordingSummary recording;
    double overlap_s = 0;
    std::optional<double> offset_s;
    bool same_driver = false;
    nlohmann::ordered_json to_value() const;
};
struct SessionRecording {
    RecordingSummary recording;
    bool confirmed = false;
    std::uint64_t anchors = 0;
    nlohmann::ordered_json to_value() const;
};
struct SessionVideoStatus {
    std::string session_id;
    std::string kind;  // "synced" or "attached"
    std::string recording_id;
    bool on_disk = false;
    // The number of confirmed alignments of the session, not only the one with recording_id.
    std::uint32_t synced_count = 0;
    // "none", "partial" or "full"; set only for the kind "synced", and empty if the state could
    // not be read.
    std::optional<std::string> coverage;
    nlohmann::ordered_json to_value() const;
};

// An unknown session is an error here, while session_recordings_impl itself does not check that
// the session exists.
std::expected<std::vector<RecordingMatch>, std::string> recordings_for_session_impl(::velmora::library::Library& lib,
                                                                                    std::string_view session_id);
std::expected<std::vector<SessionRecording>, std::string> session_recordings_impl(::velmora::library::Library& lib,
                                                                                  std::string_view session_id);
std::expected<std::vector<SessionVideoStatus>, std::string> session_video_statuses_impl(
    ::velmora::library::Library& lib);

std::expected<RecordingDetail, std::string> recording_detail_impl(::velmora::library::Library& lib, std::string_view recording_id);

}  // namespace velmora::commands::video
