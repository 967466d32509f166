#pragma once
// Bringing picked camera files into the video folder. Per recording: the files of one the
// plan takes for a known recording are hashed first; the chapter files are copied into a
// staging folder through part files while they are hashed, flushed, and handed to the
// recording step, which places them in the recording's own folder without replacing any
// file, syncs the folders and only then writes the rows. The user's files are only read.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/state.hpp"
#include "commands/video/import_plan.hpp"

namespace velmora::commands::video {

struct ImportProgress {
    std::string key;
    std::int64_t chapter_no = 0;
    std::string phase;  // "checking", "copying" or "done"
    std::uint64_t bytes_done = 0;
    std::uint64_t bytes_total = 0;
    nlohmann::ordered_json to_value() const;
    bool operator==(const ImportProgress&) const = default;
};
using ProgressSink = std::function<void(const ImportProgress&)>;

struct VideoImportReport {
    std::string key;
    std::string outcome;
    std::optional<std::string> recording_id;
    std::optional<std::string> error;
    std::vector<std::string> linked_session_ids;
    nlohmann::ordered_json to_value() const;
};

// Why a piece of work ended early: the stop flag, or the sentence of its failure.
struct WorkEnd {
    bool stopped = false;
    std::string text;
    static WorkEnd stop() { return {true, {}}; }
    static WorkEnd fail(std::string t) { return {false, std::move(t)}; }
};
template <class T>
using Work = std::expected<T, WorkEnd>;

struct Refused {
    std::string text;
};
struct AlreadyHere {
    std::string recording_id;
};
struct Reattach {
    std::string recording_id;
    std::vector<::velmora::library::video::ChapterRow> chapters;  // in the order of the hashes
};
struct NewRecording {
    std::string recording_id;
};
using RecordingDecision = std::variant<Refused, AlreadyHere, Reattach, NewRecording>;

struct StagedChapter {
    std::filesystem::path path;
    std::string hash;
    std::size_t index = 0;
};

// The staging folder of one group; removed with everything in it when dropped, unless kept.
class StagedCopy {
public:
    explicit StagedCopy(std::filesystem::path folder) : folder_(std::move(folder)) {}
    StagedCopy(StagedCopy&& o) noexcept
        : folder_(std::move(o.folder_)), chapters(std::move(o.chapters)), keep_(std::exchange(o.keep_, true)) {}
    StagedCopy(const StagedCopy&) = delete;
    StagedCopy& operator=(const StagedCopy&) = delete;
    StagedCopy& operator=(StagedCopy&&) = delete;
    ~StagedCopy();
    const std::filesystem::path& folder() const { return folder_; }
    // Removes the folder now (file rule first, errors ignored) and keeps nothing to do later.
    void remove();
    void keep() { keep_ = true; }

private:
    std::filesystem::path folder_;

public:
    std::vector<StagedChapter> chapters;

private:
    bool keep_ = false;
};

using Links = std::map<std::string, std::vector<std::string>>;

// Copies one file into a part file while hashing it, then flushes the part file; the lower-
// case hex SHA-256 of what was copied. `base_done` is the group's bytes before this file.
Work<std::string> copy_to_part(const std::filesystem::path& source, const std::filesystem::path& part,
                               std::uint64_t expected_size, const std::string& key, std::int64_t chapter_no,
                               std::uint64_t base_done, std::uint64_t bytes_total, const std::atomic<bool>& stop,
                               const ProgressSink& sink);

Work<std::vector<std::string>> check_group(const gopro::RecordingGroup& group, const std::atomic<bool>& stop,
                                           const ProgressSink& sink);
std::expected<RecordingDecision, std::string> decide_recording(::velmora::library::Library& lib,
                                                               const std::vector<std::string>& hashes);
Work<StagedCopy> copy_chapters(const gopro::RecordingGroup& group, const std::filesystem::path& video_dir,
                               const std::atomic<bool>& stop, const ProgressSink& sink);

std::string breach_error(std::uint64_t free_bytes, std::uint64_t needed_bytes, std::uint64_t floor_bytes);
VideoImportReport failed_report(const std::string& key, const std::string& text);
std::vector<VideoImportReport> failed_reports_for_plan(const std::vector<PlannedRecording>& planned,
                                                       const std::string& text);

// Where a staged file went.
enum class Placed { Moved, AlreadyInPlace };
Work<Placed> place_staged_file(const std::filesystem::path& staged, const std::filesystem::path& target,
                               const std::string& file_name, const std::optional<std::string>& expected_hash,
                               const std::atomic<bool>& stop);
void undo_failed_recording(const std::filesystem::path& folder, bool created_here,
                           const std::vector<std::filesystem::path>& moved);
std::vector<::velmora::library::video::ChapterRow> chapter_rows_for_new_recording(const gopro::RecordingGroup& group,
                                                                       const std::string& recording_id,
                                                                       const std::vector<StagedChapter>& staged,
                                                                       const std::vector<std::filesystem::path>& placed);
VideoImportReport finish_report(::velmora::library::Library& lib, const gopro::RecordingGroup& group,
                                const CollectedGroups& collected, const std::optional<std::string>& driver_name,
                                const std::string& recording_id, const std::string& outcome);
VideoImportReport report_for_settled_decision(::velmora::library::Library& lib, const RecordingDecision& decision,
                                              const gopro::RecordingGroup& group, const CollectedGroups& collected,
                                              const std::optional<std::string>& driver_name);
VideoImportReport record_recording(::velmora::library::Library& lib, const RecordingDecision& decision, StagedCopy& staged,
                                   const gopro::RecordingGroup& group, const CollectedGroups& collected,
                                   const std::optional<std::string>& driver_name,
                                   const std::filesystem::path& video_dir, const std::atomic<bool>& stop);
std::expected<bool, std::string> link_recording_impl(::velmora::library::Library& lib, std::string_view recording_id,
                                                     std::string_view session_id);
std::expected<std::vector<std::string>, std::string> write_links(app::AppLibrary& lib, const std::string& recording_id,
                                                                 const std::vector<std::string>& session_ids);

std::expected<std::vector<VideoImportReport>, std::string> run_video_import(
    app::AppLibrary& lib, const std::vector<std::string>& paths, const std::optional<std::string>& driver_name,
    const Links& links, const std::filesystem::path& video_dir, std::atomic<bool>& stop, const ProgressSink& sink,
    const FreeBytes& free_bytes);

}  // namespace velmora::commands::video
