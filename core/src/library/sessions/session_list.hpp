#pragma once
// The library screen's list of sessions: every live session, narrowed by the filters the
// front end sends, sorted and cut into pages; the choices the filter controls offer; and the
// counts of sessions without a driver and without weather. The database only reads: the
// filtering, sorting and paging run in memory.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "library/store/db.hpp"
#include "library/sessions/sessions.hpp"
#include "base/utc_time.hpp"
#include "base/uuid.hpp"

namespace velmora::library::session_list {

enum class SortBy { Date, Track, Pilot, Vehicle, Weather, Uploaded };
enum class SortDir { Desc, Asc };
enum class GroupBy { Track, Month };

// The typed query of GET /sessions; every field absent when its key is. Texts as sent.
struct SessionListQuery {
    std::optional<std::int64_t> page;
    std::optional<std::int64_t> per_page;
    std::optional<std::string> track_name;
    std::optional<std::string> vehicle;
    std::optional<std::string> racer;
    std::optional<std::string> driver_id;
    std::optional<std::string> session_type;
    std::optional<std::string> session_class;  // key "class"
    std::optional<std::string> weather;
    std::optional<std::string> pilot;
    std::optional<std::string> device_id;
    std::optional<std::string> track_id;
    std::optional<CalendarDate> date_from;
    std::optional<CalendarDate> date_to;
    std::optional<bool> unassigned;
    std::optional<bool> track_unassigned;
    std::optional<SortDir> sort_dir;
    std::optional<GroupBy> group_by;  // carried; the list does not depend on it
    std::optional<bool> include_archived;
    std::optional<SortBy> sort_by;
    bool operator==(const SessionListQuery&) const = default;
};

struct PaginationInfo {
    std::int64_t page = 1;
    std::int64_t per_page = 20;
    std::int64_t total = 0;
    std::int64_t total_pages = 0;
    bool operator==(const PaginationInfo&) const = default;
};

struct SessionListEntry {
    Uuid id;
    std::string name;
    std::string track_name;  // the linked track's name, else the session's own
    std::optional<std::string> track_short_name;
    std::optional<std::string> track_city;
    std::optional<Uuid> track_id;
    CalendarDate session_date;
    std::optional<std::string> session_time;
    std::string file_type;
    std::optional<std::string> weather;
    std::int64_t lap_count = 0;
    std::optional<std::int32_t> best_lap_time_ms;
    std::optional<Uuid> best_lap_id;
    std::optional<double> duration_secs;
    std::optional<std::string> vehicle;
    std::optional<std::string> racer;
    bool archived = false;
    std::string import_status;
    // Left out of the answer when none.
    std::optional<std::string> import_error;
    std::optional<std::string> pilot;
    std::optional<std::string> device_id;
    std::optional<Uuid> driver_id;
    std::optional<std::string> driver_name;
    std::optional<std::string> driver_short_name;
    std::optional<bool> driver_in_account;
    std::optional<Uuid> kart_profile_id;
    std::optional<std::string> session_type;
    std::optional<std::string> session_class;
    std::optional<std::string> label;  // written as null when none
};

struct SessionListPage {
    std::vector<SessionListEntry> sessions;
    PaginationInfo pagination;
};

// Page numbers below 1 read as 1; per_page defaults to 20 and is held within 1..500. A live
// session whose date is not "YYYY-MM-DD", or an id on the page that is no UUID, fails the
// whole call with a schema error.
db::Result<SessionListPage> session_list(db::Connection& conn, const SessionListQuery& query);

// {"sessions": [...], "pagination": {...}} as a generic object (keys in byte order).
nlohmann::json page_json(const SessionListPage& page);

struct FilterOption {
    Uuid id;
    std::string name;
    bool operator==(const FilterOption&) const = default;
};

struct SessionFilterOptions {
    std::vector<FilterOption> tracks;  // by latest session date, then name
    bool has_unassigned = false;       // some live session has no track
    std::vector<std::string> vehicles;
    std::vector<std::string> racers;
    std::vector<FilterOption> drivers;
    std::vector<std::string> pilots;
    bool operator==(const SessionFilterOptions&) const = default;
};

db::Result<SessionFilterOptions> session_filter_options(db::Connection& conn);

// In the key order "tracks", "has_unassigned", "vehicles", "racers", "drivers", "pilots";
// each option {"id", "name"}.
nlohmann::ordered_json filter_options_json(const SessionFilterOptions& options);

struct UnassignedCounts {
    std::int64_t without_driver = 0;
    std::int64_t without_weather = 0;
    bool operator==(const UnassignedCounts&) const = default;
};

// Over the non-archived live sessions; a session whose date does not read is skipped.
db::Result<UnassignedCounts> unassigned_counts(db::Connection& conn);

// ---- the pieces, for their own tests

// One token of a text pattern.
struct LikeToken {
    enum class Kind { Char, AnyRun, AnyOne };
    Kind kind = Kind::Char;
    char32_t c = 0;
    bool operator==(const LikeToken&) const = default;
};

// "%" + the lower-case filter + "%", read with "%" as any run, "_" as any one character and
// "\" taking the next character as itself (a final "\" is itself).
std::vector<LikeToken> like_pattern(std::string_view filter);
// Whether the value, in lower case, matches the pattern as a whole.
bool like_matches(const std::vector<LikeToken>& pattern, std::string_view value);

// Unicode lower-case forms by bytes; on equal forms, the texts themselves.
bool name_less(std::string_view a, std::string_view b);

// Sorted in name order, adjacent byte-equal texts reduced to one.
std::vector<std::string> distinct_sorted(std::vector<std::string> texts);

// One option per driver id that reads as a UUID and has a linked name (its first row), in
// name order, then by id.
std::vector<FilterOption> linked_driver_options(const std::vector<sessions::SessionListRow>& rows);

}  // namespace velmora::library::session_list
