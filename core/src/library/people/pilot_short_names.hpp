#pragma once
// The three-character short names shown beside a session's driver. A driver record may carry
// its own; every other driver or pilot name seen in the library gets one made up on the fly,
// distinct from those in use. Built per request; nothing is stored.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "library/store/db.hpp"

namespace velmora::library::comparison {

// Name key (trimmed, Unicode lower case) to short name.
using ShortNameMap = std::unordered_map<std::string, std::string>;

// The listed drivers of the account scope in force keep their own short names (the first of
// a name key wins); drivers named by sessions keep theirs out of reach of the generator;
// every other driver and pilot name gets a generated one.
db::Result<ShortNameMap> pilot_short_names(db::Connection& conn);

// What the sessions give the short names, gathered from any share of them in any order: each
// distinct pilot text that is not blank (SQL's TRIM: spaces only) at its first session by
// (created_at, rowid), and the driver ids that sessions name.
class ShortNameSeeds {
public:
    struct First {
        std::optional<std::string> created_at;
        std::int64_t rowid = 0;
    };
    // One session, trashed ones included; `pilot` as stored.
    void add(std::int64_t rowid, std::optional<std::string_view> created_at, std::optional<std::string_view> pilot,
             std::optional<std::string_view> driver_id);
    void merge(const ShortNameSeeds& other);

    std::map<std::string, First, std::less<>> first_seen;
    std::set<std::string, std::less<>> session_drivers;
};

// The seeds of the sessions in the trash alone: a list reads the live ones anyway.
db::Result<ShortNameSeeds> trashed_session_seeds(db::Connection& conn);
// pilot_short_names with the seeds of every session (live and trashed) given.
db::Result<ShortNameMap> pilot_short_names(db::Connection& conn, const ShortNameSeeds& seeds);

// A session's short name: its driver's own (trimmed) when not blank, else the map's entry for
// the driver's name, else for the pilot text.
std::optional<std::string> short_name_for(const ShortNameMap& map, const std::optional<std::string>& stored_short_name,
                                          const std::optional<std::string>& driver_name,
                                          const std::optional<std::string>& pilot);

}  // namespace velmora::library::comparison
