#pragma once
// The detail of one session as its page shows it: the session's columns, its track, the
// driver and kart profile chosen by account scope, metadata facts, laps with sector times
// compared against the best of each sector, the flag laps and the GPS shift in force.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "library/sessions/read.hpp"
#include "library/store/db.hpp"
#include "session/session_detail.hpp"

namespace velmora::library::read {

struct SessionDetailSector {
    std::int32_t sector_number = 0;
    std::int32_t time_ms = 0;
    bool is_best = false;
    std::optional<std::int64_t> delta_to_best_ms;
    bool operator==(const SessionDetailSector&) const = default;
};

struct SessionDetailLap {
    Uuid id;
    std::int32_t lap_number = 0;
    std::int32_t lap_time_ms = 0;
    std::optional<std::int64_t> delta_to_best_ms;
    std::optional<std::vector<SessionDetailSector>> sector_times;  // none unless stored as an array
    bool is_best_lap = false;
    std::string lap_type;
    bool needs_check = false;
    std::optional<std::string> role_uncertain_reason;
    std::optional<double> gps_offset_lat;
    std::optional<double> gps_offset_lon;
    session_detail::GpsShift gps_shift_effective;
};

struct SessionDetail {
    Uuid id;
    std::string name;
    std::string track_name;
    std::optional<std::string> track_city;
    std::optional<std::string> track_short_name;
    std::optional<Uuid> track_id;
    std::optional<std::string> track_confidence;
    CalendarDate session_date;
    std::optional<std::string> session_time;
    std::string file_type;
    std::optional<std::string> weather;
    bool archived = false;
    std::optional<double> gps_offset_lat;
    std::optional<double> gps_offset_lon;
    session_detail::GpsShift gps_shift_track;
    session_detail::GpsShift gps_shift_effective;
    std::optional<Uuid> kart_profile_id;
    std::optional<Uuid> driver_id;  // none also when the stored text is no UUID
    std::optional<std::string> driver_name;
    // The driver's name as the logger or the import wrote it (`sessions`.`pilot`), as stored.
    std::optional<std::string> pilot;
    std::string import_status;
    std::optional<std::string> import_error;
    std::optional<std::string> original_filename;
    std::optional<std::string> session_type;
    std::optional<double> session_type_confidence;
    std::optional<std::string> session_type_source;
    std::optional<std::string> session_class;
    std::optional<std::string> label;
    std::optional<std::string> vehicle;
    std::optional<std::string> racer;
    std::optional<double> duration_secs;
    std::optional<std::uint32_t> sample_rate;
    std::vector<SessionDetailLap> laps;
    std::optional<Uuid> best_lap_id;
    std::vector<session_detail::BestSector> best_sectors;
    std::optional<std::int32_t> green_flag_lap;
    std::optional<std::int32_t> checkered_flag_lap;
    // Left out of the answer when the column is NULL.
    std::optional<std::string> time_base_provenance;
    std::optional<std::string> time_sync_fidelity;
    std::optional<std::int32_t> sync_offset_ms;
    std::optional<std::string> sync_offset_source;
    std::optional<double> sync_offset_confidence;
    std::string clock_reason;
    std::optional<std::string> lap_cut_source;
};

// None when no live session has that id (archived sessions are answered like any other).
db::Result<std::optional<SessionDetail>> session_detail(db::Connection& conn, std::string_view session_id);

// The answer as a generic JSON object: keys in byte order at every level, UUIDs lower-case
// hyphenated, a number that is not finite as null.
nlohmann::json detail_json(const SessionDetail& detail);
nlohmann::json shift_json(const session_detail::GpsShift& shift);

}  // namespace velmora::library::read
