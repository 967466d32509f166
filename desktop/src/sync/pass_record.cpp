/*
 * Logs a finished pass and then stores its effect on the sign-in or on the last sync time. The
 * captured session travels along so that the writes apply to the account that ran the pass, even
 * if another has signed in since. settle_refused_sign_in edits the flags that
 * record_pass_for_session reads, so it has to run first to have an effect on what is recorded.
 */
#include "sync/pass_record.hpp"

#include "auth/auth.hpp"
#include "base/clock.hpp"
#include "base/rfc3339.hpp"
#include "log/desktop_log.hpp"
#include "library/store/library.hpp"
#include "platform/interfaces.hpp"

namespace velmora::sync {
namespace {

constexpr std::string_view kTarget = "velmora_desktop::sync";

// The match is exact, and a result with any other text is counted nowhere.
std::uint64_t count_of(const SyncReport& report, std::string_view result) {
    std::uint64_t n = 0;
    for (const auto& r : report.results) n += r.result == result ? 1 : 0;
    return n;
}

}  // namespace

void record_pass_for_session(app::AppLibrary& library, auth::CloudState& cloud, const auth::CloudSession& captured,
                             const SyncReport& report) {
    record_pass_for_session(library, cloud, captured, report, system_clock().now_utc());
}

void record_pass_for_session(app::AppLibrary& library, auth::CloudState& cloud, const auth::CloudSession& captured,
                             const SyncReport& report, UtcTime now) {
    desktop_log::info(kTarget, "upload pass finished",
                      {{"uploaded", count_of(report, "uploaded")},
                       {"duplicate", count_of(report, "duplicate")},
                       {"needs_review", count_of(report, "needs_review")},
                       {"failed", count_of(report, "failed")},
                       {"class_sent", report.class_sent},
                       {"class_failed", report.class_failed},
                       {"edits_sent", report.edits_sent},
                       {"edits_applied", report.edits_applied},
                       {"edits_lost", report.edits_lost},
                       {"edits_refused", report.edits_refused},
                       {"edits_waiting", report.edits_waiting},
                       {"conflicts", report.conflicts},
                       {"pulled", report.pulled},
                       {"purged", report.purged},
                       {"proposal_sent", report.proposal_sent},
                       {"proposal_held", report.proposal_held},
                       {"proposal_failed", report.proposal_failed},
                       {"unauthorized", report.unauthorized},
                       {"stopped", report.stopped},
                       {"offline", report.offline}});
    for (const auto& r : report.results) {
        if (r.result == "failed")
            desktop_log::warn(kTarget, "an upload failed",
                              {{"session_id", r.session_id}, {"error", r.error.value_or(std::string())}});
    }

    // The log lines above are written in any case. A poisoned lock or an absent library ends the
    // work here, before a connection is needed.
    auto guard = library.lock();
    if (!guard || !**guard) return;
    auto& conn = (**guard)->connection();
    // Tested before the other flags: a refused sign-in is marked expired even if the pass was also
    // stopped or offline, and the last sync time stays as it was.
    if (report.unauthorized) {
        (void)auth::mark_expired(cloud, captured, conn);
        return;
    }
    // A pass that did not run to its end must not move last_sync_at forward. Single failed uploads
    // do not count as such, so the time is still written after them.
    if (report.stopped || report.offline || report.over_time) return;
    const auto text = rfc3339::format(now, rfc3339::Fraction::Trimmed, rfc3339::Years::FourDigit);
    if (!text) return;
    (void)cloud.write_if_current(captured,
                                 [&](auth::CloudStateInner&) { return auth::put_setting(conn, "last_sync_at", *text); });
}

void settle_refused_sign_in(auth::CloudState& cloud, const auth::CloudSession& captured, SyncReport& report) {
    if (!report.stopped || report.unauthorized) return;
    // State and session come from one snapshot, so they belong together. The flags change only if
    // the sign-in is expired and still has the captured identity; a missing session or another
    // account leaves the report as it is.
    const auto [state, session] = cloud.snapshot();
    if (state != auth::AuthState::expired || !session || !auth::same_identity(*session, captured)) return;
    report.unauthorized = true;
    report.stopped = false;
}

void emit_sync_pass_ended(platform::EventSink& events) { (void)events.emit("sync-pass-ended", "null"); }

}  // namespace velmora::sync
