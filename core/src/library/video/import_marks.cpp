/*
 * Records in a small JSON file which files an import is placing in a folder, and clears up folders
 * whose import never reached the database. remove_unfinished_imports takes each folder with a
 * readable mark and asks the database whether a recording or chapter names it. A named folder
 * loses only its mark; the others go through settle, which deletes nothing unless every entry in
 * the folder is accounted for.
 */
#include "library/video/import_marks.hpp"

#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "library/files/file_rule.hpp"
#include "library/files/folder_mark.hpp"
#include "library/store/durable.hpp"
#include "library/store/value_readers.hpp"
#include "library/video/video_move_copy.hpp"
#include "library/video/video_move_paths.hpp"
#include "library/video/video_move_reads.hpp"

namespace velmora::library::video {
namespace fs = std::filesystem;
namespace {

// Reads errno, so it has to be called before another system call can change it.
std::error_code last_error() { return {errno, std::system_category()}; }

// The marked files by name; none without a readable mark.
std::optional<std::map<std::string, std::uint64_t>> read_mark(const fs::path& folder) {
    const auto files = folder_mark::read_files(folder / kImportMarkName);
    if (!files) return std::nullopt;
    std::map<std::string, std::uint64_t> out;
    for (const auto& f : *files) {
        // One entry of the wrong shape spoils the whole mark: the folder then counts as unmarked
        // and nothing in it is touched.
        if (!f.is_object()) return std::nullopt;
        const auto name = f.find("name");
        const auto size = f.find("size");
        if (name == f.end() || !name->is_string() || size == f.end() || !size->is_number_unsigned())
            return std::nullopt;
        out.emplace(name->get<std::string>(), size->get<std::uint64_t>());
    }
    return out;
}

// The path test covers a recording kept in a folder that does not carry its id as a name.
bool names_folder(const fs::path& folder, const std::set<std::string>& recording_ids,
                  const std::vector<video_move::ChapterPath>& chapters) {
    if (recording_ids.contains(folder.filename().string())) return true;
    for (const auto& c : chapters)
        if (video_move::is_within(fs::path(c.library_path), folder)) return true;
    return false;
}

// Removes the marked files, the mark and the folder when the folder holds nothing else.
UnfinishedImport settle(const fs::path& folder, const std::map<std::string, std::uint64_t>& marked) {
    UnfinishedImport out{folder, {}, {}, false};
    std::vector<fs::path> ours;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path entry = it->path();
        const std::string name = entry.filename().string();
        if (name == kImportMarkName) continue;
        std::error_code sec;
        // Does not follow links, so a symbolic link with a marked name counts as foreign and keeps
        // the folder.
        const auto status = it->symlink_status(sec);
        const auto listed = marked.find(name);
        bool placed = !sec && fs::is_regular_file(status) && listed != marked.end();
        // A different size, as after a copy cut short, makes the file foreign: marked with 1000
        // bytes and found with 600, it goes to others and nothing is deleted.
        if (placed) placed = fs::file_size(entry, sec) == listed->second && !sec;
        (placed ? ours : out.others).push_back(entry);
    }
    // A folder that cannot be read in full is left as it is.
    if (ec || !out.others.empty()) return out;
    // Deleting starts only after the whole folder was looked at. A refusal stops here with the
    // mark still in place, so the next start can go on with the files that are left.
    for (const auto& f : ours) {
        if (!video_move::remove_if_allowed(f)) return out;
        out.removed.push_back(f);
    }
    if (!video_move::remove_if_allowed(folder / kImportMarkName)) return out;
    // rmdir removes only an empty folder, so a file that arrived after the scan is kept along with
    // it.
    out.folder_removed = file_rule::allows(folder) && ::rmdir(folder.c_str()) == 0;
    return out;
}

}  // namespace

std::expected<void, std::error_code> mark_import(const fs::path& folder, const std::vector<MarkedFile>& files) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& f : files) list.push_back({{"name", f.name}, {"size", f.size}});
    // Invalid UTF-8 in a name is replaced instead of making dump throw.
    const std::string text = nlohmann::json{{"files", std::move(list)}}.dump(-1, ' ', false,
                                                                           nlohmann::json::error_handler_t::replace);
    auto opened = file_rule::open_for_write(folder / kImportMarkName, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!opened) return std::unexpected(opened.error());
    const int fd = *opened;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    auto written = durable::write_all(fd, {bytes, text.size()});
    // The descriptor is closed before either error is returned, and a close interrupted by a
    // signal counts as done.
    const bool closed = ::close(fd) == 0 || errno == EINTR;
    if (!written) return std::unexpected(written.error());
    if (!closed) return std::unexpected(last_error());
    return {};
}

void unmark_import(const fs::path& folder) { (void)video_move::remove_if_allowed(folder / kImportMarkName); }

db::Result<std::vector<UnfinishedImport>> remove_unfinished_imports(db::Connection& conn, const fs::path& video_dir) {
    std::vector<UnfinishedImport> out;
    std::error_code ec;
    fs::directory_iterator it(video_dir, ec);
    if (ec == std::errc::no_such_file_or_directory) return out;
    if (ec) return std::unexpected(LibraryError::io(ec));
    std::vector<std::pair<fs::path, std::map<std::string, std::uint64_t>>> marked;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return std::unexpected(LibraryError::io(ec));
        std::error_code sec;
        // A link to a folder is passed over, so nothing behind it is removed.
        if (!fs::is_directory(it->symlink_status(sec)) || sec) continue;
        if (auto mark = read_mark(it->path())) marked.emplace_back(it->path(), std::move(*mark));
    }
    if (marked.empty()) return out;
    // Both lists are read before the first removal, so a failed query leaves every folder as it
    // was.
    auto ids = video_move::read_recording_ids(conn);
    if (!ids) return std::unexpected(ids.error());
    auto chapters = video_move::read_chapter_paths(conn);
    if (!chapters) return std::unexpected(chapters.error());
    const std::set<std::string> recording_ids(ids->begin(), ids->end());
    for (const auto& [folder, files] : marked) {
        if (names_folder(folder, recording_ids, *chapters)) {
            // The import finished; only its mark was left.
            unmark_import(folder);
            continue;
        }
        out.push_back(settle(folder, files));
    }
    return out;
}

}  // namespace velmora::library::video
