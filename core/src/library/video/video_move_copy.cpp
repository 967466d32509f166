/*
 * Brings a planned list of video files into a new folder, as hard links or as checked copies, and
 * either hands back a record of what it created or takes it away again. The copy writes a marker
 * first, makes sure the new folder is not the old one under another path, brings in the
 * outstanding files, flushes the folders that gained names, and last checks the files that were
 * there before. Failures travel as MoveError values, and once the marker is written they lead to a
 * discard. The helpers above the copier read markers, recognise system files and make names
 * durable.
 */
#include "library/video/video_move_copy.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "base/unique_fd.hpp"
#include "base/logging.hpp"
#include "base/sha256.hpp"
#include "base/text.hpp"
#include "library/store/durable.hpp"
#include "library/files/file_rule.hpp"
#include "library/video/video_move_paths.hpp"

namespace velmora::library::video_move {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTarget = "velmora::library::video_move";
// 8 MiB, the upper bound for one read or one kernel copy. The stop flag and the progress callback
// are served once per block, so a larger value makes both slower to respond.
constexpr std::size_t kBlock = 8'388'608;

// Call this directly after the failing system call, since a later call may overwrite errno.
std::error_code last_error() { return {errno, std::system_category()}; }

std::mutex& flush_mutex() {
    static std::mutex m;
    return m;
}
// The process-wide flush function, plain fsync until replaced. Hold flush_mutex() while reading or
// assigning it.
FolderFlush& folder_flush() {
    static FolderFlush flush = [](int fd) { return ::fsync(fd); };
    return flush;
}

using Fd = UniqueFd;

// A signal that interrupts the read is not an error here. The count may be less than n, 0 means
// end of file, and on a negative result errno still belongs to the read.
ssize_t read_some(int fd, std::uint8_t* buf, std::size_t n) {
    while (true) {
        const ssize_t r = ::read(fd, buf, n);
        if (r < 0 && errno == EINTR) continue;
        return r;
    }
}

// The page cache holds no copy of the file's bytes afterwards, so the next read comes from
// the drive itself.
void drop_cache(int fd) { (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED); }

// Compares hex digests without regard to ASCII case: "AB12" equals "ab12", because adding 32 turns
// 'A' (65) into 'a' (97). Different lengths are never equal.
bool same_hash(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The process id separates running processes, and the counter separates two names made by one
// process in the same nanosecond. A clock set before 1970 counts as 0.
std::string alias_probe_name() {
    static std::atomic<std::uint64_t> counter{0};
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
    const std::string tail = fmt::format("{}-{}-{}", ::getpid(), ns < 0 ? 0 : ns, counter.fetch_add(1));
    return fmt::format("{}{}", kAliasProbePrefix, tail);
}

// Removes an empty folder when the file rule allows it.
bool remove_empty_folder(const fs::path& folder) {
    if (!file_rule::allows(folder)) return false;
    // rmdir refuses a folder that still holds something, so a folder into which other files were
    // put stays.
    return ::rmdir(folder.c_str()) == 0;
}

}  // namespace

// The result is used in messages and in the marker's JSON, whose dump() throws on text that is not
// valid UTF-8.
std::string display(const fs::path& path) { return text::to_valid_utf8(path.native()); }

std::string MoveError::text() const {
    switch (kind) {
    case Kind::Nested: return "the new folder is inside the video folder or holds it";
    case Kind::Taken: return fmt::format("the new folder already holds {}", display(path));
    case Kind::Link: return fmt::format("the video folder holds a link: {}", display(path));
    case Kind::Stopped: return "the move was stopped";
    case Kind::Mismatch: return fmt::format("the copy of {} does not match the original", display(path));
    case Kind::Added: return fmt::format("a file was added to the video folder during the move: {}", display(path));
    case Kind::Io: return fmt::format("{}: {}", display(path), io.message());
    case Kind::Library: return library.text();
    }
    return {};
}

// A missing file, one that cannot be opened and one that does not parse all give nothing.
// write_marker relies on this to tell an earlier marker from some other file at that name.
std::optional<MoveMarker> read_marker(const fs::path& folder) {
    std::ifstream in(folder / kMarkerName, std::ios::binary);
    if (!in) return std::nullopt;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    auto marker = record_codec::from_text<MoveMarker>(text);
    if (!marker) return std::nullopt;
    return std::move(*marker);
}

std::optional<std::string> marker_from(const fs::path& folder) {
    if (auto m = read_marker(folder)) return m->from;
    return std::nullopt;
}

// Marker names are text from disk that is meant to be joined to a folder, so only relative names
// that cannot climb out are kept. "a//b/./c.mp4" becomes "a/b/c.mp4", while "/x", "a/../x" and
// "./x" are left out. One refused name does not affect the others.
std::vector<fs::path> safe_marker_names(const MoveMarker& marker) {
    std::vector<fs::path> out;
    for (const auto& text : marker.files) {
        const fs::path p(text);
        if (text.empty() || p.is_absolute()) continue;
        fs::path kept;
        bool ok = true;
        bool first = true;
        for (const auto& c : p) {
            const std::string& s = c.native();
            if (s.empty() || s == ".") {
                // A dot inside a path is skipped, but a leading one refuses the whole name.
                if (first && s == ".") ok = false;
                continue;
            }
            if (s == ".." || s == "/") {
                ok = false;
                break;
            }
            kept /= c;
            first = false;
        }
        if (ok && !kept.empty()) out.push_back(kept);
    }
    return out;
}

// unlink removes a symbolic link itself, not what it points to. A file that is already gone comes
// back as no_such_file_or_directory, which discard() counts as success.
std::expected<void, std::error_code> remove_if_allowed(const fs::path& path) {
    if (auto allowed = file_rule::check_io(path); !allowed) return std::unexpected(allowed.error());
    if (::unlink(path.c_str()) != 0) return std::unexpected(last_error());
    return {};
}

bool is_system_name(std::string_view name) {
    if (name.size() <= 1) return false;
    static constexpr std::string_view kExact[] = {"Icon\r",
                                                  ".apdisk",
                                                  ".Trashes",
                                                  ".DS_Store",
                                                  ".localized",
                                                  ".fseventsd",
                                                  "lost+found",
                                                  "$RECYCLE.BIN",
                                                  ".Spotlight-V100",
                                                  ".TemporaryItems",
                                                  ".DocumentRevisions-V100",
                                                  "System Volume Information"};
    // These names must match exactly, including case, so ".ds_store" is not recognised here.
    for (auto e : kExact)
        if (name == e) return true;
    // The Windows names are compared in lower case, so "Thumbs.db" and "THUMBS.DB" both match.
    // Only ASCII letters are folded.
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    if (lower == "thumbs.db" || lower == "desktop.ini" || lower == "ehthumbs.db") return true;
    // macOS keeps extra file attributes in companion files with this prefix on drives that cannot
    // store them, for example "._clip.mp4" beside "clip.mp4".
    if (name.starts_with("._")) return true;
    // Trash folders on Linux carry the user id after the dash, as in ".Trash-1000".
    if (name.size() >= 7 && name.starts_with(".Trash-")) return true;
    return false;
}

bool is_alias_probe(std::string_view name) { return name.size() >= 21 && name.starts_with(kAliasProbePrefix); }

// The suffix goes after the full name, so "a/b.mp4" gives "a/b.mp4.velmora-part". The part file
// lies in the target's own folder, which keeps the final rename within one directory.
fs::path part_path(const fs::path& target) { return fs::path(target.native() + ".velmora-part"); }

// An empty function restores plain fsync. A replacement must behave like fsync: 0 on success,
// otherwise nonzero with errno set, because sync_folder reads errno.
void set_folder_flush_for_tests(FolderFlush flush) {
    std::lock_guard lock(flush_mutex());
    folder_flush() = flush ? std::move(flush) : FolderFlush([](int fd) { return ::fsync(fd); });
}

// Makes the names in a folder durable. Flushing a file does not guarantee that its directory entry
// has reached the drive, so a new or renamed file needs this as well.
std::expected<void, std::error_code> sync_folder(const fs::path& folder) {
    Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.ok()) return std::unexpected(last_error());
    FolderFlush flush;
    {
        // The function is copied under the lock and called outside it, so a slow flush does not
        // block other threads.
        std::lock_guard lock(flush_mutex());
        flush = folder_flush();
    }
    int r;
    do {
        r = flush(fd.get());
    } while (r != 0 && errno == EINTR);
    if (r == 0) return {};
    // Saved before logging, which may change errno.
    const int err = errno;
    // These two codes mean that the file system does not support syncing a folder, and the wider
    // flush below takes over. Any other code is a real failure and goes to the caller.
    if (err != EINVAL && err != ENOTSUP) return std::unexpected(std::error_code(err, std::system_category()));
    // Logged once per process, so the message names only the first folder that met this.
    static std::once_flag warned;
    std::call_once(warned, [&] {
        logging::get(kTarget)->warn("the drive refuses a full folder sync; a plain fsync is used dir={} error={}",
                                display(folder), std::error_code(err, std::system_category()).message());
    });
    // Linux has nothing between the folder's own flush and the whole volume's.
    if (::syncfs(fd.get()) != 0) return std::unexpected(last_error());
    return {};
}

// on_block receives the size of each block, not a running total, and may be empty. An empty file
// calls it zero times and gives the hash of no bytes. A stop request takes effect before the next
// block is read.
std::expected<std::string, MoveError> hash_file(const fs::path& path, const std::atomic<bool>& stop,
                                                const std::function<void(std::uint64_t)>& on_block) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.ok()) return std::unexpected(MoveError::io_at(path, last_error()));
    drop_cache(fd.get());
    std::vector<std::uint8_t> buf(kBlock);
    sha256::Hasher h;
    while (true) {
        if (stop.load()) return std::unexpected(MoveError::stopped());
        const ssize_t n = read_some(fd.get(), buf.data(), buf.size());
        if (n < 0) return std::unexpected(MoveError::io_at(path, last_error()));
        if (n == 0) break;
        h.update(std::span<const std::uint8_t>(buf.data(), static_cast<std::size_t>(n)));
        if (on_block) on_block(static_cast<std::uint64_t>(n));
    }
    return h.finish_hex();
}

// Undoes a copy and uses up the record. Gives false when a target could not be removed; a target
// that is already missing counts as removed.
bool Copies::discard() && {
    bool all_gone = true;
    for (const auto& f : files) {
        if (auto r = remove_if_allowed(f); !r && r.error() != std::errc::no_such_file_or_directory) all_gone = false;
        (void)remove_if_allowed(part_path(f));
    }
    // Folders were recorded outer first, so going backwards empties the inner ones before their
    // parents are tried.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) (void)remove_empty_folder(*it);
    // While a copied file remains, the marker stays too, so that the list of names is not lost
    // with it.
    if (all_gone) (void)remove_if_allowed(marker);
    return all_gone;
}

namespace {

// State of one run, used once. The plan, stop flag and progress sink are held by reference and
// must outlive it.
struct Copier {
    const MovePlan& plan;
    bool copy_bytes;
    const std::atomic<bool>& stop;
    const MoveProgressSink& progress;
    Copies copies;
    MoveProgress state;

    // Folders that received a name and are not flushed yet. Until the caller switches the
    // library to the new folder, a name lost to a power cut costs nothing (the old file still
    // stands and the marker lists the new one), so each folder is flushed once, after the last
    // file is in place and before the copy answers, in place of once per name.
    std::vector<fs::path> unsynced;
    // The same folders as in unsynced, kept as a set so that each one is queued once.
    std::set<fs::path> noted;

    void report() {
        if (progress) progress(state);
    }

    void note_unsynced(const fs::path& folder) {
        if (noted.insert(folder).second) unsynced.push_back(folder);
    }

    std::expected<void, MoveError> sync_noted() {
        // Inner folders first, so that a folder's own name reaches the drive after its content.
        std::stable_sort(unsynced.begin(), unsynced.end(), [](const fs::path& a, const fs::path& b) {
            // Depth is the number of path components: "/v/new/a" has 4 ("/", "v", "new", "a") and
            // is flushed before "/v/new" with 3.
            return std::distance(a.begin(), a.end()) > std::distance(b.begin(), b.end());
        });
        for (const auto& folder : unsynced)
            if (auto s = sync_folder(folder); !s) return std::unexpected(MoveError::io_at(folder, s.error()));
        unsynced.clear();
        noted.clear();
        return {};
    }

    // Lists the files this run will create, leaving out those already in the new folder. It is
    // flushed before the first copy, so an interrupted move leaves a durable list of what it may
    // have written.
    std::expected<void, MoveError> write_marker() {
        MoveMarker m{display(plan.from), {}};
        for (const auto& f : plan.files)
            if (!f.already_there) m.files.push_back(display(f.path.generic_string()));
        nlohmann::ordered_json j = nlohmann::ordered_json::object();
        j["from"] = m.from;
        j["files"] = m.files;
        const std::string text = j.dump();
        const fs::path marker = plan.to / kMarkerName;
        // O_EXCL makes the open fail when the name is taken, which separates a first write from a
        // replacement.
        auto fd = file_rule::open_for_write(marker, O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (!fd && fd.error() == std::errc::file_exists) {
            // An earlier move's marker is replaced; a file of the user's at that name is not.
            if (!read_marker(plan.to)) return std::unexpected(MoveError::taken(fs::path(kMarkerName)));
            fd = file_rule::open_for_write(marker, O_WRONLY | O_TRUNC, 0666);
        }
        if (!fd) return std::unexpected(MoveError::io_at(marker, fd.error()));
        Fd out(*fd);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
        if (auto w = durable::write_all(out.get(), {bytes, text.size()}); !w)
            return std::unexpected(MoveError::io_at(marker, w.error()));
        if (auto s = durable::sync_fd(out.get()); !s) return std::unexpected(MoveError::io_at(marker, s.error()));
        if (out.close() != 0) return std::unexpected(MoveError::io_at(marker, last_error()));
        if (auto s = sync_folder(plan.to); !s) return std::unexpected(MoveError::io_at(plan.to, s.error()));
        // Set last: run() discards only after this method has succeeded, so discard() always finds
        // the marker's path filled in.
        copies.marker = marker;
        return {};
    }

    // The same folder can be reachable under two paths, for example through a bind mount. A file
    // counted as already there would then be the original itself, not a second copy. So a new name
    // is created on the new side and looked for on the old side; finding it proves both are one
    // folder.
    std::expected<void, MoveError> probe_aliases() {
        // The empty path stands for the top folder, which is always probed. The folders of files
        // already there are added, since a subfolder alone may be shared.
        std::vector<fs::path> folders{fs::path()};
        for (const auto& f : plan.files) {
            if (!f.already_there) continue;
            const fs::path parent = f.path.parent_path();
            if (std::find(folders.begin(), folders.end(), parent) == folders.end()) folders.push_back(parent);
        }
        for (const auto& rel : folders) {
            if (stop.load()) return std::unexpected(MoveError::stopped());
            const std::string name = alias_probe_name();
            const fs::path probe = plan.to / rel / name;
            auto fd = file_rule::open_for_write(probe, O_WRONLY | O_CREAT | O_EXCL, 0666);
            if (!fd) return std::unexpected(MoveError::io_at(probe, fd.error()));
            ::close(*fd);
            const fs::path look = plan.from / rel / name;
            struct stat st {};
            const bool found = ::lstat(look.c_str(), &st) == 0;
            // ENOENT is the wanted answer. Any other error leaves the question open and fails the
            // move. The code is taken here because removing the probe may change errno.
            const std::error_code look_error = found || errno == ENOENT ? std::error_code() : last_error();
            // Removed before any result is judged, so that no outcome returns without trying to
            // clear the probe.
            auto removed = remove_if_allowed(probe);
            if (look_error) return std::unexpected(MoveError::io_at(look, look_error));
            if (found) {
                logging::get(kTarget)->warn("the new folder is a folder of the old one under another path new_dir={} folder={}",
                                        display(plan.to), display(rel));
                // Names a file from the shared folder for the message; with none there, the
                // marker's name stands in.
                for (const auto& f : plan.files)
                    if (f.already_there && f.path.parent_path() == rel) return std::unexpected(MoveError::taken(f.path));
                return std::unexpected(MoveError::taken(fs::path(kMarkerName)));
            }
            if (!removed) return std::unexpected(MoveError::io_at(probe, removed.error()));
        }
        return {};
    }

    // Writes to a part file, flushes it and only then renames it, so the target name does not
    // appear with half its content. The size check comes before the rename, the hash check
    // afterwards in copy_one.
    std::expected<void, MoveError> copy_bytes_of(const fs::path& source, const fs::path& target,
                                                 const PlannedFile& f) {
        const fs::path part = part_path(target);
        auto fail = [&](MoveError e) -> std::expected<void, MoveError> {
            (void)remove_if_allowed(part);
            return std::unexpected(std::move(e));
        };
        Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
        if (!in.ok()) return fail(MoveError::io_at(source, last_error()));
        (void)::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
        auto fd = file_rule::open_for_write(part, O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (!fd) return fail(MoveError::io_at(part, fd.error()));
        Fd out(*fd);
        std::vector<std::uint8_t> buf;
        std::uint64_t copied = 0;
        // The kernel copies a block without bringing it into this process; where the two
        // files' file systems do not allow that, blocks go through the buffer.
        bool in_kernel = true;
        while (true) {
            if (stop.load()) return fail(MoveError::stopped());
            ssize_t n = -1;
            if (in_kernel) {
                // Null offsets make the kernel use and advance both files' own positions. Falling
                // back at zero bytes therefore starts the buffered copy at the beginning.
                n = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, kBlock, 0);
                if (n < 0 && errno == EINTR) continue;
                // Only a refusal before the first byte means that the method is unsupported here.
                // The same code later in the file is reported as a copy error.
                if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                              errno == EBADF) && copied == 0) {
                    in_kernel = false;
                    continue;
                }
                if (n < 0) {
                    // Tell a read error from a write error as the buffered copy would.
                    const std::error_code ec = last_error();
                    // One call both reads and writes, so the error code decides which path is
                    // named: a full drive points to the part file, anything else to the source.
                    return fail(MoveError::io_at(ec == std::errc::no_space_on_device ? part : source, ec));
                }
            } else {
                if (buf.empty()) buf.resize(kBlock);
                n = read_some(in.get(), buf.data(), buf.size());
                if (n < 0) return fail(MoveError::io_at(source, last_error()));
                if (n > 0)
                    if (auto w = durable::write_all(out.get(), {buf.data(), static_cast<std::size_t>(n)}); !w)
                        return fail(MoveError::io_at(part, w.error()));
            }
            if (n == 0) break;
            copied += static_cast<std::uint64_t>(n);
            state.bytes_done += static_cast<std::uint64_t>(n);
            report();
        }
        if (auto s = durable::sync_fd(out.get()); !s) return fail(MoveError::io_at(part, s.error()));
        // Flushed: dropping the cached pages makes the check below read what the drive holds.
        drop_cache(out.get());
        // Closed explicitly because close can still report a write error, which the destructor
        // could not pass on.
        if (out.close() != 0) return fail(MoveError::io_at(part, last_error()));
        in.close();
        // Catches a source that grew or shrank after the plan was made.
        if (copied != f.size) return fail(MoveError::mismatch(f.path));
        std::expected<void, std::error_code> renamed = file_rule::check_io(part);
        if (renamed) renamed = file_rule::check_io(target);
        // Never over a file that stands at the target: the new folder may hold the user's.
        if (renamed) renamed = durable::rename_no_replace(part, target);
        if (!renamed) return fail(MoveError::io_at(target, renamed.error()));
        // Recorded only after the rename. Before that, a file at the target would not be ours, and
        // discard() would delete it.
        copies.files.push_back(target);
        return {};
    }

    std::expected<void, MoveError> copy_one(const PlannedFile& f) {
        if (stop.load()) return std::unexpected(MoveError::stopped());
        const fs::path source = plan.from / f.path;
        const fs::path target = plan.to / f.path;
        fs::path folder = target.parent_path();
        if (folder.empty()) folder = plan.to;
        std::vector<fs::path> created;
        // Collects the missing folders from the inside out. With only /new present and the file
        // a/b/c.mp4, created is /new/a/b, /new/a; it must be filled before create_directories
        // makes them all exist.
        for (fs::path p = folder; !p.empty() && p != plan.to && is_within(p, plan.to); p = p.parent_path()) {
            std::error_code ec;
            if (fs::exists(p, ec)) break;
            created.push_back(p);
            if (p == p.parent_path()) break;
        }
        if (auto allowed = file_rule::check_io(folder); !allowed)
            return std::unexpected(MoveError::io_at(folder, allowed.error()));
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) return std::unexpected(MoveError::io_at(folder, ec));
        std::reverse(created.begin(), created.end());
        // Recorded before any bytes are copied, so a failure further down still removes them.
        for (const auto& c : created) copies.folders.push_back(c);
        const std::uint64_t before = state.bytes_done;
        bool linked = false;
        // A hard link needs no data copied, but link fails across file systems and when the target
        // exists. Either way the byte copy is tried, and its rename refuses an existing target.
        if (!copy_bytes && file_rule::allows(target) && ::link(source.c_str(), target.c_str()) == 0) {
            copies.files.push_back(target);
            linked = true;
        }
        if (!linked)
            if (auto c = copy_bytes_of(source, target, f); !c) return c;
        // The folder that received the name, and each folder this copy created in its parent.
        note_unsynced(folder);
        // In the example above, /new/a/b is noted for the file, then /new/a and /new for the two
        // new folders.
        for (auto it = created.rbegin(); it != created.rend(); ++it) note_unsynced(it->parent_path());
        // A link moves no bytes, so its size is added here: 100 before and a size of 50 give 150.
        // After a byte copy this is the value already reached.
        state.bytes_done = before + f.size;
        struct stat st {};
        if (::stat(target.c_str(), &st) != 0) return std::unexpected(MoveError::io_at(target, last_error()));
        if (static_cast<std::uint64_t>(st.st_size) != f.size) return std::unexpected(MoveError::mismatch(f.path));
        // A link shares the source's data, so there is nothing new to verify. Only chapters carry
        // a stored hash to compare with.
        if (!linked && f.chapter) {
            if (auto c = check_hash(target, f.size, f.chapter->file_hash, f.path); !c) return c;
        }
        ++state.files_done;
        state.phase = "copying";
        state.check_done = state.check_total = 0;
        report();
        return {};
    }

    // Leaves the phase at "checking"; callers set it back to "copying" and clear the check
    // counters after success.
    std::expected<void, MoveError> check_hash(const fs::path& target, std::uint64_t total, const std::string& want,
                                              const fs::path& rel) {
        state.phase = "checking";
        state.check_done = 0;
        state.check_total = total;
        report();
        auto got = hash_file(target, stop, [&](std::uint64_t n) {
            state.check_done += n;
            report();
        });
        if (!got) return std::unexpected(got.error());
        if (!same_hash(*got, want)) return std::unexpected(MoveError::mismatch(rel));
        return {};
    }

    // Verifies a file that was in the new folder before the move. lstat makes a symbolic link fail
    // the regular-file test, and a target with the source's identity is refused because it is no
    // separate copy.
    std::expected<void, MoveError> recheck(const PlannedFile& f) {
        if (stop.load()) return std::unexpected(MoveError::stopped());
        const fs::path source = plan.from / f.path;
        const fs::path target = plan.to / f.path;
        struct stat st {};
        if (::lstat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            static_cast<std::uint64_t>(st.st_size) != f.size || same_identity(source, target))
            return std::unexpected(MoveError::mismatch(f.path));
        std::string want;
        if (f.chapter) {
            want = f.chapter->file_hash;
        } else {
            // Hashed below with the stop flag; the source's own hash first needs no progress.
            auto src = hash_file(source, stop, {});
            if (!src) return std::unexpected(src.error());
            want = *src;
        }
        if (auto c = check_hash(target, static_cast<std::uint64_t>(st.st_size), want, f.path); !c) return c;
        // The total counts these files too. With three planned and one already there, the count is
        // 2 after copying and 3 here.
        ++state.files_done;
        state.phase = "copying";
        state.check_done = state.check_total = 0;
        report();
        return {};
    }

    std::expected<Copies, MoveError> run() {
        if (auto allowed = file_rule::check_io(plan.to); !allowed)
            return std::unexpected(MoveError::io_at(plan.to, allowed.error()));
        std::error_code ec;
        // The new folder and any parents made for it are flushed into their own parents, so a
        // crash after the switch cannot lose the folder that the library then points into.
        std::vector<fs::path> made;
        // Must run before create_directories, after which nothing is missing. If only /a exists
        // and the target is /a/b/new, made holds /a/b/new and /a/b, and the folders flushed below
        // are /a/b and then /a.
        for (fs::path p = plan.to; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
            made.push_back(p);
            if (p == p.parent_path()) break;
        }
        fs::create_directories(plan.to, ec);
        if (ec) return std::unexpected(MoveError::io_at(plan.to, ec));
        for (const auto& p : made)
            if (auto s = sync_folder(p.parent_path()); !s)
                return std::unexpected(MoveError::io_at(p.parent_path(), s.error()));
        if (auto m = write_marker(); !m) return std::unexpected(m.error());
        // From here on the marker exists, so each failure goes through this to undo the files and
        // folders recorded so far.
        auto fail = [&](MoveError e) -> std::expected<Copies, MoveError> {
            (void)std::move(copies).discard();
            return std::unexpected(std::move(e));
        };
        if (auto p = probe_aliases(); !p) return fail(p.error());
        state = {"copying", 0, plan.bytes, 0, plan.files.size(), 0, 0};
        report();
        for (const auto& f : plan.files)
            if (!f.already_there)
                if (auto c = copy_one(f); !c) return fail(c.error());
        if (auto s = sync_noted(); !s) return fail(s.error());
        for (const auto& f : plan.files)
            if (f.already_there)
                if (auto c = recheck(f); !c) return fail(c.error());
        // On success the marker stays in the new folder, and the caller holds the record needed to
        // discard the copy later.
        return std::move(copies);
    }
};

}  // namespace

// With copy_bytes false, hard links are tried first and bytes are copied where a link fails; with
// true, bytes are always copied. The source files are left in place either way.
std::expected<Copies, MoveError> copy_video_files(const MovePlan& plan, bool copy_bytes, const std::atomic<bool>& stop,
                                                  const MoveProgressSink& progress) {
    Copier c{plan, copy_bytes, stop, progress, {}, {}, {}, {}};
    return c.run();
}

}  // namespace velmora::library::video_move
