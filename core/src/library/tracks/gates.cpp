/*
 * Stores, reads, checks and deletes the gates drawn on a track. Both read paths select the same
 * seven columns and pass each row through gate_of, which turns the id texts back into UUIDs.
 * validate_gate is a pure check that touches no database, and save_gate does not call it.
 */
#include "library/tracks/gates.hpp"

#include <cmath>
#include <tuple>

#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "library/store/library.hpp"

namespace velmora::library::gates {
namespace {

using Row = std::tuple<std::string, std::string, std::string, double, double, double, double>;

// The tuple positions follow the column order of the SELECT in list_gates and read_gate, so a
// change to either query has to be matched here. An id that does not parse is reported with its
// text as a schema error.
db::Result<Gate> gate_of(const Row& row) {
    const auto id = uuid::parse(std::get<0>(row));
    const auto track = uuid::parse(std::get<1>(row));
    if (!id) return std::unexpected(LibraryError::schema("gates.id is not a UUID: " + std::get<0>(row)));
    if (!track) return std::unexpected(LibraryError::schema("gates.track_id is not a UUID: " + std::get<1>(row)));
    return Gate{*id, *track, std::get<2>(row), std::get<3>(row), std::get<4>(row), std::get<5>(row), std::get<6>(row)};
}

}  // namespace

nlohmann::ordered_json Gate::to_value() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["id"] = id.to_string();
    out["track_id"] = track_id.to_string();
    out["name"] = name;
    out["lat"] = lat;
    out["lon"] = lon;
    out["heading_deg"] = heading_deg;
    out["width_m"] = width_m;
    return out;
}

// One row with an unreadable id fails the whole list; no partial list is returned.
db::Result<std::vector<Gate>> list_gates(Library& lib, const Uuid& track_id) {
    auto rows = lib.connection().query_rows<std::string, std::string, std::string, double, double, double, double>(
        "SELECT id, track_id, name, lat, lon, heading_deg, width_m FROM gates\n         WHERE track_id = ?1 ORDER BY "
        "name, id",
        track_id.to_string());
    if (!rows) return std::unexpected(rows.error());
    std::vector<Gate> out;
    out.reserve(rows->size());
    for (const auto& row : *rows) {
        auto g = gate_of(row);
        if (!g) return std::unexpected(g.error());
        out.push_back(std::move(*g));
    }
    return out;
}

db::Result<std::optional<Gate>> read_gate(Library& lib, const Uuid& id) {
    auto row = lib.connection().query_row<std::string, std::string, std::string, double, double, double, double>(
        "SELECT id, track_id, name, lat, lon, heading_deg, width_m FROM gates WHERE id = ?1", id.to_string());
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<Gate>{};
    auto g = gate_of(**row);
    if (!g) return std::unexpected(g.error());
    return std::optional<Gate>{std::move(*g)};
}

// An id that matches no gate gives false, not an error.
db::Result<bool> delete_gate(Library& lib, const Uuid& id) {
    auto n = lib.connection().execute("DELETE FROM gates WHERE id = ?1", id.to_string());
    if (!n) return std::unexpected(n.error());
    return *n > 0;
}

// Checks run in a fixed order and the first refusal is returned. The finite tests are needed
// because NaN compares false with every bound and would pass the range checks; a NaN heading or
// width is therefore answered with kNotOnMap. A heading of 0 passes and 360 is refused, while
// widths of exactly 1 and 200 pass.
std::optional<std::string_view> validate_gate(const Gate& gate) {
    if (text::trim(gate.name).empty()) return kNeedsName;
    if (!std::isfinite(gate.lat) || !std::isfinite(gate.lon) || !std::isfinite(gate.heading_deg) ||
        !std::isfinite(gate.width_m) || std::abs(gate.lat) > 90.0 || std::abs(gate.lon) > 180.0)
        return kNotOnMap;
    if (gate.heading_deg < 0.0 || gate.heading_deg >= 360.0) return kBadHeading;
    if (gate.width_m < 1.0 || gate.width_m > 200.0) return kBadWidth;
    return std::nullopt;
}

// Inserts, or on a known id overwrites all but the track and stamps updated_at. The name is
// trimmed as in validate_gate, so " T1 " is stored as "T1".
db::Result<void> save_gate(Library& lib, const Gate& gate) {
    auto n = lib.connection().execute(
        "INSERT INTO gates (id, track_id, name, lat, lon, heading_deg, width_m)\n         VALUES (?1, ?2, ?3, ?4, ?5, "
        "?6, ?7)\n         ON CONFLICT(id) DO UPDATE SET\n             name = excluded.name,\n             lat = "
        "excluded.lat,\n             lon = excluded.lon,\n             heading_deg = excluded.heading_deg,\n            "
        " width_m = excluded.width_m,\n             updated_at = strftime('%Y-%m-%dT%H:%M:%fZ','now')",
        gate.id.to_string(), gate.track_id.to_string(), std::string(text::trim(gate.name)), gate.lat, gate.lon,
        gate.heading_deg, gate.width_m);
    if (!n) return std::unexpected(n.error());
    return {};
}

}  // namespace velmora::library::gates
