#include "sync_timer/production_passes.hpp"

#include "startup/library_maintenance.hpp"

namespace velmora::sync_timer {

Passes production_passes() {
    Passes passes;
    passes.maintenance = [](app::AppLibrary& library) { startup::library_maintenance_pass(library); };
    passes.language = [](const PassContext& ctx, bool read_account, bool send_formats) {
        const sync_language::PassClient client{ctx.client.http, ctx.client.base_url, ctx.client.token};
        return sync_language::language_pass_with(ctx.library, client, ctx.cloud, ctx.session, read_account,
                                                 send_formats);
    };
    passes.record_language = [](const PassContext& ctx, const sync_language::PassResult& result) {
        sync_language::record_language_pass_for_session(ctx.library, ctx.cloud, ctx.session, result);
    };
    // The reference passes (tracks, people, set-up fields, tyre makes) and the upload pass
    // join here as their modules arrive.
    return passes;
}

}  // namespace velmora::sync_timer
