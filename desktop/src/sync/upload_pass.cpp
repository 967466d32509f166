/*
 * Runs the upload pass under the process-wide upload lock: journal push, two pulls, the waiting
 * sessions one by one, a second push when needed, then the line proposals. Each step folds its
 * counters and flags into one report, and a raised flag (unauthorized, stopped or offline) ends
 * the pass before the next step. The library lock is taken for reading the pending list and again
 * for storing each outcome, not while a session is being uploaded.
 */
#include "sync/upload_pass.hpp"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "log/desktop_log.hpp"
#include "library/store/library.hpp"
#include "sync/line_proposals.hpp"
#include "sync/session_upload.hpp"

namespace velmora::sync {
namespace {

constexpr std::string_view kTarget = "velmora_desktop::sync";
constexpr std::string_view kPoisoned = "the library lock was poisoned";

bool any_flag(const SyncReport& report) { return report.unauthorized || report.stopped || report.offline; }

// Flags are only ever raised here, so a later stage that went well cannot clear what an earlier
// one reported.
void fold_flags(SyncReport& report, bool unauthorized, bool stopped, bool offline) {
    report.unauthorized = report.unauthorized || unauthorized;
    report.stopped = report.stopped || stopped;
    report.offline = report.offline || offline;
}

// Adds instead of assigning because the push can run twice in a pass: 3 edits sent in the first
// and 2 in the second are reported as 5.
void fold_push(SyncReport& report, const StageOutcome& push) {
    report.class_sent += push.class_sent;
    report.class_failed += push.class_failed;
    report.edits_sent += push.edits_sent;
    report.edits_applied += push.edits_applied;
    report.edits_lost += push.edits_lost;
    report.edits_refused += push.edits_refused;
    report.edits_waiting += push.edits_waiting;
    report.conflicts += push.conflicts;
    report.push_refused = report.push_refused || push.push_refused;
    fold_flags(report, push.unauthorized, push.stopped, push.offline);
}

// An empty stage counts as one that did nothing: its outcome has zero counters and no flags, so
// the pass goes on.
StageOutcome run_stage(const JournalStage& stage, app::AppLibrary& lib, const PassClient& client,
                       const CurrentSessionTest& current) {
    if (!stage) return {};
    return stage(lib, client, current);
}

// The pending list; none when the library lock is poisoned.
std::optional<std::vector<PendingSession>> waiting_sessions(app::AppLibrary& lib) {
    auto guard = lib.lock();
    if (!guard) return std::nullopt;
    auto rows = pending_sessions(***guard);
    if (!rows) {
        desktop_log::warn(kTarget, "could not read the pending sessions list; skipping this upload pass",
                          {{"error", rows.error()}});
        // Unlike a poisoned lock, which ends the pass, a failed read gives an empty list: no
        // session is uploaded, but the line proposals still get their turn.
        return std::vector<PendingSession>{};
    }
    return std::move(*rows);
}

// Stores one outcome (and shows the stored cloud values of a duplicate); the error text of a
// failed write.
std::expected<void, std::string> store(app::AppLibrary& lib, const PassClient& client, const UploadOutcome& outcome) {
    auto guard = lib.lock();
    if (!guard) return std::unexpected(std::string(kPoisoned));
    auto& library = ***guard;
    auto written = write_outcome(library, outcome);
    // The stored images are shown only once the outcome itself is written, and under the same hold
    // of the lock.
    if (!written) return written;
    if (outcome.state == UploadState::Duplicate && client.user_id)
        show_stored_images(library, library::journal::Scope::make(client.base_url, *client.user_id), outcome.session_id,
                           library::exchange::GroupSet::WithArchived);
    return {};
}

// The pass itself, with the upload lock held.
SyncReport run_pass(app::AppLibrary& lib, const PassClient& client, const CurrentSessionTest& current,
                    const UploadStages& stages) {
    SyncReport report;

    fold_push(report, run_stage(stages.push_journal, lib, client, current));
    if (any_flag(report)) return report;

    const StageOutcome pulled = run_stage(stages.pull_changes, lib, client, current);
    // Plain assignment is enough here, since each pull runs once per pass and the first push fills
    // none of these three fields.
    report.pulled = pulled.pulled;
    report.purged = pulled.purged;
    report.pull_refused = pulled.pull_refused;
    fold_flags(report, pulled.unauthorized, pulled.stopped, pulled.offline);
    if (any_flag(report)) return report;

    const StageOutcome weather = run_stage(stages.pull_session_weather, lib, client, current);
    report.weather_pulled = weather.weather_pulled;
    fold_flags(report, weather.unauthorized, weather.stopped, weather.offline);
    if (any_flag(report)) return report;

    // Read after the pulls, so the list reflects what they changed in the library. It is a copy,
    // and the lock is free again before the first upload.
    const auto waiting = waiting_sessions(lib);
    if (!waiting) {
        desktop_log::warn(kTarget, "the library lock was poisoned; skipping this upload pass");
        return SyncReport{};
    }

    for (const auto& session : *waiting) {
        // Asked before each session, so a sign-in that changes during the loop stops it before the
        // next upload. A missing test counts as no longer current.
        if (!current || !current()) {
            report.stopped = true;
            break;
        }
        const UploadAnswer answer = upload_one(client, session, false);
        if (std::holds_alternative<UploadUnauthorized>(answer)) {
            report.unauthorized = true;
            break;
        }
        // Without an answer there is no outcome to store, so this session is left as it was, and
        // the loop ends instead of trying the others. Results already stored stay in the report.
        if (const auto* none = std::get_if<UploadNoAnswer>(&answer)) {
            desktop_log::info(kTarget, "the cloud gave no answer; the upload waits for the next pass",
                              {{"session_id", session.id}, {"error", none->text}});
            report.offline = true;
            break;
        }
        const auto& outcome = std::get<UploadOutcome>(answer);
        if (auto stored = store(lib, client, outcome); stored) {
            report.results.push_back(outcome_to_result(outcome));
        } else {
            // A failed local write concerns this session only, so the loop goes on. The result
            // carries no cloud id, even if the cloud gave one, and so cannot by itself cause the
            // second push below.
            desktop_log::warn(kTarget, "could not save this session's upload outcome; reporting it as failed",
                              {{"session_id", session.id}, {"error", stored.error()}});
            report.results.push_back(UploadResult{session.id, "failed", std::nullopt,
                                                  fmt::format("upload result could not be saved: {}", stored.error())});
        }
    }

    // Looks at the results, not at the upload states: any stored outcome with a cloud id is
    // enough. With results of one failed session and one that has an id, the journal is pushed
    // once more; with none that has an id, it is not.
    const bool took_cloud_ids = std::any_of(report.results.begin(), report.results.end(),
                                            [](const UploadResult& r) { return r.cloud_id.has_value(); });
    if (took_cloud_ids && !any_flag(report)) fold_push(report, run_stage(stages.push_journal, lib, client, current));
    if (any_flag(report)) return report;

    const auto proposals = sync_line_proposals::upload_pending_line_proposals(lib, client, current);
    report.proposal_sent = proposals.sent;
    report.proposal_held = proposals.held;
    report.proposal_failed = proposals.failed;
    fold_flags(report, proposals.unauthorized, proposals.stopped, proposals.offline);
    return report;
}

}  // namespace

SyncReport upload_pending(app::AppLibrary& lib, const PassClient& client, const CurrentSessionTest& current,
                          const UploadStages& stages) {
    // Released on every way out, an exception included.
    std::unique_lock pass_lock(upload_pass_lock(), std::defer_lock);
    // With a deadline, the wait for another pass is bounded by it, and running out gives a report
    // with no work done. Without one, the wait lasts until the other pass ends.
    if (const auto deadline = client.deadline()) {
        if (!pass_lock.try_lock_until(*deadline)) {
            desktop_log::info(kTarget, "another pass held the upload lock for the whole bound of this one; the "
                                       "upload waits for the next pass");
            SyncReport report;
            report.over_time = true;
            report.stalled = true;
            return report;
        }
    } else {
        pass_lock.lock();
    }
    SyncReport report = run_pass(lib, client, current, stages);
    // The client can run out of time in the middle of the pass, so this is read after it; the
    // counters of the finished work are kept.
    if (client.ran_out && client.ran_out->load()) {
        report.over_time = true;
        report.stalled = true;
    }
    return report;
}

}  // namespace velmora::sync
