/*
 * Reads and writes the pair of GPS shift columns on rows of the tracks table, treating the two
 * columns as one optional value. Reading yields a shift only when both halves are usable, and
 * writing sets both or clears both, so the writers leave no half shift behind. A failed statement
 * comes back as its error, apart from the ordinary cases of no row and no shift.
 */
#include "library/tracks/track_shift.hpp"

#include <cmath>

namespace velmora::library::track_shift {
namespace {

std::optional<double> lat_of(const std::optional<gps_shift::GpsShift>& shift) {
    return shift ? std::optional<double>(shift->lat) : std::nullopt;
}
std::optional<double> lon_of(const std::optional<gps_shift::GpsShift>& shift) {
    return shift ? std::optional<double>(shift->lon) : std::nullopt;
}

}  // namespace

db::Result<std::optional<gps_shift::GpsShift>> stored(db::Connection& conn, std::string_view track_id) {
    static constexpr std::string_view kSql = "SELECT gps_shift_lat, gps_shift_lon FROM tracks WHERE id=?1";
    auto row = conn.query_row<std::optional<double>, std::optional<double>>(kSql, track_id);
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<gps_shift::GpsShift>{};
    const auto& [lat, lon] = **row;
    // A REAL column can hold an infinity that no shift is.
    if (!lat || !lon || !std::isfinite(*lat) || !std::isfinite(*lon)) return std::optional<gps_shift::GpsShift>{};
    return std::optional<gps_shift::GpsShift>(gps_shift::GpsShift{*lat, *lon});
}

db::Result<bool> write(db::Connection& conn, std::string_view track_id, const std::optional<gps_shift::GpsShift>& shift) {
    static constexpr std::string_view kSql = "UPDATE tracks SET gps_shift_lat=?1, gps_shift_lon=?2 WHERE id=?3";
    auto written = conn.execute(kSql, lat_of(shift), lon_of(shift), track_id);
    if (!written) return std::unexpected(written.error());
    // SQLite counts the rows an UPDATE matches, so writing the same shift again still gives true.
    return *written > 0;
}

db::Result<void> write_linked(db::Connection& conn, const journal::Scope& scope, std::string_view cloud_track_id,
                              const std::optional<gps_shift::GpsShift>& shift) {
    // The IN list updates all linked local rows in one statement; without a link no row changes,
    // and that is still success.
    static constexpr std::string_view kSql =
        "UPDATE tracks SET gps_shift_lat=?1, gps_shift_lon=?2 WHERE id IN (SELECT local_track_id FROM "
        "track_cloud_links WHERE base_url=?3 AND account_user_id=?4 AND cloud_track_id=?5)";
    auto written = conn.execute(kSql, lat_of(shift), lon_of(shift), scope.base_url, scope.account_user_id,
                                cloud_track_id);
    if (!written) return std::unexpected(written.error());
    return {};
}

}  // namespace velmora::library::track_shift
