#pragma once
// Sector times of a lap from its GPS samples and a track's boundary lines, automatic
// boundaries from a reference lap, and the theoretical best lap of a session.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/models.hpp"
#include "base/utc_time.hpp"
#include "base/uuid_bytes.hpp"

namespace velmora::sectors {

// One GPS sample of a lap; only samples whose latitude and longitude are both present and
// non-zero take part.
struct LapGps {
    std::optional<double> lat;
    std::optional<double> lon;
    UtcTime time;
};

// One time per sector (boundaries + 1), or none when the lap does not cross every boundary
// in order within 25 m of its centre, or a sector would last less than 1 ms.
std::optional<std::vector<std::int32_t>> compute_lap_sectors(std::span<const LapGps> samples,
                                                             std::span<const models::SectorBoundary> boundaries,
                                                             std::int32_t lap_time_ms);

// Sector times from the crossing offsets (ms from the lap's first GPS sample). When the lap
// time and the GPS span agree (the lap time at most 50 ms shorter or 500 ms longer), the
// sectors add up to the lap time and the first absorbs half the difference; otherwise they
// add up to the rounded span.
std::vector<std::int32_t> anchor_sector_times(std::span<const double> crossing_offsets_ms, std::int32_t lap_time_ms,
                                              double gps_span_ms);

// sector_count − 1 boundaries at equal shares of the reference lap's length; none for fewer
// than 10 points, fewer than 2 sectors or a lap without a length.
std::optional<std::vector<models::SectorBoundary>> generate_auto_sectors(std::span<const models::LatLon> reference,
                                                                         std::size_t sector_count);

struct SectorTime {
    std::int32_t sector_number = 0;  // from 1
    std::int32_t time_ms = 0;
};

struct TheoreticalBestLap {
    std::optional<std::vector<SectorTime>> sectors;
    UuidBytes lap_id{};
    std::uint32_t lap_number = 0;
};

struct BestSectorTime {
    UuidBytes lap_id{};
    std::uint32_t sector_number = 0;
    std::int32_t best_time_ms = 0;
    std::uint32_t lap_number = 0;
    bool operator==(const BestSectorTime&) const = default;
};

struct TheoreticalBest {
    std::string_view scope = "session";
    std::vector<BestSectorTime> sectors;  // in sector order
    std::int32_t theoretical_time_ms = 0;
    std::optional<std::int32_t> actual_best_ms;
    std::optional<std::int32_t> gap_ms;  // actual_best_ms − theoretical_time_ms
    UuidBytes track_id{};
};

// What the caller answers when session_theoretical_best gives nothing.
inline constexpr std::string_view kNoTheoreticalBest =
    "Not enough data to compute theoretical best (some sectors have no valid times)";

// The best positive time of every sector (the earlier lap keeps a tie); none when a sector
// has no time.
std::optional<TheoreticalBest> session_theoretical_best(const UuidBytes& track_id, std::size_t sector_count,
                                                        std::span<const TheoreticalBestLap> laps,
                                                        std::optional<std::int32_t> actual_best_ms);

// A track's sector definition as the cloud sends it (read as "struct SectorDefinitionResponse").
struct SectorDefinitionResponse {
    UuidBytes id{};
    UuidBytes track_id{};
    std::optional<UuidBytes> user_id;
    std::string name;
    std::vector<models::SectorBoundary> boundaries;
    std::vector<std::string> sector_names;
    std::uint32_t sector_count = 0;
    bool is_default = false;
    std::string source;
    bool operator==(const SectorDefinitionResponse&) const = default;
};

}  // namespace velmora::sectors
