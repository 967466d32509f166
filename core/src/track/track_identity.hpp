#pragma once
// On which stored track a session was driven. The evidence is the session's first GPS fix
// (how far each track is), the shape its laps drew against the footprints of the tracks,
// and whether the nearest track is known to have several layouts. The answer links the
// session, suggests a track for a person to confirm, or names nothing, and always carries
// the letter of the rule that gave it.
//
// Everything here is pure and synchronous: geometry in WGS-84 degrees, great-circle
// distances in metres (2R = 12742000 m), planar work in local metres.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/models.hpp"
#include "formats/telemetry_data.hpp"
#include "formats/telemetry_pack.hpp"
#include "track/track_shape.hpp"
#include "base/uuid.hpp"

namespace velmora::track_identity {

using models::LatLon;
using models::LocalPoint;
using track_shape::ShapeLap;

// ---- the shape of a session

// The consensus line of a session's laps with the tolerance the matcher grants it.
struct SessionShape {
    std::vector<LatLon> points;  // the 200-point consensus line, degrees
    double lap_m = 0.0;
    double tolerance_m = 0.0;    // clamp(6 × median polyline spread, 6, 15)

    // None without enough agreeing laps (see track_shape::session_shape).
    static std::optional<SessionShape> from_laps(std::span<const ShapeLap> laps);
};

// The median distance from each point to the open polyline (no closing segment); 0 without
// points or with a polyline of fewer than 2 points.
double polyline_spread(std::span<const LocalPoint> points, std::span<const LocalPoint> polyline);

// Per lap: its own lap type decides when it has one (racing only for "racing"); otherwise
// the role the lap classification gives its number, a number it does not list counting as
// racing.
std::vector<bool> racing_flags(std::span<const ParsedLap> laps);

// The racing laps that lap validity accepts, as shape evidence; `racing` holds one flag per
// lap (a missing flag counts as not racing). Empty when no lap has a sample.
std::vector<ShapeLap> shape_laps_from_parsed(std::span<const ParsedLap> laps, const std::vector<bool>& racing);

// One lap row of a stored session.
struct StoredLapRow {
    std::string id;        // as stored
    std::string lap_type;  // "" when NULL
    bool is_valid = false;
};

// Per packed lap: kept when some row has the lap's id (lower-case hyphenated), the type
// "racing" and a valid flag.
std::vector<bool> stored_keep_flags(std::span<const StoredLapRow> rows,
                                    std::span<const telemetry_pack::LapChannels> laps);

// The kept stored laps with both GPS columns and a finite time, as shape evidence; `keep`
// holds one flag per lap. Empty when no lap has a finite time.
std::vector<ShapeLap> stored_shape_laps(std::span<const telemetry_pack::LapChannels> laps,
                                        const std::vector<bool>& keep);

// ---- footprints and the matcher

// The outline of a track learned from the sessions driven on it.
struct Footprint {
    std::vector<LatLon> points;  // at least 3, in drive order
    double lap_m = 0.0;          // > 0
    double radius_m = 0.0;       // > 0
    std::int64_t sessions = 0;   // > 0
    bool single_device = false;
    bool operator==(const Footprint&) const = default;
};

// The matcher keeps tables of (session points) × (footprint points); a footprint comes from
// the cloud without a size bound, so one with more points than this is refused as unusable
// before anything is allocated for it.
inline constexpr std::size_t kMaxFootprintPoints = 10000;

enum class FootprintError {
    NotAnArray,    // "points are not an array"
    BadPoint,      // "a point is not a pair of finite numbers"
    TooFewPoints,  // "fewer than 3 points"
    TooManyPoints, // "more than 10000 points"
    Missing,       // "a footprint value is missing"
    OutOfRange,    // "a footprint value is out of range"
};
std::string_view footprint_error_text(FootprintError error);

// Checks the stored or received parts of a footprint; an absent single-device flag counts
// as false.
std::expected<Footprint, FootprintError> footprint_from_parts(const nlohmann::json& points,
                                                              std::optional<double> lap_m,
                                                              std::optional<double> radius_m,
                                                              std::optional<std::int64_t> sessions,
                                                              std::optional<bool> single_device);

enum class ShapeVerdict { Match, Mismatch, Uncertain };
enum class LoopDirection { Clockwise, CounterClockwise, Unknown };

struct MatchScore {
    double footprint_coverage = 0.0;  // share of footprint points the shifted session covers
    double gap_m = 0.0;               // longest uncovered stretch of the footprint
    double shape_gap_m = 0.0;         // longest uncovered stretch of the shifted session line
    double far_share = 0.0;           // share of session points > 75 m from every footprint point
    double lap_ratio = 0.0;           // |session lap − footprint lap| / footprint lap; +∞ without one
    double dx_m = 0.0;                // translation applied to the session line, east
    double dy_m = 0.0;                // north
    double shift_m = 0.0;
    double tolerance_m = 0.0;         // the larger of the session's tolerance and the footprint's radius
    ShapeVerdict verdict = ShapeVerdict::Uncertain;
    LoopDirection shape_direction = LoopDirection::Unknown;
    LoopDirection footprint_direction = LoopDirection::Unknown;
};

// How well the session's shape fits the footprint, after sliding it to the best translation
// within 60 m. A footprint over kMaxFootprintPoints, or one whose outline cannot be placed
// in local metres, is unusable: nothing is covered and the verdict is Uncertain.
MatchScore link_score(const SessionShape& shape, const Footprint& footprint);

// The way a closed loop runs round, from its signed area; Unknown for fewer than 3 points,
// a degenerate outline or a signed area under a tenth of the bounding box.
LoopDirection direction(std::span<const LatLon> points);

// ---- the decision

// A stored track weighed by the decision.
struct Candidate {
    Uuid id;
    double lat = 0.0;  // the track's reference position
    double lon = 0.0;
    std::optional<Footprint> footprint;
    bool several_layouts = false;
};

enum class DecisionBasis { Shape, Distance };

struct Link {
    Uuid track_id;
    DecisionBasis basis = DecisionBasis::Distance;
    double distance_m = 0.0;  // from the first fix
    bool operator==(const Link&) const = default;
};
struct Suggest {
    Uuid track_id;
    DecisionBasis basis = DecisionBasis::Distance;
    bool operator==(const Suggest&) const = default;
};
struct Nothing {
    bool operator==(const Nothing&) const = default;
};
using TrackDecision = std::variant<Link, Suggest, Nothing>;

// A: no fix or no near candidate. B, C: one near candidate judged by shape (match, other).
// D: distance alone. E: several near candidates judged by shape.
enum class DecisionRule { A, B, C, D, E };

struct ExplainedDecision {
    TrackDecision decision;
    DecisionRule rule = DecisionRule::A;
    bool operator==(const ExplainedDecision&) const = default;
};

std::string_view basis_text(DecisionBasis basis);  // "Shape", "Distance"
std::string_view rule_text(DecisionRule rule);     // "A" … "E"
// "Link { track_id: …, basis: Shape, distance_m: 412.5 }", "Suggest { … }", "Nothing".
std::string decision_text(const TrackDecision& decision);

// Candidates farther than this from the fix (reference position or footprint) take no part.
inline constexpr double kNearM = 3000.0;
// The store offers only tracks whose reference position lies within this of the fix.
inline constexpr double kReferenceReachM = 10000.0;

// The stored tracks a decision weighs: reference position within 10 km of the fix, distance
// (reference position or any footprint point) within 3 km; indices into `candidates`,
// nearest first, equal distances by track id.
std::vector<std::size_t> select_candidates(LatLon fix, std::span<const Candidate> candidates);

// The decision over the candidates in the store's order. A footprint over
// kMaxFootprintPoints counts as none.
ExplainedDecision decide_explained(std::optional<LatLon> first_fix, const std::optional<SessionShape>& shape,
                                   std::span<const Candidate> candidates);

// ---- the first fix

// A position robust against a bad first sample: the candidate fix (the device start
// position when usable, else the first sample with a position), checked against the
// usable positions of the first three laps.
std::optional<LatLon> import_first_fix(std::optional<LatLon> device_start, std::span<const ParsedLap> laps);

// A stored session's fix: the stored one when usable, checked against the fixes of its first
// laps; otherwise the mean of the usable fallback positions, unchecked.
std::optional<LatLon> stored_first_fix(std::optional<LatLon> stored, std::span<const LatLon> fixes,
                                       std::span<const LatLon> fallback);

// The candidate when some usable fix near the fixes' median lies within 1 km of it, else
// that median; the candidate unchanged when no fix is usable.
std::optional<LatLon> checked_first_fix(std::optional<LatLon> candidate, std::span<const LatLon> fixes);

// Both coordinates finite and non-zero.
bool usable_position(double lat, double lon);

}  // namespace velmora::track_identity
