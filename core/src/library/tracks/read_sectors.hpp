#pragma once
// A session's laps cut into sectors, its theoretical best lap, the summary figures of one
// lap, and the lap windows of a session. The sector lines in force come from the track's
// own definition, else from lines generated once from the fastest racing lap; the reads
// keep `session_sectors` up to date with them, inside the caller's hold of the library lock.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "analysis/lap_stats.hpp"
#include "library/store/db.hpp"
#include "library/sessions/read.hpp"
#include "base/models.hpp"
#include "analysis/sectors.hpp"
#include "base/uuid.hpp"

namespace velmora::library::read {

// The GPS trace of one lap as the sector computations take it.
struct LapGpsTrace {
    Uuid lap_id;
    std::int32_t lap_number = 0;
    std::string lap_type;
    std::int32_t lap_time_ms = 0;
    // Samples with time, latitude and longitude present and not NaN, and a position off 0.
    std::vector<sectors::LapGps> points;
};

struct LapSectorTimes {
    Uuid lap_id;
    std::int32_t lap_number = 0;
    std::optional<std::vector<std::pair<std::int32_t, std::int32_t>>> sectors;  // (number, ms)
    bool operator==(const LapSectorTimes&) const = default;
};

struct SessionSectorsReply {
    Uuid session_id;
    std::size_t sector_count = 1;
    std::vector<LapSectorTimes> laps;
};
// {"session_id", "sector_count", "laps": [{"lap_id", "lap_number", "sectors"}], "cached"}.
std::string to_json_text(const SessionSectorsReply& reply);

// In the order of the given laps.
db::Result<std::vector<LapGpsTrace>> session_lap_gps(db::Connection& conn, const std::vector<LapRow>& laps);

// The lines in force; none when the track has none and none can be generated.
db::Result<std::optional<std::vector<models::SectorBoundary>>> sectors_of_session(
    db::Connection& conn, std::string_view session_id, const std::vector<LapGpsTrace>& laps);

// A timed racing lap gets its sector times (one sector of its whole time without lines);
// every other lap, and a lap that does not cross every line, gets none.
std::vector<LapSectorTimes> lap_sector_times(const std::vector<LapGpsTrace>& laps,
                                             const std::vector<models::SectorBoundary>& boundaries);

db::Result<std::optional<SessionSectorsReply>> session_sectors(db::Connection& conn, std::string_view session_id);

struct NoSession {
    bool operator==(const NoSession&) const = default;
};
struct NoTrack {
    bool operator==(const NoTrack&) const = default;
};
struct NoSectorDefinitions {
    bool operator==(const NoSectorDefinitions&) const = default;
};
struct NotEnoughData {
    bool operator==(const NotEnoughData&) const = default;
};
using TheoreticalBestOutcome =
    std::variant<NoSession, NoTrack, NoSectorDefinitions, NotEnoughData, sectors::TheoreticalBest>;

db::Result<TheoreticalBestOutcome> session_theoretical_best(db::Connection& conn, std::string_view session_id);
// {"track_id", "scope", "theoretical_time_ms", "actual_best_ms", "gap_ms", "sectors"}.
std::string to_json_text(const sectors::TheoreticalBest& best);

// None when no live session has that id; empty when no lines are in force.
db::Result<std::optional<std::vector<models::SectorBoundary>>> session_sector_boundaries(db::Connection& conn,
                                                                                        std::string_view session_id);

// (start, end) in seconds per lap by lap number, on a time line of lap times only.
db::Result<std::vector<std::pair<double, double>>> lap_windows_from_lap_times(db::Connection& conn,
                                                                              std::string_view session_id);

db::Result<std::optional<lap_stats::LapStatsResponse>> lap_stats(db::Connection& conn, std::string_view lap_id);
// {"lap_id", the twelve figures, "cached"}.
std::string to_json_text(const lap_stats::LapStatsResponse& stats);

}  // namespace velmora::library::read
