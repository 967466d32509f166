#pragma once
// Sessions in the trash (deleted_at set): their listing, the purge once they have spent 30
// days there, the clock those days are measured by, and the fate of a purged session's
// stored logger file. Every operation runs on the library connection while the caller
// holds the library lock; the maintenance pass (track_log/maintenance.hpp) takes that lock
// itself, through its caller.
//
// The purge clock. Within one boot session it advances with the monotonic clock from the
// last stamp or from the cloud's clock measurement, so a wall clock stepped forward purges
// nothing early. Both the wall clock and the cloud can be wrong, so every reading carries
// both: a session is due only when its 30 days are over by the earlier of the two, and a
// delete time counts as unfit only when it lies ahead of the later one (and is then set to
// it). Neither a cloud clock that runs ahead nor a wall clock stepped back or forward can
// purge a session before its 30 days have passed by both.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "library/store/db.hpp"
#include "library/journal/time_evidence.hpp"
#include "base/record_codec.hpp"
#include "base/utc_time.hpp"

namespace velmora::library::trash {

inline constexpr std::int64_t kPurgeAfterSeconds = 2'592'000;  // 30 days
inline constexpr std::int64_t kDaySeconds = 86'400;
inline constexpr std::int64_t kClockToleranceSeconds = 60;
inline constexpr std::string_view kSessionsDirKey = "sessions_dir";
inline constexpr std::string_view kPurgeClockKey = "trash_purge_clock";

// The stamp of the latest purge pass, stored under "trash_purge_clock".
struct PurgeClock {
    std::int64_t now_ms = 0;  // the purge clock's time, ms since 1970 UTC
    std::optional<std::int64_t> monotonic_ms;
    std::optional<std::string> boot_id;
    bool operator==(const PurgeClock&) const = default;
};

constexpr auto describe_record(record_codec::Tag<PurgeClock>) {
    using namespace record_codec;
    return record("PurgeClock", required<&PurgeClock::now_ms>("now_ms"),
                  optional<&PurgeClock::monotonic_ms>("monotonic_ms"), optional<&PurgeClock::boot_id>("boot_id"));
}

// The time of a purge pass by both clocks: `now` the earlier, `latest` the later.
struct PurgeTime {
    UtcTime now;
    UtcTime latest;
    // One clock for both.
    static PurgeTime at(UtcTime t) { return {t, t}; }
    bool operator==(const PurgeTime&) const = default;
};

struct TrashRow {
    std::string id;
    std::string name;
    std::string track_name;
    std::optional<std::string> track_city;
    std::optional<std::string> track_short_name;
    std::string session_date;
    std::optional<std::string> session_time;  // the metadata's "time" text
    std::optional<std::string> driver_name;   // the pilot
    std::optional<std::string> pilot;
    std::string deleted_at;  // as stored
    std::optional<std::string> purge_at;
    std::optional<std::int64_t> days_left;
    std::optional<std::string> alias_of;  // the live twin's id
    bool operator==(const TrashRow&) const = default;
};

// The answer object of one row; its keys sort, and every key is there ("start_utc" and
// "utc_offset_minutes" always null).
nlohmann::json trash_row_json(const TrashRow& row);

struct PurgedFile {
    std::string stored_path;              // as the session's file_path held it
    std::filesystem::path resolved_path;  // canonical, inside the canonical sessions folder
    bool operator==(const PurgedFile&) const = default;
};

struct PurgeReport {
    std::vector<PurgedFile> files;     // each resolved path once
    std::vector<std::string> blocked;  // due, but a line proposal waits to be sent
    std::size_t purged = 0;
    std::size_t restarted = 0;  // 30 days started again: the delete time did not fit the clock
};

struct StoredFileFate {
    enum class Kind { Gone, Keep, Remove };
    Kind kind = Kind::Keep;
    std::filesystem::path resolved_path;  // for Remove
    bool operator==(const StoredFileFate&) const = default;
};

// ---- the purge clock

// The purge clock bounded by the wall clock: the earlier of the two, ms since 1970 UTC.
db::Result<std::int64_t> read_purge_clock(db::Connection& conn, const journal::TimeEvidence& evidence);
// Both clocks; a time outside years -9999..9999 reads as 1970-01-01T00:00:00Z.
db::Result<PurgeTime> purge_time(db::Connection& conn, const journal::TimeEvidence& evidence);
// `read_purge_clock` as a date-time (1970-01-01T00:00:00Z outside years -9999..9999).
db::Result<UtcTime> purge_now(db::Connection& conn, const journal::TimeEvidence& evidence);
// Reads both clocks and stamps the purge clock (not the wall clock) for the next pass.
db::Result<PurgeTime> start_purge_pass(db::Connection& conn, const journal::TimeEvidence& evidence);

// ---- the purge

// Purges the sessions without a cloud id whose 30 days are over and restarts those whose
// delete time does not fit the clock, all in one savepoint; then decides which of the
// purged sessions' stored files may go (after the rows are gone).
db::Result<PurgeReport> purge_due(db::Connection& conn, const PurgeTime& time);
// True while a line proposal of the session waits to be sent.
db::Result<bool> purge_blocked(db::Connection& conn, std::string_view session_id);
// Deletes the session and its dependent rows for good; its stored file path, none when
// there was no such session. The file itself is not touched.
db::Result<std::optional<std::string>> purge_session(db::Connection& conn, std::string_view session_id);

// ---- the listing

// Every session in the trash, newest delete first, with its purge time and days left at `now`.
db::Result<std::vector<TrashRow>> trash_rows(db::Connection& conn, UtcTime now);
// The newest live session, other than this one, with the same file hash.
db::Result<std::optional<std::string>> live_twin_of(db::Connection& conn, std::string_view session_id);

// ---- stored files

db::Result<std::optional<std::string>> sessions_dir(db::Connection& conn);
db::Result<void> set_sessions_dir(db::Connection& conn, const std::filesystem::path& folder);
// True when any session, live or in the trash, names exactly this file path.
db::Result<bool> stored_file_in_use(db::Connection& conn, std::string_view stored_path);
// Gone when the file does not exist; Remove only when no session names it and it is a
// regular file inside the (canonical) sessions folder; Keep otherwise.
db::Result<StoredFileFate> stored_file_fate_in(db::Connection& conn, std::string_view stored_path,
                                               const std::optional<std::filesystem::path>& sessions_folder);
db::Result<StoredFileFate> stored_file_fate(db::Connection& conn, std::string_view stored_path);
// Removes the file unless a session names its stored path again; true when it is gone.
db::Result<bool> remove_purged_file(db::Connection& conn, const PurgedFile& file);
// Removes the file when its fate is Remove; true when it is gone.
db::Result<bool> remove_stored_file_if_unused_in(db::Connection& conn, std::string_view stored_path,
                                                 const std::optional<std::filesystem::path>& sessions_folder);
db::Result<bool> remove_stored_file_if_unused(db::Connection& conn, std::string_view stored_path);

}  // namespace velmora::library::trash
