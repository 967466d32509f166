/*
 * Builds the name-key to short-name map in two phases. First it gathers what already exists: pilot
 * texts and driver ids from the sessions, the listed drivers of the scope, and the driver records
 * that sessions link to. Then it generates names for the rest, drivers before pilots, adding each
 * result to one growing set of taken names. The order of generation decides who gets which name,
 * so the inputs are sorted first. The lookup at the end turns a session's fields into keys the
 * same way the map was built.
 */
#include "library/pilot_short_names.hpp"

#include <algorithm>
#include <cstdint>
#include <set>
#include <unordered_map>
#include <utility>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "session/driver_short_name.hpp"
#include "library/journal/scope.hpp"
#include "library/people_records.hpp"
#include "base/text.hpp"

namespace velmora::library::comparison {
namespace {

// A driver record without a short name of its own, waiting for a generated one. The key and id fix
// its place in the queue; the name is what the generator splits.
struct Pending {
    std::string key;
    std::string driver_id;
    std::string name;
};

// Whitespace alone counts as no text, so a short name of "  " is treated like a missing one.
bool has_text(const std::optional<std::string>& s) { return s && !text::trim(*s).empty(); }


}  // namespace

db::Result<ShortNameMap> pilot_short_names(db::Connection& conn) {
    // One pass over the sessions gives both the pilot names and the linked drivers; the table
    // is the library's largest, so it is read once and sorted by nobody.
    auto rows = conn.query_rows<std::int64_t, std::optional<std::string>, std::optional<std::string>,
                                std::optional<std::string>>(
        "SELECT rowid, created_at, CASE WHEN TRIM(pilot) <> '' THEN pilot END, driver_id FROM sessions"
        " WHERE driver_id IS NOT NULL OR TRIM(pilot) <> ''");
    if (!rows) return std::unexpected(rows.error());
    // Each distinct pilot text at its first session by (created_at, rowid).
    std::unordered_map<std::string_view, std::pair<const std::optional<std::string>*, std::int64_t>> first_seen;
    // Like the pilot texts above, these are views into the strings of `rows`, so `rows` must stay
    // alive and unchanged until the last name is given.
    std::set<std::string_view> session_drivers;
    for (const auto& [rowid, created_at, pilot, driver_id] : *rows) {
        if (driver_id) session_drivers.insert(*driver_id);
        if (!pilot) continue;
        // Rows arrive in no promised order, so a later row can replace the stored first session.
        // With rowid 4 created at 10:00 and rowid 9 created at 09:00, the entry ends at rowid 9.
        // An empty created_at compares lower than a present one and so counts as earliest.
        auto [at, fresh] = first_seen.try_emplace(*pilot, &created_at, rowid);
        if (!fresh && std::tie(created_at, rowid) < std::tie(*at->second.first, at->second.second))
            at->second = {&created_at, rowid};
    }
    std::vector<std::pair<std::string_view, std::pair<const std::optional<std::string>*, std::int64_t>>> pilots(
        first_seen.begin(), first_seen.end());
    // The hash map has no useful order. Sorting by first session gives the generator a fixed
    // sequence, and the rowid settles equal times.
    std::sort(pilots.begin(), pilots.end(), [](const auto& a, const auto& b) {
        return std::tie(*a.second.first, a.second.second) < std::tie(*b.second.first, b.second.second);
    });

    auto scope = journal::current_scope(conn);
    if (!scope) return std::unexpected(scope.error());

    ShortNameMap map;
    std::vector<Pending> pending;
    // Without a scope there are no listed drivers, and the map starts empty.
    if (*scope) {
        auto drivers = people::listed_drivers(conn, **scope);
        if (!drivers) return std::unexpected(drivers.error());
        for (auto& d : *drivers) {
            std::string key = driver_short_name::driver_name_key(d.name);
            // try_emplace leaves an existing entry alone, which is how the first listed driver of
            // a key wins.
            if (has_text(d.short_name)) map.try_emplace(std::move(key), *d.short_name);
            else pending.push_back({std::move(key), std::move(d.id), std::move(d.name)});
        }
    }

    std::unordered_set<std::string> taken;
    // In id order, then row order: as a lookup of each linked id in the drivers' id index meets them.
    auto named = conn.query_rows<std::string, std::string, std::optional<std::string>>(
        "SELECT id, name, short_name FROM drivers ORDER BY id, rowid");
    if (!named) return std::unexpected(named.error());
    for (auto& [id, name, short_name] : *named) {
        if (!session_drivers.contains(id)) continue;
        // The name is reserved but not put in the map; short_name_for takes it straight from the
        // driver's record.
        if (has_text(short_name)) taken.insert(*short_name);
        else pending.push_back({driver_short_name::driver_name_key(name), std::move(id), std::move(name)});
    }

    // Two drivers with the same key are ordered by id, and a driver queued from both sources keeps
    // its listed entry in front.
    std::stable_sort(pending.begin(), pending.end(), [](const Pending& a, const Pending& b) {
        return std::tie(a.key, a.driver_id) < std::tie(b.key, b.driver_id);
    });
    // Must run before the first generated name, or the generator could repeat a listed driver's
    // name.
    for (const auto& [key, short_name] : map) taken.insert(short_name);

    // A name seen before already has its key in the map, or an empty one.
    std::unordered_set<std::string_view> seen;
    // `taken` only grows from here on, so one scan serves every generated name.
    driver_short_name::ShortNameScan scan;
    // Does nothing when the key is empty or already served, so two spellings that share a key get
    // one short name.
    const auto give = [&](std::string_view name, std::string key) {
        if (key.empty() || map.contains(key)) return;
        const auto parts = driver_short_name::split_driver_name(name);
        std::string short_name = driver_short_name::generate_short_name(
            parts.first, parts.rest ? std::optional<std::string_view>(*parts.rest) : std::nullopt, taken, scan);
        // Reserve the name at once, so the next call cannot produce it again.
        taken.insert(short_name);
        map.emplace(std::move(key), std::move(short_name));
    };
    // `seen` holds views of p.name, so only the key may be moved out here.
    for (auto& p : pending)
        if (seen.insert(p.name).second) give(p.name, std::move(p.key));
    for (const auto& [pilot, first] : pilots)
        if (seen.insert(pilot).second) give(pilot, driver_short_name::driver_name_key(pilot));
    return map;
}

std::optional<std::string> short_name_for(const ShortNameMap& map, const std::optional<std::string>& stored_short_name,
                                          const std::optional<std::string>& driver_name,
                                          const std::optional<std::string>& pilot) {
    if (has_text(stored_short_name)) return std::string(text::trim(*stored_short_name));
    // A driver name that is blank or not in the map falls through to the pilot text.
    if (has_text(driver_name)) {
        if (auto it = map.find(driver_short_name::driver_name_key(*driver_name)); it != map.end()) return it->second;
    }
    if (pilot) {
        if (auto it = map.find(driver_short_name::driver_name_key(*pilot)); it != map.end()) return it->second;
    }
    return std::nullopt;
}

}  // namespace velmora::library::comparison
