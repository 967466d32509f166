/*
 * Registers two commands: one answers the server check's current payload as JSON, the other
 * collects the new password and the shared library, cloud state and token store and hands them to
 * set_initial_password.
 */
#include "commands/account.hpp"

#include "app/dispatcher.hpp"
#include "app/shared_values.hpp"
#include "auth/cloud_state.hpp"
#include "auth/token_store.hpp"
#include "commands/initial_password.hpp"
#include "commands/common/take.hpp"
#include "server/server_check.hpp"

namespace velmora::commands::account {

void add_account_commands(app::Dispatcher& d) {
    d.add("server_compat", [](app::Invocation&) -> app::CommandResult {
        return server_check::Runtime::process().payload().to_json();
    });
    // Callers look the command up by this text, so it must change together with them.
    d.add("set_initial_password", [](app::Invocation& inv) -> app::CommandResult {
        VELMORA_TAKE(password, inv.arg<std::string>("newPassword"));
        VELMORA_TAKE(lib, inv.shell<app::AppLibrary>("lib"));
        VELMORA_TAKE(cloud, inv.shell<auth::CloudState>("cloud"));
        VELMORA_TAKE(store, inv.shell<auth::TokenStore>("store"));
        return set_initial_password(*lib, *cloud, *store, password);
    });
}

}  // namespace velmora::commands::account
