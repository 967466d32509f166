/*
 * Switches the library to the new video folder by rewriting the chapter rows the plan covers, then
 * the folder setting, then the move record, all on one connection. An error at any step returns
 * before the commit, so rows already rewritten are undone with the rest. Files are only looked up
 * here, so the copies must already stand in the new folder.
 */
#include "commands/video_folder/move_commit.hpp"

#include <set>
#include <system_error>

#include "library/video/video_move_plan.hpp"
#include "library/video/video_move_reads.hpp"

namespace velmora::commands::video_folder {
namespace fs = std::filesystem;
namespace vm = ::velmora::library::video_move;

namespace {
vm::MoveError library_error(::velmora::library::LibraryError e) { return {vm::MoveError::Kind::Library, {}, {}, std::move(e)}; }
}  // namespace

::velmora::library::db::Result<std::int64_t> write_video_dir_setting(::velmora::library::db::Connection& conn, const fs::path& folder) {
    // The upsert lets a first choice and a later change take the same path and leaves one row for
    // the key.
    static constexpr std::string_view kSql =
        "INSERT INTO settings (key, value) VALUES ('video_dir', ?1) ON CONFLICT(key) DO UPDATE SET value = "
        "excluded.value";
    return conn.execute(kSql, vm::display(folder));
}

std::expected<std::uint64_t, vm::MoveError> commit_video_move(::velmora::library::Library& lib, const vm::MovePlan& plan,
                                                              const fs::path& new_folder, const vm::MoveRecord& record) {
    std::set<fs::path> planned;
    for (const auto& f : plan.files) planned.insert(f.path);

    // Dropped without a commit (a failed COMMIT included), the handle rolls everything back.
    auto tx = lib.transaction();
    if (!tx) return std::unexpected(library_error(tx.error()));
    auto& conn = lib.connection();
    auto chapters = vm::read_chapter_paths(conn);
    if (!chapters) return std::unexpected(library_error(chapters.error()));

    static constexpr std::string_view kUpdate = "UPDATE recording_chapters SET library_path = ?1 WHERE id = ?2";
    std::uint64_t rewritten = 0;
    for (const auto& c : *chapters) {
        // Planned paths are relative to plan.from, so the row's path is cut the same way: with
        // from /old and to /new, /old/a/1.mp4 gives a/1.mp4 and is stored as /new/a/1.mp4.
        auto rest = vm::rest_after(fs::path(c.library_path), plan.from);
        if (!rest) continue;
        if (planned.contains(*rest)) {
            if (auto done = conn.execute(kUpdate, vm::display(plan.to / *rest), c.id); !done)
                return std::unexpected(library_error(done.error()));
            ++rewritten;
            continue;
        }
        // A row the plan lacks stops the switch if its file can be looked up, since that file was
        // not copied. A failed lookup, as for a missing file, leaves the row unchanged.
        std::error_code ec;
        (void)fs::status(plan.from / *rest, ec);
        if (!ec) return std::unexpected(vm::MoveError{vm::MoveError::Kind::Added, *rest, {}, {}});
    }
    if (auto stored = write_video_dir_setting(conn, new_folder); !stored)
        return std::unexpected(library_error(stored.error()));
    if (auto stored = vm::write_move_record(conn, record); !stored) return std::unexpected(library_error(stored.error()));
    if (auto done = tx->commit(); !done) return std::unexpected(library_error(done.error()));
    return rewritten;
}

}  // namespace velmora::commands::video_folder
