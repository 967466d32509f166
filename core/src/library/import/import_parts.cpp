#include "library/import/import_parts.hpp"

#include <fstream>
#include <map>
#include <string>
#include <system_error>

#include "base/sha256.hpp"
#include "library/files/file_rule.hpp"
#include "library/sessions/trash.hpp"

namespace velmora::library::import {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kPrefix = 12;
constexpr std::string_view kPartSuffix = ".part";

bool has_hash_prefix(std::string_view name) {
    if (name.size() <= kPrefix + 1 || name[kPrefix] != '_') return false;
    for (const char c : name.substr(0, kPrefix))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// The regular files directly inside the folder whose names `wanted` takes.
template <class Wanted>
db::Result<std::vector<fs::path>> files_named(const fs::path& folder, Wanted wanted) {
    std::vector<fs::path> out;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec == std::errc::no_such_file_or_directory) return out;
    if (ec) return std::unexpected(LibraryError::io(ec));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return std::unexpected(LibraryError::io(ec));
        std::error_code sec;
        if (!fs::is_regular_file(it->symlink_status(sec)) || sec) continue;
        if (wanted(it->path().filename().native())) out.push_back(it->path());
    }
    return out;
}

// The first twelve hex digits of the file's SHA-256; none when it cannot be read whole.
std::optional<std::string> hash_prefix_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    sha256::Hasher hasher;
    std::string buffer(std::size_t{1} << 20, '\0');
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        hasher.update(std::string_view(buffer.data(), static_cast<std::size_t>(in.gcount())));
    }
    if (in.bad()) return std::nullopt;
    return hasher.finish_hex().substr(0, kPrefix);
}

}  // namespace

bool is_import_part_name(std::string_view name) {
    return name.size() > kPrefix + 1 + kPartSuffix.size() && name.ends_with(kPartSuffix) && has_hash_prefix(name);
}

bool is_import_copy_name(std::string_view name) { return has_hash_prefix(name) && !name.ends_with(kPartSuffix); }

db::Result<std::vector<fs::path>> remove_import_parts(db::Connection& conn, const fs::path& sessions_dir) {
    auto parts = files_named(sessions_dir, is_import_part_name);
    if (!parts) return std::unexpected(parts.error());
    std::vector<fs::path> removed;
    for (const auto& part : *parts) {
        // A logger file may itself be called "something.part"; its stored copy is then the
        // library's own file.
        auto used = trash::stored_file_in_use(conn, part.string());
        if (!used) return std::unexpected(used.error());
        if (*used || !file_rule::allows(part)) continue;
        std::error_code ec;
        if (fs::remove(part, ec)) removed.push_back(part);
    }
    return removed;
}

db::Result<std::vector<fs::path>> remove_unnamed_copies(db::Connection& conn, const fs::path& sessions_dir) {
    auto copies = files_named(sessions_dir, is_import_copy_name);
    if (!copies) return std::unexpected(copies.error());
    std::vector<fs::path> removed;
    if (copies->empty()) return removed;
    static constexpr std::string_view kSql = "SELECT DISTINCT file_path FROM sessions";
    auto stored = conn.query_rows<std::string>(kSql);
    if (!stored) return std::unexpected(stored.error());
    std::multimap<fs::path, fs::path> stored_by_name;
    for (const auto& [text] : *stored) {
        const fs::path path(text);
        stored_by_name.emplace(path.filename(), path);
    }
    for (const auto& copy : *copies) {
        bool named = false;
        const auto [first, last] = stored_by_name.equal_range(copy.filename());
        for (auto it = first; it != last && !named; ++it) {
            std::error_code ec;
            named = it->second == copy || fs::equivalent(it->second, copy, ec);
        }
        if (named || !file_rule::allows(copy)) continue;
        const auto digits = hash_prefix_of(copy);
        if (!digits || copy.filename().native().compare(0, kPrefix, *digits) != 0) continue;
        std::error_code ec;
        if (fs::remove(copy, ec)) removed.push_back(copy);
    }
    return removed;
}

}  // namespace velmora::library::import
