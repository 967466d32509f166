/*
 * Runs SQL on the library's connection to look up sessions by hash, list them, reset their upload
 * state and keep device assignments, and turns the rows into the plain types the commands work
 * with. The methods use no state of their own; what they read and write lives in the Library
 * passed in. A database error travels back unchanged as the unexpected value, while a row that is
 * not there is a success holding an empty optional, so callers have to test two levels. Nothing
 * here opens a transaction, which matters for the method that writes twice.
 */
#include "commands/core_library.hpp"

#include <fmt/format.h>

#include "library/device_assignments.hpp"
#include "library/library.hpp"
#include "library/sessions.hpp"
#include "library/video_state.hpp"

// Until the library's import, its hash lookup, the upload-state reset and the writing of
// device assignments are part of the program, the statements below stand in for them; the
// import itself answers that this build cannot import yet.
namespace velmora::commands {
namespace {

namespace store = ::velmora::library;

// None leaves the switch and shares the final return, so a value outside the three enumerators
// also reads as "none" and the function returns on every path.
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

// A soft-deleted session does not count as existing, so its hash comes back as not found.
store::db::Result<std::optional<std::string>> CoreLibrary::existing_session_for_hash(store::Library& lib,
                                                                                     std::string_view file_hash) {
    static constexpr std::string_view kSql = "SELECT id FROM sessions WHERE file_hash = ?1 AND deleted_at IS NULL";
    auto id = lib.connection().query_value<std::string>(kSql, file_hash);
    if (!id) return std::unexpected(id.error());
    if (!*id) return std::optional<std::string>{};
    // The id is parsed and printed again, so callers get the text form that to_string gives,
    // whatever form was stored. An id that does not parse is reported as a schema error instead of
    // being handed on.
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
    auto& conn = lib.connection();
    store::sessions::RowOptions options;
    options.metadata_value = false;
    auto rows = store::sessions::all_session_rows(conn, options);
    if (!rows) return std::unexpected(rows.error());
    std::vector<SessionRow> out;
    out.reserve(rows->size());
    for (auto& r : *rows) {
        // This runs one more query per session, and it has to come before the push_back below,
        // which moves r.id away. If it fails for one session the whole list is dropped, not just
        // that row.
        auto video = store::video::session_video_state(conn, r.id);
        if (!video) return std::unexpected(video.error());
        out.push_back(SessionRow{std::move(r.id), std::move(r.name), std::move(r.session_date),
                                 std::move(r.metadata_fields.time), std::move(r.track_name),
                                 std::move(r.track_short_name), std::move(r.pilot), r.lap_count, r.best_lap_ms,
                                 std::move(r.sync_state), std::move(r.cloud_id), std::move(r.device_id),
                                 video_text(*video)});
    }
    return out;
}

// Only rows in the 'failed' state change, so a second call straight after finds nothing to do. The
// statement has no deleted_at condition, so soft-deleted sessions are reset too.
store::db::Result<std::int64_t> CoreLibrary::reset_failed_to_pending(store::Library& lib) {
    static constexpr std::string_view kSql = "UPDATE sessions SET sync_state = 'pending' WHERE sync_state = 'failed'";
    return lib.connection().execute(kSql);
}

store::db::Result<std::optional<DeviceAssignment>> CoreLibrary::assignment_for(store::Library& lib,
                                                                               std::string_view kind,
                                                                               std::string_view serial,
                                                                               CalendarDate day) {
    auto found = store::assignment_for(lib.connection(), kind, serial, day);
    if (!found) return std::unexpected(found.error());
    if (!*found) return std::optional<DeviceAssignment>{};
    // Only the driver and the kart profile are passed on; the other columns of the stored
    // assignment stay behind.
    return std::optional<DeviceAssignment>(DeviceAssignment{(*found)->driver_name, (*found)->kart_profile_id});
}

// Makes the new assignment the device's open one, the row with no valid_to. With a row open since
// 2024-05-10, a new first day of 2024-06-01 sets that row's valid_to to 2024-06-01 and inserts an
// open row from that day; a first day of 2024-05-01 is refused before anything is written. The
// caller has to hold a transaction, or a failed insert would leave the old row closed with no
// successor.
store::db::Result<void> CoreLibrary::set_assignment(store::Library& lib, std::string_view kind, std::string_view serial,
                                                    std::string_view driver_name,
                                                    const std::optional<Uuid>& kart_profile_id,
                                                    CalendarDate first_day) {
    // The comparison with ?3 is made on text, so it relies on the day text sorting in date order.
    // It is strict: an open row that starts on the very same day is not refused but closed on its
    // own first day.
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
    const std::string day = store::assignment_day_text(first_day);
    auto later = conn.query_value<std::string>(kLater, kind, serial, day);
    if (!later) return std::unexpected(later.error());
    if (*later)
        return std::unexpected(store::LibraryError::schema(
            fmt::format("an open {} assignment for {} already starts on {}, after the new assignment's {} - "
                        "backdating past it would erase it",
                        kind, serial, **later, day)));
    // Closing has to come before the insert, because the statement matches every open row of the
    // device and would close the new one as well. A device with no open row is no error here.
    if (auto closed = conn.execute(kClose, kind, serial, day); !closed) return std::unexpected(closed.error());
    std::optional<std::string> kart;
    if (kart_profile_id) kart = kart_profile_id->to_string();
    if (auto added = conn.execute(kInsert, uuid::v4().to_string(), kind, serial, driver_name, kart, day); !added)
        return std::unexpected(added.error());
    return {};
}

CoreLibrary& core_library() {
    // Built on the first call and shared by all callers until the program ends; the language makes
    // that first construction happen once even when threads race for it.
    static CoreLibrary library;
    return library;
}

}  // namespace velmora::commands
