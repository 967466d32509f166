#include "library/import/import_parts.hpp"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <map>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/sha256.hpp"
#include "library/files/file_rule.hpp"
#include "library/files/folder_mark.hpp"
#include "library/sessions/trash.hpp"
#include "library/store/durable.hpp"

namespace velmora::library::import {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kPrefix = 12;
constexpr std::string_view kPartSuffix = ".part";
// Written in full and then renamed over the record.
constexpr std::string_view kPartRecordTemporary = ".velmora-import-parts.json.tmp";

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

bool is_plain_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

// The names the record in `folder` lists; none without a readable record.
std::vector<std::string> recorded_names(const fs::path& folder) {
    std::vector<std::string> out;
    const auto files = folder_mark::read_files(folder / kPartRecordName);
    if (!files) return out;
    for (const auto& f : *files)
        if (f.is_string()) out.push_back(f.get<std::string>());
    return out;
}

// Replaces the record as a whole (a temporary file renamed over it), so that a kill leaves the
// old record or the new one, never half of one; on the disk when it returns.
std::expected<void, std::error_code> write_record(const fs::path& folder, const std::vector<std::string>& names) {
    const std::string text = nlohmann::json{{"files", names}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    const fs::path record = folder / kPartRecordName;
    const fs::path temporary = folder / kPartRecordTemporary;
    auto opened = file_rule::open_for_write(temporary, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!opened) return std::unexpected(opened.error());
    const int fd = *opened;
    auto written = durable::write_all(fd, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    if (written) written = durable::sync_fd(fd);
    const bool closed = ::close(fd) == 0 || errno == EINTR;
    auto fail = [&](std::error_code ec) -> std::expected<void, std::error_code> {
        std::error_code rec;
        fs::remove(temporary, rec);
        return std::unexpected(ec);
    };
    if (!written) return fail(written.error());
    if (!closed) return fail({errno, std::system_category()});
    if (auto allowed = file_rule::check_io(record); !allowed) return fail(allowed.error());
    std::error_code ec;
    fs::rename(temporary, record, ec);
    if (ec) return fail(ec);
    return durable::sync_folder(folder);
}

// The record without its names: removed once it lists none.
void keep_only(const fs::path& folder, const std::vector<std::string>& names) {
    if (!names.empty()) {
        (void)write_record(folder, names);
        return;
    }
    const fs::path record = folder / kPartRecordName;
    if (!file_rule::allows(record)) return;
    std::error_code ec;
    fs::remove(record, ec);
}

}  // namespace

std::expected<void, std::error_code> record_part(const fs::path& part) {
    const fs::path folder = part.parent_path();
    auto names = recorded_names(folder);
    const std::string name = part.filename().native();
    if (std::find(names.begin(), names.end(), name) != names.end()) return {};
    names.push_back(name);
    return write_record(folder, names);
}

void forget_part(const fs::path& part) {
    // A part file that could not be removed keeps its name for the next start.
    std::error_code ec;
    if (fs::exists(fs::symlink_status(part, ec))) return;
    const fs::path folder = part.parent_path();
    auto names = recorded_names(folder);
    const auto before = names.size();
    std::erase(names, part.filename().native());
    if (names.size() != before) keep_only(folder, names);
}

bool is_import_part_name(std::string_view name) {
    return name.size() > kPrefix + 1 + kPartSuffix.size() && name.ends_with(kPartSuffix) && has_hash_prefix(name);
}

bool is_import_copy_name(std::string_view name) { return has_hash_prefix(name) && !name.ends_with(kPartSuffix); }

db::Result<std::vector<fs::path>> remove_import_parts(db::Connection& conn, const fs::path& sessions_dir) {
    std::vector<fs::path> removed;
    std::error_code ec;
    // A kill while the record was replaced leaves the temporary beside a record that is whole:
    // the old one, or the new one once renamed. A name only the temporary lists has no file yet.
    const fs::path temporary = sessions_dir / kPartRecordTemporary;
    if (fs::is_regular_file(fs::symlink_status(temporary, ec)) && file_rule::allows(temporary)) fs::remove(temporary, ec);
    if (!fs::exists(sessions_dir / kPartRecordName, ec)) return removed;
    const auto names = recorded_names(sessions_dir);
    std::vector<std::string> kept;
    for (const auto& name : names) {
        // Only a name of the form an import writes, directly in the folder, is taken at its word.
        if (!is_plain_name(name) || !is_import_part_name(name)) continue;
        const fs::path part = sessions_dir / name;
        std::error_code sec;
        if (!fs::is_regular_file(fs::symlink_status(part, sec)) || sec) continue;
        // A logger file may itself be called "something.part"; its stored copy is then the
        // library's own file.
        auto used = trash::stored_file_in_use(conn, part.string());
        if (!used) return std::unexpected(used.error());
        if (*used) continue;
        if (!file_rule::allows(part) || !fs::remove(part, sec)) {
            kept.push_back(name);
            continue;
        }
        removed.push_back(part);
    }
    keep_only(sessions_dir, kept);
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
