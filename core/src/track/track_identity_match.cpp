// The shape-to-footprint matcher: slides the session's line over the footprint to the best
// translation, then measures how much of each line the other covers and how the two loops
// run round.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/numeric.hpp"
#include "track/track_geometry.hpp"
#include "track/track_identity.hpp"
#include "track/track_identity_steps.hpp"

namespace velmora::track_identity {

namespace {

using steps::Coverage;
using steps::FootprintIndex;
using steps::Shift;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kSqrt2 = 1.4142135623730951;

constexpr double kIndexMarginM = 90.0;
constexpr double kShiftRadiusM = 60.0;
constexpr double kShiftStepM = 3.0;
constexpr double kShiftCapM = 30.0;
constexpr double kFarM = 75.0;
constexpr double kStepCostCapM = 30.0;
// The session line of a shape has 200 points; the tables of the coverage never hold more
// than such a line against the largest footprint allowed.
constexpr std::size_t kMaxTableCells = 200 * kMaxFootprintPoints;

double closed_length(std::span<const LocalPoint> line) {
    const std::size_t n = line.size();
    if (n < 2) return 0.0;
    double total = 0.0;
    for (std::size_t i = 0; i < n; ++i) total += track_geometry::distance(line[i], line[(i + 1) % n]);
    return total;
}

// A count from a double: NaN and values past `hi` give `hi`, values below `lo` give `lo`.
std::size_t clamped_count(double v, std::size_t lo, std::size_t hi) {
    if (!(v <= static_cast<double>(hi))) return hi;
    if (!(v >= static_cast<double>(lo))) return lo;
    return static_cast<std::size_t>(v);
}

double capped(double v, double cap) { return std::isnan(v) ? cap : std::min(v, cap); }

// The window minimum over a circular row: out[j] is the smallest of row[(j − m) mod n]
// (forward) or row[(j + m) mod n] (reverse) for m = 0 … w. The row is laid out once
// unrolled (w entries of wrap-around added) so that every window is a plain range; long
// windows take block prefix and suffix minima (three passes whatever the width).
class WindowMin {
public:
    WindowMin(std::size_t n, std::size_t w)
        : n_(n), w_(std::min(w, n)), unrolled_(n + w_), prefix_(n + w_), suffix_(n + w_) {}

    void run(std::span<const double> row, bool reverse, std::vector<double>& out) const {
        const std::size_t n = n_;
        const std::size_t w = w_;
        if (w + 1 >= n) {
            double smallest = kInf;
            for (double v : row) smallest = std::min(smallest, v);
            std::fill(out.begin(), out.end(), smallest);
            return;
        }
        if (w <= kDirectWindow) {
            // Short windows read the row in place; only the first (or last) w wrap round.
            const double* r = row.data();
            if (!reverse) {
                for (std::size_t j = 0; j < w; ++j) out[j] = at([&](std::size_t i) { return r[i]; }, false, j);
                for (std::size_t j = w; j < n; ++j) {
                    double smallest = r[j];
                    for (std::size_t m = 1; m <= w; ++m) smallest = std::min(smallest, r[j - m]);
                    out[j] = smallest;
                }
            } else {
                for (std::size_t j = 0; j + w < n; ++j) {
                    double smallest = r[j];
                    for (std::size_t m = 1; m <= w; ++m) smallest = std::min(smallest, r[j + m]);
                    out[j] = smallest;
                }
                for (std::size_t j = n - w; j < n; ++j) out[j] = at([&](std::size_t i) { return r[i]; }, true, j);
            }
            return;
        }
        // Forward, window j covers unrolled[j .. j + w] = row[j − w .. j]; reverse, row[j .. j + w].
        double* u = unrolled_.data();
        if (!reverse) {
            std::copy(row.end() - static_cast<std::ptrdiff_t>(w), row.end(), u);
            std::copy(row.begin(), row.end(), u + w);
        } else {
            std::copy(row.begin(), row.end(), u);
            std::copy(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(w), u + n);
        }
        const std::size_t len = n + w;
        const std::size_t block = w + 1;
        double* g = prefix_.data();
        double* h = suffix_.data();
        for (std::size_t start = 0; start < len; start += block) {
            const std::size_t stop = std::min(start + block, len);
            g[start] = u[start];
            for (std::size_t k = start + 1; k < stop; ++k) g[k] = std::min(g[k - 1], u[k]);
            h[stop - 1] = u[stop - 1];
            for (std::size_t k = stop - 1; k > start; --k) h[k - 1] = std::min(h[k], u[k - 1]);
        }
        for (std::size_t j = 0; j < n; ++j) out[j] = std::min(h[j], g[j + w]);
    }

    // One entry of the windowed row, from a function giving the row's entries.
    template <class Entry>
    double at(Entry entry, bool reverse, std::size_t j) const {
        double smallest = kInf;
        for (std::size_t m = 0; m <= w_; ++m) {
            const std::size_t i = reverse ? (j + m) % n_ : (j + n_ - m) % n_;
            smallest = std::min(smallest, entry(i));
        }
        return smallest;
    }

private:
    static constexpr std::size_t kDirectWindow = 4;
    std::size_t n_;
    std::size_t w_;  // at most n: a longer window only repeats entries
    mutable std::vector<double> unrolled_;
    mutable std::vector<double> prefix_;
    mutable std::vector<double> suffix_;
};

// The squared distance from p to the segment from a along (ex, ey), with the arithmetic of
// track_geometry::point_segment_distance up to its final square root; a NaN reads as +∞.
inline double squared_segment_distance(LocalPoint p, LocalPoint a, double ex, double ey, double len2) {
    const double num = (p.x - a.x) * ex + (p.y - a.y) * ey;
    double t = len2 == 0.0 ? 0.0 : num / len2;
    t = t < 0.0 ? 0.0 : t;
    t = t > 1.0 ? 1.0 : t;
    const double dx = a.x + t * ex - p.x;
    const double dy = a.y + t * ey - p.y;
    const double d2 = dx * dx + dy * dy;
    return d2 == d2 ? d2 : kInf;
}

// The segments of a closed line, laid out for a row of distances at a time. Distances are
// kept squared, with the arithmetic of track_geometry::point_segment_distance up to its
// final square root; a NaN reads as +∞. The square root is monotone, so the smallest
// squared distance is the square of the smallest distance, exactly.
class ClosedSegments {
public:
    explicit ClosedSegments(std::span<const LocalPoint> line) {
        const std::size_t n = line.size();
        ax_.resize(n);
        ay_.resize(n);
        ex_.resize(n);
        ey_.resize(n);
        len2_.resize(n);
        for (std::size_t j = 0; j < n; ++j) {
            const LocalPoint a = line[j];
            const LocalPoint b = line[j + 1 == n ? 0 : j + 1];
            ax_[j] = a.x;
            ay_[j] = a.y;
            ex_[j] = b.x - a.x;
            ey_[j] = b.y - a.y;
            len2_[j] = ex_[j] * ex_[j] + ey_[j] * ey_[j];
        }
    }

    void squared_distances(LocalPoint p, double* out) const {
        const std::size_t n = ax_.size();
        for (std::size_t j = 0; j < n; ++j) out[j] = squared_distance(p, j);
    }

    std::size_t size() const { return ax_.size(); }

    double squared_distance(LocalPoint p, std::size_t j) const {
        return squared_segment_distance(p, {ax_[j], ay_[j]}, ex_[j], ey_[j], len2_[j]);
    }

private:
    std::vector<double> ax_, ay_, ex_, ey_, len2_;
};

// The first index whose distance (the square root of the entry) is the smallest: two
// squared values a few units in the last place apart can share one square root.
std::size_t first_nearest(const double* squared, std::size_t n) {
    const double smallest = *std::min_element(squared, squared + n);
    if (!std::isfinite(smallest)) return 0;
    const double distance = std::sqrt(smallest);
    const double bound = smallest * (1.0 + 1e-12);
    for (std::size_t j = 0; j < n; ++j) {
        if (squared[j] <= bound && std::sqrt(squared[j]) == distance) return j;
    }
    return 0;
}

// The segments of B within reach of each point of A, found through square buckets of B's
// segments: the coverage needs a distance only when it is under the 30 m step cap, and the
// nearest segment, which for a point this close to B lies among them too. A segment left
// out is more than kNearReachM from the point, so its squared distance, rounding and all,
// stays above every value these rows keep; the rows give the same answers as the full table.
constexpr double kNearReachM = 32.0;
constexpr double kNearReach2 = kNearReachM * kNearReachM;
// A kept segment below this is surely nearer than any segment left out.
constexpr double kSureNearest2 = 31.0 * 31.0;
// Beyond this the rounding of the coordinates is no longer small against a metre of reach.
constexpr double kBucketCoordinateLimitM = 1e8;

class NearSegments {
public:
    // None when B cannot be bucketed cheaply (a coordinate that is not finite or too large,
    // or segments long enough to fill most buckets): the caller then measures every pair.
    static std::optional<NearSegments> build(std::span<const LocalPoint> a, std::span<const LocalPoint> b,
                                             const ClosedSegments& segments) {
        auto usable = [](std::span<const LocalPoint> line) {
            return std::all_of(line.begin(), line.end(), [](const LocalPoint& p) {
                return std::fabs(p.x) <= kBucketCoordinateLimitM && std::fabs(p.y) <= kBucketCoordinateLimitM;
            });
        };
        if (!usable(a) || !usable(b)) return std::nullopt;
        NearSegments out;
        if (!out.bucket(b)) return std::nullopt;
        out.measure(a, segments);
        return out;
    }

    std::size_t first(std::size_t i) const { return row_start_[i]; }
    std::size_t last(std::size_t i) const { return row_start_[i + 1]; }
    std::uint32_t segment(std::size_t e) const { return segment_[e]; }
    double squared(std::size_t e) const { return squared_[e]; }

    // The nearest segment of point i when the kept ones settle it: the first of the smallest
    // distance, as first_nearest picks it from the full row.
    std::optional<std::size_t> nearest(std::size_t i) const {
        const std::size_t from = first(i);
        const std::size_t to = last(i);
        if (from == to) return std::nullopt;
        double smallest = squared_[from];
        for (std::size_t e = from + 1; e < to; ++e) smallest = std::min(smallest, squared_[e]);
        if (!(smallest < kSureNearest2)) return std::nullopt;
        const double distance = std::sqrt(smallest);
        const double bound = smallest * (1.0 + 1e-12);
        for (std::size_t e = from; e < to; ++e) {
            if (squared_[e] <= bound && std::sqrt(squared_[e]) == distance) return segment_[e];
        }
        return std::nullopt;
    }

private:
    NearSegments() = default;

    std::size_t cell_of(double v, double origin, std::size_t count) const {
        const double g = (v - origin) / size_;
        if (!(g > 0.0)) return 0;
        if (!(g < static_cast<double>(count))) return count - 1;
        return static_cast<std::size_t>(g);
    }

    bool bucket(std::span<const LocalPoint> b) {
        const std::size_t n = b.size();
        double max_x = -kInf, max_y = -kInf;
        min_x_ = kInf;
        min_y_ = kInf;
        for (const auto& p : b) {
            min_x_ = std::min(min_x_, p.x);
            min_y_ = std::min(min_y_, p.y);
            max_x = std::max(max_x, p.x);
            max_y = std::max(max_y, p.y);
        }
        max_x_ = max_x;
        max_y_ = max_y;
        const double most = static_cast<double>(std::max<std::size_t>(4096, 4 * n));
        size_ = kNearReachM;
        auto count = [&](double extent) { return std::floor(extent / size_) + 1.0; };
        while (count(max_x - min_x_) * count(max_y - min_y_) > most) size_ *= 2.0;
        nx_ = static_cast<std::size_t>(count(max_x - min_x_));
        ny_ = static_cast<std::size_t>(count(max_y - min_y_));

        auto box = [&](std::size_t j) {
            const LocalPoint p = b[j];
            const LocalPoint q = b[j + 1 == n ? 0 : j + 1];
            return std::array<std::size_t, 4>{cell_of(std::min(p.x, q.x), min_x_, nx_),
                                              cell_of(std::max(p.x, q.x), min_x_, nx_),
                                              cell_of(std::min(p.y, q.y), min_y_, ny_),
                                              cell_of(std::max(p.y, q.y), min_y_, ny_)};
        };
        const std::size_t budget = 16 * n + 4096;
        bucket_start_.assign(nx_ * ny_ + 1, 0);
        std::size_t total = 0;
        for (std::size_t j = 0; j < n; ++j) {
            const auto [c0, c1, r0, r1] = box(j);
            total += (c1 - c0 + 1) * (r1 - r0 + 1);
            if (total > budget) return false;
            for (std::size_t r = r0; r <= r1; ++r) {
                for (std::size_t c = c0; c <= c1; ++c) ++bucket_start_[r * nx_ + c + 1];
            }
        }
        for (std::size_t k = 1; k < bucket_start_.size(); ++k) bucket_start_[k] += bucket_start_[k - 1];
        items_.resize(total);
        std::vector<std::uint32_t> fill(bucket_start_.begin(), bucket_start_.end() - 1);
        for (std::size_t j = 0; j < n; ++j) {
            const auto [c0, c1, r0, r1] = box(j);
            for (std::size_t r = r0; r <= r1; ++r) {
                for (std::size_t c = c0; c <= c1; ++c) items_[fill[r * nx_ + c]++] = static_cast<std::uint32_t>(j);
            }
        }
        return true;
    }

    void measure(std::span<const LocalPoint> a, const ClosedSegments& segments) {
        const std::size_t nb = segments.size();
        std::vector<std::uint32_t> seen(nb, 0);
        row_start_.assign(a.size() + 1, 0);
        // A metre beyond the reach keeps the bucket of every segment point within reach.
        constexpr double kLook = kNearReachM + 1.0;
        std::vector<std::pair<std::uint32_t, double>> row;
        for (std::size_t i = 0; i < a.size(); ++i) {
            const LocalPoint p = a[i];
            row.clear();
            if (p.x + kLook >= min_x_ && p.x - kLook <= max_x_ && p.y + kLook >= min_y_ && p.y - kLook <= max_y_) {
                const std::size_t c0 = cell_of(p.x - kLook, min_x_, nx_);
                const std::size_t c1 = cell_of(p.x + kLook, min_x_, nx_);
                const std::size_t r0 = cell_of(p.y - kLook, min_y_, ny_);
                const std::size_t r1 = cell_of(p.y + kLook, min_y_, ny_);
                const auto stamp = static_cast<std::uint32_t>(i + 1);
                for (std::size_t r = r0; r <= r1; ++r) {
                    for (std::size_t c = c0; c <= c1; ++c) {
                        const std::size_t cell = r * nx_ + c;
                        for (std::size_t e = bucket_start_[cell]; e < bucket_start_[cell + 1]; ++e) {
                            const std::uint32_t j = items_[e];
                            if (seen[j] == stamp) continue;
                            seen[j] = stamp;
                            const double d2 = segments.squared_distance(p, j);
                            if (d2 < kNearReach2) row.emplace_back(j, d2);
                        }
                    }
                }
                std::sort(row.begin(), row.end());
            }
            for (const auto& [j, d2] : row) {
                segment_.push_back(j);
                squared_.push_back(d2);
            }
            row_start_[i + 1] = segment_.size();
        }
    }

    double size_ = kNearReachM;
    double min_x_ = 0.0, min_y_ = 0.0, max_x_ = 0.0, max_y_ = 0.0;
    std::size_t nx_ = 1, ny_ = 1;
    std::vector<std::uint32_t> bucket_start_;
    std::vector<std::uint32_t> items_;
    std::vector<std::size_t> row_start_;
    std::vector<std::uint32_t> segment_;
    std::vector<double> squared_;
};

// min(distance, 30) from the squared distance: the root is taken only below 30 m.
double capped_step_cost(double squared) {
    constexpr double kCap2 = kStepCostCapM * kStepCostCapM;
    return squared >= kCap2 ? kStepCostCapM : std::sqrt(squared);
}

// Footprint points sorted by x for the test of points farther than 75 m from all of them.
bool any_point_within(const std::vector<LocalPoint>& sorted_by_x, LocalPoint q, double radius) {
    auto less_x = [](const LocalPoint& p, double x) { return numeric::less_nan_last(p.x, x); };
    auto it = std::lower_bound(sorted_by_x.begin(), sorted_by_x.end(), q.x - radius, less_x);
    for (; it != sorted_by_x.end() && it->x <= q.x + radius; ++it) {
        if (track_geometry::distance(q, *it) <= radius) return true;
    }
    return false;
}

MatchScore unusable_score(const SessionShape& shape, const Footprint& footprint, double tolerance_m) {
    MatchScore score;
    score.footprint_coverage = 0.0;
    score.gap_m = kInf;
    score.shape_gap_m = kInf;
    score.far_share = 0.0;
    score.lap_ratio = footprint.lap_m > 0.0 ? std::fabs(shape.lap_m - footprint.lap_m) / footprint.lap_m : kInf;
    score.tolerance_m = tolerance_m;
    score.verdict = ShapeVerdict::Uncertain;
    return score;
}

// The larger of the two, a value that is not a number left out.
double larger_known(double a, double b) {
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return std::max(a, b);
}

// The verdict of a complete score.
ShapeVerdict verdict_of(const MatchScore& score) {
    if (score.far_share > 0.25 || score.lap_ratio > 0.15) return ShapeVerdict::Mismatch;
    const bool good_fit = score.footprint_coverage >= 0.9 && score.gap_m <= 30.0 && score.far_share <= 0.1 &&
                          score.shape_gap_m <= 30.0;
    if (score.shape_direction == LoopDirection::Unknown || score.footprint_direction == LoopDirection::Unknown) {
        return ShapeVerdict::Uncertain;
    }
    if (score.shape_direction != score.footprint_direction) return ShapeVerdict::Mismatch;
    if (score.shift_m > 30.0) return ShapeVerdict::Uncertain;
    return good_fit ? ShapeVerdict::Match : ShapeVerdict::Uncertain;
}

// One chamfer pass over the grid. Forward: rows upward, columns left to right, each node
// lowered to its left, below, below-left and below-right neighbours plus their weights;
// backward: rows downward, right to left, with right, above, above-right and above-left.
// Each node depends on its row's previous node, so a group of rows is swept together with
// each row two columns behind the one before it: the nodes of one step are independent, and
// every node still sees exactly the neighbours a plain row-by-row sweep would.
// The forward pass meets every node before any neighbour reads it, so it also turns the
// squared distances measured around the segments into distances there.
template <bool forward>
void chamfer_pass(std::vector<double>& values, std::size_t cols, std::size_t rows, double cell) {
    constexpr std::size_t kGroup = 8;
    auto own = [](double node) { return forward && node != kInf ? std::sqrt(node) : node; };
    const double side = cell;
    const double diagonal = cell * kSqrt2;
    double* v = values.data();
    auto update = [&](std::size_t r, std::size_t c) {
        double* row = v + r * cols;
        double best = own(row[c]);
        if constexpr (forward) {
            if (c > 0) best = std::min(best, row[c - 1] + side);
            if (r > 0) {
                const double* below = row - cols;
                best = std::min(best, below[c] + side);
                if (c > 0) best = std::min(best, below[c - 1] + diagonal);
                if (c + 1 < cols) best = std::min(best, below[c + 1] + diagonal);
            }
        } else {
            if (c + 1 < cols) best = std::min(best, row[c + 1] + side);
            if (r + 1 < rows) {
                const double* above = row + cols;
                best = std::min(best, above[c] + side);
                if (c + 1 < cols) best = std::min(best, above[c + 1] + diagonal);
                if (c > 0) best = std::min(best, above[c - 1] + diagonal);
            }
        }
        row[c] = best;
    };
    // A node off the grid's edges has all its neighbours: a full group's step whose nodes
    // are all such runs without the edge tests.
    auto inner_step = [&](std::size_t first, std::size_t step) {
        for (std::size_t q = 0; q < kGroup; ++q) {
            const std::size_t along = step - 2 * q;
            if constexpr (forward) {
                double* row = v + (first + q) * cols;
                const double* below = row - cols;
                double best = own(row[along]);
                best = std::min(best, row[along - 1] + side);
                best = std::min(best, below[along] + side);
                best = std::min(best, below[along - 1] + diagonal);
                best = std::min(best, below[along + 1] + diagonal);
                row[along] = best;
            } else {
                const std::size_t c = cols - 1 - along;
                double* row = v + (rows - 1 - (first + q)) * cols;
                const double* above = row + cols;
                double best = own(row[c]);
                best = std::min(best, row[c + 1] + side);
                best = std::min(best, above[c] + side);
                best = std::min(best, above[c + 1] + diagonal);
                best = std::min(best, above[c - 1] + diagonal);
                row[c] = best;
            }
        }
    };
    for (std::size_t first = 0; first < rows; first += kGroup) {
        const std::size_t group = std::min(kGroup, rows - first);
        const std::size_t steps = cols + 2 * (group - 1);
        const bool inner_rows = group == kGroup && first > 0;
        for (std::size_t step = 0; step < steps; ++step) {
            if (inner_rows && step >= 2 * (kGroup - 1) + 1 && step + 2 <= cols) {
                inner_step(first, step);
                continue;
            }
            for (std::size_t q = 0; q < group; ++q) {
                if (step < 2 * q || step - 2 * q >= cols) continue;
                const std::size_t along = step - 2 * q;
                const std::size_t r = forward ? first + q : rows - 1 - (first + q);
                const std::size_t c = forward ? along : cols - 1 - along;
                update(r, c);
            }
        }
    }
}

// One point's distance to the footprint line through the grid, moved by a shift and capped:
// the clamped bilinear lookup of mean_capped_distance.
class CappedLookup {
public:
    CappedLookup(const FootprintIndex& index, double cap)
        : index_(index),
          nx_(static_cast<double>(index.nx)),
          ny_(static_cast<double>(index.ny)),
          cols_(index.columns()),
          cell_(index.cell),
          halve_(index.cell == 2.0),
          cap_(cap) {}

    double operator()(LocalPoint p, Shift shift) const {
        const double ux = p.x + shift.dx - index_.grid_origin.x;
        const double uy = p.y + shift.dy - index_.grid_origin.y;
        // Dividing by the common 2 m cell is multiplying by 0.5, exactly.
        const double gx = halve_ ? ux * 0.5 : ux / cell_;
        const double gy = halve_ ? uy * 0.5 : uy / cell_;
        if (!std::isfinite(gx) || !std::isfinite(gy)) return cap_;
        const double cx = std::clamp(gx, 0.0, nx_);
        const double cy = std::clamp(gy, 0.0, ny_);
        const double ox = cell_ * (gx - cx);
        const double oy = cell_ * (gy - cy);
        const double outside = (ox == 0.0 && oy == 0.0) ? 0.0 : std::hypot(ox, oy);
        // cx and cy are not negative: truncation is their floor.
        const std::size_t c = std::min(static_cast<std::size_t>(cx), index_.nx - 1);
        const std::size_t r = std::min(static_cast<std::size_t>(cy), index_.ny - 1);
        const double fx = cx - static_cast<double>(c);
        const double fy = cy - static_cast<double>(r);
        const double* lower = &index_.values[r * cols_ + c];
        const double* upper = lower + cols_;
        const double mix = lower[0] * ((1.0 - fx) * (1.0 - fy)) + lower[1] * (fx * (1.0 - fy)) +
                           upper[0] * ((1.0 - fx) * fy) + upper[1] * (fx * fy);
        return capped(outside + mix, cap_);
    }

private:
    const FootprintIndex& index_;
    double nx_;
    double ny_;
    std::size_t cols_;
    double cell_;
    bool halve_;
    double cap_;
};

}  // namespace

namespace steps {

namespace {

// The nodes from two before to two past a segment's extent along one axis, clamped to the grid.
std::pair<std::size_t, std::size_t> node_band(double lo, double hi, double origin, double cell, std::size_t last) {
    const double first = std::floor((lo - origin) / cell) - 2.0;
    const double end = std::ceil((hi - origin) / cell) + 2.0;
    const double top = static_cast<double>(last);
    const auto from = static_cast<std::size_t>(std::clamp(first, 0.0, top));
    const auto to = static_cast<std::size_t>(std::clamp(end, 0.0, top));
    return std::pair{from, to};
}

// The projected footprint and the size of its grid, without the grid's values: everything
// that decides whether a grid can be laid out at all.
std::optional<FootprintIndex> lay_out_footprint_index(std::span<const models::LatLon> footprint, double margin_m) {
    if (footprint.empty()) return std::nullopt;
    FootprintIndex index;
    index.origin = footprint.front();
    const models::LocalProjection projection(index.origin.lat, index.origin.lon);
    index.points.reserve(footprint.size());
    double min_x = kInf, min_y = kInf, max_x = -kInf, max_y = -kInf;
    for (const auto& p : footprint) {
        const auto q = projection.to_local(p.lat, p.lon);
        if (!std::isfinite(q.x) || !std::isfinite(q.y)) return std::nullopt;
        min_x = std::min(min_x, q.x);
        min_y = std::min(min_y, q.y);
        max_x = std::max(max_x, q.x);
        max_y = std::max(max_y, q.y);
        index.points.push_back(q);
    }
    const double width = (max_x - min_x) + 2.0 * margin_m;
    const double height = (max_y - min_y) + 2.0 * margin_m;
    if (!std::isfinite(width) || !std::isfinite(height) || width < 0.0 || height < 0.0) return std::nullopt;

    // A grid needs at least one cell each way for its bilinear lookups.
    double cell = 2.0;
    auto cells = [&](double extent) { return std::max(1.0, std::ceil(extent / cell)); };
    double nx = cells(width);
    double ny = cells(height);
    while (nx * ny > kMaxGridCells) {
        cell *= 1.5;
        nx = cells(width);
        ny = cells(height);
    }
    index.cell = cell;
    index.nx = static_cast<std::size_t>(nx);
    index.ny = static_cast<std::size_t>(ny);
    index.grid_origin = {min_x - margin_m, min_y - margin_m};

    const auto& pts = index.points;
    const LocalPoint go = index.grid_origin;
    auto band = [&](double lo, double hi, double origin, std::size_t last) {
        return node_band(lo, hi, origin, cell, last);
    };
    // Every segment measures the nodes of its box exactly: an outline of long segments
    // criss-crossing its whole box would cost its point count times the grid.
    double band_nodes = 0.0;
    for (std::size_t s = 0; s + 1 < pts.size(); ++s) {
        const LocalPoint a = pts[s];
        const LocalPoint b = pts[s + 1];
        const auto [c0, c1] = band(std::min(a.x, b.x), std::max(a.x, b.x), go.x, index.nx);
        const auto [r0, r1] = band(std::min(a.y, b.y), std::max(a.y, b.y), go.y, index.ny);
        band_nodes += static_cast<double>(c1 - c0 + 1) * static_cast<double>(r1 - r0 + 1);
    }
    if (band_nodes > kMaxBandNodes) return std::nullopt;
    return index;
}

// Measures the grid's values: exact distances around the segments, then the chamfer passes.
void fill_footprint_index(FootprintIndex& index) {
    const std::size_t cols = index.columns();
    const std::size_t rows = index.rows();
    index.values.assign(cols * rows, kInf);
    auto& v = index.values;
    const auto& pts = index.points;
    const LocalPoint go = index.grid_origin;
    const double cell = index.cell;
    auto band = [&](double lo, double hi, double origin, std::size_t last) {
        return node_band(lo, hi, origin, cell, last);
    };
    for (std::size_t s = 0; s + 1 < pts.size(); ++s) {
        const LocalPoint a = pts[s];
        const LocalPoint b = pts[s + 1];
        const auto [c0, c1] = band(std::min(a.x, b.x), std::max(a.x, b.x), go.x, index.nx);
        const auto [r0, r1] = band(std::min(a.y, b.y), std::max(a.y, b.y), go.y, index.ny);
        const double ex = b.x - a.x;
        const double ey = b.y - a.y;
        const double len2 = ex * ex + ey * ey;
        for (std::size_t r = r0; r <= r1; ++r) {
            const double y = go.y + static_cast<double>(r) * cell;
            double* row = &v[r * cols];
            for (std::size_t c = c0; c <= c1; ++c) {
                const double d2 = squared_segment_distance({go.x + static_cast<double>(c) * cell, y}, a, ex, ey, len2);
                if (d2 < row[c]) row[c] = d2;
            }
        }
    }
    // The nodes hold squared distances so far; the root is monotone, so the root of the
    // smallest, taken by the forward pass, is the smallest distance.

    // Forward pass, rows upward and columns left to right: left, below, below-left and
    // below-right; then the backward pass with their mirror images.
    chamfer_pass<true>(v, cols, rows, cell);
    chamfer_pass<false>(v, cols, rows, cell);
}

}  // namespace

std::optional<FootprintIndex> build_footprint_index(std::span<const models::LatLon> footprint, double margin_m) {
    auto index = lay_out_footprint_index(footprint, margin_m);
    if (index) fill_footprint_index(*index);
    return index;
}

double mean_capped_distance(std::span<const LocalPoint> points, const FootprintIndex& index, Shift shift,
                            double cap) {
    if (points.empty()) return 0.0;
    const CappedLookup lookup(index, cap);
    double sum = 0.0;
    for (const auto& p : points) sum += lookup(p, shift);
    return sum / static_cast<double>(points.size());
}

Shift best_shift(std::span<const LocalPoint> points, const FootprintIndex& index, double radius, double step,
                 double cap) {
    if (points.empty()) return {};
    const CappedLookup lookup(index, cap);
    const auto count = static_cast<double>(points.size());
    Shift best{};
    double best_value = mean_capped_distance(points, index, best, cap);
    double best_length = 0.0;
    // Every point adds a value in [0, cap] when no node is negative, so the running sum only
    // grows: once its mean so far is more than 1e-12 above the best, the trial's own mean is
    // too, and it can neither beat the best nor tie with it. Such a trial stops early.
    const bool growing = cap >= 0.0 && std::none_of(index.values.begin(), index.values.end(),
                                                    [](double v) { return v < 0.0; });
    const double radius2 = radius * radius;
    auto consider = [&](double sx, double sy) {
        if (!(sx * sx + sy * sy <= radius2)) return;
        const Shift trial{sx, sy};
        double sum = 0.0;
        for (std::size_t i = 0; i < points.size(); ++i) {
            sum += lookup(points[i], trial);
            if (growing && (i & 7) == 7 && sum / count - best_value > 1e-12) return;
        }
        const double r = sum / count;
        const double length = std::hypot(sx, sy);
        if (r < best_value - 1e-12 || (std::fabs(r - best_value) <= 1e-12 && length < best_length)) {
            best = trial;
            best_value = r;
            best_length = length;
        }
    };
    auto stage = [&](long n, double spacing, Shift around, bool from_zero) {
        for (long i = -n; i <= n; ++i) {
            const double sy = from_zero ? spacing * static_cast<double>(i) : around.dy + spacing * static_cast<double>(i);
            for (long j = -n; j <= n; ++j) {
                const double sx =
                    from_zero ? spacing * static_cast<double>(j) : around.dx + spacing * static_cast<double>(j);
                consider(sx, sy);
            }
        }
    };
    const long coarse = std::lround(radius / step);
    stage(coarse, step, {}, true);
    const long medium = std::lround(2.0 * step);
    stage(medium, 0.5, best, false);
    stage(5, 0.1, best, false);
    return best;
}

Coverage matched_coverage(std::span<const LocalPoint> a, std::span<const LocalPoint> b, double tolerance) {
    Coverage out;
    const std::size_t na = a.size();
    const std::size_t nb = b.size();
    if (na == 0) return out;
    out.covered.assign(na, false);
    const double pa = closed_length(a);
    const double pb = closed_length(b);
    if (nb < 2 || !(pa >= 100.0) || !(pb >= 100.0)) return out;
    if (na > kMaxTableCells / nb) return out;  // beyond what any caller may hand over

    // Squared distances from the points of A to the segments of B: the few within reach of
    // each point when B buckets, else the full table (every entry written before it is read).
    const ClosedSegments segments(b);
    const auto near = NearSegments::build(a, b, segments);
    std::unique_ptr<double[]> dist2;
    if (!near) dist2.reset(new double[na * nb]);
    std::vector<std::size_t> nearest(na);
    {
        std::vector<double> scratch(near ? nb : 0);
        for (std::size_t i = 0; i < na; ++i) {
            if (near) {
                const auto settled = near->nearest(i);
                if (settled) {
                    nearest[i] = *settled;
                } else {
                    segments.squared_distances(a[i], scratch.data());
                    nearest[i] = first_nearest(scratch.data(), nb);
                }
            } else {
                double* row = &dist2[i * nb];
                segments.squared_distances(a[i], row);
                nearest[i] = first_nearest(row, nb);
            }
        }
    }

    const double mean_segment = pb / static_cast<double>(nb);
    const std::size_t window = clamped_count(std::ceil(10.0 / mean_segment), 1, nb);
    const std::size_t jump_limit =
        clamped_count(std::ceil(3.0 * (pa / static_cast<double>(na)) / mean_segment) + 2.0, 0, nb);

    // Steps between the nearest segments of consecutive points, as the shorter way round.
    const auto nb_i = static_cast<std::int64_t>(nb);
    std::vector<std::int64_t> step(na);
    std::vector<bool> steady(na);
    bool all_steady = true;
    std::size_t first_unsteady = 0;
    for (std::size_t i = 0; i < na; ++i) {
        std::int64_t s = numeric::rem_euclid(
            static_cast<std::int64_t>(nearest[(i + 1) % na]) - static_cast<std::int64_t>(nearest[i]), nb_i);
        if (s > nb_i / 2) s -= nb_i;
        step[i] = s;
        steady[i] = static_cast<std::uint64_t>(s < 0 ? -s : s) <= jump_limit;
        if (!steady[i] && all_steady) {
            all_steady = false;
            first_unsteady = i;
        }
    }

    // The longest circular run of steady steps, the first of equally long ones.
    std::size_t run_start = 0;
    std::size_t run_length = 0;
    if (all_steady) {
        run_length = na;
    } else {
        std::size_t current_start = 0;
        std::size_t current_length = 0;
        for (std::size_t q = 0; q < na; ++q) {
            const std::size_t i = (first_unsteady + 1 + q) % na;
            if (steady[i]) {
                if (current_length == 0) current_start = i;
                ++current_length;
                if (current_length > run_length) {
                    run_length = current_length;
                    run_start = current_start;
                }
            } else {
                current_length = 0;
            }
        }
    }
    bool reverse = false;
    std::size_t anchor = 0;
    if (run_length > 0) {
        std::int64_t sum = 0;
        for (std::size_t q = 0; q < run_length; ++q) sum += step[(run_start + q) % na];
        reverse = sum < 0;
        anchor = (run_start + run_length / 2) % na;
    }
    const auto a_seg = static_cast<std::int64_t>(nearest[anchor]);

    // Positions along B from just behind the anchor's segment, once round and two beyond.
    const std::size_t positions = nb + 3;
    std::vector<std::uint32_t> seq(positions);
    for (std::size_t k = 0; k < positions; ++k) {
        const auto kk = static_cast<std::int64_t>(k);
        seq[k] = static_cast<std::uint32_t>(numeric::rem_euclid(reverse ? a_seg + 1 - kk : a_seg - 1 + kk, nb_i));
    }

    // The capped step cost of every position along B for one point of A. From the full
    // table: the window minimum of the squared distances, then its capped root. From the
    // kept segments: each one under the cap lowers the positions whose window holds it; a
    // window without one costs the cap, as its smallest squared distance is at least 30².
    // The root is monotone, so both give the same costs.
    const WindowMin smooth(nb, window);
    const std::size_t reach = std::min(window, nb - 1);
    std::vector<double> smoothed(near ? 0 : nb);
    // The kept segments touch few positions: only those go back to the cap for the next row.
    struct RowCosts {
        std::vector<double> cost;
        std::vector<std::size_t> touched;
    };
    RowCosts rows[2] = {{std::vector<double>(positions, kStepCostCapM), {}},
                        {std::vector<double>(positions, kStepCostCapM), {}}};
    std::vector<std::size_t> position_of(near ? nb : 0);
    for (std::size_t s = 0; s < position_of.size(); ++s) {
        const auto ss = static_cast<std::int64_t>(s);
        position_of[s] = static_cast<std::size_t>(numeric::rem_euclid(reverse ? a_seg + 1 - ss : ss - a_seg + 1, nb_i));
    }
    auto costs_of = [&](std::size_t t, RowCosts& into) -> const double* {
        const std::size_t i = (anchor + t) % na;
        auto& row_cost = into.cost;
        if (near) {
            for (std::size_t k : into.touched) row_cost[k] = kStepCostCapM;
            into.touched.clear();
            constexpr double kCap2 = kStepCostCapM * kStepCostCapM;
            for (std::size_t e = near->first(i); e < near->last(i); ++e) {
                const double d2 = near->squared(e);
                if (!(d2 < kCap2)) continue;
                const double d = std::sqrt(d2);
                const std::size_t j = near->segment(e);
                for (std::size_t m = 0; m <= reach; ++m) {
                    const std::size_t seg = reverse ? (j + nb - m) % nb : (j + m) % nb;
                    for (std::size_t k = position_of[seg]; k < positions; k += nb) {
                        if (d < row_cost[k]) {
                            if (row_cost[k] == kStepCostCapM) into.touched.push_back(k);
                            row_cost[k] = d;
                        }
                    }
                }
            }
        } else {
            smooth.run(std::span<const double>(&dist2[i * nb], nb), reverse, smoothed);
            for (std::size_t k = 0; k < positions; ++k) row_cost[k] = capped_step_cost(smoothed[seq[k]]);
        }
        return row_cost.data();
    };

    // Back pointers in 16 bits when the positions fit, halving the largest table. Two rows
    // go in one sweep: a position of the second row needs the first row only up to that
    // position, and the two running minima are then worked on side by side.
    auto programme = [&]<class Back>(std::vector<Back>& back) {
        back.resize((na - 1) * positions);
        std::vector<double> prev(positions, kInf);
        std::vector<double> cost(positions, kInf);
        const double* first_costs = costs_of(0, rows[0]);
        for (std::size_t k = 0; k < 3 && k < positions; ++k) prev[k] = first_costs[k];
        std::size_t t = 1;
        for (; t + 1 < na; t += 2) {
            const double* c0 = costs_of(t, rows[0]);
            const double* c1 = costs_of(t + 1, rows[1]);
            Back* back0 = &back[(t - 1) * positions];
            Back* back1 = &back[t * positions];
            const double* p = prev.data();
            double* next = cost.data();
            // The second row's minimum starts at +∞ and so takes the first row's cost at
            // position 0, as a running minimum started there would.
            double running0 = p[0];
            double running1 = kInf;
            Back at0 = 0;
            Back at1 = 0;
            for (std::size_t k = 0; k < positions; ++k) {
                const double v = p[k];
                const bool lower0 = v < running0;
                running0 = lower0 ? v : running0;
                at0 = lower0 ? static_cast<Back>(k) : at0;
                const double middle = running0 + c0[k];
                back0[k] = at0;
                const bool lower1 = middle < running1;
                running1 = lower1 ? middle : running1;
                at1 = lower1 ? static_cast<Back>(k) : at1;
                next[k] = running1 + c1[k];
                back1[k] = at1;
            }
            std::swap(prev, cost);
        }
        for (; t < na; ++t) {
            const double* c = costs_of(t, rows[0]);
            Back* back_row = &back[(t - 1) * positions];
            const double* p = prev.data();
            double* next = cost.data();
            double running = p[0];
            Back at = 0;
            for (std::size_t k = 0; k < positions; ++k) {
                const double v = p[k];
                const bool lower = v < running;
                running = lower ? v : running;
                at = lower ? static_cast<Back>(k) : at;
                next[k] = running + c[k];
                back_row[k] = at;
            }
            std::swap(prev, cost);
        }
        std::size_t end = 0;
        for (std::size_t k = 1; k < positions; ++k) {
            if (prev[k] < prev[end]) end = k;
        }
        return end;
    };
    std::vector<std::uint16_t> back16;
    std::vector<std::uint32_t> back32;
    const bool narrow = positions <= 65536;
    const std::size_t end = narrow ? programme(back16) : programme(back32);
    auto back_at = [&](std::size_t t, std::size_t k) -> std::size_t {
        const std::size_t e = (t - 1) * positions + k;
        return narrow ? back16[e] : back32[e];
    };

    // The matched distance is the uncapped window minimum, measured again for the one
    // position the path takes in each row.
    std::size_t covered = 0;
    std::size_t k = end;
    for (std::size_t t = na; t-- > 0;) {
        const std::size_t i = (anchor + t) % na;
        const double matched =
            std::sqrt(smooth.at([&](std::size_t j) { return segments.squared_distance(a[i], j); }, reverse, seq[k]));
        if (matched <= tolerance) {
            out.covered[i] = true;
            ++covered;
        }
        if (t > 0) k = back_at(t, k);
    }
    out.share = static_cast<double>(covered) / static_cast<double>(na);
    return out;
}

double longest_uncovered(std::span<const LocalPoint> line, const std::vector<bool>& covered) {
    const std::size_t n = line.size();
    if (n < 2 || covered.size() != n) return 0.0;
    auto weight = [&](std::size_t i) {
        const LocalPoint p = line[i];
        return (track_geometry::distance(line[(i + n - 1) % n], p) + track_geometry::distance(p, line[(i + 1) % n])) /
               2.0;
    };
    const auto first = std::find(covered.begin(), covered.end(), true);
    if (first == covered.end()) {
        double total = 0.0;
        for (std::size_t i = 0; i < n; ++i) total += weight(i);
        return total;
    }
    const auto start = static_cast<std::size_t>(first - covered.begin());
    double best = 0.0;
    double run = 0.0;
    for (std::size_t q = 1; q <= n; ++q) {
        const std::size_t i = (start + q) % n;
        if (covered[i]) {
            run = 0.0;
        } else {
            run += weight(i);
            best = std::max(best, run);
        }
    }
    return best;
}

}  // namespace steps

LoopDirection direction(std::span<const LatLon> points) {
    const std::size_t n = points.size();
    if (n < 3) return LoopDirection::Unknown;
    const models::LocalProjection projection(points[0].lat, points[0].lon);
    std::vector<LocalPoint> local;
    local.reserve(n);
    double min_x = kInf, min_y = kInf, max_x = -kInf, max_y = -kInf;
    for (const auto& p : points) {
        const auto q = projection.to_local(p.lat, p.lon);
        if (!std::isfinite(q.x) || !std::isfinite(q.y)) return LoopDirection::Unknown;
        min_x = std::min(min_x, q.x);
        min_y = std::min(min_y, q.y);
        max_x = std::max(max_x, q.x);
        max_y = std::max(max_y, q.y);
        local.push_back(q);
    }
    const double box = (max_x - min_x) * (max_y - min_y);
    if (!(box > 0.0)) return LoopDirection::Unknown;
    double twice = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const auto& p = local[i];
        const auto& q = local[(i + 1) % n];
        twice += p.x * q.y - q.x * p.y;
    }
    const double area = 0.5 * twice;
    if (!(std::fabs(area) >= 0.1 * box)) return LoopDirection::Unknown;
    return area > 0.0 ? LoopDirection::CounterClockwise : LoopDirection::Clockwise;
}

namespace steps {

StagedScore::StagedScore(const SessionShape& shape, const Footprint& footprint)
    : shape_(shape) {
    const double tolerance_m = larger_known(shape.tolerance_m, footprint.radius_m);
    const std::size_t ns = shape.points.size();
    const std::size_t nf = footprint.points.size();
    if (nf > kMaxFootprintPoints || (ns > 0 && nf > kMaxTableCells / ns)) {
        score_ = unusable_score(shape, footprint, tolerance_m);
        stage_ = Stage::Covered;
        return;
    }
    index_ = lay_out_footprint_index(footprint.points, kIndexMarginM);
    if (!index_) {
        score_ = unusable_score(shape, footprint, tolerance_m);
        stage_ = Stage::Covered;
        return;
    }
    score_.tolerance_m = tolerance_m;
    score_.lap_ratio = footprint.lap_m > 0.0 ? std::fabs(shape.lap_m - footprint.lap_m) / footprint.lap_m : kInf;
    score_.shape_direction = direction(shape.points);
    score_.footprint_direction = direction(footprint.points);
}

void StagedScore::place() {
    if (stage_ != Stage::Laid) return;
    auto& index = *index_;
    fill_footprint_index(index);
    const models::LocalProjection projection(index.origin.lat, index.origin.lon);
    std::vector<LocalPoint> session;
    session.reserve(shape_.points.size());
    for (const auto& p : shape_.points) session.push_back(projection.to_local(p.lat, p.lon));
    const Shift shift = best_shift(session, index, kShiftRadiusM, kShiftStepM, kShiftCapM);
    // The rest of the score needs only the projected outline.
    std::vector<double>().swap(index.values);

    shifted_.reserve(session.size());
    for (const auto& p : session) shifted_.push_back({p.x + shift.dx, p.y + shift.dy});
    if (!shifted_.empty()) {
        std::vector<LocalPoint> by_x = index.points;
        std::sort(by_x.begin(), by_x.end(),
                  [](const LocalPoint& a, const LocalPoint& b) { return numeric::less_nan_last(a.x, b.x); });
        std::size_t far = 0;
        for (const auto& p : shifted_) {
            if (!any_point_within(by_x, p, kFarM)) ++far;
        }
        score_.far_share = static_cast<double>(far) / static_cast<double>(shifted_.size());
    }
    score_.dx_m = shift.dx;
    score_.dy_m = shift.dy;
    score_.shift_m = std::hypot(shift.dx, shift.dy);
    stage_ = Stage::Placed;
}

void StagedScore::cover() {
    place();
    if (stage_ != Stage::Placed) return;
    const auto& outline = index_->points;
    const double tolerance_m = score_.tolerance_m;
    {
        const auto footprint_cover = matched_coverage(outline, shifted_, tolerance_m);
        score_.footprint_coverage = footprint_cover.share;
        score_.gap_m = longest_uncovered(outline, footprint_cover.covered);
    }
    const auto session_cover = matched_coverage(shifted_, outline, tolerance_m);
    score_.shape_gap_m = longest_uncovered(shifted_, session_cover.covered);
    score_.verdict = verdict_of(score_);
    index_.reset();
    std::vector<LocalPoint>().swap(shifted_);
    stage_ = Stage::Covered;
}

ShapeVerdict StagedScore::verdict() {
    if (stage_ == Stage::Covered) return score_.verdict;
    // The tests of the verdict in their order, each taken as soon as what it reads is known;
    // the coverage is measured only when the verdict still hangs on it.
    const auto shape_way = score_.shape_direction;
    const auto footprint_way = score_.footprint_direction;
    const bool both_known = shape_way != LoopDirection::Unknown && footprint_way != LoopDirection::Unknown;
    if (score_.lap_ratio > 0.15) return ShapeVerdict::Mismatch;
    if (both_known && shape_way != footprint_way) return ShapeVerdict::Mismatch;
    place();
    if (score_.far_share > 0.25) return ShapeVerdict::Mismatch;
    if (!both_known) return ShapeVerdict::Uncertain;
    if (score_.shift_m > 30.0) return ShapeVerdict::Uncertain;
    cover();
    return score_.verdict;
}

bool StagedScore::needs_placing() const {
    if (stage_ != Stage::Laid) return false;
    const auto shape_way = score_.shape_direction;
    const auto footprint_way = score_.footprint_direction;
    const bool both_known = shape_way != LoopDirection::Unknown && footprint_way != LoopDirection::Unknown;
    if (score_.lap_ratio > 0.15) return false;
    return !(both_known && shape_way != footprint_way);
}

std::size_t StagedScore::placing_bytes() const {
    if (stage_ != Stage::Laid) return 0;
    return index_->columns() * index_->rows() * sizeof(double);
}

std::size_t StagedScore::covering_bytes() const {
    if (stage_ == Stage::Covered) return 0;
    // The two ways round are measured one after the other; each keeps a table of back
    // pointers over the positions along B (16 bits while they fit) and, when B's segments
    // do not bucket, the full table of squared distances.
    auto one_way = [](std::size_t na, std::size_t nb) {
        const std::size_t positions = nb + 3;
        const std::size_t back = positions <= 65536 ? sizeof(std::uint16_t) : sizeof(std::uint32_t);
        return na * positions * back + na * nb * sizeof(double);
    };
    const std::size_t ns = shape_.points.size();
    const std::size_t nf = index_->points.size();
    return std::max(one_way(nf, ns), one_way(ns, nf));
}

double StagedScore::footprint_coverage() {
    cover();
    return score_.footprint_coverage;
}

MatchScore StagedScore::score() {
    cover();
    return score_;
}

}  // namespace steps

MatchScore link_score(const SessionShape& shape, const Footprint& footprint) {
    return steps::StagedScore(shape, footprint).score();
}

}  // namespace velmora::track_identity
