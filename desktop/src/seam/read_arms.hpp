#pragma once
// The arms of the dispatch that answer telemetry, sectors, lap figures and a track's sector
// definitions. Each takes the locked connection and the route's carried values and turns
// the read's outcome into exactly one reply. The telemetry and GPS answers are read under the
// lock and shaped after it (the reply's after-unlock step).
#include <string_view>

#include "library/store/db.hpp"
#include "seam/query.hpp"
#include "seam/reply.hpp"

namespace velmora::seam::arms {

// GET /dashboard, the library's answer, marked as holding no cloud tiles.
Reply dashboard(library::db::Connection& conn);
// GET /sessions/{session}/telemetry: "from_s", "to_s", "roles", "downsample".
Reply session_telemetry(library::db::Connection& conn, std::string_view session, const QueryMap& query);
// GET /laps/{lap}/telemetry: "downsample".
Reply lap_telemetry(library::db::Connection& conn, std::string_view lap, const QueryMap& query);
Reply session_gps_track(library::db::Connection& conn, std::string_view session);
// GET /sessions/{session}/peaks: the session id is answered as the path gives it.
Reply session_peaks(library::db::Connection& conn, std::string_view session);
Reply session_sectors(library::db::Connection& conn, std::string_view session);
Reply session_theoretical_best(library::db::Connection& conn, std::string_view session);
Reply lap_stats(library::db::Connection& conn, std::string_view lap);
enum class TrackRead { Info, Trace, Corners, Sectors, SharedSectors };
// GET /tracks/{track}/info, …/trace, …/corners, …/sectors and …/sectors/default, after the
// track id is resolved through its aliases.
Reply track_read(library::db::Connection& conn, std::string_view track, TrackRead read);
// GET /tracks/{track}/sectors, and with `shared` GET /tracks/{track}/sectors/default.
Reply track_sectors(library::db::Connection& conn, std::string_view track, bool shared);

}  // namespace velmora::seam::arms
