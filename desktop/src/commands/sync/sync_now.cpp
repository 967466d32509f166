#include "commands/sync/sync_now.hpp"

#include "auth/cloud_state.hpp"
#include "base/clock.hpp"
#include "sync/pass_run.hpp"
#include "sync/pass_record.hpp"
#include "library/store/library.hpp"
#include "sync/reset_failed.hpp"
#include "sync_timer/preference_events.hpp"
#include "sync_timer/sync_task.hpp"

namespace velmora::commands::sync {
namespace {

// The end of every run, also one that failed or found nobody signed in.
struct EndOfRun {
    const sync_timer::NotedPreferences noted;
    auth::CloudState& cloud;
    platform::EventSink& events;
    ~EndOfRun() {
        ::velmora::sync::emit_sync_pass_ended(events);
        noted.emit_changes(cloud, events);
    }
};

}  // namespace

std::expected<::velmora::sync::SyncReport, std::string> sync_now(platform::EventSink& events, app::AppLibrary& lib,
                                                                 auth::CloudState& cloud,
                                                                 const sync_timer::Passes& passes) {
    const EndOfRun end_of_run{sync_timer::NotedPreferences::note(), cloud, events};
    {
        auto guard = lib.lock();
        if (!guard || !**guard) return std::unexpected(std::string("library lock"));
        if (auto reset = ::velmora::sync::reset_failed_to_pending((**guard)->connection()); !reset)
            return std::unexpected(reset.error());
    }
    const auto captured = cloud.sync_session();
    if (!captured) return ::velmora::sync::SyncReport{};
    // A run under way (the periodic task's or another Sync now's) is not waited for: the
    // answer says since when it runs, and its end sends "sync-pass-ended".
    const auto run = ::velmora::sync::PassRun::begin(system_clock().now_utc());
    if (!run) {
        ::velmora::sync::SyncReport report;
        report.pass_running_since = ::velmora::sync::PassRun::running_since_text();
        return report;
    }

    const auto client = sync_timer::pass_client_for(*captured, passes.bound);
    const sync_timer::PassContext ctx{lib, cloud, *captured, client};
    if (passes.tracks) (void)passes.tracks(ctx);
    if (passes.people) (void)passes.people(ctx);
    if (passes.setup_fields) (void)passes.setup_fields(ctx);
    // Neither the back-off nor the waiting-changes test of the periodic task holds here.
    if (passes.tire_makes.run) {
        if (const auto ran = passes.tire_makes.run(ctx); ran.record) ran.record();
    }
    if (passes.language) {
        const auto result = passes.language(ctx, true, true);
        if (passes.record_language) passes.record_language(ctx, result);
    }
    ::velmora::sync::SyncReport report;
    if (passes.upload) {
        // Waits, within the run's bound, while the pull after a download holds the upload lock.
        report = passes.upload(ctx);
        ::velmora::sync::settle_refused_sign_in(cloud, *captured, report);
        ::velmora::sync::record_pass_for_session(lib, cloud, *captured, report);
    }
    // Whichever of its passes it was in, the user learns why the run ended early.
    report.over_time = report.over_time || (client.ran_out && client.ran_out->load());
    report.stalled = report.over_time || (client.stalled && client.stalled->load());
    return report;
}

}  // namespace velmora::commands::sync
