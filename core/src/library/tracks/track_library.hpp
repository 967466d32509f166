#pragma once
// The sector definitions a track carries: its own (`tracks.sectors`, which may name the
// account that owns it) and the shared default (`tracks.shared_sectors`), both kept as the
// cloud's record in JSON text, and the sector lines a session takes from its track.
//
// Every operation runs on the caller's connection while the caller holds the library lock
// and opens no transaction of its own.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "library/store/db.hpp"
#include "base/models.hpp"
#include "base/record_codec.hpp"
#include "analysis/sectors.hpp"

namespace velmora::library::track_library {

struct TrackMissing {
    bool operator==(const TrackMissing&) const = default;
};
struct NoDefinition {
    bool operator==(const NoDefinition&) const = default;
};
using OwnSectors = std::variant<TrackMissing, NoDefinition, nlohmann::json>;

// The track's own definition when it belongs to the account in force (or to none).
db::Result<OwnSectors> own_sectors(db::Connection& conn, std::string_view track_id);

// None when the track is not here; JSON null when it has no usable own definition.
db::Result<std::optional<nlohmann::json>> sectors(db::Connection& conn, std::string_view track_id);
// None when the track is not here; the shared definition, else an ownerless own one, else
// JSON null.
db::Result<std::optional<nlohmann::json>> shared_sectors(db::Connection& conn, std::string_view track_id);

// The record as stored: compact, keys in the record's order.
std::string definition_text(const sectors::SectorDefinitionResponse& definition);

// True when a track row changed; none clears the column.
db::Result<bool> set_track_sectors(db::Connection& conn, std::string_view track_id,
                                   const std::optional<sectors::SectorDefinitionResponse>& definition);
db::Result<bool> set_track_shared_sectors(db::Connection& conn, std::string_view track_id,
                                          const std::optional<sectors::SectorDefinitionResponse>& definition);

db::Result<std::uint64_t> tracks_with_shared_sectors(db::Connection& conn);

// The live track behind every track that a live session names, each once, in the order of
// the first naming id.
db::Result<std::vector<std::string>> tracks_named_by_live_sessions(db::Connection& conn);

// A sector line as a stored definition holds it: {"lat", "lon", "heading"} of numbers, or
// the array of these three numbers; the error names what is wrong ("missing field `heading`").
std::expected<models::SectorBoundary, record_codec::Error> read_boundary(const nlohmann::json& value);

// The lines of the own definition of the session's track; none when there are none to use.
db::Result<std::optional<std::vector<models::SectorBoundary>>> session_track_boundaries(db::Connection& conn,
                                                                                        std::string_view session_id);

// ---- the track page

// {"track", "overrides", "read_context", "correction_targets"}; none when the track is not
// here.
db::Result<std::optional<nlohmann::json>> info(db::Connection& conn, std::string_view track_id);
// {"track_id", "points"}: the trace of the fastest valid racing lap of the track's live,
// unarchived sessions; none when the track is not here.
db::Result<std::optional<nlohmann::json>> trace(db::Connection& conn, std::string_view track_id);
// The stored corners by "corner_number" (elements without an integral one first, stored order
// kept among equals); none when the track is not here.
db::Result<std::optional<nlohmann::json>> corners(db::Connection& conn, std::string_view track_id);

}  // namespace velmora::library::track_library
