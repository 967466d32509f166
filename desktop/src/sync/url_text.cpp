/*
 * Builds URL parts byte by byte, with two rules: a path segment escapes all but the unreserved
 * bytes, a query token only a short list.
 */
#include "sync/url_text.hpp"

#include "base/uuid.hpp"

namespace velmora::sync {
namespace {

// The high four bits give the first digit and the low four the second: "/" is 0x2F and becomes
// "%2F". The unsigned type keeps both indexes within 0 to 15 for bytes above 0x7F.
void escape(std::string& out, unsigned char c) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0x0F];
}

bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

}  // namespace

std::string path_segment(std::string_view id) {
    std::string out;
    for (unsigned char c : id) {
        if (unreserved(c)) out += static_cast<char>(c);
        else escape(out, c);
    }
    return out;
}

std::optional<std::string> cloud_id_segment(std::string_view id) {
    const auto parsed = uuid::parse(id);
    if (!parsed) return std::nullopt;
    return parsed->to_string();
}

std::string query_token(std::string_view token) {
    std::string out;
    for (unsigned char c : token) {
        if (c <= 0x20 || c >= 0x7F || c == '#' || c == '&' || c == '+' || c == '%') escape(out, c);
        else out += static_cast<char>(c);
    }
    return out;
}

}  // namespace velmora::sync
