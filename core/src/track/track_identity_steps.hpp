#pragma once
// The steps of the shape-to-footprint matcher behind track_identity::link_score, for tests
// and tools that look inside a score, and the score in stages for the decision. All
// positions are local metres about the footprint's first point.
#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/models.hpp"
#include "track/track_identity.hpp"

namespace velmora::track_identity::steps {

using models::LocalPoint;

// A distance field of the footprint line on a regular grid.
struct FootprintIndex {
    models::LatLon origin;            // the footprint's first point
    std::vector<LocalPoint> points;   // the footprint projected about the origin
    LocalPoint grid_origin;           // (min x − margin, min y − margin)
    double cell = 2.0;                // spacing of the nodes, metres
    std::size_t nx = 0;               // the grid has (nx + 1) × (ny + 1) nodes
    std::size_t ny = 0;
    std::vector<double> values;       // row by row: node (c, r) at index r × (nx + 1) + c

    std::size_t columns() const { return nx + 1; }
    std::size_t rows() const { return ny + 1; }
    double at(std::size_t c, std::size_t r) const { return values[r * (nx + 1) + c]; }
};

// At most this many nodes across times up; the cell grows by 1.5 from 2 m until it fits.
inline constexpr double kMaxGridCells = 2'000'000.0;

// The exact distances measured around the segments, all segments together, at most: twenty
// times the largest grid. Drawn outlines need a small part of it; an outline of long
// segments crossing its box back and forth would need its point count times the grid.
inline constexpr double kMaxBandNodes = 20.0 * kMaxGridCells;

// None when the projected outline or its box is not finite (such a grid cannot be laid out),
// or when its segments would measure more than kMaxBandNodes nodes.
std::optional<FootprintIndex> build_footprint_index(std::span<const models::LatLon> footprint, double margin_m);

struct Shift {
    double dx = 0.0;
    double dy = 0.0;
    bool operator==(const Shift&) const = default;
};

// The mean over the points, moved by `shift`, of min(distance to the footprint line, cap);
// a distance that is not a number counts as the cap. 0 without points.
double mean_capped_distance(std::span<const LocalPoint> points, const FootprintIndex& index, Shift shift,
                            double cap);

// The translation within `radius` that brings the points closest to the line: a coarse
// search in `step`, a medium one in 0.5 m and a fine one in 0.1 m. Ties (within 1e-12) go
// to the shorter shift, then to the one met first.
Shift best_shift(std::span<const LocalPoint> points, const FootprintIndex& index, double radius, double step,
                 double cap);

struct Coverage {
    double share = 0.0;          // covered points of A / points of A
    std::vector<bool> covered;   // one flag per point of A (empty when A is)
};

// Aligns the points of A, in order, with positions along the closed line B as a lap runs
// along its track, and flags each point of A whose matched distance is within `tolerance`.
Coverage matched_coverage(std::span<const LocalPoint> a, std::span<const LocalPoint> b, double tolerance);

// The longest run of uncovered points on the closed line, each weighing half of its two
// neighbouring segments; 0 with fewer than 2 points or flags of another length.
double longest_uncovered(std::span<const LocalPoint> line, const std::vector<bool>& covered);

// link_score in stages, for a caller that needs only part of a score: the verdict is told
// as soon as the tests met so far settle it, and the coverage is measured only when asked
// for. Every answer is the one link_score gives. Keeps a reference to the shape.
class StagedScore {
public:
    StagedScore(const SessionShape& shape, const Footprint& footprint);
    ShapeVerdict verdict();
    // Whether the verdict still needs the grid, the shift and perhaps the coverage: the
    // tests known from the laying out do not settle it.
    bool needs_placing() const;
    // Upper bounds on what the grid and the shift, and then the coverage both ways,
    // allocate at once, in bytes. 0 once that stage is done.
    std::size_t placing_bytes() const;
    std::size_t covering_bytes() const;
    // The grid, the shift and the far share: the first half of a verdict that needs them.
    void place();
    double footprint_coverage();
    MatchScore score();

private:
    enum class Stage { Laid, Placed, Covered };
    void cover();  // the coverage both ways, then the verdict

    const SessionShape& shape_;
    Stage stage_ = Stage::Laid;
    std::optional<FootprintIndex> index_;  // laid out; its values only while the shift is sought
    std::vector<LocalPoint> shifted_;      // the session points moved by the shift
    MatchScore score_;                     // filled in stage by stage
};

}  // namespace velmora::track_identity::steps
