#include "library/people/pilot_short_names.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "session/driver_short_name.hpp"
#include "library/journal/scope.hpp"
#include "library/people/people_records.hpp"
#include "base/text.hpp"

namespace velmora::library::comparison {
namespace {

struct Pending {
    std::string key;
    std::string driver_id;
    std::string name;
};

bool has_text(const std::optional<std::string>& s) { return s && !text::trim(*s).empty(); }

// SQL's TRIM takes spaces only.
bool blank_to_sql(std::string_view text) { return text.find_first_not_of(' ') == std::string_view::npos; }

// The sessions the WHERE clause picks, their seeds added. The clause leaves out what adds
// nothing: no driver and a blank pilot.
db::Result<void> add_seeds(db::Connection& conn, std::string_view where, ShortNameSeeds& seeds) {
    auto st = conn.prepare(std::string(
        "SELECT rowid, created_at, CASE WHEN TRIM(pilot) <> '' THEN pilot END, driver_id FROM sessions WHERE ") +
                           std::string(where));
    if (!st) return std::unexpected(st.error());
    // The cells are read as views and copied only when they add something: most rows repeat
    // what came before.
    const auto optional_view = [&](int column) -> db::Result<std::optional<std::string_view>> {
        if (st->column_type(column) == db::ColumnType::Null) return std::optional<std::string_view>{};
        auto v = st->text_view(column);
        if (!v) return std::unexpected(v.error());
        return std::optional<std::string_view>(*v);
    };
    for (;;) {
        auto has_row = st->step();
        if (!has_row) return std::unexpected(has_row.error());
        if (!*has_row) return {};
        auto rowid = st->get<std::int64_t>(0);
        if (!rowid) return std::unexpected(rowid.error());
        auto created_at = optional_view(1);
        if (!created_at) return std::unexpected(created_at.error());
        auto pilot = optional_view(2);
        if (!pilot) return std::unexpected(pilot.error());
        auto driver_id = optional_view(3);
        if (!driver_id) return std::unexpected(driver_id.error());
        seeds.add(*rowid, *created_at, *pilot, *driver_id);
    }
}

}  // namespace

void ShortNameSeeds::add(std::int64_t rowid, std::optional<std::string_view> created_at,
                         std::optional<std::string_view> pilot, std::optional<std::string_view> driver_id) {
    if (driver_id && !session_drivers.contains(*driver_id)) session_drivers.emplace(*driver_id);
    if (!pilot || blank_to_sql(*pilot)) return;
    const auto owned = [](const std::optional<std::string_view>& v) {
        return v ? std::optional<std::string>(*v) : std::nullopt;
    };
    const auto at = first_seen.find(*pilot);
    if (at == first_seen.end()) {
        first_seen.emplace(std::string(*pilot), First{owned(created_at), rowid});
        return;
    }
    const std::optional<std::string_view> known =
        at->second.created_at ? std::optional<std::string_view>(*at->second.created_at) : std::nullopt;
    if (std::tie(created_at, rowid) < std::tie(known, at->second.rowid)) at->second = First{owned(created_at), rowid};
}

void ShortNameSeeds::merge(const ShortNameSeeds& other) {
    session_drivers.insert(other.session_drivers.begin(), other.session_drivers.end());
    for (const auto& [pilot, first] : other.first_seen) {
        const auto at = first_seen.find(pilot);
        if (at == first_seen.end()) first_seen.emplace(pilot, first);
        else if (std::tie(first.created_at, first.rowid) < std::tie(at->second.created_at, at->second.rowid))
            at->second = first;
    }
}

db::Result<ShortNameSeeds> trashed_session_seeds(db::Connection& conn) {
    ShortNameSeeds seeds;
    auto done = add_seeds(conn, "deleted_at IS NOT NULL AND (driver_id IS NOT NULL OR TRIM(pilot) <> '')", seeds);
    if (!done) return std::unexpected(done.error());
    return seeds;
}

db::Result<ShortNameMap> pilot_short_names(db::Connection& conn) {
    // The names are made from the library alone, and every driver route asks for them: the
    // last map is answered again while the connection reads the same library. It does so while
    // no other connection has committed (data_version), the connection itself has changed no
    // row (total_changes, which counts the changes of rolled-back transactions too), and the
    // schema is the same.
    // Inside a transaction nothing is kept or used: a map made from its own changes would
    // outlive their rollback under the same mark (total_changes does not go back).
    struct Kept {
        std::uint64_t serial = 0;
        std::tuple<std::int64_t, std::int64_t, std::int64_t> mark;
        ShortNameMap map;
    };
    static std::mutex kept_mutex;
    static std::optional<Kept> kept;
    std::optional<std::tuple<std::int64_t, std::int64_t, std::int64_t>> mark;
    if (!conn.has_fault_hook() && !conn.in_transaction()) {
        auto read = conn.query_row<std::int64_t, std::int64_t, std::int64_t>(
            "SELECT total_changes(), (SELECT data_version FROM pragma_data_version),"
            " (SELECT schema_version FROM pragma_schema_version)");
        if (read && *read) mark = **read;
    }
    if (mark) {
        std::lock_guard lock(kept_mutex);
        if (kept && kept->serial == conn.serial() && kept->mark == *mark) return kept->map;
    }
    // One pass over the sessions gives both the pilot names and the linked drivers; the table
    // is the library's largest, so it is read once and sorted by nobody.
    ShortNameSeeds seeds;
    auto done = add_seeds(conn, "driver_id IS NOT NULL OR TRIM(pilot) <> ''", seeds);
    if (!done) return std::unexpected(done.error());
    auto map = pilot_short_names(conn, seeds);
    if (map && mark) {
        std::lock_guard lock(kept_mutex);
        kept = Kept{conn.serial(), *mark, *map};
    }
    return map;
}

db::Result<ShortNameMap> pilot_short_names(db::Connection& conn, const ShortNameSeeds& seeds) {
    using First = ShortNameSeeds::First;
    const auto& first_seen = seeds.first_seen;
    const auto& session_drivers = seeds.session_drivers;
    std::vector<std::pair<std::string_view, const First*>> pilots;
    pilots.reserve(first_seen.size());
    for (const auto& [pilot, first] : first_seen) pilots.emplace_back(pilot, &first);
    std::sort(pilots.begin(), pilots.end(), [](const auto& a, const auto& b) {
        return std::tie(a.second->created_at, a.second->rowid) < std::tie(b.second->created_at, b.second->rowid);
    });

    auto scope = journal::current_scope(conn);
    if (!scope) return std::unexpected(scope.error());

    ShortNameMap map;
    std::vector<Pending> pending;
    if (*scope) {
        auto drivers = people::listed_drivers(conn, **scope);
        if (!drivers) return std::unexpected(drivers.error());
        for (auto& d : *drivers) {
            std::string key = driver_short_name::driver_name_key(d.name);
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
        if (has_text(short_name)) taken.insert(*short_name);
        else pending.push_back({driver_short_name::driver_name_key(name), std::move(id), std::move(name)});
    }

    std::stable_sort(pending.begin(), pending.end(), [](const Pending& a, const Pending& b) {
        return std::tie(a.key, a.driver_id) < std::tie(b.key, b.driver_id);
    });
    for (const auto& [key, short_name] : map) taken.insert(short_name);

    // A name seen before already has its key in the map, or an empty one.
    std::unordered_set<std::string_view> seen;
    // `taken` only grows from here on, so one scan serves every generated name.
    driver_short_name::ShortNameScan scan;
    const auto give = [&](std::string_view name, std::string key) {
        if (key.empty() || map.contains(key)) return;
        const auto parts = driver_short_name::split_driver_name(name);
        std::string short_name = driver_short_name::generate_short_name(
            parts.first, parts.rest ? std::optional<std::string_view>(*parts.rest) : std::nullopt, taken, scan);
        taken.insert(short_name);
        map.emplace(std::move(key), std::move(short_name));
    };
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
    if (has_text(driver_name)) {
        if (auto it = map.find(driver_short_name::driver_name_key(*driver_name)); it != map.end()) return it->second;
    }
    if (pilot) {
        if (auto it = map.find(driver_short_name::driver_name_key(*pilot)); it != map.end()) return it->second;
    }
    return std::nullopt;
}

}  // namespace velmora::library::comparison
