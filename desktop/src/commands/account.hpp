#pragma once
// The commands of the cloud account: the server's release verdict and the initial password.
namespace velmora::app {
class Dispatcher;
}

namespace velmora::commands::account {

void add_account_commands(app::Dispatcher& d);

}  // namespace velmora::commands::account
