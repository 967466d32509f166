#include "library/pilot_short_names.hpp"

#include <algorithm>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "session/driver_short_name.hpp"
#include "library/journal/scope.hpp"
#include "library/people_records.hpp"
#include "base/text.hpp"

namespace velmora::library::comparison {
namespace {

struct Pending {
    std::string key;
    std::string driver_id;
    std::string name;
};

bool has_text(const std::optional<std::string>& s) { return s && !text::trim(*s).empty(); }

struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};


}  // namespace

db::Result<ShortNameMap> pilot_short_names(db::Connection& conn) {
    // Only the first sight of each pilot name counts, and a library has few distinct names
    // among many sessions: the names are kept once each, as they come, not once per session.
    std::vector<std::string> pilots;
    {
        auto st = conn.prepare(
            "SELECT pilot FROM sessions WHERE pilot IS NOT NULL AND TRIM(pilot) <> '' ORDER BY created_at ASC, rowid ASC");
        if (!st) return std::unexpected(st.error());
        std::unordered_set<std::string, TextHash, std::equal_to<>> distinct;
        for (;;) {
            auto has_row = st->step();
            if (!has_row) return std::unexpected(has_row.error());
            if (!*has_row) break;
            auto pilot = st->text_view(0);
            if (!pilot) return std::unexpected(pilot.error());
            if (distinct.contains(*pilot)) continue;
            distinct.emplace(*pilot);
            pilots.emplace_back(*pilot);
        }
    }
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
    auto named = conn.query_rows<std::string, std::string, std::optional<std::string>>(
        "SELECT d.id, d.name, d.short_name FROM drivers d"
        " WHERE d.id IN (SELECT driver_id FROM sessions WHERE driver_id IS NOT NULL)");
    if (!named) return std::unexpected(named.error());
    for (auto& [id, name, short_name] : *named) {
        if (has_text(short_name)) taken.insert(*short_name);
        else pending.push_back({driver_short_name::driver_name_key(name), std::move(id), std::move(name)});
    }

    std::stable_sort(pending.begin(), pending.end(), [](const Pending& a, const Pending& b) {
        return std::tie(a.key, a.driver_id) < std::tie(b.key, b.driver_id);
    });
    for (const auto& [key, short_name] : map) taken.insert(short_name);

    // A name seen before already has its key in the map, or an empty one.
    std::unordered_set<std::string_view> seen;
    const auto give = [&](std::string_view name) {
        if (!seen.insert(name).second) return;
        std::string key = driver_short_name::driver_name_key(name);
        if (key.empty() || map.contains(key)) return;
        const auto parts = driver_short_name::split_driver_name(name);
        std::string short_name = driver_short_name::generate_short_name(
            parts.first, parts.rest ? std::optional<std::string_view>(*parts.rest) : std::nullopt, taken);
        taken.insert(short_name);
        map.emplace(std::move(key), std::move(short_name));
    };
    for (const auto& p : pending) give(p.name);
    for (const auto& pilot : pilots) give(pilot);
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
