/*
 * Builds the JSON track lists from the local database: tracks with sessions and their statistics,
 * the tracks known here, and a name search over those. The last two share one SQL condition, which
 * takes the current listing pass as ?1, and one sort order, so a search returns a subset of the
 * known tracks in the same sequence. Absent values are written as null instead of being left out,
 * which gives the entries of a list the same keys.
 */
#include "library/tracks/track_lists.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "library/tracks/tracks.hpp"

namespace velmora::library::track_library {
namespace {

using nlohmann::json;

// Aliases never qualify. With a null ?1 every other track does; with a pass, a track needs to be
// listed in it, as own or neighbour, or to have a session that is not deleted. An archived session
// is enough here, unlike in mine().
constexpr std::string_view kKnown =
    "t.alias_of IS NULL AND ((?1 IS NULL OR t.listed_pass = ?1) OR EXISTS (SELECT 1 FROM sessions s WHERE "
    "s.track_id = t.id AND s.deleted_at IS NULL))";

template <class T>
json or_null(const std::optional<T>& v) {
    return v ? json(*v) : json(nullptr);
}

}  // namespace

db::Result<json> mine(db::Connection& conn) {
    using OS = std::optional<std::string>;
    using OD = std::optional<double>;
    // The inner join drops tracks without a live, unarchived session; the left join keeps sessions
    // without laps. Joining laps repeats a session once per lap, hence COUNT(DISTINCT s.id): one
    // session of 10 laps gives 10 rows but counts as 1. MIN skips the nulls of laps that fail the
    // CASE, so the best lap is null when no valid racing lap has a positive time. The type list
    // must follow the column order.
    auto rows = conn.query_rows<std::string, std::string, OS, OS, std::int64_t, std::optional<std::int64_t>, std::string,
                                OD, OD, OS, OS, OS, bool>(
        "SELECT t.id, t.name, t.country, t.city, COUNT(DISTINCT s.id), MIN(CASE WHEN l.lap_type='racing' AND "
        "l.lap_time_ms>0 AND l.is_valid=1 THEN l.lap_time_ms END), MAX(s.session_date), t.gps_shift_lat, "
        "t.gps_shift_lon, t.short_name, t.name_state, t.osm_next_try_at, t.name_admin_set FROM tracks t INNER JOIN "
        "sessions s ON s.track_id=t.id AND s.deleted_at IS NULL AND s.archived_at IS NULL LEFT JOIN laps l ON "
        "l.session_id=s.id GROUP BY t.id ORDER BY MAX(s.session_date) DESC,t.name");
    if (!rows) return std::unexpected(rows.error());
    json out = json::array();
    for (const auto& [id, name, country, city, count, best, last, shift_lat, shift_lon, short_name, name_state,
                      next_try, admin_set] : *rows) {
        json e = json::object();
        e["id"] = id;
        e["name"] = name;
        e["short_name"] = or_null(short_name);
        e["country"] = or_null(country);
        e["city"] = or_null(city);
        e["source"] = nullptr;
        e["session_count"] = count;
        e["best_lap_ms"] = or_null(best);
        e["last_visited"] = last;
        e["gps_shift_lat"] = or_null(shift_lat);
        e["gps_shift_lon"] = or_null(shift_lon);
        e["name_state"] = or_null(name_state);
        e["osm_next_try_at"] = or_null(next_try);
        e["name_admin_set"] = admin_set;
        e["read_context"] = json{{"stats_scope", "this_computer"}};
        out.push_back(std::move(e));
    }
    return out;
}

db::Result<json> known(db::Connection& conn) {
    auto pass = tracks::current_listing_pass(conn);
    if (!pass) return std::unexpected(pass.error());
    // Names sort without regard to ASCII case first; the exact name and then the id break ties, so
    // the order is the same on each call.
    auto rows = conn.query_rows<std::string, std::string, std::optional<std::string>>(
        "SELECT t.id, t.name, t.city FROM tracks t WHERE " + std::string(kKnown) +
            " ORDER BY t.name COLLATE NOCASE, t.name, t.id",
        *pass);
    if (!rows) return std::unexpected(rows.error());
    json out = json::array();
    for (const auto& [id, name, city] : *rows) out.push_back(json{{"id", id}, {"name", name}, {"city", or_null(city)}});
    return out;
}

db::Result<json> search(db::Connection& conn, std::string_view q, std::uint64_t limit) {
    // The needle is trimmed and lowercased before its length is checked, so " a " counts as one
    // character and gives an empty list without touching the database.
    const std::string needle = text::to_lower(text::trim(q));
    json out = json::array();
    if (limit == 0 || text::length(needle) < 2) return out;
    // The caller can lower the cap but not raise it.
    const std::uint64_t cap = std::min(limit, kSearchCap);
    auto pass = tracks::current_listing_pass(conn);
    if (!pass) return std::unexpected(pass.error());
    auto st = conn.prepare("SELECT t.id, t.name, t.lat, t.lon, t.country, t.city, t.sector_count FROM tracks t WHERE " +
                           std::string(kKnown) + " ORDER BY t.name COLLATE NOCASE, t.name, t.id");
    if (!st) return std::unexpected(st.error());
    if (auto bound = st->bind(*pass); !bound) return std::unexpected(bound.error());
    // Row by row, so that reading stops once the cap is reached.
    while (out.size() < cap) {
        auto more = st->step();
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        // Column numbers follow the SELECT above; a column added in the middle shifts those after
        // it.
        auto id = st->get<std::string>(0);
        auto name = st->get<std::string>(1);
        auto lat = st->get<double>(2);
        auto lon = st->get<double>(3);
        auto country = st->get<std::optional<std::string>>(4);
        auto city = st->get<std::optional<std::string>>(5);
        auto sectors = st->get<std::int64_t>(6);
        // Collects a pointer to the error of each column that failed and returns the first in
        // column order. The values may be dereferenced only after this loop.
        for (const LibraryError* e : {id ? nullptr : &id.error(), name ? nullptr : &name.error(),
                                      lat ? nullptr : &lat.error(), lon ? nullptr : &lon.error(),
                                      country ? nullptr : &country.error(), city ? nullptr : &city.error(),
                                      sectors ? nullptr : &sectors.error()})
            if (e) return std::unexpected(*e);
        // Matching happens here and not in SQL, so that name and needle are lowercased by the same
        // function. It finds the needle anywhere in the name, and rows that do not match do not
        // count towards the cap.
        if (text::to_lower(*name).find(needle) == std::string::npos) continue;
        json e = json::object();
        e["id"] = *id;
        e["osm_id"] = nullptr;
        e["name"] = *name;
        e["lat"] = *lat;
        e["lon"] = *lon;
        e["country"] = or_null(*country);
        e["city"] = or_null(*city);
        e["website"] = nullptr;
        e["source"] = "cache";
        e["sector_count"] = *sectors;
        out.push_back(std::move(e));
    }
    return out;
}

}  // namespace velmora::library::track_library
