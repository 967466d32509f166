/*
 * Carries out a move of stored session files in steps that a kill at any point leaves recoverable.
 * Two traces make that possible: a marker file in the new folder listing the names to be written
 * there, and a three-part record in the settings table. Planning only reads; copying writes the
 * marker first, then takes each file through a part file, a flush and a rename. Settling reads the
 * record, lets its phase decide which folder to clean, uses the marker to limit what may be
 * deleted, and drops the marker before the record. Deletions pass the file rule, and the cleanup
 * after a kill spares files that sessions name.
 */
#include "library/files/relocate.hpp"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "library/store/durable.hpp"
#include "library/store/value_readers.hpp"
#include "library/files/file_rule.hpp"
#include "library/files/folder_mark.hpp"
#include "base/logging.hpp"
#include "base/text.hpp"

namespace velmora::library::relocate {
namespace fs = std::filesystem;
namespace {

// 1 << 20 is 1,048,576 bytes, so a file of 2.5 MiB takes at least three reads, then one that
// returns 0 and ends the loop.
constexpr std::size_t kCopyBlock = 1 << 20;

// Path bytes need not be UTF-8, while log lines, error sentences and the marker's JSON do; the
// result is for text and is not used to open a file here.
std::string shown(const fs::path& p) { return text::to_valid_utf8(p.native()); }

// The user sees the error's own text; the path goes to the log, where it helps without
// crowding the sentence.
LibraryError io_error(const fs::path& where, const std::error_code& ec) {
    logging::get("velmora::library")->warn("a session file could not be moved path={} error={}", shown(where), ec.message());
    return LibraryError::io(ec);
}

// `lies_under` also holds for equal paths, and both directions hold only when the two are equal,
// so the second test excludes the folder itself.
bool strictly_inside(const fs::path& path, const fs::path& folder) {
    return file_rule::lies_under(path, folder) && !file_rule::lies_under(folder, path);
}

// Owns one descriptor and cannot be copied, so it is closed once. The destructor drops any error
// from close, which suits early returns; a writer that wants to report success calls `close`
// itself.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // close(2) can report a write the kernel failed to flush.
    std::expected<void, std::error_code> close() {
        // The number is given up before closing, even if that fails: the destructor must not close
        // it again, since another thread may have been handed the same number by then. EINTR
        // counts as closed; both callers have flushed the contents beforehand.
        const int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0 && errno != EINTR) return std::unexpected(std::error_code(errno, std::system_category()));
        return {};
    }

private:
    int fd_;
};

// Copies `from` into `part` (replacing a part file left by an earlier attempt), with the
// source's permission bits, and flushes it to the disk.
std::expected<void, LibraryError> copy_to_part(const fs::path& from, const fs::path& part) {
    // The source is opened and examined before the part file is touched, so a missing source
    // creates nothing.
    Fd source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (source.get() < 0) return std::unexpected(io_error(from, {errno, std::system_category()}));
    struct stat st {};
    if (::fstat(source.get(), &st) != 0) return std::unexpected(io_error(from, {errno, std::system_category()}));
    // Mode 0600 keeps a newly created part file private to the owner while it is incomplete; the
    // source's mode is set once the contents are there.
    auto opened = file_rule::open_for_write(part, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!opened) return std::unexpected(io_error(part, opened.error()));
    Fd target(*opened);
    std::vector<std::uint8_t> buffer(kCopyBlock);
    for (;;) {
        const ssize_t n = ::read(source.get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(io_error(from, {errno, std::system_category()}));
        }
        if (n == 0) break;
        if (auto w = durable::write_all(target.get(), std::span(buffer.data(), static_cast<std::size_t>(n))); !w)
            return std::unexpected(io_error(part, w.error()));
    }
    // The mask drops the file-type bits and keeps the permission, set-id and sticky bits: 0100644
    // becomes 0644. fchmod ignores the umask, which the mode given to open does not, and it runs
    // before the flush so that the mode is set by then.
    if (::fchmod(target.get(), st.st_mode & 07777) != 0)
        return std::unexpected(io_error(part, {errno, std::system_category()}));
    if (auto s = durable::sync_fd(target.get()); !s) return std::unexpected(io_error(part, s.error()));
    if (auto c = target.close(); !c) return std::unexpected(io_error(part, c.error()));
    return {};
}

// For cleanup that must carry on: a refusal is logged by `check`, a failed removal is dropped, and
// a file already gone is no error.
void remove_if_allowed(const fs::path& path) {
    if (!file_rule::check(path)) return;
    std::error_code ec;
    fs::remove(path, ec);
}

// The marker lists the bare file names; the old folder is not needed to clean up after it.
std::expected<void, LibraryError> write_marker(const fs::path& folder, const std::vector<PlannedMove>& moves) {
    nlohmann::json names = nlohmann::json::array();
    // `dump` throws on a string that is not valid UTF-8, hence `shown` on each name.
    for (const auto& move : moves) names.push_back(shown(move.to.filename()));
    const std::string text = nlohmann::json{{"files", std::move(names)}}.dump();
    const fs::path marker = folder / kMoveMarkerName;
    auto opened = file_rule::open_for_write(marker, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!opened) return std::unexpected(io_error(marker, opened.error()));
    Fd out(*opened);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    if (auto w = durable::write_all(out.get(), {bytes, text.size()}); !w)
        return std::unexpected(io_error(marker, w.error()));
    if (auto synced = durable::sync_fd(out.get()); !synced) return std::unexpected(io_error(marker, synced.error()));
    if (auto c = out.close(); !c) return std::unexpected(io_error(marker, c.error()));
    // On the disk before any copy can be.
    if (auto synced = durable::sync_folder(folder); !synced) return std::unexpected(io_error(folder, synced.error()));
    return {};
}

// The names a marker lists that are plain names of files directly in its folder; none when
// there is no readable marker.
std::optional<std::vector<fs::path>> marker_names(const fs::path& folder) {
    const auto files = folder_mark::read_files(folder / kMoveMarkerName);
    if (!files) return std::nullopt;
    std::vector<fs::path> out;
    for (const auto& f : *files) {
        if (!f.is_string()) continue;
        const auto& name = f.get_ref<const std::string&>();
        // A listed name is later joined to a folder and deleted, so an entry such as "../a" or
        // "x/a" must not reach beyond that folder. The marker's own name is skipped too, so that
        // the marker goes last, through `end_move`.
        if (name.empty() || name == "." || name == ".." || std::find(name.begin(), name.end(), '/') != name.end() ||
            name == kMoveMarkerName)
            continue;
        out.emplace_back(name);
    }
    return out;
}

// The stored paths of every session, live or trashed, by file name.
class StoredNames {
public:
    // Takes a snapshot: a path stored after this call is not seen by `name`.
    static db::Result<StoredNames> read(db::Connection& conn) {
        static constexpr std::string_view kSql = "SELECT DISTINCT file_path FROM sessions";
        auto stored = conn.query_rows<std::string>(kSql);
        if (!stored) return std::unexpected(stored.error());
        StoredNames out;
        for (const auto& [path_text] : *stored) {
            const fs::path path(path_text);
            out.by_name_.emplace(path.filename(), path);
        }
        return out;
    }
    // A session names the file by its path or by another path to the same file.
    bool name(const fs::path& file) const {
        const auto [first, last] = by_name_.equal_range(file.filename());
        for (auto it = first; it != last; ++it) {
            std::error_code ec;
            // The comparison of paths comes first because `equivalent` needs files that exist; on
            // an error it answers false, leaving only an exact match to count.
            if (it->second == file || fs::equivalent(it->second, file, ec)) return true;
        }
        return false;
    }

private:
    // Keyed by file name so that `name` asks the disk only about rows with the same last
    // component: for "a.json", a row ending in "b.json" is never compared.
    std::multimap<fs::path, fs::path> by_name_;
};

// A file (never a folder) that the file rule allows is removed.
bool remove_plain_file(const fs::path& path) {
    // The status is that of the entry itself, so a symbolic link is removed and its target kept.
    // True means that something was really removed, which the callers count.
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    if (!fs::exists(status) || fs::is_directory(status) || !file_rule::check(path)) return false;
    return fs::remove(path, ec);
}

// Follows links, so a library folder reached through one counts. An error, as with a drive that is
// not mounted, reads as no folder, and settling then waits.
bool is_folder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// Does not follow links: a link in the new folder may lead back to the old file and so does not
// prove that a copy exists.
bool is_plain_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(path, ec));
}

// The old copies of a committed move: each name of the marker whose file is in the new
// folder and no longer named by any session, in the old folder.
db::Result<std::uint64_t> remove_old_copies(db::Connection& conn, const MoveRecord& record,
                                            const std::vector<fs::path>& names) {
    auto stored = StoredNames::read(conn);
    if (!stored) return std::unexpected(stored.error());
    std::uint64_t removed = 0;
    for (const auto& name : names) {
        const fs::path old_copy = record.from / name;
        // The only copy of a file stays wherever it is.
        if (!is_plain_file(record.to / name)) continue;
        std::error_code ec;
        // When one folder is a link to the other, both paths lead to the same file, and removing
        // the "old" one would take the new one with it.
        if (fs::equivalent(old_copy, record.to / name, ec)) continue;
        if (stored->name(old_copy)) continue;
        if (remove_plain_file(old_copy)) ++removed;
    }
    return removed;
}

// The SQL texts below spell these three keys out again; a changed key has to be changed in both
// places, or a stored record would no longer be found.
constexpr std::string_view kRecordPhaseKey = "library_move";
constexpr std::string_view kRecordFromKey = "library_move_from";
constexpr std::string_view kRecordToKey = "library_move_to";

}  // namespace

// Only the last extension is replaced: "talk.json" and "talk.txt" both give "talk.part", and
// "a.tar.gz" gives "a.tar.part". `plan_moves` therefore reserves part names as well as targets.
fs::path part_path(const fs::path& to) {
    fs::path part = to;
    part.replace_extension("part");
    return part;
}

db::Result<std::vector<PlannedMove>> plan_moves(db::Connection& conn, const fs::path& old_folder,
                                                const fs::path& new_folder) {
    // `deleted_at IS NULL` is 1 for a live session and 0 for a trashed one, so the maximum is 1 as
    // soon as one session of the path is live.
    static constexpr std::string_view kSql =
        "SELECT file_path, max(deleted_at IS NULL) FROM sessions GROUP BY file_path ORDER BY file_path";
    // Every row is read before any file is looked at.
    auto rows = conn.query_rows<std::string, bool>(kSql);
    if (!rows) return std::unexpected(rows.error());

    std::vector<PlannedMove> moves;
    std::set<fs::path> taken;  // targets and part files of the moves so far
    for (const auto& [stored, live] : *rows) {
        const fs::path from(stored);
        if (!strictly_inside(from, old_folder) || !from.has_filename()) continue;
        std::error_code ec;
        // A live path is planned even when its file is missing: the copy then fails on opening it
        // and the whole move is undone, instead of the session being passed over silently.
        if (!live && !fs::exists(from, ec)) continue;
        const fs::path to = new_folder / from.filename();
        // Looks at the entry itself, so a dangling link also counts as a taken name.
        if (fs::exists(fs::symlink_status(to, ec)))
            return std::unexpected(
                LibraryError::schema("a file named " + shown(from.filename()) + " already exists in the new folder"));
        // Two stored files of one name (from different sub-folders), or a name that is
        // another file's part file, would make one copy replace another.
        const fs::path part = part_path(to);
        // With "x/talk.json" planned, "y/talk.json" collides on the target and "y/talk.txt" on
        // "talk.part". A file itself named "talk.part" is refused even alone, since its part file
        // and its target would be one path.
        if (taken.contains(to) || taken.contains(part) || part == to)
            return std::unexpected(LibraryError::schema("two stored files would both be named " +
                                                        shown((taken.contains(to) ? to : part).filename()) +
                                                        " in the new folder"));
        taken.insert(to);
        taken.insert(part);
        moves.push_back({from, to});
    }
    return moves;
}

// Deletes nothing without a readable marker, since the files there cannot then be told from the
// user's own. The marker goes last: if this is cut short or the sessions cannot be read, the next
// call still finds the list.
db::Result<std::uint64_t> remove_unfinished_move(db::Connection& conn, const fs::path& new_folder) {
    const auto names = marker_names(new_folder);
    if (!names) return 0;
    // A copy that a session names is the library's own file, whatever the marker says: a
    // move killed after its commit leaves the marker beside the files it switched to.
    auto stored = StoredNames::read(conn);
    if (!stored) return std::unexpected(stored.error());
    std::uint64_t removed = 0;
    for (const auto& name : *names) {
        const fs::path copy = new_folder / name;
        if (stored->name(copy)) continue;
        if (remove_plain_file(copy)) ++removed;
        // Removed whether or not the full copy existed, because a kill during copying leaves just
        // the part file. It is not included in the count.
        remove_if_allowed(part_path(copy));
    }
    end_move(new_folder);
    return removed;
}

void end_move(const fs::path& new_folder) { remove_if_allowed(new_folder / kMoveMarkerName); }

// On success the marker stays in place, because the move is not over until the caller has
// committed and cleaned up; `end_move` removes it then. An empty plan writes no marker and answers
// an empty list.
db::Result<std::vector<fs::path>> copy_phase(const std::vector<PlannedMove>& moves) {
    std::vector<fs::path> written;
    fs::path marked;
    // Undoes the work so far, with the marker last, so that a kill during the undoing still leaves
    // the list of names. An empty `part` means that this move has no part file to remove.
    auto fail = [&](const fs::path& part, LibraryError error) -> db::Result<std::vector<fs::path>> {
        if (!part.empty()) remove_if_allowed(part);
        for (const auto& to : written) remove_if_allowed(to);
        if (!marked.empty()) end_move(marked);
        return std::unexpected(std::move(error));
    };
    if (!moves.empty()) {
        // `plan_moves` puts every target directly into one folder, so the first target's parent
        // stands for all of them.
        const fs::path folder = moves.front().to.parent_path();
        if (auto marker = write_marker(folder, moves); !marker) {
            // A failed marker write may have left a truncated file behind, and `marked` is not yet
            // set, so it is removed here.
            remove_if_allowed(folder / kMoveMarkerName);
            return std::unexpected(marker.error());
        }
        marked = folder;
    }
    for (const auto& move : moves) {
        const fs::path part = part_path(move.to);
        if (auto allowed = file_rule::check_io(part); !allowed) return fail({}, io_error(part, allowed.error()));
        if (auto copied = copy_to_part(move.from, part); !copied) return fail(part, copied.error());
        // The rule is asked again because a copy can take long and another thread may change the
        // roots meanwhile; the rename needs both names allowed.
        if (auto allowed = file_rule::check_io(part); !allowed) return fail(part, io_error(part, allowed.error()));
        if (auto allowed = file_rule::check_io(move.to); !allowed)
            return fail(part, io_error(move.to, allowed.error()));
        // The plan's check for taken names may be out of date by now, so the rename itself must
        // refuse an existing target.
        if (auto renamed = durable::rename_no_replace(part, move.to); !renamed) {
            if (renamed.error() == std::errc::file_exists)
                return fail(part, LibraryError::io("a file named " + shown(move.to.filename()) +
                                                   " appeared in the new folder during the move"));
            return fail(part, io_error(move.to, renamed.error()));
        }
        written.push_back(move.to);
    }
    // A rename is sure to survive a power loss only once its folder is flushed. The caller must
    // not commit the new paths before this has succeeded; the set flushes each folder once.
    std::set<fs::path> folders;
    for (const auto& to : written) folders.insert(to.parent_path());
    for (const auto& folder : folders) {
        if (auto synced = durable::sync_folder(folder); !synced) return fail({}, io_error(folder, synced.error()));
    }
    return written;
}

void remove_files(const std::vector<fs::path>& paths) {
    for (const auto& path : paths) remove_if_allowed(path);
}

// Inserts or overwrites all three rows, so the same call stores the start of a move and later its
// committed phase.
db::Result<void> write_move_record(db::Connection& conn, const MoveRecord& record) {
    static constexpr std::string_view kSql =
        "INSERT INTO settings (key, value) VALUES ('library_move', ?1), ('library_move_from', ?2), "
        "('library_move_to', ?3) ON CONFLICT(key) DO UPDATE SET value = excluded.value";
    if (auto done = conn.execute(kSql, record.phase, record.from.string(), record.to.string()); !done)
        return std::unexpected(done.error());
    return {};
}

db::Result<std::optional<MoveRecord>> read_move_record(db::Connection& conn) {
    static constexpr std::string_view kSql =
        "SELECT key, value FROM settings WHERE key = 'library_move' OR key = 'library_move_from' OR "
        "key = 'library_move_to'";
    auto rows = conn.query_rows<std::string, std::optional<std::string>>(kSql);
    if (!rows) return std::unexpected(rows.error());
    std::optional<std::string> phase, from, to;
    for (auto& [key, value] : *rows) {
        if (key == kRecordPhaseKey) phase = std::move(value);
        else if (key == kRecordFromKey) from = std::move(value);
        else if (key == kRecordToKey) to = std::move(value);
    }
    // A half-present record, a NULL value or an empty folder counts as no record, so settling
    // never works with an empty path. The phase is passed on unchecked.
    if (!phase || !from || !to || from->empty() || to->empty()) return std::optional<MoveRecord>{};
    return std::optional<MoveRecord>(MoveRecord{fs::path(*from), fs::path(*to), std::move(*phase)});
}

db::Result<void> clear_move_record(db::Connection& conn) {
    static constexpr std::string_view kSql =
        "DELETE FROM settings WHERE key = 'library_move' OR key = 'library_move_from' OR key = 'library_move_to'";
    if (auto done = conn.execute(kSql); !done) return std::unexpected(done.error());
    return {};
}

// Safe to repeat after an interruption: the record is cleared last, and an error or a missing
// folder returns before that, so the next start tries again.
db::Result<SettledMove> settle_unfinished_move(db::Connection& conn) {
    auto record = read_move_record(conn);
    if (!record) return std::unexpected(record.error());
    if (!*record) return SettledMove{};
    SettledMove out{SettledMove::Kind::Waiting, std::move(**record), 0};
    const MoveRecord& r = out.record;
    // Any phase other than the committed one is treated as not committed, which cleans the new
    // folder and leaves the old files alone.
    if (r.phase == kPhaseCommitted) {
        // The library names the new copies: with either folder away, nothing is known to be
        // a second copy.
        if (!is_folder(r.to)) return out;
        // No readable marker means there is no list to delete by, as when an earlier run was
        // stopped between `end_move` and clearing the record. Only the record is left to clear,
        // and the old folder need not be reachable.
        if (const auto names = marker_names(r.to)) {
            if (!is_folder(r.from)) return out;
            auto removed = remove_old_copies(conn, r, *names);
            if (!removed) return std::unexpected(removed.error());
            out.removed = *removed;
            end_move(r.to);
        }
        out.kind = SettledMove::Kind::Finished;
    } else {
        // Rolling back touches only the new folder, so the old one is not required here.
        if (!is_folder(r.to)) return out;
        auto removed = remove_unfinished_move(conn, r.to);
        if (!removed) return std::unexpected(removed.error());
        out.removed = *removed;
        out.kind = SettledMove::Kind::RolledBack;
    }
    if (auto cleared = clear_move_record(conn); !cleared) return std::unexpected(cleared.error());
    return out;
}

}  // namespace velmora::library::relocate
