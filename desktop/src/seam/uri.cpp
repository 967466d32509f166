/*
 * Cuts a request URI into path and query by position alone: path_start skips the scheme and
 * authority, and split_uri divides what is left.
 */
#include "seam/uri.hpp"

namespace velmora::seam {
namespace {

bool is_scheme_char(char c, bool first) {
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (first) return alpha;
    return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Where the path-and-query of `uri` begins: after "scheme:" and "//authority" when present.
std::size_t path_start(std::string_view uri) {
    std::size_t at = 0;
    std::size_t i = 0;
    while (i < uri.size() && is_scheme_char(uri[i], i == 0)) ++i;
    // A scheme counts only when a colon ends it, so "/a:b" keeps its whole text as path.
    if (i > 0 && i < uri.size() && uri[i] == ':') at = i + 1;
    if (uri.substr(at).starts_with("//")) {
        const std::size_t end = uri.find_first_of("/?#", at + 2);
        at = end == std::string_view::npos ? uri.size() : end;
    }
    return at;
}

}  // namespace

UriParts split_uri(std::string_view uri) {
    std::string_view rest = uri.substr(path_start(uri));
    rest = rest.substr(0, rest.find('#'));  // a fragment never reaches the server side
    if (rest.empty()) return {};
    const std::size_t q = rest.find('?');
    const std::string_view path = rest.substr(0, q);
    const std::string_view query = q == std::string_view::npos ? std::string_view() : rest.substr(q + 1);
    return UriParts{path.empty() ? std::string(1, '/') : std::string(path), std::string(query)};
}

}  // namespace velmora::seam
