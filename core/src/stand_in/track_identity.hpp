#pragma once
// Stand-in until track identity lands in main, with its names and contract, reduced to the
// distance evidence: no footprint is ever read and no session shape is built, so every
// decision is made by distance (rules "A" and "D").
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "models.hpp"
#include "telemetry_data.hpp"
#include "telemetry_pack.hpp"
#include "uuid.hpp"

namespace velmora::track_identity {

struct Footprint {
    std::vector<models::LatLon> points;
    double lap_m = 0.0;
    double radius_m = 0.0;
    std::int64_t sessions = 0;
    bool single_device = false;
};

struct Candidate {
    Uuid id{};
    double lat = 0.0;
    double lon = 0.0;
    std::optional<Footprint> footprint;
    bool several_layouts = false;
};

struct ShapeLap {
    std::vector<models::LatLon> points;
    double length_m = 0.0;
    double start_s = 0.0;
};

struct SessionShape {
    std::vector<models::LatLon> points;
    double lap_m = 0.0;
    double tolerance_m = 0.0;
    static std::optional<SessionShape> from_laps(std::span<const ShapeLap> laps);
};

enum class Basis { Shape, Distance };

struct TrackDecision {
    enum class Kind { Link, Suggest, Nothing };
    Kind kind = Kind::Nothing;
    Uuid track_id{};          // Link and Suggest
    Basis basis = Basis::Distance;
    double distance_m = 0.0;  // Link
    std::string text() const;
};

enum class DecisionRule { A, B, C, D, E };
std::string_view rule_text(DecisionRule rule);

std::optional<models::LatLon> import_first_fix(std::optional<models::LatLon> given, std::span<const ParsedLap> laps);
std::optional<models::LatLon> stored_first_fix(std::optional<models::LatLon> stored,
                                               std::span<const models::LatLon> first_lap_fixes,
                                               std::span<const models::LatLon> fallback);
std::vector<ShapeLap> shape_laps_from_parsed(std::span<const ParsedLap> laps, std::span<const bool> racing);
std::vector<ShapeLap> stored_shape_laps(std::span<const std::pair<telemetry_pack::LapChannels, bool>> laps);

std::pair<TrackDecision, DecisionRule> decide_explained(std::optional<models::LatLon> first_fix,
                                                        const std::optional<SessionShape>& shape,
                                                        std::span<const Candidate> candidates);

}  // namespace velmora::track_identity
