#include "commands/core_library.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "library/library.hpp"
#include "library/video_state.hpp"

// Until the library's import and session list are part of the program, the reads and writes
// below stand in for them with the same statements; the import itself answers that this
// build cannot import yet.
namespace velmora::commands {
namespace {

namespace store = ::velmora::library;

std::string day_text(CalendarDate d) { return fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day); }

std::string video_text(store::video::VideoState s) {
    switch (s) {
        case store::video::VideoState::Partial:
            return "partial";
        case store::video::VideoState::Full:
            return "full";
        case store::video::VideoState::None:
            break;
    }
    return "none";
}

}  // namespace

store::db::Result<std::optional<std::string>> CoreLibrary::existing_session_for_hash(store::Library& lib,
                                                                                     std::string_view file_hash) {
    static constexpr std::string_view kSql = "SELECT id FROM sessions WHERE file_hash = ?1 AND deleted_at IS NULL";
    auto id = lib.connection().query_value<std::string>(kSql, file_hash);
    if (!id) return std::unexpected(id.error());
    if (!*id) return std::optional<std::string>{};
    auto parsed = uuid::parse(**id);
    if (!parsed) return std::unexpected(store::LibraryError::schema("bad uuid in sessions.id: " + **id));
    return std::optional<std::string>(parsed->to_string());
}

std::expected<ImportOutcome, ImportFailure> CoreLibrary::import_file_hashed(store::Library&,
                                                                            std::span<const std::uint8_t>,
                                                                            std::string_view, const ImportArgs&) {
    return std::unexpected(ImportFailure{"This build cannot import logger files yet."});
}

store::db::Result<std::vector<SessionRow>> CoreLibrary::list_sessions(store::Library& lib) {
    static constexpr std::string_view kSql =
        "SELECT s.id, s.name, s.session_date, s.metadata, s.track_name, t.short_name, s.pilot, "
        "(SELECT count(*) FROM laps l WHERE l.session_id = s.id), "
        "(SELECT l.lap_time_ms FROM laps l WHERE l.session_id = s.id AND l.is_best_lap = 1 "
        " ORDER BY l.lap_time_ms LIMIT 1), "
        "s.sync_state, s.cloud_id, s.device_id "
        "FROM sessions s LEFT JOIN tracks t ON t.id = s.track_id WHERE s.deleted_at IS NULL "
        "ORDER BY s.session_date DESC, s.created_at DESC";
    auto& conn = lib.connection();
    auto rows = conn.query_rows<std::string, std::string, std::string, std::optional<std::string>, std::string,
                                std::optional<std::string>, std::optional<std::string>, std::int64_t,
                                std::optional<std::int64_t>, std::string, std::optional<std::string>,
                                std::optional<std::string>>(kSql);
    if (!rows) return std::unexpected(rows.error());
    std::vector<SessionRow> out;
    out.reserve(rows->size());
    for (auto& [id, name, date, metadata, track, short_name, pilot, laps, best, sync, cloud, device] : *rows) {
        SessionRow row{id, name, date, std::nullopt, track, short_name, pilot, laps, best, sync, cloud, device, "none"};
        if (metadata) {
            auto parsed = nlohmann::json::parse(*metadata, nullptr, false);
            if (parsed.is_discarded())
                return std::unexpected(store::LibraryError::schema("the metadata of session " + id + " is not JSON"));
            if (parsed.is_object()) {
                if (auto it = parsed.find("time"); it != parsed.end() && it->is_string())
                    row.session_time = it->get<std::string>();
            }
        }
        auto video = store::video::session_video_state(conn, id);
        if (!video) return std::unexpected(video.error());
        row.video = video_text(*video);
        out.push_back(std::move(row));
    }
    return out;
}

store::db::Result<std::int64_t> CoreLibrary::reset_failed_to_pending(store::Library& lib) {
    static constexpr std::string_view kSql = "UPDATE sessions SET sync_state = 'pending' WHERE sync_state = 'failed'";
    return lib.connection().execute(kSql);
}

store::db::Result<std::optional<DeviceAssignment>> CoreLibrary::assignment_for(store::Library& lib,
                                                                               std::string_view kind,
                                                                               std::string_view serial,
                                                                               CalendarDate day) {
    static constexpr std::string_view kSql =
        "SELECT driver_name, kart_profile_id FROM device_assignments WHERE device_kind = ?1 AND device_serial = ?2 "
        "AND valid_from <= ?3 AND (valid_to IS NULL OR valid_to >= ?3) ORDER BY valid_from DESC, rowid DESC LIMIT 1";
    auto row = lib.connection().query_row<std::string, std::optional<std::string>>(kSql, kind, serial, day_text(day));
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<DeviceAssignment>{};
    auto& [driver, kart] = **row;
    DeviceAssignment a{driver, std::nullopt};
    if (kart) a.kart_profile_id = uuid::parse(*kart);
    return std::optional<DeviceAssignment>(std::move(a));
}

store::db::Result<void> CoreLibrary::set_assignment(store::Library& lib, std::string_view kind, std::string_view serial,
                                                    std::string_view driver_name,
                                                    const std::optional<Uuid>& kart_profile_id,
                                                    CalendarDate first_day) {
    static constexpr std::string_view kLater =
        "SELECT valid_from FROM device_assignments WHERE device_kind = ?1 AND device_serial = ?2 "
        "AND valid_to IS NULL AND valid_from > ?3 ORDER BY valid_from DESC LIMIT 1";
    static constexpr std::string_view kClose =
        "UPDATE device_assignments SET valid_to = ?3 WHERE device_kind = ?1 AND device_serial = ?2 "
        "AND valid_to IS NULL";
    static constexpr std::string_view kInsert =
        "INSERT INTO device_assignments (id, device_kind, device_serial, driver_name, kart_profile_id, valid_from) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
    auto& conn = lib.connection();
    const std::string day = day_text(first_day);
    auto later = conn.query_value<std::string>(kLater, kind, serial, day);
    if (!later) return std::unexpected(later.error());
    if (*later)
        return std::unexpected(store::LibraryError::schema(
            fmt::format("an open {} assignment for {} already starts on {}, after the new assignment's {} - "
                        "backdating past it would erase it",
                        kind, serial, **later, day)));
    if (auto closed = conn.execute(kClose, kind, serial, day); !closed) return std::unexpected(closed.error());
    std::optional<std::string> kart;
    if (kart_profile_id) kart = kart_profile_id->to_string();
    if (auto added = conn.execute(kInsert, uuid::v4().to_string(), kind, serial, driver_name, kart, day); !added)
        return std::unexpected(added.error());
    return {};
}

CoreLibrary& core_library() {
    static CoreLibrary library;
    return library;
}

}  // namespace velmora::commands
