/*
 * Turns the address of the cloud's API into the address of a web page beside it and opens that
 * page in the browser. The base address comes from the cloud state or the built-in default, is
 * taken apart and rebuilt with libcurl's URL parser, and is then handed to the opener. Only one
 * page name is accepted, so a caller cannot have an arbitrary path opened. A refused page and an
 * unusable address give the caller the same error; only the log tells them apart.
 */
#include "commands/web_app.hpp"

#include <curl/curl.h>

#include <memory>

#include "auth/auth.hpp"
#include "auth/cloud_state.hpp"
#include "base/text.hpp"
#include "commands/legal.hpp"
#include "log/desktop_log.hpp"

namespace velmora::web_app {
namespace {

// open_web_page repeats this name to choose its log reason, so the two must change together.
constexpr std::string_view kPage = "track-sessions";

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;

// Returns a copy of one URL part, or nothing when the URL lacks it. libcurl allocates the text, so
// it is copied first and then released with curl_free.
std::optional<std::string> part(CURLU* u, CURLUPart which) {
    char* text = nullptr;
    if (curl_url_get(u, which, &text, 0) != CURLUE_OK || !text) return std::nullopt;
    std::string out(text);
    curl_free(text);
    return out;
}

std::string_view trim_blank(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

std::optional<std::string> web_page_url(std::string_view base_url, std::string_view page) {
    if (page != kPage) return std::nullopt;
    Url url(curl_url());
    if (!url) return std::nullopt;
    const std::string trimmed(trim_blank(base_url));
    // Without flags libcurl demands a scheme, so an address such as "example.com" is refused here.
    if (curl_url_set(url.get(), CURLUPART_URL, trimmed.c_str(), 0) != CURLUE_OK) return std::nullopt;
    const auto scheme = part(url.get(), CURLUPART_SCHEME);
    const auto host = part(url.get(), CURLUPART_HOST);
    if (!scheme || (text::ascii_lower(*scheme) != "http" && text::ascii_lower(*scheme) != "https")) return std::nullopt;
    if (!host || host->empty()) return std::nullopt;
    // Setting a part to null removes it. Login data in the base address must not reach the
    // browser.
    curl_url_set(url.get(), CURLUPART_USER, nullptr, 0);
    curl_url_set(url.get(), CURLUPART_PASSWORD, nullptr, 0);
    curl_url_set(url.get(), CURLUPART_OPTIONS, nullptr, 0);

    const auto old_path = part(url.get(), CURLUPART_PATH).value_or("");
    // Trailing slashes go first so that "/api/v1/" is recognized like "/api/v1".
    std::string_view path = old_path;
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    constexpr std::string_view kApi = "/api/v1";
    // "/cloud/api/v1" leaves the prefix "/cloud" and gives "/cloud/green/track-sessions". A path
    // that does not end in "/api/v1" is dropped whole, so "/other" gives "/green/track-sessions".
    const std::string prefix = path.ends_with(kApi) ? std::string(path.substr(0, path.size() - kApi.size())) : "";
    const std::string new_path = prefix + "/green/" + std::string(page);
    if (curl_url_set(url.get(), CURLUPART_PATH, new_path.c_str(), 0) != CURLUE_OK) return std::nullopt;
    curl_url_set(url.get(), CURLUPART_QUERY, nullptr, 0);
    curl_url_set(url.get(), CURLUPART_FRAGMENT, nullptr, 0);

    // Without CURLU_DEFAULT_PORT only a port the address names is given.
    if ((*host == "localhost" || *host == "127.0.0.1") && part(url.get(), CURLUPART_PORT) == "8000")
        curl_url_set(url.get(), CURLUPART_PORT, "3000", 0);
    return part(url.get(), CURLUPART_URL);
}

}  // namespace velmora::web_app

namespace velmora::commands::web_app {
namespace {
constexpr std::string_view kTarget = "velmora_desktop::commands::web_app";
}

std::expected<std::string, std::string> web_page_address(auth::CloudState* cloud, std::string_view page) {
    std::string base(auth::kDefaultBaseUrl);
    // A session's own address wins over the one in force, so the page belongs to the cloud the
    // user is signed in to. The default stays when neither is known.
    if (cloud) {
        if (auto session = cloud->snapshot().second) base = session->base_url;
        else if (auto in_force = cloud->base_url()) base = *in_force;
    }
    if (auto url = ::velmora::web_app::web_page_url(base, page)) return *url;
    return std::unexpected(std::string("unknown web page"));
}

std::expected<void, std::string> open_web_page(platform::Opener& opener, auth::CloudState* cloud,
                                               std::string_view page) {
    auto address = web_page_address(cloud, page);
    if (!address) {
        // Both causes arrive as one error, so the page name is compared again to log the right
        // reason.
        desktop_log::warn(kTarget, "could not build the address of a page of the web app",
                          {{"reason", page == "track-sessions" ? "the cloud address is not an http or https address"
                                                               : "the page is not a page that the desktop opens"}});
        return std::unexpected(address.error());
    }
    desktop_log::info(kTarget, "opening a page of the web app in the browser", {{"page", page}});
    if (auto opened = ::velmora::legal::open_in_browser(opener, *address); !opened) {
        desktop_log::warn(kTarget, "the browser did not open a page of the web app",
                          {{"page", page}, {"error", opened.error()}});
        return std::unexpected(opened.error());
    }
    return {};
}

}  // namespace velmora::commands::web_app
