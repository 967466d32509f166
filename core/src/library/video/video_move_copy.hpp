#pragma once
// The crash-safe copy of a video-folder move and what it shares with the rest of the move:
// the error type, the marker file in the new folder, the checked removal, the names the move
// never treats as content, and the SHA-256 of a file read from the disk. The copy writes the
// marker first, copies through part files (or hard links on one volume), renames a part
// file only once it is complete and flushed, syncs every folder that received a name and
// checks each copy; on any failure it removes what it made.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/record_codec.hpp"
#include "library/store/error.hpp"

namespace velmora::library::video_move {

struct MoveError {
    enum class Kind { Nested, Taken, Link, Stopped, Mismatch, Added, Io, Library };
    Kind kind = Kind::Io;
    std::filesystem::path path;  // relative for Taken, Mismatch and Added
    std::error_code io;          // Io only
    LibraryError library{};      // Library only

    static MoveError stopped() { return {Kind::Stopped, {}, {}, {}}; }
    static MoveError taken(std::filesystem::path p) { return {Kind::Taken, std::move(p), {}, {}}; }
    static MoveError mismatch(std::filesystem::path p) { return {Kind::Mismatch, std::move(p), {}, {}}; }
    static MoveError io_at(std::filesystem::path p, std::error_code ec) { return {Kind::Io, std::move(p), ec, {}}; }
    std::string text() const;
};

// The display text of a path: its bytes as UTF-8, each invalid sequence as U+FFFD.
std::string display(const std::filesystem::path& path);

struct MoveMarker {
    std::string from;
    std::vector<std::string> files;
    bool operator==(const MoveMarker&) const = default;
};
constexpr auto describe_record(record_codec::Tag<MoveMarker>) {
    using namespace record_codec;
    return record("MoveMarker", required<&MoveMarker::from>("from"), required<&MoveMarker::files>("files"));
}

inline constexpr std::string_view kMarkerName = ".velmora-move.json";
inline constexpr std::string_view kAliasProbePrefix = ".velmora-alias-probe-";

// None when the file is missing, unreadable or not a marker.
std::optional<MoveMarker> read_marker(const std::filesystem::path& folder);
std::optional<std::string> marker_from(const std::filesystem::path& folder);
// The marker's files that are plain relative names (no "..", no leading ".", not absolute).
std::vector<std::filesystem::path> safe_marker_names(const MoveMarker& marker);
// Removes one file when the file rule allows it; a refusal is the rule's I/O error.
std::expected<void, std::error_code> remove_if_allowed(const std::filesystem::path& path);

bool is_system_name(std::string_view name);
bool is_alias_probe(std::string_view name);

struct ChapterKind {
    std::string recording_id;
    std::string file_hash;
};
struct PlannedFile {
    std::filesystem::path path;  // relative to both folders
    std::optional<ChapterKind> chapter;  // none: another file
    std::uint64_t size = 0;
    bool already_there = false;
};
struct MovePlan {
    std::filesystem::path from;
    std::filesystem::path to;
    std::vector<PlannedFile> files;
    std::vector<std::string> outside;
    std::vector<std::string> missing;
    std::vector<std::filesystem::path> non_files;
    std::vector<std::filesystem::path> top_names;
    std::uint64_t bytes = 0;
    std::uint64_t videos = 0;
    std::uint64_t chapter_files = 0;
    std::uint64_t other_files = 0;
};

struct MoveProgress {
    std::string phase;  // "copying" or "checking"
    std::uint64_t bytes_done = 0;
    std::uint64_t bytes_total = 0;
    std::uint64_t files_done = 0;
    std::uint64_t files_total = 0;
    std::uint64_t check_done = 0;
    std::uint64_t check_total = 0;
    bool operator==(const MoveProgress&) const = default;
};
using MoveProgressSink = std::function<void(const MoveProgress&)>;

// What one copy made in the new folder, for its roll-back.
struct Copies {
    std::filesystem::path marker;
    std::vector<std::filesystem::path> files;
    std::vector<std::filesystem::path> folders;  // outer before inner
    // True when every copied file is gone (the marker then goes too).
    bool discard() &&;
};

std::filesystem::path part_path(const std::filesystem::path& target);

// The full flush of a folder to its drive. Where the drive refuses it for folders (EINVAL,
// ENOTSUP), a warning is written once per run and the volume is synced instead.
std::expected<void, std::error_code> sync_folder(const std::filesystem::path& folder);
// Tests stand in the folder flush (an open folder's descriptor) to show the fallback.
using FolderFlush = std::function<int(int fd)>;
void set_folder_flush_for_tests(FolderFlush flush);

// The SHA-256 of a file read past the page cache, as 64 lower-case hex digits.
std::expected<std::string, MoveError> hash_file(const std::filesystem::path& path, const std::atomic<bool>& stop,
                                                const std::function<void(std::uint64_t)>& on_block);

std::expected<Copies, MoveError> copy_video_files(const MovePlan& plan, bool copy_bytes, const std::atomic<bool>& stop,
                                                  const MoveProgressSink& progress);

}  // namespace velmora::library::video_move
