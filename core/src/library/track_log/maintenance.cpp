/*
 * Runs one maintenance pass in two stages. The first takes the library lock once, stamps the
 * clock, purges the refused readings and then the due sessions, and leaves a report; the second
 * walks the report's files and takes the lock anew for each. A failure of the clock, the session
 * purge or the lock ends the pass early, while a file that cannot be removed is logged and the
 * loop goes on.
 */
#include "library/track_log/maintenance.hpp"

#include <mutex>
#include <set>

#include <spdlog/spdlog.h>

#include "base/logging.hpp"
#include "library/people/people.hpp"
#include "library/sessions/trash.hpp"
#include "library/track_log/track_log.hpp"

namespace velmora::library::trash {

struct BlockedLog::State {
    std::mutex mutex;
    std::set<std::string> reported;
};

BlockedLog::BlockedLog() : state_(std::make_unique<State>()) {}
// Defined here because unique_ptr can destroy State only where the type is complete.
BlockedLog::~BlockedLog() = default;

bool BlockedLog::first_report(const std::string& session_id) {
    // Lookup and insert are one step under the mutex, so two threads that bring the same id cannot
    // both get true.
    std::lock_guard lock(state_->mutex);
    return state_->reported.insert(session_id).second;
}

namespace {

std::shared_ptr<spdlog::logger> logger() { return logging::get("velmora::library"); }

// The readings the cloud refused and this computer deleted go after their 30 days too; a
// failure there is logged and leaves the trash to its own purge.
void purge_refused_readings(db::Connection& conn, UtcTime now) {
    // Three cases: an error, no scope, or a scope. Without a scope there is nothing to purge and
    // nothing is logged; an error is carried into `purged` so that one warning covers both
    // failures.
    auto scope = people::scope_in_force(conn);
    if (scope && !*scope) return;
    auto purged = scope ? track_log::purge_refused(conn, **scope, now)
                        : db::Result<std::size_t>(std::unexpected(scope.error()));
    if (!purged) logger()->warn("could not purge the refused readings of the track log error={}", purged.error().text());
}

}  // namespace

MaintenanceOutcome run_maintenance(const WithLibrary& with_library, const ReadClock& read_clock,
                                   BlockedLog& blocked_log) {
    MaintenanceOutcome outcome;
    // The callback returns nothing, so it leaves its result in these two.
    std::optional<PurgeReport> report;
    std::optional<std::string> failure;
    auto locked = with_library([&](db::Connection& conn) {
        auto time = start_purge_pass(conn, read_clock());
        if (!time) {
            failure = time.error().text();
            return;
        }
        purge_refused_readings(conn, time->now);
        auto purged = purge_due(conn, *time);
        if (!purged) {
            failure = purged.error().text();
            return;
        }
        report = std::move(*purged);
    });
    if (locked) failure = std::move(locked);
    if (failure || !report) {
        logger()->warn("could not purge the trash error={}", failure.value_or("the pass did not run"));
        return outcome;
    }

    for (const auto& file : report->files) {
        std::optional<std::string> error;
        auto unlocked = with_library([&](db::Connection& conn) {
            auto removed = remove_purged_file(conn, file);
            if (!removed) {
                error = removed.error().text();
            } else if (*removed) {
                ++outcome.files_removed;
            }
        });
        // When the lock was refused the callback did not run, so the lock's text is the only
        // error.
        if (unlocked) error = std::move(unlocked);
        if (error)
            logger()->warn("a purged session's file stayed error={} file={}", *error, file.resolved_path.string());
    }
    outcome.purged = report->purged;
    outcome.restarted = report->restarted;
    if (outcome.purged != 0 || outcome.restarted != 0)
        logger()->info(
            "removed the sessions whose 30 days in the trash are over purged={} restarted={} files_removed={}",
            outcome.purged, outcome.restarted, outcome.files_removed);
    for (const auto& id : report->blocked) {
        if (blocked_log.first_report(id))
            logger()->info(
                "a session stays in the trash after its 30 days: its line proposal waits to be sent session_id={}", id);
    }
    // Set even when some files stayed.
    outcome.completed = true;
    return outcome;
}

}  // namespace velmora::library::trash
