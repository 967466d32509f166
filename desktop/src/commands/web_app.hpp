#pragma once
// The pages of the cloud's web application, opened in the user's browser at the address of
// the cloud the account uses.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::platform {
class Opener;
}
namespace velmora::auth {
class CloudState;
}

namespace velmora::web_app {

// The web page beside the cloud's API: same scheme, host and port, the path's "/api/v1" part
// replaced by "/green/{page}", no user, password, query or fragment; a development API on
// localhost:8000 has its web app on port 3000. None for another page or an address that is
// not http(s) with a host.
std::optional<std::string> web_page_url(std::string_view base_url, std::string_view page);

}  // namespace velmora::web_app

namespace velmora::commands::web_app {

// The signed-in session's cloud, else the one in force, else the built-in default; none for
// `cloud` counts as no cloud known yet.
std::expected<std::string, std::string> web_page_address(auth::CloudState* cloud, std::string_view page);

std::expected<void, std::string> open_web_page(platform::Opener& opener, auth::CloudState* cloud,
                                               std::string_view page);

}  // namespace velmora::commands::web_app
