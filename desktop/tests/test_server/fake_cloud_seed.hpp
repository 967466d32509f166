#pragma once
// The test server's cloud: the tests' fake cloud on 127.0.0.1 with one account, its sessions
// that are not on this computer, a session the cloud asks to check and edits made here that
// meet other edits in the cloud's journal, and the program's cloud address pointed at it, so
// that the page can sign in, sync and see every card of the Cloud screen.
#include <memory>
#include <string>

#include "app/shared_values.hpp"
#include "support/fake_cloud.hpp"

namespace velmora::test_server {

inline constexpr const char* kCloudEmail = "rider@example.com";
inline constexpr const char* kCloudPassword = "velmora-rider";

// Starts the fake cloud (on `port`, or any free one for 0) and stores what the screen shows;
// none, with the reason on standard error, when the library could not be seeded.
std::unique_ptr<testing::FakeCloud> start_fake_cloud(app::SharedValues& shared, int port = 0);

}  // namespace velmora::test_server
