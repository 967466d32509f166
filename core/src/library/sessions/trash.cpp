/*
 * Decides when a trashed session is due, deletes its rows, lists the trash and removes the files
 * that purged sessions leave behind. start_purge_pass reads the clocks, stores a stamp for the
 * next pass and answers the PurgeTime that purge_due works with. purge_due changes only the
 * database and reports the files that may go; remove_purged_file then deletes one of them after
 * asking again whether a session names it. The purge clock stamp and the sessions folder are
 * settings shared by these calls. File decisions go through stored_file_fate_in, which lets a file
 * be removed only when it lies inside the sessions folder.
 */
#include "library/sessions/trash.hpp"

#include <algorithm>
#include <limits>
#include <set>
#include <tuple>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "library/files/file_rule.hpp"
#include "library/journal/measurements.hpp"
#include "base/time_text.hpp"
#include "library/store/settings.hpp"
#include "library/store/value_readers.hpp"
#include "base/logging.hpp"
#include "base/rfc3339.hpp"

namespace velmora::library::trash {
namespace {

// Stops at the end of the range instead of wrapping. An addition overflows only when both numbers
// have the same sign, so the sign of b names the end: the maximum plus 1 stays the maximum.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (__builtin_add_overflow(a, b, &out))
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return out;
}

// Here a negative b overflows upwards: 0 minus the smallest value gives the largest.
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (__builtin_sub_overflow(a, b, &out))
        return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return out;
}

// Two readings of the same moment. Their earlier one decides whether a session is due, their later
// one whether a delete time lies in the future.
struct Clocks {
    std::int64_t purge_ms;  // the monotonic-following purge clock (the wall clock when it has nothing to follow)
    std::int64_t wall_ms;
};

// Tries three sources in turn: a server time measured in this boot, the stamp of an earlier purge
// pass in this boot, and the wall clock. The first two are carried forward by the monotonic time
// passed since, which means something only within one boot, hence the boot id checks.
db::Result<Clocks> read_clocks(db::Connection& conn, const journal::TimeEvidence& e) {
    const Clocks wall_only{e.wall_ms, e.wall_ms};
    // Without a boot id or a monotonic reading nothing can be carried forward.
    if (!e.boot_id || !e.monotonic_ms) return wall_only;
    const std::int64_t monotonic = *e.monotonic_ms;

    auto measurement = journal::measurement_for(conn, *e.boot_id);
    if (!measurement) return std::unexpected(measurement.error());
    // A measurement without a monotonic reading cannot be carried forward either, so the stamp
    // gets its turn.
    if (*measurement && (*measurement)->boot_id == e.boot_id && (*measurement)->monotonic_ms) {
        const auto& m = **measurement;
        // A server time of 1,000,000 ms measured at monotonic 5,000 gives 1,003,000 at monotonic
        // 8,000, whatever the wall clock shows.
        return Clocks{saturating_add(m.server_ms, saturating_sub(monotonic, *m.monotonic_ms)), e.wall_ms};
    }

    auto stored = setting_value(conn, kPurgeClockKey);
    if (!stored) return std::unexpected(stored.error());
    if (*stored) {
        // A stamp that does not read, of another boot, or ahead of this monotonic reading is ignored.
        auto clock = record_codec::from_text<PurgeClock>(**stored);
        // A stamp of 50,000 ms taken at monotonic 2,000 gives 57,000 at monotonic 9,000. The purge
        // clock therefore keeps its pace when the wall clock is changed between two passes.
        if (clock && clock->boot_id == e.boot_id && clock->monotonic_ms && monotonic >= *clock->monotonic_ms)
            return Clocks{saturating_add(clock->now_ms, saturating_sub(monotonic, *clock->monotonic_ms)), e.wall_ms};
    }
    return wall_only;
}

// A millisecond count outside the range of UtcTime, which a saturated sum can be, becomes the
// default UtcTime.
UtcTime time_of(std::int64_t ms) {
    UtcTime t = UtcTime::from_unix_ms(ms);
    return t.in_range() ? t : UtcTime{};
}

// The earlier clock becomes now and the later one latest. With a purge clock at 10 and a wall
// clock at 12, sessions fall due by 10 and delete times are checked against 12.
PurgeTime time_of(const Clocks& c) {
    return {time_of(std::min(c.purge_ms, c.wall_ms)), time_of(std::max(c.purge_ms, c.wall_ms))};
}

std::shared_ptr<spdlog::logger> logger() { return logging::get("velmora::library"); }

// A stored text column, or none for NULL or a value of another type.
std::optional<std::string> text_column(const db::Statement& st, int column) {
    // A blob in deleted_at thus reads as none, and purge_due restarts that session instead of
    // ending the pass with an error.
    if (st.column_type(column) != db::ColumnType::Text) return std::nullopt;
    auto text = st.get<std::string>(column);
    return text ? std::optional(std::move(*text)) : std::nullopt;
}

// True only beyond the tolerance; a time exactly on the bound is not after it. A bound that cannot
// be represented answers false.
bool after(UtcTime t, UtcTime limit, std::int64_t tolerance_s) {
    auto bound = add_seconds(limit, tolerance_s);
    return bound && t > *bound;
}

// The mirror of after: earlier than the limit by more than the tolerance, and false when the bound
// cannot be represented.
bool before(UtcTime t, UtcTime limit, std::int64_t tolerance_s) {
    auto bound = add_seconds(limit, -tolerance_s);
    return bound && t < *bound;
}

// The path must pass file_rule::check before the file system is touched. A refusal comes back as
// an io error, just like a failed removal.
db::Result<void> remove_file(const std::filesystem::path& path) {
    if (auto allowed = file_rule::check(path); !allowed) return std::unexpected(LibraryError::io(allowed.error()));
    std::error_code ec;
    // A file that is already gone counts as removed.
    std::filesystem::remove(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(LibraryError::io(ec));
    return {};
}

// The sessions folder as a path; none when it is not set.
db::Result<std::optional<std::filesystem::path>> sessions_folder(db::Connection& conn) {
    auto folder = sessions_dir(conn);
    if (!folder) return std::unexpected(folder.error());
    std::optional<std::filesystem::path> path;
    if (*folder) path = std::filesystem::path(**folder);
    return path;
}

}  // namespace

// ---- the purge clock

db::Result<std::int64_t> read_purge_clock(db::Connection& conn, const journal::TimeEvidence& evidence) {
    // Takes the earlier clock, so a single clock that runs ahead cannot make a session due.
    auto clocks = read_clocks(conn, evidence);
    if (!clocks) return std::unexpected(clocks.error());
    return std::min(clocks->purge_ms, clocks->wall_ms);
}

// Reads the clocks without storing a stamp; start_purge_pass gives the same answer and stores one.
db::Result<PurgeTime> purge_time(db::Connection& conn, const journal::TimeEvidence& evidence) {
    auto clocks = read_clocks(conn, evidence);
    if (!clocks) return std::unexpected(clocks.error());
    return time_of(*clocks);
}

// The same moment as PurgeTime's now, for callers that do not need the later clock.
db::Result<UtcTime> purge_now(db::Connection& conn, const journal::TimeEvidence& evidence) {
    auto ms = read_purge_clock(conn, evidence);
    if (!ms) return std::unexpected(ms.error());
    return time_of(*ms);
}

// The clocks are read before the new stamp replaces the old one, because the old stamp may be what
// this pass's time is derived from. A stamp written without a boot id or monotonic reading is
// ignored by later reads.
db::Result<PurgeTime> start_purge_pass(db::Connection& conn, const journal::TimeEvidence& evidence) {
    auto clocks = read_clocks(conn, evidence);
    if (!clocks) return std::unexpected(clocks.error());
    // The stamp keeps the clock that follows the monotonic clock, unbounded, so that a wall
    // clock stepped back does not drag the next passes back with it.
    PurgeClock stamp{clocks->purge_ms, evidence.monotonic_ms, evidence.boot_id};
    if (auto written = write_setting(conn, kPurgeClockKey, record_codec::to_text(stamp)); !written)
        return std::unexpected(written.error());
    return time_of(*clocks);
}

// ---- the purge

db::Result<bool> purge_blocked(db::Connection& conn, std::string_view session_id) {
    // A line proposal that has not been synced yet holds its session back. One such row is enough,
    // so the query stops at the first.
    static constexpr std::string_view kSql =
        "SELECT 1 FROM line_proposals WHERE session_id = ?1 AND sync_state IN ('pending', 'awaiting_sign_in') LIMIT 1";
    auto row = conn.query_value<std::int64_t>(kSql, session_id);
    if (!row) return std::unexpected(row.error());
    return row->has_value();
}

// Deletes the session's rows and answers its stored file path; the file itself is not touched. It
// asks neither whether the session is in the trash nor whether it is blocked, so the caller must
// have settled both, as purge_due does.
db::Result<std::optional<std::string>> purge_session(db::Connection& conn, std::string_view session_id) {
    static constexpr std::string_view kFile = "SELECT file_path FROM sessions WHERE id = ?1";
    // lap_telemetry refuses the delete of a lap that still has rows, and alignments the
    // delete of a session they name, so the order matters.
    static constexpr std::string_view kSteps[] = {
        "DELETE FROM lap_telemetry WHERE lap_id IN (SELECT id FROM laps WHERE session_id = ?1)",
        "DELETE FROM laps WHERE session_id = ?1",
        "DELETE FROM alignments WHERE session_id = ?1",
        "DELETE FROM sync_conflicts WHERE session_id = ?1",
        "DELETE FROM sync_local_stamps WHERE base_url = '' AND account_user_id = '' AND record_type = 'session' "
        "AND record_key = ?1",
        "DELETE FROM sessions WHERE id = ?1",
    };
    // Read before the steps, since the last of them deletes the row that holds the path.
    auto file = conn.query_value<std::string>(kFile, session_id);
    if (!file) return std::unexpected(file.error());
    // An unknown session id is no error: nothing is deleted and no path is answered.
    if (!*file) return std::optional<std::string>{};
    // All of the session or none of it, also when called on its own.
    auto sp = conn.savepoint("trash_purge_session");
    if (!sp) return std::unexpected(sp.error());
    // Each statement takes the session id as its only parameter, so a step added to the list must
    // do so too.
    for (auto sql : kSteps) {
        if (auto done = conn.execute(sql, session_id); !done) return std::unexpected(done.error());
    }
    if (auto released = sp->release(); !released) return std::unexpected(released.error());
    return *file;
}

// Works in three stages: it sorts the trashed sessions into lists, writes the restarts and deletes
// under one savepoint, and then looks up what may happen to the files. Sessions with a cloud id
// are left out by the query.
db::Result<PurgeReport> purge_due(db::Connection& conn, const PurgeTime& time) {
    static constexpr std::string_view kTrash =
        "SELECT id, deleted_at, created_at FROM sessions WHERE deleted_at IS NOT NULL AND cloud_id IS NULL";
    static constexpr std::string_view kRestart = "UPDATE sessions SET deleted_at = ?1 WHERE id = ?2";

    PurgeReport report;
    std::vector<std::string> restart;
    std::vector<std::string> purge;
    {
        // The ids are only collected while this statement is open. SQLite leaves it undefined
        // whether a row changed during a read of the same table shows up again, so the writes wait
        // until the block has closed it.
        auto st = conn.prepare(kTrash);
        if (!st) return std::unexpected(st.error());
        for (;;) {
            auto has_row = st->step();
            if (!has_row) return std::unexpected(has_row.error());
            if (!*has_row) break;
            auto id = st->get<std::string>(0);
            if (!id) return std::unexpected(id.error());
            auto deleted = rfc3339::parse(text_column(*st, 1).value_or(""));
            // A creation time that does not read only drops the comparison with it, while a delete
            // time that does not read restarts the session.
            auto created = rfc3339::parse(text_column(*st, 2).value_or(""));
            // A delete time ahead of both clocks, or well before the session existed, did
            // not come from a clock that can be trusted.
            if (!deleted || after(deleted->utc, time.latest, kClockToleranceSeconds) ||
                (created && before(deleted->utc, created->utc, kClockToleranceSeconds))) {
                // A restarted session is not looked at further, so it is neither purged nor
                // reported as blocked in this pass.
                restart.push_back(std::move(*id));
                continue;
            }
            // A due time past the year 9999 never comes.
            auto due_at = add_seconds(deleted->utc, kPurgeAfterSeconds);
            // A session due exactly now is purged. As now is the earlier clock, a session whose
            // time has run out on one clock but not on the other waits.
            if (!due_at || *due_at > time.now) continue;
            // Asked only once a session is due, so report.blocked names no session that still has
            // time left.
            auto blocked = purge_blocked(conn, *id);
            if (!blocked) return std::unexpected(blocked.error());
            (*blocked ? report.blocked : purge).push_back(std::move(*id));
        }
    }
    // With nothing to write no savepoint is opened; the report may still name blocked sessions.
    if (purge.empty() && restart.empty()) return report;

    std::vector<std::string> stored_paths;
    {
        // The wait starts again from the later clock, so a clock that runs behind does not shorten
        // it.
        const std::string restarted_at = time_text::ms_to_rfc3339(time.latest.unix_ms());
        // Dropped unreleased on a failure, the savepoint undoes the whole pass.
        auto sp = conn.savepoint("trash_purge");
        if (!sp) return std::unexpected(sp.error());
        for (const auto& id : restart) {
            if (auto done = conn.execute(kRestart, restarted_at, id); !done) return std::unexpected(done.error());
            logger()->warn(
                "a delete time did not fit this computer's clock; its 30 days in the trash start again session_id={}",
                id);
        }
        // purge_session opens a savepoint of its own inside this one. If one session fails, the
        // restarts and the sessions purged before it are undone as well.
        for (const auto& id : purge) {
            auto path = purge_session(conn, id);
            if (!path) return std::unexpected(path.error());
            if (*path) stored_paths.push_back(std::move(**path));
        }
        if (auto released = sp->release(); !released) return std::unexpected(released.error());
    }

    // The sessions folder is read once for the whole pass.
    const auto folder =
        stored_paths.empty() ? db::Result<std::optional<std::filesystem::path>>{} : sessions_folder(conn);
    // This has to follow the deletes: while a purged session's row existed, stored_file_in_use
    // would find it and the file would be kept. An error here is only logged, since the sessions
    // are already purged.
    for (const auto& path : stored_paths) {
        // When the folder could not be read, its error becomes the fate of each path, so every
        // file that stays is logged.
        auto fate = folder ? stored_file_fate_in(conn, path, *folder)
                           : db::Result<StoredFileFate>(std::unexpected(folder.error()));
        if (!fate) {
            logger()->warn("a purged session's file stayed error={} file={}", fate.error().text(), path);
            continue;
        }
        // A file that is gone or must stay needs no work from the caller.
        if (fate->kind != StoredFileFate::Kind::Remove) continue;
        // Two stored paths can resolve to the same file, which is reported once, under the first
        // of them.
        bool listed = std::any_of(report.files.begin(), report.files.end(),
                                  [&](const PurgedFile& f) { return f.resolved_path == fate->resolved_path; });
        if (!listed) report.files.push_back(PurgedFile{path, fate->resolved_path});
    }
    report.purged = purge.size();
    report.restarted = restart.size();
    return report;
}

// ---- the listing

nlohmann::json trash_row_json(const TrashRow& row) {
    // Missing values become null rather than being left out, so the object has the same keys for
    // every row.
    auto opt = [](const auto& v) -> nlohmann::json { return v ? nlohmann::json(*v) : nlohmann::json(nullptr); };
    nlohmann::json out = nlohmann::json::object();
    out["id"] = row.id;
    out["name"] = row.name;
    out["track_name"] = row.track_name;
    out["track_city"] = opt(row.track_city);
    out["track_short_name"] = opt(row.track_short_name);
    out["session_date"] = row.session_date;
    out["session_time"] = opt(row.session_time);
    // This and the next key are null for every trash row.
    out["start_utc"] = nullptr;
    out["utc_offset_minutes"] = nullptr;
    out["driver_name"] = opt(row.driver_name);
    out["pilot"] = opt(row.pilot);
    out["deleted_at"] = row.deleted_at;
    out["purge_at"] = opt(row.purge_at);
    out["days_left"] = opt(row.days_left);
    out["alias_of"] = opt(row.alias_of);
    return out;
}

// Lists trashed sessions, latest delete time first; now serves only to count the days left. The
// inner query finds the newest live session with the same file hash, which becomes alias_of. A
// NULL hash equals nothing in SQL and finds no twin.
db::Result<std::vector<TrashRow>> trash_rows(db::Connection& conn, UtcTime now) {
    static constexpr std::string_view kSql =
        "SELECT s.id, s.name, s.track_name, t.city, s.session_date, s.metadata, s.pilot, s.deleted_at, s.cloud_id, "
        "(SELECT l.id FROM sessions l WHERE l.file_hash = s.file_hash AND l.deleted_at IS NULL AND l.id <> s.id "
        "ORDER BY l.created_at DESC LIMIT 1), t.short_name FROM sessions s LEFT JOIN tracks t ON t.id = s.track_id "
        "WHERE s.deleted_at IS NOT NULL ORDER BY s.deleted_at DESC, s.id";
    using Row = std::tuple<std::string, std::string, std::string, std::optional<std::string>, std::string,
                           std::optional<std::string>, std::optional<std::string>, std::string,
                           std::optional<std::string>, std::optional<std::string>, std::optional<std::string>>;
    auto rows =
        conn.query_rows<std::string, std::string, std::string, std::optional<std::string>, std::string,
                        std::optional<std::string>, std::optional<std::string>, std::string, std::optional<std::string>,
                        std::optional<std::string>, std::optional<std::string>>(kSql);
    if (!rows) return std::unexpected(rows.error());

    std::set<std::string> blocked;
    for (const Row& row : *rows) {
        // Column 8 is the cloud id. Such a session gets no purge date below, so asking whether it
        // is blocked would be wasted.
        if (std::get<8>(row)) continue;
        auto is_blocked = purge_blocked(conn, std::get<0>(row));
        if (!is_blocked) return std::unexpected(is_blocked.error());
        if (*is_blocked) blocked.insert(std::get<0>(row));
    }

    std::vector<TrashRow> out;
    out.reserve(rows->size());
    for (Row& row : *rows) {
        auto& [id, name, track_name, city, session_date, metadata, pilot, deleted_at, cloud_id, twin, short_name] = row;
        TrashRow r;
        r.session_time = metadata ? metadata_text(read_json(*metadata), "time") : std::nullopt;
        // purge_due passes over sessions with a cloud id and holds blocked ones back, so for both
        // the purge date and the days left stay empty.
        if (!cloud_id && !blocked.contains(id)) {
            auto deleted = rfc3339::parse(deleted_at);
            auto due_at = deleted ? add_seconds(deleted->utc, kPurgeAfterSeconds) : std::nullopt;
            if (due_at) {
                // The due time is written in the UTC offset of the delete time. A time that cannot
                // be formatted gives an empty text, not a missing value.
                r.purge_at = rfc3339::format(OffsetDateTime{*due_at, deleted->offset_minutes},
                                             rfc3339::Fraction::Trimmed, rfc3339::Years::FourDigit)
                                 .value_or("");
                // Whole seconds left, rounded down; then whole days, rounded up.
                std::int64_t seconds = due_at->seconds - now.seconds - (due_at->nanoseconds < now.nanoseconds ? 1 : 0);
                // Adding one second less than a day before dividing rounds up. With a day of
                // 86,400 seconds, 90,000 seconds left give 2 days, 86,400 give 1 and a single
                // second gives 1; a due or past time gives 0.
                r.days_left = seconds < 1 ? 0 : (seconds + kDaySeconds - 1) / kDaySeconds;
            }
        }
        // The moves come last because the checks above still read the id and the delete time.
        r.id = std::move(id);
        r.name = std::move(name);
        r.track_name = std::move(track_name);
        r.track_city = std::move(city);
        r.track_short_name = std::move(short_name);
        r.session_date = std::move(session_date);
        // One column fills both fields, so it must be copied here before the next line moves it
        // away.
        r.driver_name = pilot;
        r.pilot = std::move(pilot);
        r.deleted_at = std::move(deleted_at);
        r.alias_of = std::move(twin);
        out.push_back(std::move(r));
    }
    return out;
}

// Follows the same rule as alias_of in trash_rows: the newest other session with the same file
// hash that is not in the trash. The session asked about may itself be live or trashed.
db::Result<std::optional<std::string>> live_twin_of(db::Connection& conn, std::string_view session_id) {
    static constexpr std::string_view kSql =
        "SELECT t.id FROM sessions s JOIN sessions t ON t.file_hash = s.file_hash AND t.id <> s.id AND t.deleted_at "
        "IS NULL WHERE s.id = ?1 ORDER BY t.created_at DESC LIMIT 1";
    return conn.query_value<std::string>(kSql, session_id);
}

// ---- stored files

db::Result<std::optional<std::string>> sessions_dir(db::Connection& conn) {
    return setting_value(conn, kSessionsDirKey);
}

db::Result<void> set_sessions_dir(db::Connection& conn, const std::filesystem::path& folder) {
    // The folder is stored as given; stored_file_fate_in resolves it each time it is needed.
    return write_setting(conn, kSessionsDirKey, folder.string());
}

// Compares the path text as stored. Trashed sessions count too, so a file stays until the last row
// naming it is gone.
db::Result<bool> stored_file_in_use(db::Connection& conn, std::string_view stored_path) {
    static constexpr std::string_view kSql = "SELECT 1 FROM sessions WHERE file_path = ?1 LIMIT 1";
    auto row = conn.query_value<std::int64_t>(kSql, stored_path);
    if (!row) return std::unexpected(row.error());
    return row->has_value();
}

// Decides without deleting. Use by a session comes first, then whether the file exists, then
// whether it lies in the sessions folder; Remove is answered only after all of these.
db::Result<StoredFileFate> stored_file_fate_in(db::Connection& conn, std::string_view stored_path,
                                               const std::optional<std::filesystem::path>& sessions_folder) {
    namespace fs = std::filesystem;
    const StoredFileFate keep{StoredFileFate::Kind::Keep, {}};
    auto in_use = stored_file_in_use(conn, stored_path);
    if (!in_use) return std::unexpected(in_use.error());
    if (*in_use) return keep;

    // The system calls would stop at a NUL and resolve another file than the one named.
    if (stored_path.find('\0') != std::string_view::npos) {
        logger()->warn("a stored file outside the sessions folder stays file={}", stored_path);
        return keep;
    }
    std::error_code ec;
    // canonical follows links and removes dot segments, so the real location is judged. With the
    // folder /data/s, the path /data/s/../x.bin resolves to /data/x.bin and stays.
    fs::path resolved = fs::canonical(fs::path(stored_path), ec);
    // Checked before the folder, so a missing file is Gone even when no sessions folder is set.
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory)
        return StoredFileFate{StoredFileFate::Kind::Gone, {}};
    // Any other failure, such as a denied permission, leaves the fate open and is returned.
    if (ec) return std::unexpected(LibraryError::io(ec));

    if (!sessions_folder) {
        logger()->warn("the sessions folder is not known; a stored file stays file={}", stored_path);
        return keep;
    }
    fs::path folder = fs::canonical(*sessions_folder, ec);
    // A folder that cannot be resolved keeps the file and is not reported as an error.
    if (ec) return keep;
    // The folder itself does not count as lying inside it, and a directory or other special file
    // is never answered as Remove. If the file type cannot be read, the test is false and the file
    // stays.
    if (resolved != folder && file_rule::lies_under(resolved, folder) && fs::is_regular_file(resolved, ec))
        return StoredFileFate{StoredFileFate::Kind::Remove, std::move(resolved)};
    logger()->warn("a stored file outside the sessions folder stays file={}", stored_path);
    return keep;
}

// Reads the folder setting for a single file; a pass over several files reads it once and calls
// stored_file_fate_in.
db::Result<StoredFileFate> stored_file_fate(db::Connection& conn, std::string_view stored_path) {
    auto folder = sessions_folder(conn);
    if (!folder) return std::unexpected(folder.error());
    return stored_file_fate_in(conn, stored_path, *folder);
}

// Answers false when the file stays because a session names it, and true when it is removed or was
// already gone. The question uses the stored path, which is what the session rows hold, and the
// removal the resolved one.
db::Result<bool> remove_purged_file(db::Connection& conn, const PurgedFile& file) {
    // A session imported after the purge may name the same path again.
    auto in_use = stored_file_in_use(conn, file.stored_path);
    if (!in_use) return std::unexpected(in_use.error());
    if (*in_use) return false;
    if (auto removed = remove_file(file.resolved_path); !removed) return std::unexpected(removed.error());
    return true;
}

// True means the file is no longer there, whether it was removed now or had gone before. False
// means it was kept, and an error that its fate could not be settled or the removal failed.
db::Result<bool> remove_stored_file_if_unused_in(db::Connection& conn, std::string_view stored_path,
                                                 const std::optional<std::filesystem::path>& sessions_folder) {
    auto fate = stored_file_fate_in(conn, stored_path, sessions_folder);
    if (!fate) return std::unexpected(fate.error());
    switch (fate->kind) {
        case StoredFileFate::Kind::Gone: return true;
        case StoredFileFate::Kind::Keep: return false;
        case StoredFileFate::Kind::Remove: break;
    }
    if (auto removed = remove_file(fate->resolved_path); !removed) return std::unexpected(removed.error());
    return true;
}

// Fails before looking at the file when the folder setting cannot be read. A setting that is
// merely absent is passed on, and an existing file then stays.
db::Result<bool> remove_stored_file_if_unused(db::Connection& conn, std::string_view stored_path) {
    auto folder = sessions_folder(conn);
    if (!folder) return std::unexpected(folder.error());
    return remove_stored_file_if_unused_in(conn, stored_path, *folder);
}

}  // namespace velmora::library::trash
