#include "paths/path_text.hpp"

namespace velmora::paths {

std::expected<void, std::string> check_path_text(std::string_view path) {
    for (std::size_t i = 0; i < path.size(); ++i) {
        const auto byte = static_cast<unsigned char>(path[i]);
        // U+0080 to U+009F are written C2 80 to C2 9F in UTF-8.
        const bool c1 = byte == 0xC2 && i + 1 < path.size() && static_cast<unsigned char>(path[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(path[i + 1]) <= 0x9F;
        if (byte < 0x20 || byte == 0x7F || c1) return std::unexpected(std::string(kControlCharacterRefusal));
    }
    return {};
}

std::filesystem::path normal_folder(std::string_view text) {
    std::filesystem::path p = std::filesystem::path(text).lexically_normal();
    if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
    return p;
}

}  // namespace velmora::paths
