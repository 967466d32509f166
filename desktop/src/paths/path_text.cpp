#include "paths/path_text.hpp"

#include <array>

namespace velmora::paths {
namespace {

// A refused character as its UTF-8 bytes: the bytes before its last one, and the range of
// that last byte.
struct Refused {
    std::string_view lead;
    unsigned char low;
    unsigned char high;
};

// The line and paragraph separators end a line as a line feed does.
constexpr std::array<Refused, 4> kRefused{{
    {"", 0x00, 0x1F},          // the C0 controls
    {"", 0x7F, 0x7F},          // DEL
    {"\xC2", 0x80, 0x9F},      // the C1 controls, U+0080 to U+009F
    {"\xE2\x80", 0xA8, 0xA9},  // U+2028 and U+2029
}};

bool refused_at(std::string_view rest) {
    for (const auto& r : kRefused) {
        if (rest.size() <= r.lead.size() || !rest.starts_with(r.lead)) continue;
        const auto last = static_cast<unsigned char>(rest[r.lead.size()]);
        if (last >= r.low && last <= r.high) return true;
    }
    return false;
}

}  // namespace

std::expected<void, std::string> check_path_text(std::string_view path) {
    for (std::size_t i = 0; i < path.size(); ++i)
        if (refused_at(path.substr(i))) return std::unexpected(std::string(kControlCharacterRefusal));
    return {};
}

std::filesystem::path normal_folder(std::string_view text) {
    std::filesystem::path p = std::filesystem::path(text).lexically_normal();
    if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
    return p;
}

}  // namespace velmora::paths
