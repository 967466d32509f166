/*
 * Fills the pass table that the periodic task runs: each slot gets a small closure over one of the
 * sync functions. The closures take what they need from the context of the tick, and those that
 * may fail without throwing hand back an error text or a result for the caller to judge. The tyre
 * makes slot works in steps: the run talks to the cloud, and the two closures it returns settle
 * the back-off and write the record when the caller asks for them.
 */
#include "sync_timer/production_passes.hpp"

#include <memory>

#include "startup/library_maintenance.hpp"
#include "sync/sync_people.hpp"
#include "sync/sync_setup_fields.hpp"
#include "sync/sync_tire_makes.hpp"
#include "sync/sync_tracks.hpp"
#include "sync/upload_pass.hpp"
#include "sync/upload_stages.hpp"

namespace velmora::sync_timer {

namespace {

// Fits outcomes that test true on success and carry error() otherwise, so nullopt here means the
// pass went through.
template <class Outcome>
std::optional<std::string> error_of(const Outcome& outcome) {
    if (outcome) return std::nullopt;
    return outcome.error();
}

}  // namespace

Passes production_passes() {
    Passes passes;
    passes.maintenance = [](app::AppLibrary& library) { startup::library_maintenance_pass(library); };
    passes.tracks = [](const PassContext& ctx) {
        return error_of(sync_tracks::tracks_pass_for_session(ctx.library, ctx.client, ctx.cloud, ctx.session));
    };
    passes.people = [](const PassContext& ctx) -> std::optional<std::string> {
        const auto outcome = sync_people::people_pass_for_session(ctx.library, ctx.client, ctx.cloud, ctx.session);
        // This outcome is a variant, which error_of cannot read; every alternative other than
        // Failed counts as no error.
        if (const auto* failed = std::get_if<sync_people::Failed>(&outcome)) return failed->error;
        return std::nullopt;
    };
    passes.setup_fields = [](const PassContext& ctx) {
        return error_of(
            sync_setup_fields::setup_fields_pass_for_session(ctx.library, ctx.client, ctx.cloud, ctx.session));
    };
    passes.tire_makes.held = [](const PassContext& ctx) {
        return sync_tire_makes::tire_makes_held_for_session(ctx.library, ctx.client, ctx.session);
    };
    passes.tire_makes.run = [](const PassContext& ctx) {
        // Shared, because both closures below read the same outcome after this lambda has
        // returned.
        auto outcome = std::make_shared<const sync_tire_makes::TireMakesOutcome>(
            sync_tire_makes::tire_makes_pass_for_session(ctx.library, ctx.client, ctx.cloud, ctx.session));
        TireMakesRun run;
        run.after = [outcome](TireBackoff& backoff, std::int64_t now_ms) {
            sync_tire_makes::after_pass(backoff, now_ms, *outcome);
        };
        // The recorder outlives the pass's context: it keeps its own handles.
        run.record = [outcome, &library = ctx.library, &cloud = ctx.cloud, session = ctx.session] {
            // Only the session is a copy; the library and the cloud state are references and must
            // still exist when the recorder is called.
            sync_tire_makes::record_tire_makes_pass_for_session(library, cloud, session, *outcome);
        };
        return run;
    };
    passes.language = [](const PassContext& ctx, bool read_account, bool send_formats) {
        const sync_language::PassClient client{ctx.client.http, ctx.client.base_url, ctx.client.token};
        return sync_language::language_pass_with(ctx.library, client, ctx.cloud, ctx.session, read_account,
                                                 send_formats);
    };
    passes.record_language = [](const PassContext& ctx, const sync_language::PassResult& result) {
        sync_language::record_language_pass_for_session(ctx.library, ctx.cloud, ctx.session, result);
    };
    passes.upload = [](const PassContext& ctx) {
        auto& cloud = ctx.cloud;
        // Copied so that the callback asks about the session this pass began with, whatever the
        // cloud state holds by then.
        const auth::CloudSession captured = ctx.session;
        return sync::upload_pending(ctx.library, ctx.client, [&cloud, captured] { return cloud.is_current_session(captured); },
                                    sync::journal_stages());
    };
    return passes;
}

}  // namespace velmora::sync_timer
