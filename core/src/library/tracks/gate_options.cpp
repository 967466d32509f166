/*
 * Collects the drawn gates, sector ends and corners a session offers for cutting laps, and reads
 * and writes the corner list in the tracks row. gate_options checks the session against the
 * requested track, shifts the sector ends by the session's GPS offset, then adds the gates from
 * list_gates and the corners from track_corners. Reading corners is lenient and skips unusable
 * elements, while set_track_corners refuses text that record_codec cannot turn into a list.
 * Database errors go back to the caller, and the to_value methods build the JSON with its keys in
 * a fixed order.
 */
#include "library/tracks/gate_options.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "base/record_codec.hpp"
#include "library/tracks/read_sectors.hpp"
#include "library/store/library.hpp"

namespace velmora::library::comparison {
namespace {

// Accepts integers that fit in 32 bits; a float such as 3.0, or a string, gives none. The unsigned
// case comes first because nlohmann also reports unsigned values as integers, and a very large one
// read as int64 would wrap to a negative number. 2147483647 passes and 2147483648 gives none.
std::optional<std::int32_t> corner_number(const nlohmann::json& v) {
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
        return static_cast<std::int32_t>(u);
    }
    if (v.is_number_integer()) {
        const auto i = v.get<std::int64_t>();
        if (i < std::numeric_limits<std::int32_t>::min() || i > std::numeric_limits<std::int32_t>::max())
            return std::nullopt;
        return static_cast<std::int32_t>(i);
    }
    return std::nullopt;
}

}  // namespace

nlohmann::ordered_json CornerPoint::to_value() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["number"] = number;
    // A corner without a name still carries the key, with null as its value.
    out["name"] = name ? nlohmann::ordered_json(*name) : nlohmann::ordered_json(nullptr);
    out["lat"] = lat;
    out["lon"] = lon;
    return out;
}

nlohmann::ordered_json GateOptions::to_value() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& g : drawn) list.push_back(g.to_value());
    out["drawn"] = std::move(list);
    nlohmann::ordered_json ends = nlohmann::ordered_json::array();
    for (const auto& b : sector_ends) {
        nlohmann::ordered_json e = nlohmann::ordered_json::object();
        e["lat"] = b.lat;
        e["lon"] = b.lon;
        e["heading"] = b.heading;
        ends.push_back(std::move(e));
    }
    out["sector_ends"] = std::move(ends);
    out["sector_notice"] = nullptr;
    nlohmann::ordered_json cs = nlohmann::ordered_json::array();
    for (const auto& c : corners) cs.push_back(c.to_value());
    out["corners"] = std::move(cs);
    return out;
}

// Three outcomes are kept apart: none for a missing or deleted session and for one without sector
// boundaries, an error for a session on another track, and otherwise the filled options.
db::Result<std::optional<GateOptions>> gate_options(Library& lib, std::string_view track_id,
                                                    std::string_view session_id) {
    auto& conn = lib.connection();
    auto row = conn.query_row<std::optional<std::string>, std::optional<double>, std::optional<double>>(
        "SELECT track_id, gps_offset_lat, gps_offset_lon\n             FROM sessions\n             WHERE id = ?1 AND "
        "deleted_at IS NULL",
        session_id);
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<GateOptions>{};
    const auto& [stored_track, offset_lat, offset_lon] = **row;
    // A session without a track belongs to no track the caller can name.
    if (!stored_track || *stored_track != track_id)
        return std::unexpected(LibraryError::schema(std::string(kNotThisTrack)));

    auto boundaries = read::session_sector_boundaries(conn, session_id);
    if (!boundaries) return std::unexpected(boundaries.error());
    if (!*boundaries) return std::optional<GateOptions>{};

    GateOptions out;
    out.sector_ends = std::move(**boundaries);
    // The offset applies only when both halves are present and finite, so a point is never moved
    // along one axis alone or turned into NaN. A boundary at lat 50.0 with an offset of 0.0001
    // comes out at 50.0001; its heading stays as it was.
    if (offset_lat && offset_lon && std::isfinite(*offset_lat) && std::isfinite(*offset_lon)) {
        for (auto& b : out.sector_ends) {
            b.lat += *offset_lat;
            b.lon += *offset_lon;
        }
    }
    // A track id that is not a UUID leaves the drawn list empty and is no error; the corners below
    // are still looked up by the raw text.
    if (const auto tid = uuid::parse(track_id)) {
        auto drawn = gates::list_gates(lib, *tid);
        if (!drawn) return std::unexpected(drawn.error());
        out.drawn = std::move(*drawn);
    }
    auto corners = track_corners(lib, track_id);
    if (!corners) return std::unexpected(corners.error());
    out.corners = std::move(*corners);
    return std::optional<GateOptions>{std::move(out)};
}

db::Result<std::vector<CornerPoint>> track_corners(Library& lib, std::string_view track_id) {
    auto row = lib.connection().query_row<std::optional<std::string>>("SELECT corners FROM tracks WHERE id = ?1",
                                                                       track_id);
    if (!row) return std::unexpected(row.error());
    std::vector<CornerPoint> out;
    // An unknown track and a NULL column both give an empty list.
    if (!*row || !std::get<0>(**row)) return out;
    // With exceptions turned off, malformed text yields a discarded value, which is not an array
    // and so ends as an empty list.
    const auto parsed = nlohmann::json::parse(*std::get<0>(**row), nullptr, false);
    if (!parsed.is_array()) return out;
    for (const auto& e : parsed) {
        if (!e.is_object()) continue;
        const auto number = e.find("corner_number");
        const auto lat = e.find("gps_lat");
        const auto lon = e.find("gps_lon");
        if (number == e.end() || lat == e.end() || lon == e.end()) continue;
        const auto n = corner_number(*number);
        if (!n || !lat->is_number() || !lon->is_number()) continue;
        CornerPoint c;
        c.number = *n;
        c.lat = lat->get<double>();
        c.lon = lon->get<double>();
        // A name that is missing or not a string costs the corner only its name, not its place in
        // the list.
        if (const auto name = e.find("name"); name != e.end() && name->is_string()) c.name = name->get<std::string>();
        out.push_back(std::move(c));
    }
    // The sort is stable, so corners that share a number keep their stored order.
    std::ranges::stable_sort(out, {}, &CornerPoint::number);
    return out;
}

db::Result<bool> set_track_corners(Library& lib, std::string_view track_id, std::string_view corners_json) {
    // Parsing comes before any write, so text that is refused leaves the stored corners untouched.
    auto elements = record_codec::from_text<std::vector<nlohmann::json>>(corners_json);
    if (!elements) return std::unexpected(LibraryError::schema("tracks.corners: " + elements.error().text()));
    // nlohmann::json keeps object keys sorted by bytes, which is the stored form.
    nlohmann::json array = nlohmann::json::array();
    for (auto& e : *elements) array.push_back(std::move(e));
    // The row is rewritten only when the text differs: every write of a tracks row copies its
    // whole footprint, and the corners carry no time of writing, so an unchanged list leaves
    // nothing to see. The answer still tells whether the row exists.
    auto& conn = lib.connection();
    // IS NOT compares NULL as a value, so a track that has no corners yet is updated too, where <>
    // would skip it. The replace handler swaps invalid UTF-8 for the replacement character; the
    // default handler would throw.
    auto n = conn.execute("UPDATE tracks SET corners = ?2 WHERE id = ?1 AND corners IS NOT ?2", track_id,
                          array.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    if (!n) return std::unexpected(n.error());
    if (*n > 0) return true;
    // No row updated means either that the same text is already stored or that the track does not
    // exist; this lookup tells the two apart.
    auto row = conn.query_value<std::int64_t>("SELECT 1 FROM tracks WHERE id = ?1", track_id);
    if (!row) return std::unexpected(row.error());
    return row->has_value();
}

}  // namespace velmora::library::comparison
