/*
 * Upserts a track's map rotation with a time supplied by the database, or deletes the row when no
 * rotation is given.
 */
#include "library/tracks/track_view_prefs.hpp"

namespace velmora::library {

db::Result<void> set_track_view_pref(db::Connection& conn, std::string_view track_id, std::optional<double> rotation_deg) {
    if (!rotation_deg) {
        auto done = conn.execute("DELETE FROM track_view_prefs WHERE track_id = ?1", track_id);
        if (!done) return std::unexpected(done.error());
        return {};
    }
    // ON CONFLICT needs a unique constraint on track_id; it changes the existing row in place,
    // leaving columns not named here alone.
    auto done = conn.execute(
        "INSERT INTO track_view_prefs (track_id, rotation_deg, updated_at)"
        " VALUES (?1, ?2, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))"
        " ON CONFLICT (track_id) DO UPDATE SET rotation_deg = excluded.rotation_deg, updated_at = excluded.updated_at",
        track_id, *rotation_deg);
    if (!done) return std::unexpected(done.error());
    return {};
}

}  // namespace velmora::library
