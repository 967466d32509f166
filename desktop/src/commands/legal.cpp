/*
 * Opens web pages in the user's browser for two dispatcher commands. For a legal page, the
 * requested name and anchor are matched against fixed lists, joined to the base address, logged
 * and handed to the platform's opener; a name outside the lists ends the command before the opener
 * is reached. The other command passes its page on to web_app together with the current cloud
 * state. Nothing is kept between calls, and failures travel back as text.
 */
#include "commands/legal.hpp"

#include <array>

#include "app/dispatcher.hpp"
#include "auth/cloud_state.hpp"
#include "commands/common/take.hpp"
#include "commands/web_app.hpp"
#include "log/desktop_log.hpp"
#include "platform/interfaces.hpp"

namespace velmora::legal {
namespace {

constexpr std::array<std::string_view, 3> kPages = {"terms", "notice", "privacy"};
constexpr std::array<std::string_view, 2> kAnchors = {"drivers-that-you-record", "pilotos-que-registras"};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& names, std::string_view name) {
    for (auto n : names)
        if (n == name) return true;
    return false;
}

}  // namespace

std::optional<std::string> legal_page_url(std::string_view page, const std::optional<std::string>& anchor) {
    if (!one_of(kPages, page)) return std::nullopt;
    std::string address(kLegalBaseUrl);
    address.append("/").append(page);
    if (!anchor) return address;
    // Both lists are matched exactly, so "Terms" is refused. The anchor is checked apart from the
    // page: "privacy" with "drivers-that-you-record" gives the base address plus
    // "/privacy#drivers-that-you-record".
    if (!one_of(kAnchors, *anchor)) return std::nullopt;
    address.append("#").append(*anchor);
    return address;
}

std::expected<void, std::string> open_in_browser(platform::Opener& opener, const std::string& address) {
    if (auto opened = opener.open_url(address); !opened)
        return std::unexpected("could not open the browser: " + opened.error());
    return {};
}

}  // namespace velmora::legal

namespace velmora::commands::legal {
namespace {
constexpr std::string_view kTarget = "velmora_desktop::commands::legal";
}

std::expected<void, std::string> open_legal_page(platform::Opener& opener, std::string_view page,
                                                 const std::optional<std::string>& anchor) {
    // A plain `legal::` would find the enclosing velmora::commands::legal here, hence the name
    // spelled from the root.
    const auto address = ::velmora::legal::legal_page_url(page, anchor);
    if (!address) return std::unexpected(std::string("unknown legal page"));
    // Logged before the attempt, so the entry is there even when the browser cannot be opened.
    desktop_log::info(kTarget, "opening a legal page in the browser", {{"page", page}, {"anchor", anchor}});
    return ::velmora::legal::open_in_browser(opener, *address);
}

void add_legal_commands(app::Dispatcher& dispatcher) {
    dispatcher.add("open_legal_page", [](app::Invocation& inv) -> app::CommandResult {
        VELMORA_TAKE(handle, inv.shell<app::AppHandle>("app"));
        VELMORA_TAKE(page, inv.arg<std::string>("page"));
        VELMORA_TAKE(anchor, inv.arg<std::optional<std::string>>("anchor"));
        if (auto opened = open_legal_page(handle->opener, page, anchor); !opened)
            return std::unexpected(opened.error());
        return nullptr;
    });
    dispatcher.add("open_web_page", [](app::Invocation& inv) -> app::CommandResult {
        VELMORA_TAKE(handle, inv.shell<app::AppHandle>("app"));
        VELMORA_TAKE(page, inv.arg<std::string>("page"));
        // Before the set-up step has restored the sign-in, the default cloud is the one in force.
        auto cloud = inv.shell<auth::CloudState>("state");
        // A missing state is no error here: open_web_page then gets null and still runs.
        if (auto opened = web_app::open_web_page(handle->opener, cloud ? cloud->get() : nullptr, page); !opened)
            return std::unexpected(opened.error());
        return nullptr;
    });
}

}  // namespace velmora::commands::legal
