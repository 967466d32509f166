#pragma once
// The commands of the cloud account that need no sign-in of their own: the server's
// release verdict.
namespace velmora::app {
class Dispatcher;
}

namespace velmora::commands::account {

void add_account_commands(app::Dispatcher& d);

}  // namespace velmora::commands::account
