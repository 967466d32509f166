#pragma once
// The library's video tables: recordings, their chapter files, trims and the alignments
// that link a recording to a session in time. Every operation runs on the library
// connection while the caller holds the library lock.
//
// `insert_recording` and `delete_recording` open their own transaction and must not be
// called inside another one; the other writes are single statements and may run inside a
// caller's transaction or savepoint. The store's own failures are LibraryError messages
// ("schema: ..."); a row that does not read is the database layer's conversion error.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "library/store/db.hpp"
#include "base/record_codec.hpp"
#include "track/alignment.hpp"

namespace velmora::library::video {

// One sync point: the same moment on the session's time line and in the video. The type
// of the alignment rules, so that computed anchors are stored as they are.
using Anchor = alignment::Anchor;

struct RecordingRow {
    std::string id;
    std::optional<std::string> camera_serial;
    std::optional<std::string> camera_model;
    std::optional<std::string> firmware;
    std::optional<std::int64_t> file_number;
    std::optional<std::string> recorded_at;  // RFC 3339
    std::string codec;
    std::int64_t width = 0;
    std::int64_t height = 0;
    double frame_rate = 0;
    double duration_s = 0;
    std::int64_t size_bytes = 0;
    std::string created_at;  // written by the database; ignored on insert
    bool operator==(const RecordingRow&) const = default;
};

struct ChapterRow {
    std::string id;
    std::string recording_id;
    std::int64_t chapter_no = 0;  // from 1
    std::string file_hash;        // SHA-256, lower-case hex, unique in the library
    std::string original_filename;
    std::optional<std::string> library_path;  // the copy in the video folder, if one is kept
    double offset_s = 0;                      // start within the recording
    double duration_s = 0;
    std::int64_t size_bytes = 0;
    bool on_disk = false;
    bool operator==(const ChapterRow&) const = default;
};

struct AlignmentRow {
    std::string id;
    std::string recording_id;
    std::string session_id;
    std::vector<Anchor> anchors;
    std::string method;  // "gps", "motion", "landmark" or "manual"
    std::optional<double> confidence;
    std::optional<std::string> confirmed_at;  // none: not confirmed
    std::optional<std::string> confirmed_by_device;
    std::string updated_at;
    std::optional<nlohmann::json> reliability;
    bool operator==(const AlignmentRow&) const = default;
};

struct TrimRow {
    std::string recording_id;
    double trim_start_s = 0;
    double trim_end_s = 0;
    bool operator==(const TrimRow&) const = default;
};

struct ConfirmedAlignment {
    AlignmentRow alignment;
    RecordingRow recording;
    std::vector<ChapterRow> chapters;
};

// The folders that hold chapter files, each once, in order of first appearance, for the
// media protocol to serve. A chapter directly in the file system root gives nothing. No
// file system access.
db::Result<std::vector<std::filesystem::path>> chapter_roots(db::Connection& conn);

db::Result<std::optional<ChapterRow>> chapter_by_hash(db::Connection& conn, std::string_view file_hash);
// Newest recording first; recordings without a start come last.
db::Result<std::vector<RecordingRow>> list_recordings(db::Connection& conn);
db::Result<std::optional<RecordingRow>> recording(db::Connection& conn, std::string_view recording_id);
// By chapter number.
db::Result<std::vector<ChapterRow>> chapters(db::Connection& conn, std::string_view recording_id);

// The recording and its chapters, all or nothing. A chapter hash already in the library
// fails the whole insert.
db::Result<void> insert_recording(db::Connection& conn, const RecordingRow& recording,
                                  const std::vector<ChapterRow>& chapters);
// The recording with its alignments, trim and chapters (its files stay); false when there
// was no such recording.
db::Result<bool> delete_recording(db::Connection& conn, std::string_view recording_id);
// An unknown chapter id changes nothing.
db::Result<void> set_chapter_on_disk(db::Connection& conn, std::string_view chapter_id, bool on_disk,
                                     std::optional<std::string_view> library_path);

db::Result<std::optional<TrimRow>> trim(db::Connection& conn, std::string_view recording_id);
// Stored as given; callers check the values.
db::Result<void> set_trim(db::Connection& conn, std::string_view recording_id, double trim_start_s, double trim_end_s);

db::Result<std::optional<AlignmentRow>> alignment_for_pair(db::Connection& conn, std::string_view recording_id,
                                                           std::string_view session_id);
// Oldest change first.
db::Result<std::vector<AlignmentRow>> alignments_for_recording(db::Connection& conn, std::string_view recording_id);
// Oldest change first; an alignment whose recording is missing is left out.
db::Result<std::vector<std::pair<AlignmentRow, RecordingRow>>> recordings_for_session(db::Connection& conn,
                                                                                      std::string_view session_id);
// The session's latest confirmed alignment with its recording and chapters.
db::Result<std::optional<ConfirmedAlignment>> confirmed_alignment_for_session(db::Connection& conn,
                                                                              std::string_view session_id);

// Writes the pair's alignment, keeping its id when it exists, and leaves it unconfirmed.
// Anchors must be finite ("anchors: ..." otherwise, nothing written); a method outside the
// four words fails on the table's check.
db::Result<AlignmentRow> upsert_alignment_with(db::Connection& conn, std::string_view recording_id,
                                               std::string_view session_id, const std::vector<Anchor>& anchors,
                                               std::string_view method, std::optional<double> confidence,
                                               const std::optional<nlohmann::json>& reliability);
// Confirms the pair's alignment now, by the given device; confirming again moves the time.
db::Result<AlignmentRow> confirm_alignment(db::Connection& conn, std::string_view recording_id,
                                           std::string_view session_id, std::string_view device);
db::Result<bool> delete_alignment(db::Connection& conn, std::string_view recording_id, std::string_view session_id);

}  // namespace velmora::library::video
