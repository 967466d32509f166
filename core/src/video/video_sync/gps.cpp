/*
 * Finds the session time at video time 0 by matching the camera's GPS path to the session's. It
 * first checks the recording, the session and the fixes, then projects both paths onto one flat
 * plane and requires the camera to have been on the session's track. The clocks give a coarse
 * offset, a search around it picks the offset with the smallest median distance, and the same
 * search is repeated lap by lap to see whether the laps agree. Later steps rely on what earlier
 * ones have established, such as time order and finite numbers, so the order of the steps matters.
 * The grid lookups and all searches draw on one work budget.
 */
#include "video/video_sync/gps.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "base/numeric.hpp"

namespace velmora::video_sync::gps {

namespace {

using reliability::GpsReason;
using reliability::GpsRejection;

constexpr double kMetresPerDegree = 111320.0;
constexpr double kDegToRad = 0.017453292519943295;
constexpr double kMaxPrecision = 2.0;
constexpr std::uint16_t kFix3d = 3;
constexpr double kMovingSpeed = 5.0;
constexpr double kMaxGapS = 0.5;
constexpr double kJumpSlackM = 1.0;
// A block of three by three cells reaches at least 10 m in every direction, well past the 3 m at
// which a fix counts as off the track.
constexpr double kCellM = 10.0;
constexpr double kOffTrackM = 3.0;
constexpr double kOnTrackShare = 0.99;
constexpr double kMaxMedianM = 1.5;
// 401 candidates in steps of 0.01 s cover the window from -2 s to +2 s with both ends included, so
// this, the step and the half window must change together.
constexpr int kCandidates = 401;
constexpr double kStepS = 0.01;
constexpr double kHalfWindowS = 2.0;
constexpr double kMaxInterpolationGapS = 1.0;
constexpr std::size_t kMinLapFixes = 50;
constexpr std::size_t kMinLaps = 2;
constexpr double kMaxLapScatterFrames = 1.0;

struct Xy {
    double x = 0;
    double y = 0;
};

// Flat local coordinates in metres, x to the east and y to the north of the reference point. The
// cosine shrinks degrees of longitude for the reference latitude, so distances are good only near
// that point.
struct Projection {
    double lat_ref = 0;
    double lon_ref = 0;
    double cos_ref = 1;
    Xy operator()(double lat, double lon) const {
        return {(lon - lon_ref) * kMetresPerDegree * cos_ref, (lat - lat_ref) * kMetresPerDegree};
    }
};

Projection around(double lat, double lon) { return {lat, lon, std::cos(lat * kDegToRad)}; }

bool valid_position(double lat, double lon) {
    return std::isfinite(lat) && std::isfinite(lon) && std::fabs(lat) <= 90 && std::fabs(lon) <= 180;
}

GpsRejection reject(GpsReason r, double value = 0) { return {r, value}; }

// A refused request leaves the balance as it was. Callers ask before they do the work, so the
// limit holds even for a single large step.
class Budget {
public:
    bool take(long long units) {
        if (units < 0 || units > left_) return false;
        left_ -= units;
        return true;
    }

private:
    long long left_ = kWorkBudget;
};

// The median as the mean of the two middle values; the values are reordered.
double median_of(std::vector<double>& v) {
    const std::size_t n = v.size();
    auto mid = v.begin() + static_cast<std::ptrdiff_t>(n / 2);
    // Needs at least one value, which callers check first. Afterwards nothing before `mid` exceeds
    // it, so for an even count the largest value there is the lower middle: 4, 1, 3, 2 gives 3 and
    // 2, hence 2.5.
    std::nth_element(v.begin(), mid, v.end(), numeric::LessNanLast{});
    const double upper = *mid;
    if (n % 2 == 1) return upper;
    const double lower = *std::max_element(v.begin(), mid, numeric::LessNanLast{});
    return (lower + upper) / 2.0;
}

// `times` and `xy` run in parallel, one entry for each session point, and the times never
// decrease.
struct Track {
    std::vector<double> times;
    std::vector<Xy> xy;  // around the first session point
    Projection projection;
};

// A camera fix with its time still on the recording's time line. Its position uses the track's
// projection, so the two can be subtracted directly.
struct Fix {
    double time_s = 0;
    Xy xy;
};

enum class SearchFailure { NoScore, EdgeOfWindow, TooLarge };

// The median distance between the fixes, shifted by `offset`, and the track position interpolated
// at the same moment. It compares where both were at one time, not merely whether the paths touch,
// which is what makes it sensitive to the offset. `scratch` is reused between calls to avoid an
// allocation for each candidate.
std::optional<double> score_at(const Track& track, std::span<const Fix> fixes, double offset, std::vector<double>& scratch) {
    scratch.clear();
    const double first = track.times.front();
    const double last = track.times.back();
    const std::size_t n = track.times.size();
    const auto& times = track.times;
    std::size_t hint = 0;  // the fixes come in time order, so the last point found is a good start
    for (const Fix& f : fixes) {
        const double t = f.time_s + offset;
        if (!(t >= first && t <= last)) continue;
        // The last point at or before t: a few steps from the hint, else a binary search.
        std::size_t i = hint;
        if (times[i] <= t && (i + 1 == n || times[i + 1] > t)) {
        } else if (times[i] <= t && i + 2 < n && times[i + 1] <= t && times[i + 2] > t) {
            i += 1;
        } else {
            const auto it = std::upper_bound(times.begin(), times.end(), t);
            i = static_cast<std::size_t>(it - times.begin());
            i = i == 0 ? 0 : i - 1;
        }
        hint = i;
        // A time equal to the last point's has no segment after it, so the final segment is used
        // instead. This needs at least two points, which the session check guarantees.
        if (i + 1 >= n) i = n - 2;
        const double t0 = track.times[i];
        const double t1 = track.times[i + 1];
        // Over a long hole in the session's points a straight line says little about the real
        // path, so the fix is left out of the score.
        if (t1 - t0 > kMaxInterpolationGapS) continue;
        Xy p = track.xy[i];
        // Session points may share a time, and dividing by their zero difference would spoil the
        // position.
        if (t1 != t0) {
            const double u = (t - t0) / (t1 - t0);
            p = {p.x + u * (track.xy[i + 1].x - p.x), p.y + u * (track.xy[i + 1].y - p.y)};
        }
        scratch.push_back(std::hypot(p.x - f.xy.x, p.y - f.xy.y));
    }
    // At least half of the fixes must be compared, or an offset that leaves only a few of them
    // inside the session could win by chance. Of 100 fixes, 49 give no score and 50 give one.
    if (scratch.empty() || 2 * scratch.size() < fixes.size()) return std::nullopt;
    return median_of(scratch);
}

// Scores each candidate around `centre` and refines the best one between steps. The whole cost is
// charged up front, so a full budget of 50000000 allows 124688 fixes in one search.
std::variant<double, SearchFailure> fine_search(const Track& track, std::span<const Fix> fixes, double centre,
                                                Budget& budget) {
    if (!std::isfinite(centre)) return SearchFailure::NoScore;
    if (!budget.take(static_cast<long long>(kCandidates) * static_cast<long long>(fixes.size()))) {
        return SearchFailure::TooLarge;
    }
    std::vector<std::optional<double>> scores(kCandidates);
    std::vector<double> scratch;
    scratch.reserve(fixes.size());
    std::optional<int> best;
    for (int i = 0; i < kCandidates; ++i) {
        // Computed from i directly, never by adding steps, so no error builds up.
        const double o = centre - kHalfWindowS + kStepS * i;
        scores[i] = score_at(track, fixes, o, scratch);
        // The strict comparison keeps the earliest of equal scores.
        if (scores[i] && std::isfinite(*scores[i]) && (!best || *scores[i] < *scores[*best])) best = i;
    }
    if (!best) return SearchFailure::NoScore;
    // A minimum at the border may continue outside the window, so it is no proof of a real one.
    // Leaving here also means that both neighbours read below exist.
    if (*best == 0 || *best == kCandidates - 1) return SearchFailure::EdgeOfWindow;
    const int b = *best;
    const double at = centre - kHalfWindowS + kStepS * b;
    double result = at;
    if (scores[b - 1] && scores[b + 1]) {
        const double sa = *scores[b - 1];
        const double sb = *scores[b];
        const double sd = *scores[b + 1];
        // Fits a parabola through the best score and its neighbours and moves to its lowest point.
        // Scores 0.6, 0.4 and 0.5 give k = 0.3 and a shift of 0.1 / 0.6 of a step, about 0.0017 s.
        // A nearly flat curve has no usable lowest point and keeps the plain candidate, and the
        // clamp holds the shift to one step.
        const double k = sa - 2 * sb + sd;
        if (std::fabs(k) >= 1e-12) result = at + kStepS * std::clamp((sa - sd) / (2 * k), -1.0, 1.0);
    }
    if (!std::isfinite(result)) return SearchFailure::NoScore;
    return result;
}

struct CellKey {
    std::int64_t cx = 0;
    std::int64_t cy = 0;
    bool operator==(const CellKey&) const = default;
};

struct CellHash {
    std::size_t operator()(const CellKey& k) const {
        // Different cells may share a hash; the map then compares the keys, so a collision costs
        // only time.
        return std::hash<std::int64_t>{}(k.cx * 73856093) ^ std::hash<std::int64_t>{}(k.cy * 19349663);
    }
};

CellKey cell_of(Xy p) {
    // Rounds down rather than towards zero, so that -3 m falls in cell -1 and 3 m in cell 0;
    // otherwise the cells beside the origin would merge into one of double width.
    return {numeric::saturating_cast<std::int64_t>(std::floor(p.x / kCellM)),
            numeric::saturating_cast<std::int64_t>(std::floor(p.y / kCellM))};
}

}  // namespace

// The first failed check decides the reason that is returned, so moving a check changes which
// sentence the user gets as well as what later steps may assume.
std::variant<GpsResult, reliability::GpsRejection> gps_sync(const CameraInput& camera, const SessionSignals& session) {
    Budget budget;
    GpsEvidence ev;

    // 1. The recording.
    if (!(std::isfinite(camera.duration_s) && camera.duration_s > 0 && std::isfinite(camera.frame_rate) &&
          camera.frame_rate > 0)) {
        return reject(GpsReason::RecordingInvalid);
    }

    // 2. The session.
    const auto& points = session.points;
    // Two points are the least that form a segment, and the time order checked below is what the
    // binary search in `score_at` needs. Equal times are allowed.
    bool session_ok = points.size() >= 2 && (!session.gps_zero_utc_s || std::isfinite(*session.gps_zero_utc_s));
    for (std::size_t i = 0; session_ok && i < points.size(); ++i) {
        const auto& p = points[i];
        session_ok = std::isfinite(p.time_s) && valid_position(p.lat, p.lon) && (i == 0 || p.time_s >= points[i - 1].time_s);
    }
    for (std::size_t i = 0; session_ok && i < session.lap_starts_s.size(); ++i) {
        session_ok = std::isfinite(session.lap_starts_s[i]) &&
                     (i == 0 || session.lap_starts_s[i] >= session.lap_starts_s[i - 1]);
    }
    if (!session_ok) return reject(GpsReason::SessionGpsInvalid);

    // 3. Usable fixes.
    if (camera.gps.empty()) return reject(GpsReason::NoGps);
    ev.samples = camera.gps.size();
    std::vector<const gpmf::GoProFix*> usable;
    for (const auto& f : camera.gps) {
        // A precision that is not a number fails this comparison and is dropped here, while a
        // negative one passes and is counted as invalid in the next step.
        if (f.fix == kFix3d && f.precision < kMaxPrecision) usable.push_back(&f);
    }
    if (usable.empty()) return reject(GpsReason::NoGoodFix);
    ev.used = usable.size();

    // 4. Invalid numbers.
    std::size_t invalid = 0;
    // Counts every bad fix instead of stopping at the first, because the rejection carries the
    // number.
    for (const auto* f : usable) {
        const bool bad = !std::isfinite(f->time_s) || f->time_s < 0 || !valid_position(f->lat, f->lon) ||
                         !std::isfinite(f->speed) || f->speed < 0 || !std::isfinite(f->precision) || f->precision < 0 ||
                         (f->utc_s && !std::isfinite(*f->utc_s));
        if (bad) ++invalid;
    }
    if (invalid > 0) return reject(GpsReason::InvalidNumbers, static_cast<double>(invalid));

    // 5. Order.
    for (std::size_t i = 1; i < usable.size(); ++i) {
        if (usable[i]->time_s < usable[i - 1]->time_s) return reject(GpsReason::TimesOutOfOrder);
    }

    // 6. Precision and gaps.
    for (std::size_t i = 0; i < usable.size(); ++i) {
        ev.dop_max = std::max(ev.dop_max, usable[i]->precision);
        // Gaps are measured between usable fixes, so a run of discarded ones shows up as a gap.
        // With a fix each 0.1 s, five discarded in a row leave 0.6 s, which is over the limit.
        if (i > 0) ev.longest_gap_s = std::max(ev.longest_gap_s, usable[i]->time_s - usable[i - 1]->time_s);
    }
    if (ev.longest_gap_s > kMaxGapS) return reject(GpsReason::Gap, ev.longest_gap_s);

    // 7. Jumps and repeats.
    std::size_t jumps = 0;
    for (std::size_t i = 1; i < usable.size(); ++i) {
        const auto& a = *usable[i - 1];
        const auto& b = *usable[i];
        // An exactly repeated position counts like a jump. Any such count ends the run, so the
        // evidence of a successful run rightly keeps 0 in both fields.
        if (a.lat == b.lat && a.lon == b.lon) {
            ++jumps;
            continue;
        }
        // The projection is centred on the earlier fix, so the result is the step itself. The step
        // may be as long as the faster of the two speeds allows, plus 1 m: 40 and 42 over 0.1 s
        // allow 5.2 m.
        const Xy d = around(a.lat, a.lon)(b.lat, b.lon);
        const double allowed_travel = std::max(a.speed, b.speed) * (b.time_s - a.time_s);
        if (!std::isfinite(allowed_travel)) return reject(GpsReason::TimingInvalid);
        if (std::hypot(d.x, d.y) > allowed_travel + kJumpSlackM) ++jumps;
    }
    if (jumps > 0) return reject(GpsReason::JumpsOrRepeats, static_cast<double>(jumps));

    // 8. Distance of each fix to the session track through a grid of 10 m cells.
    Track track;
    track.projection = around(points.front().lat, points.front().lon);
    track.times.reserve(points.size());
    track.xy.reserve(points.size());
    std::unordered_map<CellKey, std::vector<std::size_t>, CellHash> grid;
    for (std::size_t i = 0; i < points.size(); ++i) {
        track.times.push_back(points[i].time_s);
        track.xy.push_back(track.projection(points[i].lat, points[i].lon));
        // Stores indices in time order by cell, so each fix is measured against nearby points only
        // and not against the whole session.
        grid[cell_of(track.xy.back())].push_back(i);
    }
    std::vector<Fix> fixes;
    fixes.reserve(usable.size());
    std::vector<double> distances;
    distances.reserve(usable.size());
    for (const auto* f : usable) {
        const Xy p = track.projection(f->lat, f->lon);
        fixes.push_back({f->time_s, p});
        const CellKey c = cell_of(p);
        // Stays infinite when the surrounding cells hold no track point. Such a fix sorts last and
        // counts as off the track.
        double best = std::numeric_limits<double>::infinity();
        for (std::int64_t dx = -1; dx <= 1; ++dx) {
            for (std::int64_t dy = -1; dy <= 1; ++dy) {
                const auto it = grid.find({c.cx + dx, c.cy + dy});
                if (it == grid.end()) continue;
                if (!budget.take(static_cast<long long>(it->second.size()))) return reject(GpsReason::TooLarge);
                for (const std::size_t i : it->second) {
                    best = std::min(best, std::hypot(track.xy[i].x - p.x, track.xy[i].y - p.y));
                }
            }
        }
        distances.push_back(best);
    }

    // 9. On the track.
    {
        std::vector<double> sorted = distances;
        std::sort(sorted.begin(), sorted.end(), numeric::LessNanLast{});
        const std::size_t n = sorted.size();
        ev.median_track_m = n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2.0;
        // The nearest rank, turned into an index from 0: 250 fixes give ceil(247.5) - 1 = 247. The
        // bounds on the next line keep it inside the list.
        const double at = std::ceil(0.99 * static_cast<double>(n)) - 1;
        const std::size_t index = std::min(static_cast<std::size_t>(std::max(at, 0.0)), n - 1);
        ev.p99_track_m = sorted[index];
        if (ev.median_track_m > kMaxMedianM) return reject(GpsReason::MedianDistance, ev.median_track_m);
        const auto near = static_cast<double>(std::count_if(sorted.begin(), sorted.end(), [](double d) { return d <= kOffTrackM; }));
        // At least 99 percent of the fixes must lie within 3 m. With 11 of 1000 outside, the share
        // is 0.989 and the rejection reports 1.1 percent.
        const double share = near / static_cast<double>(n);
        if (share < kOnTrackShare) return reject(GpsReason::OffTrack, (1 - share) * 100);
    }

    // 10. Coarse offset from the clocks.
    std::vector<double> clock_offsets;
    for (const auto* f : usable) {
        if (!f->utc_s) continue;
        // The UTC time at video time 0 according to this fix. The median over all fixes keeps a
        // few odd clock readings from moving the result.
        const double d = *f->utc_s - f->time_s;
        if (!std::isfinite(d)) return reject(GpsReason::TimingInvalid);
        clock_offsets.push_back(d);
    }
    if (!session.gps_zero_utc_s || clock_offsets.empty()) return reject(GpsReason::NoSessionGpsTime);
    // If a fix at video 5 reads UTC 1005, video time 0 is UTC 1000; with session time 0 at UTC 940
    // the coarse offset is 60.
    const double coarse = median_of(clock_offsets) - *session.gps_zero_utc_s;
    if (!std::isfinite(coarse) || !std::isfinite(camera.duration_s + coarse)) return reject(GpsReason::TimingInvalid);
    // The recording covers session time from `coarse` to `coarse` plus its duration, and this span
    // must touch the one from 0 to the last point.
    if (!(camera.duration_s + coarse >= 0 && coarse <= points.back().time_s)) return reject(GpsReason::OutsideSession);
    ev.coarse_offset_s = coarse;

    // 11, 12. Fine search with the moving fixes.
    std::vector<Fix> moving;
    for (std::size_t i = 0; i < usable.size(); ++i) {
        // `usable` and `fixes` share their index. A slow car is in nearly the same place at
        // neighbouring offsets, so its fixes say little about timing. If none remain, the search
        // finds no score and the run ends as outside the session.
        if (usable[i]->speed >= kMovingSpeed) moving.push_back(fixes[i]);
    }
    const auto fine = fine_search(track, moving, coarse, budget);
    if (const auto* failure = std::get_if<SearchFailure>(&fine)) {
        switch (*failure) {
            case SearchFailure::NoScore: return reject(GpsReason::OutsideSession);
            case SearchFailure::EdgeOfWindow: return reject(GpsReason::EdgeOfWindow);
            case SearchFailure::TooLarge: return reject(GpsReason::TooLarge);
        }
    }
    const double offset = std::get<double>(fine);

    // 13. One offset per lap.
    const auto& starts = session.lap_starts_s;
    // Only a stretch between two starts is a lap here, so five starts give four laps and what
    // follows the last start is not used.
    const std::size_t laps = starts.empty() ? 0 : starts.size() - 1;
    // Compared as floating point first, because the integer product below could overflow for very
    // large counts.
    if (laps > 0 && static_cast<double>(laps) * static_cast<double>(moving.size()) > static_cast<double>(kWorkBudget)) {
        return reject(GpsReason::TooLarge);
    }
    if (!budget.take(static_cast<long long>(laps) * static_cast<long long>(moving.size()))) {
        return reject(GpsReason::TooLarge);
    }
    std::vector<double> lap_offsets;
    std::vector<Fix> lap_fixes;
    for (std::size_t k = 0; k < laps; ++k) {
        lap_fixes.clear();
        for (const Fix& f : moving) {
            const double t = offset + f.time_s;
            // The end is exclusive, so a fix exactly on a lap start belongs to the new lap alone.
            if (starts[k] <= t && t < starts[k + 1]) lap_fixes.push_back(f);
        }
        if (lap_fixes.size() < kMinLapFixes) continue;
        // Centred on the offset of the whole run, so a lap can differ from it by less than 2 s
        // before it is rejected as an edge.
        const auto lap = fine_search(track, lap_fixes, offset, budget);
        if (const auto* failure = std::get_if<SearchFailure>(&lap)) {
            if (*failure == SearchFailure::EdgeOfWindow) return reject(GpsReason::EdgeOfWindow);
            if (*failure == SearchFailure::TooLarge) return reject(GpsReason::TooLarge);
            // A lap without any score is skipped like one with too few fixes, while the other two
            // failures end the run.
            continue;
        }
        lap_offsets.push_back(std::get<double>(lap));
    }

    // 14. The laps must agree.
    if (lap_offsets.size() < kMinLaps) return reject(GpsReason::TooFewLaps, static_cast<double>(lap_offsets.size()));
    double sum_squares = 0;
    for (const double o : lap_offsets) {
        // The scatter is the root mean square distance from the offset of the whole run, not from
        // the laps' own mean, so a shift common to all laps counts too. At 60 frames per second,
        // laps at +0.01 s and -0.01 s give 0.6 frames, which passes.
        const double frames = (o - offset) * camera.frame_rate;
        sum_squares += frames * frames;
    }
    const double scatter = std::sqrt(sum_squares / static_cast<double>(lap_offsets.size()));
    if (!std::isfinite(scatter)) return reject(GpsReason::TimingInvalid);
    if (scatter >= kMaxLapScatterFrames) return reject(GpsReason::LapScatter, scatter);

    // 15.
    ev.lap_count = lap_offsets.size();
    ev.lap_offset_scatter_frames = scatter;
    ev.offset_s = offset;
    return GpsResult{offset, ev};
}

}  // namespace velmora::video_sync::gps
