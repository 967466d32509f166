/*
 * Registers the cloud commands with the dispatcher; each handler fetches its shared objects and
 * arguments, calls one function and hands back its result or its error text. Sign-in and sync-now
 * take their passes from the same factory, while status and sign-out get none.
 */
#include "commands/sync/sync_rows.hpp"

#include "app/dispatcher.hpp"
#include "app/shared_values.hpp"
#include "auth/cloud_state.hpp"
#include "auth/token_store.hpp"
#include "commands/sync/cloud_status.hpp"
#include "commands/sync/sign_in.hpp"
#include "commands/sync/sync_now.hpp"
#include "commands/common/take.hpp"

namespace velmora::commands::sync {

// Each of the two handlers that run passes keeps its own copy of the function. An empty one is
// accepted here and throws std::bad_function_call only when a sign-in or a sync calls it.
void add_sync_commands(app::Dispatcher& d, std::function<sync_timer::Passes()> passes) {
    d.add("cloud_status", [](app::Invocation& inv) -> app::CommandResult {
        VELMORA_TAKE(lib, inv.shell<app::AppLibrary>("lib"));
        VELMORA_TAKE(cloud, inv.shell<auth::CloudState>("cloud"));
        return cloud_status(*lib, *cloud);
    });
    d.add("cloud_sign_in", [passes](app::Invocation& inv) -> app::CommandResult {
        VELMORA_TAKE(app, inv.shell<app::AppHandle>("app"));
        VELMORA_TAKE(lib, inv.shell<app::AppLibrary>("lib"));
        VELMORA_TAKE(cloud, inv.shell<auth::CloudState>("cloud"));
        VELMORA_TAKE(store, inv.shell<auth::TokenStore>("store"));
        VELMORA_TAKE(base_url, inv.arg<std::string>("baseUrl"));
        VELMORA_TAKE(email, inv.arg<std::string>("email"));
        VELMORA_TAKE(password, inv.arg<std::string>("password"));
        return cloud_sign_in_impl(app->events, *lib, *cloud, *store, base_url, email, password, passes());
    });
    d.add("cloud_sign_out", [](app::Invocation& inv) -> app::CommandResult {
        VELMORA_TAKE(lib, inv.shell<app::AppLibrary>("lib"));
        VELMORA_TAKE(cloud, inv.shell<auth::CloudState>("cloud"));
        VELMORA_TAKE(store, inv.shell<auth::TokenStore>("store"));
        if (auto done = cloud_sign_out_impl(*lib, *cloud, *store); !done) return std::unexpected(done.error());
        // Success has no value to report, so the answer is a JSON null.
        return nullptr;
    });
    d.add("sync_now", [passes](app::Invocation& inv) -> app::CommandResult {
        VELMORA_TAKE(app, inv.shell<app::AppHandle>("app"));
        VELMORA_TAKE(lib, inv.shell<app::AppLibrary>("lib"));
        VELMORA_TAKE(cloud, inv.shell<auth::CloudState>("cloud"));
        auto report = sync_now(app->events, *lib, *cloud, passes());
        // Only a failed library lock or a failed reset of failed uploads ends here. Nobody signed
        // in, or a run already under way, still gives a report.
        if (!report) return std::unexpected(report.error());
        return ::velmora::sync::to_json(*report);
    });
}

}  // namespace velmora::commands::sync
