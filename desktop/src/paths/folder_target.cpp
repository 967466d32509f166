/*
 * Walks the target from its first component down and stops at the first part that is missing,
 * cannot be examined or is in the way.
 */
#include "paths/folder_target.hpp"

#include <fmt/format.h>

#include "library/video/video_move_copy.hpp"

namespace velmora::paths {
namespace fs = std::filesystem;

std::expected<void, std::string> check_target_folder(const fs::path& target) {
    namespace vm = ::velmora::library::video_move;
    fs::path prefix;
    for (const auto& part : target) {
        if (part.empty()) continue;
        // Asking about each prefix in turn finds the culprit: for "/a/notes.txt/lib" the walk
        // stops at the file "/a/notes.txt", which the message then names.
        prefix /= part;
        std::error_code ec;
        const auto st = fs::status(prefix, ec);
        // Must come before the general error test, which lets the target through.
        if (ec == std::errc::too_many_symbolic_link_levels)
            return std::unexpected(fmt::format(
                "{} is a symbolic link that leads back to itself. Choose another folder.", vm::display(prefix)));
        // What is missing is created with the folder.
        if (st.type() == fs::file_type::not_found || ec) return {};
        if (!fs::is_directory(st))
            return std::unexpected(
                fmt::format("{} is a file, not a folder. Choose another folder.", vm::display(prefix)));
    }
    return {};
}

}  // namespace velmora::paths
