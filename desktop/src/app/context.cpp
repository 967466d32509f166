/*
 * Builds the application context from compiled-in facts and the embedded front end, and stops with
 * a sentence at the first thing that makes it unusable. The video base stays empty here, since it
 * is known only once the port listens.
 */
#include "app/context.hpp"

#include <algorithm>
#include <cctype>

#include "app/build_info.hpp"

namespace velmora::app {
namespace {

// MAJOR.MINOR.PATCH, each a number without leading zeros.
bool is_semver(std::string_view v) {
    int parts = 0;
    std::size_t i = 0;
    // The bound includes the end, so a trailing dot gets one more round: "2.18." finds no digits
    // there and fails, while "2.18.0" leaves through the break with three parts.
    while (i <= v.size()) {
        const std::size_t start = i;
        while (i < v.size() && std::isdigit(static_cast<unsigned char>(v[i]))) ++i;
        const std::size_t len = i - start;
        if (len == 0 || (len > 1 && v[start] == '0')) return false;
        ++parts;
        if (i == v.size()) break;
        if (v[i] != '.') return false;
        ++i;
    }
    return parts == 3;
}

}  // namespace

std::expected<AppContext, std::string> generate_context(std::span<const embedded::EmbeddedFile> files,
                                                        std::string_view content_security_policy,
                                                        std::string bundle_identifier) {
    AppContext c;
    c.config.product_name = std::string(kProductName);
    c.config.version = std::string(kAppVersion);
    c.config.bundle_identifier = std::move(bundle_identifier);
    c.config.content_security_policy = std::string(content_security_policy);
    if (c.config.content_security_policy.empty())
        return std::unexpected(std::string("the embedded front end has no content security policy"));
    if (!is_semver(c.config.version)) return std::unexpected("the version " + c.config.version + " is not a semantic version");
    // The order of the whole table is settled before the page is looked up in it.
    if (!std::ranges::is_sorted(files, {}, &embedded::EmbeddedFile::path))
        return std::unexpected(std::string("the embedded files are not sorted by path"));
    if (!embedded::find(files, "/" + c.config.window.page))
        return std::unexpected("the embedded files hold no /" + c.config.window.page);
    // Only the view is kept, so the file table must outlive the context.
    c.files = files;
    return c;
}

}  // namespace velmora::app
