#pragma once
// How the track-log modules read a reading's row: the entry columns and the state columns,
// in the order the readers below expect them.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "library/store/db.hpp"
#include "library/track_log/track_log.hpp"

namespace velmora::library::track_log::detail {

// The 27 entry columns, joined by ", ".
const std::string& entry_columns();
// cloud_id, delete_applied_at, local_deleted_at, refused, refused_code, edit_refused, edit_refused_code
const std::string& state_columns();

// The entry columns of one row as stored, before they are shaped into groups: texts by
// column position (positions 1, 9 and 25 are the numbers below).
struct RawEntry {
    std::array<std::optional<std::string>, 27> texts;
    std::int64_t utc_offset_minutes = 0;
    std::optional<std::int64_t> device_memory;
    std::int64_t deleted = 0;
    bool is_deleted() const;
    const std::optional<std::string>& entered_at() const { return texts[4]; }
    const std::optional<std::string>& person_time() const { return texts[14]; }
    const std::optional<std::string>& spoken_time() const { return texts[15]; }
    const std::optional<std::string>& values() const { return texts[13]; }
};

db::Result<RawEntry> raw_of_row(const db::Statement& st, int first);
nlohmann::json groups_of_raw(const RawEntry& raw);
// The groups of the row whose entry columns start at `first`.
db::Result<nlohmann::json> groups_of_row(const db::Statement& st, int first);
db::Result<EntryState> state_of_row(const db::Statement& st, int first);

}  // namespace velmora::library::track_log::detail
