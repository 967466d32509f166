#include "library/import/import_parts.hpp"

#include <string>
#include <system_error>

#include "library/files/file_rule.hpp"
#include "library/sessions/trash.hpp"

namespace velmora::library::import {
namespace fs = std::filesystem;

bool is_import_part_name(std::string_view name) {
    constexpr std::size_t kPrefix = 12;
    constexpr std::string_view kSuffix = ".part";
    if (name.size() <= kPrefix + 1 + kSuffix.size() || name[kPrefix] != '_' || !name.ends_with(kSuffix)) return false;
    for (const char c : name.substr(0, kPrefix))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

db::Result<std::vector<fs::path>> remove_import_parts(db::Connection& conn, const fs::path& sessions_dir) {
    std::vector<fs::path> removed;
    std::error_code ec;
    fs::directory_iterator it(sessions_dir, ec);
    if (ec == std::errc::no_such_file_or_directory) return removed;
    if (ec) return std::unexpected(LibraryError::io(ec));
    std::vector<fs::path> parts;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return std::unexpected(LibraryError::io(ec));
        std::error_code sec;
        if (!fs::is_regular_file(it->symlink_status(sec)) || sec) continue;
        if (is_import_part_name(it->path().filename().native())) parts.push_back(it->path());
    }
    for (const auto& part : parts) {
        // A logger file may itself be called "something.part"; its stored copy is then the
        // library's own file.
        auto used = trash::stored_file_in_use(conn, part.string());
        if (!used) return std::unexpected(used.error());
        if (*used || !file_rule::allows(part)) continue;
        if (fs::remove(part, ec)) removed.push_back(part);
    }
    return removed;
}

}  // namespace velmora::library::import
