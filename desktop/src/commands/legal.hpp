#pragma once
// The legal pages live on the product's web site and open in the user's browser.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::platform {
class Opener;
}
namespace velmora::app {
class Dispatcher;
}

namespace velmora::legal {

inline constexpr std::string_view kLegalBaseUrl = "https://velmora.app/green/legal";

// The page's address ("terms", "notice" or "privacy", with one of the two anchors of the
// drivers' passage), or none for any other name or anchor, the empty anchor included.
std::optional<std::string> legal_page_url(std::string_view page, const std::optional<std::string>& anchor);

// Hands the address to the browser without waiting for it.
std::expected<void, std::string> open_in_browser(platform::Opener& opener, const std::string& address);

}  // namespace velmora::legal

namespace velmora::commands::legal {

std::expected<void, std::string> open_legal_page(platform::Opener& opener, std::string_view page,
                                                 const std::optional<std::string>& anchor);

// `open_legal_page` and `open_web_page`.
void add_legal_commands(app::Dispatcher& dispatcher);

}  // namespace velmora::commands::legal
