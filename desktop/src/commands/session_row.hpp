#pragma once
// One entry of the library's session list as the front end reads it, and its JSON form: the
// thirteen members in a fixed order, absent values written null.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace velmora::commands {

struct SessionRow {
    std::string id;
    std::string name;
    std::string session_date;
    std::optional<std::string> session_time;
    std::string track_name;
    std::optional<std::string> track_short_name;
    std::optional<std::string> pilot;
    std::int64_t lap_count = 0;
    std::optional<std::int64_t> best_lap_time_ms;
    std::string sync_state;  // "pending", "uploaded", "duplicate", "needs_review" or "failed"
    std::optional<std::string> cloud_id;
    std::optional<std::string> device_id;
    std::string video;  // "none", "partial" or "full"
    bool operator==(const SessionRow&) const = default;
};

// The members of one row, appended to `into` (a video candidate's object continues after them).
void write_video_session_row(nlohmann::ordered_json& into, const SessionRow& row);
// The list of rows, each an object of its own.
nlohmann::ordered_json session_rows_json(const std::vector<SessionRow>& rows);

}  // namespace velmora::commands
