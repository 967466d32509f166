/*
 * Answers the front end's questions about the library and writes one fact back, a session's
 * driver. The public functions come in pairs: the outer one takes the library lock, refuses when
 * there is no library behind it, and calls the `_impl` one, which does the work on the already
 * locked library. Database errors are turned into plain text on the way out. The folder facts
 * combine a row count, the path settings and the free space of the volume that holds the library.
 */
#include "commands/library/facts.hpp"

#include <nlohmann/json.hpp>

#include "paths/store_settings.hpp"
#include "commands/library/import_files.hpp"
#include "library/files/file_rule.hpp"
#include "library/store/library.hpp"
#include "paths/paths.hpp"
#include "paths/volumes.hpp"
#include "base/text.hpp"

namespace velmora::commands::library {
namespace fs = std::filesystem;
namespace {

template <typename T>
nlohmann::ordered_json or_null(const std::optional<T>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

bool is_dir(const fs::path& p) {
    std::error_code ec;
    // The error_code overload turns a failed lookup, such as one on a missing drive, into false
    // instead of an exception.
    return fs::is_directory(p, ec);
}

}  // namespace

nlohmann::ordered_json LibraryInfo::to_value() const {
    nlohmann::ordered_json v = nlohmann::ordered_json::object();
    v["database_path"] = database_path.string();
    v["library_dir"] = library_dir.string();
    v["session_count"] = session_count;
    v["free_bytes"] = free_bytes;
    v["total_bytes"] = total_bytes;
    v["floor_bytes"] = floor_bytes;
    v["reserve_bytes"] = reserve_bytes;
    v["reachable"] = reachable;
    v["video_dir"] = video_dir.string();
    v["video_volume_name"] = or_null(video_volume_name);
    v["video_on_boot_volume"] = video_on_boot_volume;
    v["video_reachable"] = video_reachable;
    v["shared_video_dir"] = shared_video_dir ? nlohmann::ordered_json(shared_video_dir->string()) : nullptr;
    return v;
}

std::expected<LibraryInfo, std::string> library_info_impl(common::StoreLibrary& lib, const app::LibraryPaths& p) {
    static constexpr std::string_view kCount = "SELECT count(*) FROM sessions WHERE deleted_at IS NULL";
    auto count = lib.connection().query_value<std::int64_t>(kCount);
    if (!count) return std::unexpected(count.error().text());

    LibraryInfo info;
    info.database_path = p.database_path;
    info.library_dir = p.library_dir;
    info.session_count = count->value_or(0);
    // A default folder counts as reachable even before it exists; only a folder the user chose has
    // to be there.
    info.reachable = !p.library_dir_chosen || is_dir(p.library_dir);
    const auto video = paths::video_dir_facts(p);
    info.video_dir = video.video_dir;
    info.video_reachable = video.reachable;
    info.video_volume_name = video.volume_name;
    info.video_on_boot_volume = video.boot_volume;
    if (info.reachable) {
        // The folder itself may not exist yet, so its closest existing parent stands for the
        // volume. When the library is unreachable this block is skipped, and free, total and floor
        // all stay 0.
        auto space = paths::free_bytes(paths::nearest_existing_ancestor(p.library_dir));
        if (!space) {
            std::error_code ec;
            // If that volume cannot be measured, the temporary folder's volume is reported
            // instead; only a second failure fails the whole answer.
            space = paths::free_bytes(fs::temp_directory_path(ec));
            if (!space) return std::unexpected(space.error().text());
        }
        info.free_bytes = space->free;
        info.total_bytes = space->total;
        info.floor_bytes = kFloorBytes;
    }
    info.reserve_bytes = kReserveBytes;
    if (::velmora::library::file_rule::is_confined()) {
        paths::StoreSettings settings(lib);
        info.shared_video_dir = paths::shared_setting(settings, "shared_video_dir");
    }
    return info;
}

std::expected<LibraryInfo, std::string> library_info(app::AppLibrary& lib, const app::AppPaths& app_paths) {
    auto guard = lib.lock();
    // Two cases share one text: the lock could not be taken, or it was taken but holds no library.
    // The guard lives until the return, so the call below runs entirely under the lock.
    if (!guard || !**guard) return std::unexpected(std::string(kLibraryLock));
    return library_info_impl(***guard, app_paths.snapshot());
}

std::expected<std::vector<common::SessionRow>, std::string> list_sessions_impl(common::StoreLibrary& lib, common::CoreLibrary& core) {
    auto rows = core.list_sessions(lib);
    if (!rows) return std::unexpected(rows.error().text());
    return std::move(*rows);
}

std::expected<std::vector<common::SessionRow>, std::string> list_sessions(app::AppLibrary& lib, common::CoreLibrary& core) {
    auto guard = lib.lock();
    if (!guard || !**guard) return std::unexpected(std::string(kLibraryLock));
    return list_sessions_impl(***guard, core);
}

std::expected<void, std::string> set_session_pilot_impl(common::StoreLibrary& lib, std::string_view session_id,
                                                        std::string_view driver_name) {
    static constexpr std::string_view kSql =
        "UPDATE sessions SET pilot = ?1, pilot_source = 'mapping' WHERE id = ?2 AND deleted_at IS NULL";
    const std::string_view name = text::trim(driver_name);
    // Tested after trimming, so a name of blanks alone is refused, while " Ana " is stored as
    // "Ana".
    if (name.empty()) return std::unexpected(std::string("the driver name is empty"));
    auto changed = lib.connection().execute(kSql, name, session_id);
    if (!changed) return std::unexpected(changed.error().text());
    // The WHERE clause matches live sessions only, so an unknown id and a deleted session both end
    // here.
    if (*changed == 0) return std::unexpected(std::string("no such session"));
    return {};
}

std::expected<void, std::string> set_session_pilot(app::AppLibrary& lib, std::string_view session_id,
                                                   std::string_view driver_name) {
    auto guard = lib.lock();
    if (!guard || !**guard) return std::unexpected(std::string(kLibraryLock));
    return set_session_pilot_impl(***guard, session_id, driver_name);
}

}  // namespace velmora::commands::library
