/*
 * Stores a track's map rotation with a time from the caller's clock, or deletes the stored row
 * when no rotation is given.
 */
#include "library/tracks/track_view.hpp"

#include "base/time_text.hpp"

namespace velmora::library {

db::Result<void> set_track_view_pref(db::Connection& conn, std::string_view track_id,
                                     std::optional<double> rotation_deg, const Clock& clock) {
    if (!rotation_deg) {
        auto removed = conn.execute("DELETE FROM track_view_prefs WHERE track_id = ?1", track_id);
        if (!removed) return std::unexpected(removed.error());
        return {};
    }
    const std::string now = time_text::ms_to_rfc3339(clock.now_unix_ms());
    // On a conflict REPLACE deletes the old row and inserts a new one, so a column not named here
    // would lose its value.
    auto written = conn.execute(
        "INSERT OR REPLACE INTO track_view_prefs (track_id, rotation_deg, updated_at) VALUES (?1, ?2, ?3)", track_id,
        *rotation_deg, now);
    if (!written) return std::unexpected(written.error());
    return {};
}

}  // namespace velmora::library
