#include "commands/account.hpp"

#include "app/dispatcher.hpp"
#include "server/server_check.hpp"

namespace velmora::commands::account {

void add_account_commands(app::Dispatcher& d) {
    d.add("server_compat", [](app::Invocation&) -> app::CommandResult {
        return server_check::Runtime::process().payload().to_json();
    });
}

}  // namespace velmora::commands::account
