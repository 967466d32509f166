/*
 * Brings picked files into the library, one report per file. A file is read whole into memory,
 * hashed and looked up by that hash; if it is new it is parsed, copied into the sessions folder
 * and imported from the same bytes. import_paths drives this for a list and takes the library lock
 * only around the database and copy steps, while import_one_file runs the same steps under a lock
 * its caller holds. A copy is written under a temporary name whose record outlives the import
 * step, and is removed if the import ends without using it.
 */
#include "commands/library/import_files.hpp"

#include <cerrno>
#include <fstream>
#include <limits>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "log/desktop_log.hpp"
#include "app/shared_values.hpp"
#include "library/store/durable.hpp"
#include "library/files/file_rule.hpp"
#include "library/import/import.hpp"
#include "library/import/import_parts.hpp"
#include "library/store/library.hpp"
#include "library/sessions/trash.hpp"
#include "paths/path_text.hpp"
#include "platform/interfaces.hpp"
#include "base/regular_file.hpp"
#include "base/sha256.hpp"
#include "base/text.hpp"

namespace velmora::commands::library {
namespace fs = std::filesystem;
namespace store = ::velmora::library;
namespace {

constexpr std::string_view kTarget = "velmora_desktop::commands::library";
constexpr std::string_view kNotAvailable = "The library is not available.";

template <typename T>
nlohmann::ordered_json or_null(const std::optional<T>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

paths::IoError io_error(const std::error_code& ec) { return paths::IoError::from(ec); }
// Reads errno, so it has to be called before any other system call can overwrite it.
std::error_code last_error() { return {errno, std::system_category()}; }

// The last component when it is UTF-8; "upload" for a path ending in "/" or a name that is not.
std::string file_name_of(std::string_view path) {
    const fs::path name = fs::path(path).filename();
    // The name becomes part of the stored copy's file name, so it must not be empty. Several files
    // called "upload" still get different copies when their content differs, because the hash
    // prefix comes first.
    if (name.empty() || !text::is_valid_utf8(name.native())) return "upload";
    return name.native();
}

std::string not_a_file(mode_t mode) {
    return fmt::format("this is {}, not a logger file; only regular files can be imported",
                       regular_file::kind_of(mode));
}

std::string too_large() {
    return fmt::format("the file is larger than {}, more than any logger file that can be imported",
                       human_bytes(store::import::kMaxFileBytes));
}

// The whole file, refused unless it is a regular file of at most the largest size a reader
// takes. A pipe or a device would block the read or never end it, so nothing but a regular
// file is opened for reading, and the open itself never waits (a pipe without a writer).
std::expected<std::vector<std::uint8_t>, std::string> read_whole(std::string_view path) {
    const std::string name(path);
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0) return std::unexpected(last_error().message());
    // Checked before the open as well as after it, because merely opening a device can have
    // effects.
    if (!S_ISREG(st.st_mode)) return std::unexpected(not_a_file(st.st_mode));
    // O_NOCTTY keeps a terminal that took the path's place from becoming the controlling one, and
    // O_CLOEXEC keeps child processes from inheriting the descriptor.
    const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(last_error().message());
    // Each branch below sets this instead of returning, so that every path reaches the single
    // close.
    std::expected<std::vector<std::uint8_t>, std::string> result;
    // The path may have been replaced between the two looks; the open file is what counts.
    if (::fstat(fd, &st) != 0) {
        result = std::unexpected(last_error().message());
    } else if (!S_ISREG(st.st_mode)) {
        result = std::unexpected(not_a_file(st.st_mode));
    } else if (static_cast<std::uint64_t>(st.st_size) > store::import::kMaxFileBytes) {
        result = std::unexpected(too_large());
    } else {
        // Both the reserve and the inserts can run out of memory; catching that here keeps the
        // exception from skipping the close.
        try {
            std::vector<std::uint8_t> bytes;
            // The size is only a hint for the allocation. The loop reads until the end of the
            // file, so a file that shrinks or grows meanwhile yields what was really read.
            bytes.reserve(static_cast<std::size_t>(st.st_size));
            std::uint8_t block[1 << 16];
            for (;;) {
                const ssize_t n = ::read(fd, block, sizeof block);
                if (n < 0) {
                    // A signal interrupted the read before any data arrived, so it is simply tried
                    // again.
                    if (errno == EINTR) continue;
                    result = std::unexpected(last_error().message());
                    break;
                }
                if (n == 0) {
                    result = std::move(bytes);
                    break;
                }
                // A file that grows while it is read is held to the same bound.
                if (bytes.size() + static_cast<std::size_t>(n) > store::import::kMaxFileBytes) {
                    // Tested before the block is appended, so the buffer never passes the limit; a
                    // file of exactly kMaxFileBytes is still accepted.
                    result = std::unexpected(too_large());
                    break;
                }
                bytes.insert(bytes.end(), block, block + n);
            }
        } catch (const std::bad_alloc&) {
            result = std::unexpected(std::string("the file is too large to read into memory"));
        }
    }
    ::close(fd);
    return result;
}

ImportReport failed(std::string path, std::string error) {
    // The fields are filled by position: path, outcome, session_id, lap_count, error, device_id.
    // Reordering the struct means changing each of these initialisers.
    return ImportReport{std::move(path), "failed", std::nullopt, 0, std::move(error), std::nullopt};
}

ImportReport duplicate(std::string path, std::string session_id) {
    return ImportReport{std::move(path), "duplicate", std::move(session_id), 0, std::nullopt, std::nullopt};
}

void log_outcome(const ImportReport& r) {
    if (r.outcome == "imported") {
        desktop_log::info(kTarget, "import finished",
                          {{"path", r.path}, {"session_id", r.session_id}, {"lap_count", r.lap_count}});
    } else if (r.outcome == "duplicate") {
        desktop_log::info(kTarget, "the file was already in the library",
                          {{"path", r.path}, {"session_id", r.session_id}});
    } else {
        desktop_log::warn(kTarget, "import failed", {{"path", r.path}, {"error", r.error}});
    }
}

}  // namespace

nlohmann::ordered_json ImportReport::to_value() const {
    nlohmann::ordered_json v = nlohmann::ordered_json::object();
    v["path"] = path;
    v["outcome"] = outcome;
    v["session_id"] = or_null(session_id);
    v["lap_count"] = lap_count;
    v["error"] = or_null(error);
    v["device_id"] = or_null(device_id);
    return v;
}

std::expected<void, std::string> ensure_reachable(const app::LibraryPaths& paths) {
    // A default folder may not exist yet and is created by the first import. A chosen one must be
    // there already: creating it while its drive is away would build the path on whichever volume
    // holds its nearest existing parent.
    if (!paths.library_dir_chosen) return {};
    std::error_code ec;
    if (fs::is_directory(paths.library_dir, ec)) return {};
    desktop_log::warn(kTarget, "the library folder is not reachable", {{"library_dir", paths.library_dir}});
    return std::unexpected(
        fmt::format("The library folder {} is not reachable. Connect the drive or choose another folder.",
                    paths.library_dir.string()));
}

std::string human_bytes(std::uint64_t bytes) {
    constexpr std::uint64_t kMiB = 1ull << 20;
    constexpr std::uint64_t kGiB = 1ull << 30;
    const std::uint64_t unit = bytes < kGiB ? kMiB : kGiB;
    // Tenths of the unit, exact and rounded half away from zero (no double in between).
    const std::uint64_t tenths = bytes / unit * 10 + (bytes % unit * 10 + unit / 2) / unit;
    return fmt::format("{}.{} {}", tenths / 10, tenths % 10, bytes < kGiB ? "MiB" : "GiB");
}

std::expected<void, std::string> check_import_reserve(const fs::path& folder, std::uint64_t file_size,
                                                      const FreeSpaceProbe& probe) {
    auto space = probe(paths::nearest_existing_ancestor(folder));
    if (!space) return std::unexpected(space.error().text());
    // The sum is capped at the largest value instead of wrapping round to a small need that would
    // pass. A 100 MiB file needs 1124 MiB free, and exactly that much is enough.
    const std::uint64_t need = file_size > std::numeric_limits<std::uint64_t>::max() - kReserveBytes
                                   ? std::numeric_limits<std::uint64_t>::max()
                                   : file_size + kReserveBytes;
    if (space->free < need)
        return std::unexpected(
            fmt::format("the volume has {} free; importing this {} file would leave less than the 1 GiB reserve",
                        human_bytes(space->free), human_bytes(file_size)));
    return {};
}

std::expected<void, std::string> check_import_reserve(const fs::path& folder, std::uint64_t file_size) {
    return check_import_reserve(folder, file_size, paths::free_bytes);
}

std::expected<void, paths::IoError> write_into_sessions_dir(const fs::path& sessions_dir, const fs::path& part_path,
                                                            const fs::path& final_path,
                                                            std::span<const std::uint8_t> bytes) {
    std::error_code ec;
    fs::create_directories(sessions_dir, ec);
    if (ec) return std::unexpected(io_error(ec));
    // symlink_status does not follow links, so a link whose target is gone also counts as an
    // existing copy. Nothing has been recorded at this point, so there is nothing to clean up.
    if (fs::exists(fs::symlink_status(final_path, ec))) return {};

    // On the disk before the part file is, so that the next start removes what a kill leaves.
    if (auto recorded = store::import::record_part(part_path); !recorded) return std::unexpected(io_error(recorded.error()));
    // Answers true when this call put the copy in place, false when another copy already had the
    // final name, and an error otherwise. The cleanup below depends on telling these three apart.
    auto write_and_rename = [&]() -> std::expected<bool, paths::IoError> {
        // O_TRUNC lets a part file left by an earlier attempt with the same name be written over
        // from the start.
        auto opened = store::file_rule::open_for_write(part_path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (!opened) return std::unexpected(io_error(opened.error()));
        const int fd = *opened;
        auto written = store::durable::write_all(fd, bytes);
        // The content is flushed before the rename; otherwise a power cut could leave the final
        // name on a file with missing data.
        if (written) written = store::durable::sync_fd(fd);
        // Closed whether or not the write worked. A write error is reported ahead of a close
        // error, since it came first.
        const bool closed = ::close(fd) == 0;
        if (!written) return std::unexpected(io_error(written.error()));
        // An interrupted close is not counted as a failure, because sync_fd has already succeeded
        // by now.
        if (!closed && errno != EINTR) return std::unexpected(io_error(last_error()));
        // Both names are put to the file rule once more, right before the rename touches them.
        if (auto a = store::file_rule::check_io(part_path); !a) return std::unexpected(io_error(a.error()));
        if (auto b = store::file_rule::check_io(final_path); !b) return std::unexpected(io_error(b.error()));
        if (auto renamed = store::durable::rename_no_replace(part_path, final_path); !renamed) {
            // A copy of the same prefix and name that arrived meanwhile is used like one found before.
            if (renamed.error() == std::errc::file_exists) return false;
            return std::unexpected(io_error(renamed.error()));
        }
        // The rename changes the folder, not the file, so the folder is flushed too for the new
        // name to survive a crash.
        if (auto synced = store::durable::sync_folder(final_path.parent_path()); !synced)
            return std::unexpected(io_error(synced.error()));
        return true;
    };
    auto done = write_and_rename();
    // The part file has become the final copy, but its record stays: until the import commits, the
    // copy may still belong to no session. The caller drops the record.
    if (done && *done) return {};
    // Reached after an error or when another copy won the name. The part file and its record are
    // removed together, and only where the file rule permits changes to that path.
    if (store::file_rule::allows(part_path)) {
        std::error_code rec;
        fs::remove(part_path, rec);
        store::import::forget_part(part_path);
    }
    if (!done) return std::unexpected(done.error());
    return {};
}

void remove_copy_if_unused(common::StoreLibrary& lib, const fs::path& copy, const fs::path& sessions_dir) {
    // The copy may have been there before this import and belong to another session, so it is
    // removed only if unused. A failure is just logged, because the import's own result is already
    // settled.
    auto removed = store::trash::remove_stored_file_if_unused_in(lib.connection(), copy.string(), sessions_dir);
    if (!removed)
        desktop_log::warn(kTarget, "could not remove an import's copy",
                          {{"error", removed.error().text()}, {"file", copy}});
}

std::optional<std::string> session_device_id(common::StoreLibrary& lib, std::string_view session_id) {
    static constexpr std::string_view kSql = "SELECT device_id FROM sessions WHERE id = ?1";
    auto row = lib.connection().query_row<std::optional<std::string>>(kSql, session_id);
    // A failed query and a missing row both end here; a row whose device_id is NULL gives none
    // through the line below.
    if (!row || !*row) return std::nullopt;
    return std::get<0>(**row);
}

namespace {

// A picked file as it is read, before anything needs the library.
struct PickedFile {
    // Kept so that each report names the file exactly as the caller gave it.
    std::string path;  // as given
    std::string name;
    std::vector<std::uint8_t> bytes;
    // Hex SHA-256 of `bytes`: the key for finding duplicates, and the source of the copy's name
    // prefix.
    std::string hash;
};

std::expected<PickedFile, ImportReport> read_picked(std::string_view path) {
    // A NUL would cut the path where the system reads it, and another file would be imported.
    if (auto text = paths::check_path_text(path); !text) return std::unexpected(failed(std::string(path), text.error()));
    PickedFile picked{std::string(path), file_name_of(path), {}, {}};
    auto bytes = read_whole(path);
    if (!bytes) return std::unexpected(failed(picked.path, bytes.error()));
    picked.bytes = std::move(*bytes);
    // Hash, parse and stored copy all come from this one buffer, so they agree even if the user's
    // file changes after the read.
    picked.hash = sha256::hex(picked.bytes);
    return picked;
}

// The report when a live session already holds the file or the lookup fails; none otherwise.
std::optional<ImportReport> held_already(common::StoreLibrary& lib, const PickedFile& picked, common::CoreLibrary& core) {
    auto existing = core.existing_session_for_hash(lib, picked.hash);
    if (!existing) return failed(picked.path, existing.error().text());
    // Two layers: the outer value says that the lookup worked, the inner one that a session was
    // found.
    if (*existing) return duplicate(picked.path, **existing);
    return std::nullopt;
}

// Everything after the hash lookup, with the library lock held: the checks, the copy and the
// import's transaction.
ImportReport store_picked(common::StoreLibrary& lib, const fs::path& sessions_dir, const PickedFile& picked,
                          common::PreparedFile prepared, const std::optional<std::string>& driver_name,
                          const FreeSpaceProbe& probe, common::CoreLibrary& core) {
    const std::string& path_text = picked.path;
    if (auto allowed = store::file_rule::check(sessions_dir); !allowed) return failed(path_text, allowed.error());
    // Asked before anything is written, with the size of the bytes in memory, which is what the
    // copy will take up.
    if (auto reserve = check_import_reserve(sessions_dir, picked.bytes.size(), probe); !reserve)
        return failed(path_text, reserve.error());

    // The prefix keeps files of the same name but different content apart: two files called
    // "run.xrk" get two copies, while the same file picked again maps to the same one.
    const std::string stem = picked.hash.substr(0, 12) + "_" + picked.name;
    const fs::path final_path = sessions_dir / stem;
    const fs::path part_path = sessions_dir / (stem + ".part");
    // The part file's record goes once the import has committed or cleaned up, however it ends.
    struct ForgetPart {
        const fs::path& part;
        ~ForgetPart() { store::import::forget_part(part); }
    } forget{part_path};
    if (auto written = write_into_sessions_dir(sessions_dir, part_path, final_path, picked.bytes); !written)
        return failed(path_text, written.error().text());

    // The copy is already in place when the import gets its path, so a committed session does not
    // refer to a file still to be written.
    auto outcome = core.import_prepared(lib, std::move(prepared), picked.bytes, picked.hash,
                                        common::ImportArgs{picked.name, final_path, driver_name});
    if (!outcome) {
        // Runs before `forget` is destroyed, so the part file's record is still there during this
        // cleanup.
        remove_copy_if_unused(lib, final_path, sessions_dir);
        return failed(path_text, outcome.error().user_text);
    }
    // The import itself can also find that the content is stored. That is reported as a duplicate,
    // with the session that holds it, and not as a failure.
    if (auto* held = std::get_if<common::AlreadyStored>(&*outcome)) {
        remove_copy_if_unused(lib, final_path, sessions_dir);
        return duplicate(path_text, held->session_id);
    }
    // std::get throws for any other alternative, so a further kind of outcome needs its own branch
    // above this line.
    const auto& fresh = std::get<common::NewSession>(*outcome);
    return ImportReport{path_text,       "imported",   fresh.session_id,
                        fresh.lap_count, std::nullopt, session_device_id(lib, fresh.session_id)};
}

}  // namespace

ImportReport import_one_file(common::StoreLibrary& lib, const fs::path& sessions_dir, std::string_view path,
                             const std::optional<std::string>& driver_name, const FreeSpaceProbe& probe,
                             common::CoreLibrary& core) {
    auto picked = read_picked(path);
    if (!picked) return std::move(picked.error());
    // Looked up before parsing, so a file the library already holds costs only the read and the
    // hash. One lookup is enough here because the caller keeps the lock throughout.
    if (auto held = held_already(lib, *picked, core)) return std::move(*held);
    common::PreparedFile prepared = core.prepare_file(picked->bytes, picked->name);
    return store_picked(lib, sessions_dir, *picked, std::move(prepared), driver_name, probe, core);
}

ImportReport import_one_file(common::StoreLibrary& lib, const fs::path& sessions_dir, std::string_view path,
                             const std::optional<std::string>& driver_name) {
    return import_one_file(lib, sessions_dir, path, driver_name, paths::free_bytes);
}

namespace {

// One file of import_paths. The file is read and parsed without the library lock, so that a
// slow or large file never holds up the library's other readers. The lock is taken for the
// hash lookup, then again for the copy and the transaction, after a second lookup: the same
// content may have been imported by other work while the file was parsed.
ImportReport import_picked(app::AppLibrary& lib, const fs::path& sessions_dir, std::string_view path,
                           const std::optional<std::string>& driver_name, const FreeSpaceProbe& probe,
                           common::CoreLibrary& core) {
    auto picked = read_picked(path);
    if (!picked) return std::move(picked.error());
    {
        // This guard ends with the block, which frees the lock before the parsing below.
        auto guard = lib.lock();
        if (!guard || !**guard) return failed(picked->path, std::string(kNotAvailable));
        if (auto held = held_already(***guard, *picked, core)) return std::move(*held);
    }
    common::PreparedFile prepared = core.prepare_file(picked->bytes, picked->name);
    auto guard = lib.lock();
    // Tested again, since the library may have become unavailable while the lock was free. Only
    // this file fails; the rest of the list still gets its turn.
    if (!guard || !**guard) return failed(picked->path, std::string(kNotAvailable));
    if (auto held = held_already(***guard, *picked, core)) return std::move(*held);
    return store_picked(***guard, sessions_dir, *picked, std::move(prepared), driver_name, probe, core);
}

}  // namespace

std::expected<std::vector<ImportReport>, std::string> import_paths(app::AppLibrary& lib, const app::AppPaths& app_paths,
                                                                   const std::vector<std::string>& files,
                                                                   const std::optional<std::string>& driver_name,
                                                                   const FreeSpaceProbe& probe, common::CoreLibrary& core) {
    // Taken once, so the whole list goes to the same folder even if the setting changes midway.
    const app::LibraryPaths snapshot = app_paths.snapshot();
    if (auto reachable = ensure_reachable(snapshot); !reachable) return std::unexpected(reachable.error());
    if (auto allowed = store::file_rule::check(snapshot.sessions_dir); !allowed)
        return std::unexpected(allowed.error());

    std::vector<ImportReport> reports;
    reports.reserve(files.size());
    // Files are finished one at a time, so a path listed twice is first "imported" and then
    // "duplicate", provided the first import succeeded.
    for (const auto& file : files) {
        ImportReport report = import_picked(lib, snapshot.sessions_dir, file, driver_name, probe, core);
        log_outcome(report);
        reports.push_back(std::move(report));
    }
    return reports;
}

std::expected<std::vector<ImportReport>, std::string> import_paths(app::AppLibrary& lib, const app::AppPaths& app_paths,
                                                                   const std::vector<std::string>& files,
                                                                   const std::optional<std::string>& driver_name) {
    return import_paths(lib, app_paths, files, driver_name, paths::free_bytes);
}

std::vector<std::string> pick_files(const app::AppHandle& app) {
    platform::PickFilesOptions options;
    options.filters.push_back({"Telemetry", {"xrz", "hrz", "xrk", "drk", "csv", "zip"}});
    options.multiple = true;
    std::vector<std::string> out;
    // Without a selection the list stays empty, which callers can treat as nothing to import.
    if (auto picked = app.dialogs.pick_files(options))
        for (const auto& p : *picked) out.push_back(p.string());
    return out;
}

std::optional<std::string> pick_folder(const app::AppHandle& app) {
    if (auto picked = app.dialogs.pick_folder("")) return picked->string();
    return std::nullopt;
}

}  // namespace velmora::commands::library
