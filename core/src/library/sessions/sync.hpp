#pragma once
// The library side of session uploads: which sessions wait, what an upload needs, the
// outcome the runner records, counts per state for the sync status, the sessions waiting
// for the user's review, and failed uploads sent back to the queue at start-up.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/store/db.hpp"
#include "session/session_detail.hpp"

namespace velmora::library::sync {

// sessions.sync_state, in this order.
enum class SyncState : std::uint8_t { Pending = 0, Uploaded = 1, Duplicate = 2, NeedsReview = 3, Failed = 4 };
inline constexpr std::size_t kSyncStateCount = 5;
std::string_view sync_state_text(SyncState state);
std::optional<SyncState> sync_state_from_text(std::string_view text);

// Each optional value replaces the stored one, absent writing NULL.
struct UploadOutcome {
    std::string session_id;
    SyncState state = SyncState::Pending;
    std::optional<std::string> cloud_id;
    std::optional<std::string> error;
    std::optional<std::string> payload;
};

struct UploadRow {
    std::string id;
    std::string file_path;
    std::optional<std::string> original_filename;
    std::optional<std::string> pilot;
    std::optional<std::string> pilot_source;
    // The cloud id of the session's kart profile in the signed-in scope ("sync_scope"), when
    // that profile is listed and has one.
    std::optional<std::string> kart_profile_cloud_id;
    bool operator==(const UploadRow&) const = default;
};

struct ReviewRow {
    UploadRow upload;
    std::string name;
    std::string track_name;
    std::string session_date;
    std::string sync_payload;
    std::optional<std::string> device_id;
    session_detail::MetadataFields metadata;
    std::int64_t lap_count = 0;
    std::optional<std::int64_t> best_lap_ms;  // the smallest time among laps marked best
    std::optional<std::string> track_short_name;
    bool operator==(const ReviewRow&) const = default;
};

// Live sessions per state; a state text outside the five is not counted.
struct SyncStateCounts {
    std::array<std::int64_t, kSyncStateCount> counts{};
    std::int64_t operator[](SyncState s) const { return counts[static_cast<std::size_t>(s)]; }
    bool operator==(const SyncStateCounts&) const = default;
};

// Live sessions in "pending", oldest import first.
db::Result<std::vector<UploadRow>> pending_sessions(db::Connection& conn);
// The live session's row, or none.
db::Result<std::optional<UploadRow>> session_for_upload(db::Connection& conn, std::string_view session_id);
// In its own transaction: the four columns change together; the trash is no exception and an
// unknown id changes nothing.
db::Result<void> write_outcome(db::Connection& conn, const UploadOutcome& outcome);
db::Result<SyncStateCounts> sync_state_counts(db::Connection& conn);
// Live sessions in "needs_review", oldest import first. An absent (or non-text) stored
// payload reads as the empty text; a row whose other columns cannot be read is left out,
// so one bad row never fails the list.
db::Result<std::vector<ReviewRow>> needs_review_sessions(db::Connection& conn);
// Every "failed" session (the trash included) back to "pending"; the other columns stay.
db::Result<std::int64_t> reset_failed_to_pending(db::Connection& conn);

}  // namespace velmora::library::sync
