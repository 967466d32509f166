/*
 * Turns video picks of a kart crossing the painted line into a measured start/finish line, and
 * re-checks such a measurement later. measure_line re-derives the saved sync, maps one pick per
 * lap to session time, and asks position_at for the place at that time and half a second either
 * side to get a heading. fit_marks averages the marks into one direction and centre, and the line
 * follows from that. validate_line_measurement_evidence runs the same fit on stored marks, so both
 * paths share one geometry. Failures come back as sentences, and the first one ends the work.
 */
#include "video/start_line/start_line_measure.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include <fmt/format.h>

#include "track/alignment.hpp"

namespace velmora::start_line_measure {

namespace {

constexpr double kRadToDeg = 57.29577951308232;
constexpr double kDegToRad = 0.017453292519943295;
constexpr double kMetresPerDegree = 111320.0;
constexpr std::size_t kMinLaps = 3;
constexpr std::size_t kMaxLaps = 20;
// The extra 1e-8 absorbs rounding at the round limits: marks computed as exactly 1 s apart are
// refused, while a 0.5 s GPS gap, a 3 m spread and a 30 degree turn still pass. The Shown
// constants carry the round numbers into the messages, so each pair has to change together.
constexpr double kApartS = 1.00000001;
constexpr int kApartShownS = 1;
constexpr double kMaxGapS = 0.50000001;
constexpr double kHalfWindowS = 0.5;
constexpr double kMinTravelM = 0.01;
constexpr double kMaxSpreadM = 3.00000001;
constexpr int kMaxSpreadShownM = 3;
constexpr double kNewLineWidthM = 25;
constexpr double kMaxRotationDeg = 30.00000001;
constexpr int kMaxRotationShownDeg = 30;
constexpr double kTolerance = 1e-7;
constexpr double kAlongToleranceM = 1e-5;

// Into [0, 360). A tiny negative angle would come out as exactly 360 after the addition,
// which no check accepts as a heading: it is 0.
double normalise_deg(double a) {
    // fmod keeps the sign of its input, so -90 stays -90 here and needs the added full turn to
    // become 270.
    double r = std::fmod(a, 360.0);
    if (r < 0) r += 360.0;
    if (r >= 360.0) r = 0.0;
    return r;
}

bool valid_position(double lat, double lon) {
    return std::isfinite(lat) && std::isfinite(lon) && std::fabs(lat) <= 90 && std::fabs(lon) <= 180;
}

// The upper bound is exclusive, matching the range normalise_deg returns.
bool valid_heading(double h) { return std::isfinite(h) && h >= 0 && h < 360; }

std::string apart_sentence(double distance_s) {
    return fmt::format(
        "These marks are only {:.3f}s apart. Choose different crossings more than {}s apart, even when the lap labels "
        "differ.",
        distance_s, kApartShownS);
}

std::string span_sentence(double spread) {
    return fmt::format("The line marks span {:.2f}m along the track (maximum {}m). Check the selected frames.", spread,
                       kMaxSpreadShownM);
}

// The tolerance is absolute, whatever the unit. A non-finite value is near nothing, not even
// itself, so a sync holding one never compares equal.
bool near(double a, double b) { return std::isfinite(a) && std::isfinite(b) && std::fabs(a - b) <= kTolerance; }

bool same_sync(const LandmarkSync& a, const LandmarkSync& b) {
    if (!near(a.offset_s, b.offset_s) || !near(a.spread_s, b.spread_s)) return false;
    // Sizes are compared first because the loops below index both sides in step; the same entries
    // in another order count as different.
    if (a.anchors.size() != b.anchors.size() || a.matches.size() != b.matches.size()) return false;
    for (std::size_t i = 0; i < a.anchors.size(); ++i) {
        if (!near(a.anchors[i].elapsed_s, b.anchors[i].elapsed_s) || !near(a.anchors[i].video_s, b.anchors[i].video_s)) {
            return false;
        }
    }
    for (std::size_t i = 0; i < a.matches.size(); ++i) {
        const auto& x = a.matches[i];
        const auto& y = b.matches[i];
        if (!near(x.elapsed_s, y.elapsed_s) || !near(x.offset_s, y.offset_s) || !near(x.distance_m, y.distance_m) ||
            !near(x.lat, y.lat) || !near(x.lon, y.lon)) {
            return false;
        }
    }
    return true;
}

// Metres from the fit's mean position, projected on the unit travel direction: positive is ahead,
// and sideways distance adds nothing. With the direction due north, a point 0.0001 degrees north
// of the mean lies at 11.132. Longitude is shrunk by the cosine of the mean latitude, so this is a
// flat local approximation.
double along_of(const MarkFit& fit, double lat, double lon) {
    return fit.north * kMetresPerDegree * (lat - fit.mean_lat) +
           fit.east * std::cos(fit.mean_lat * kDegToRad) * kMetresPerDegree * (lon - fit.mean_lon);
}

// Comes out near zero, because the coordinates are measured from the mean of the same marks; what
// remains is rounding.
double mean_along(const MarkFit& fit) {
    double m = 0;
    for (const double a : fit.along_m) m += a / static_cast<double>(fit.along_m.size());
    return m;
}

}  // namespace

std::expected<LatLon, std::string> position_at(std::span<const GpsSample> samples, double t,
                                               std::optional<std::int32_t> lap) {
    if (!std::isfinite(t)) return std::unexpected("The mapped session time is not finite.");
    // The samples must be in ascending time order for this search. It finds the first sample later
    // than t, so the one before it is the last at or before t; a t earlier than every sample has
    // no such neighbour and fails.
    const auto it = std::upper_bound(samples.begin(), samples.end(), t,
                                     [](double v, const GpsSample& s) { return v < s.time_s; });
    if (it != samples.begin()) {
        const auto i = static_cast<std::size_t>(it - samples.begin()) - 1;
        const GpsSample& a = samples[i];
        const bool a_in_lap = !lap || a.lap_number == *lap;
        // An exact hit needs no following sample, so the very last sample can still answer, and
        // the gap limit does not apply to it.
        if (a.time_s == t && a_in_lap) return LatLon{a.lat, a.lon};
        if (i + 1 < samples.size()) {
            const GpsSample& b = samples[i + 1];
            // One end in the lap is enough, so a moment between the last sample of one lap and the
            // first of the next can be placed in either lap.
            const bool in_lap = !lap || a.lap_number == *lap || b.lap_number == *lap;
            if (b.time_s - a.time_s <= kMaxGapS && in_lap) {
                // The divisor is positive, since the search gives a.time_s <= t < b.time_s. For
                // samples at 10.0 and 10.1, t = 10.025 gives f = 0.25, a quarter of the way from a
                // to b.
                const double f = (t - a.time_s) / (b.time_s - a.time_s);
                return LatLon{a.lat + f * (b.lat - a.lat), a.lon + f * (b.lon - a.lon)};
            }
        }
    }
    const std::string where = lap ? fmt::format(" in lap {}", *lap) : std::string();
    return std::unexpected(
        fmt::format("Session time {:.3f}s has no continuous GPS coverage{}; choose another frame.", t, where));
}

std::expected<MarkFit, std::string> fit_marks(std::span<const LineMark> marks) {
    for (const auto& m : marks) {
        if (!valid_position(m.lat, m.lon) || !valid_heading(m.heading_deg)) {
            return std::unexpected("The line marks contain invalid coordinates or headings.");
        }
    }
    const double n = static_cast<double>(marks.size());
    // Headings are averaged as unit vectors because plain numbers fail across north: 350 and 10
    // would average to 180, while their vectors give 0.
    double s = 0, c = 0;
    for (const auto& m : marks) {
        s += std::sin(m.heading_deg * kDegToRad) / n;
        c += std::cos(m.heading_deg * kDegToRad) / n;
    }
    const double r = std::hypot(s, c);
    // r is the length of the mean vector: 1 when all headings agree, near 0 when they cancel out,
    // as 90 and 270 do. An empty list also leaves it at 0 and is refused here, before anything is
    // divided by r.
    if (!std::isfinite(r) || r < 1e-6) {
        return std::unexpected("The marked laps have conflicting travel directions. Check the selected laps and frames.");
    }
    MarkFit fit;
    fit.east = s / r;
    fit.north = c / r;
    // East comes first in atan2 because headings run clockwise from north: east 1 and north 0 give
    // 90.
    fit.mean_heading_deg = normalise_deg(std::atan2(fit.east, fit.north) * kRadToDeg);
    for (const auto& m : marks) {
        fit.mean_lat += m.lat / n;
        fit.mean_lon += m.lon / n;
    }
    // This has to follow the loop above, since along_of reads the finished mean position as well
    // as the direction.
    for (const auto& m : marks) fit.along_m.push_back(along_of(fit, m.lat, m.lon));
    const auto [lo, hi] = std::minmax_element(fit.along_m.begin(), fit.along_m.end());
    fit.spread_m = fit.along_m.empty() ? 0.0 : *hi - *lo;
    if (!std::isfinite(fit.spread_m)) return std::unexpected("The line marks cannot produce valid local geometry.");
    return fit;
}

std::expected<LineMeasurement, std::string> measure_line(std::span<const GpsSample> samples, const LandmarkSync& saved,
                                                         std::span<const LineMarkPick> picks,
                                                         const std::optional<models::StartFinishLine>& current,
                                                         double duration_s) {
    // 1. The saved sync must still follow from its own picks.
    std::vector<video_sync::landmark::LandmarkPick> landmark_picks;
    // Matching is run again from the stored picks, so a sync whose samples, picks or results have
    // since changed is refused. The anchors used from here on are the fresh ones.
    for (const auto& m : saved.matches) landmark_picks.push_back(m.pick);
    const auto fresh = video_sync::landmark::match_landmarks(samples, landmark_picks, duration_s);
    if (!fresh || !same_sync(saved, *fresh)) {
        return std::unexpected(
            "The saved sync does not agree with its landmark evidence. Match the landmarks again before measuring the "
            "line.");
    }
    const auto& anchors = fresh->anchors;

    // 2, 3. One mark per lap, the last given.
    std::map<std::int32_t, LineMarkPick> by_lap;
    // A later pick for the same lap replaces the earlier one, so the limits below count distinct
    // laps: five picks on two laps are too few. The map also yields laps in ascending order, which
    // becomes the order of the marks.
    for (const auto& p : picks) by_lap[p.lap_number] = p;
    if (by_lap.size() < kMinLaps) {
        return std::unexpected(fmt::format("Mark the painted line on at least {} distinct laps; {} supplied.", kMinLaps,
                                           by_lap.size()));
    }
    if (by_lap.size() > kMaxLaps) {
        return std::unexpected(fmt::format("Mark the painted line on at most {} distinct laps; {} supplied.", kMaxLaps,
                                           by_lap.size()));
    }

    // 4.
    if (current && (!valid_position(current->lat, current->lon) || !valid_heading(current->heading_deg) ||
                    !(std::isfinite(current->width_m) && current->width_m > 0))) {
        return std::unexpected("The current line has invalid coordinates, heading or width. Reload the track facts.");
    }

    // 5.
    std::vector<LineMark> marks;
    for (const auto& [lap, pick] : by_lap) {
        if (!std::isfinite(pick.video_s) || pick.video_s < 0 || pick.video_s > duration_s) {
            return std::unexpected(fmt::format(
                "Video time {:.3f}s is outside this {:.3f}s recording. Choose a frame inside it.", pick.video_s, duration_s));
        }
        const auto mapped = alignment::elapsed_s_at(anchors, pick.video_s);
        if (!mapped) return std::unexpected("Match independent landmarks before measuring the line.");
        const double t = *mapped;
        // Each new mark is held against all earlier ones, so two picks of the same crossing filed
        // under different laps are caught.
        for (const auto& m : marks) {
            if (std::fabs(m.elapsed_s - t) <= kApartS) return std::unexpected(apart_sentence(std::fabs(m.elapsed_s - t)));
        }
        const auto at = position_at(samples, t, lap);
        if (!at) return std::unexpected(at.error());
        // No lap is asked for on either side, because the lap may change at the line and half a
        // second away can belong to its neighbour.
        const auto before = position_at(samples, t - kHalfWindowS, std::nullopt);
        if (!before) return std::unexpected(before.error());
        const auto after = position_at(samples, t + kHalfWindowS, std::nullopt);
        if (!after) return std::unexpected(after.error());
        for (std::size_t i = 1; i < samples.size(); ++i) {
            const auto& a = samples[i - 1];
            const auto& b = samples[i];
            // A pair of samples counts when its interval overlaps the one-second window around t;
            // a pair that merely touches an edge does not.
            if (a.time_s < t + kHalfWindowS && b.time_s > t - kHalfWindowS && b.time_s - a.time_s > kMaxGapS) {
                return std::unexpected(fmt::format(
                    "GPS is missing around session time {:.3f}s. Choose a line frame with continuous telemetry before "
                    "and after it.",
                    t));
            }
        }
        const double east = std::cos(before->lat * kDegToRad) * kMetresPerDegree * (after->lon - before->lon);
        const double north = kMetresPerDegree * (after->lat - before->lat);
        // Below a centimetre between the two outer positions, atan2 would turn GPS noise into a
        // heading.
        if (std::hypot(east, north) < kMinTravelM) {
            return std::unexpected(fmt::format(
                "Travel direction is unclear at session time {:.3f}s. Choose a frame while the kart is moving.", t));
        }
        marks.push_back({lap, pick.video_s, t, at->lat, at->lon, normalise_deg(std::atan2(east, north) * kRadToDeg)});
    }

    // 6, 7.
    const auto fit = fit_marks(marks);
    if (!fit) return std::unexpected(fit.error());
    if (fit->spread_m > kMaxSpreadM) return std::unexpected(span_sentence(fit->spread_m));

    // 8.
    LineMeasurement out;
    out.marks = marks;
    out.spread_m = fit->spread_m;
    out.line.heading_deg = fit->mean_heading_deg;
    const double cos_mean = std::cos(fit->mean_lat * kDegToRad);
    if (current) {
        // Metres per degree of longitude at the mean latitude; (x + 1) - x is one degree up to
        // rounding. It shrinks to nothing at the poles, where the division below would blow up.
        const double k = ((fit->mean_lon + 1) - fit->mean_lon) * cos_mean * kMetresPerDegree;
        if (std::fabs(k) < 1e-6) return std::unexpected("Line geometry is unavailable at this latitude.");
        // How far the marks' centre lies ahead of the current line, negative when behind. The line
        // slides by d along the travel direction only and keeps its sideways place and width.
        // Heading due north with d = 11.132 raises the latitude by 0.0001.
        const double d = mean_along(*fit) - along_of(*fit, current->lat, current->lon);
        out.line.lat = current->lat + fit->north * d / (((fit->mean_lat + 1) - fit->mean_lat) * kMetresPerDegree);
        out.line.lon = current->lon + fit->east * d / k;
        out.line.width_m = current->width_m;
        out.distance_from_current_m = d;
    } else {
        out.line.lat = fit->mean_lat;
        out.line.lon = fit->mean_lon;
        out.line.width_m = kNewLineWidthM;
    }

    // 9.
    if (!std::isfinite(out.spread_m) || !valid_position(out.line.lat, out.line.lon)) {
        return std::unexpected("The line marks cannot produce valid local geometry. Check the chosen locations.");
    }
    return out;
}

std::expected<void, std::string> validate_line_measurement_evidence(const models::StartFinishLine& line,
                                                                    std::span<const LineMark> marks, double spread_m,
                                                                    double rotation_deg) {
    // Written as a negated <= so that a NaN rotation is refused too.
    if (!(std::fabs(rotation_deg) <= kMaxRotationDeg)) {
        return std::unexpected(fmt::format("The line may be turned at most {} degrees from square to the driving direction.",
                                           kMaxRotationShownDeg));
    }
    std::vector<std::int32_t> laps;
    for (const auto& m : marks) laps.push_back(m.lap_number);
    // Sorting a copy puts equal lap numbers side by side for adjacent_find and leaves the marks in
    // their given order.
    std::sort(laps.begin(), laps.end());
    if (marks.size() < kMinLaps || std::adjacent_find(laps.begin(), laps.end()) != laps.end()) {
        return std::unexpected("Painted-line evidence needs at least 3 distinct laps.");
    }
    for (std::size_t i = 0; i < marks.size(); ++i) {
        for (std::size_t j = i + 1; j < marks.size(); ++j) {
            const double d = std::fabs(marks[i].elapsed_s - marks[j].elapsed_s);
            // The negated form also refuses a NaN time, which would slip through a plain <= test.
            if (!(d > kApartS)) return std::unexpected(apart_sentence(d));
        }
    }
    if (!valid_position(line.lat, line.lon) || !valid_heading(line.heading_deg) || !std::isfinite(spread_m)) {
        return std::unexpected("The proposed line or spread is invalid.");
    }
    const auto fit = fit_marks(marks);
    if (!fit) return std::unexpected(fit.error());
    const double h = normalise_deg(fit->mean_heading_deg + rotation_deg);
    // The added 180 moves a perfect match to the middle of the range, away from the wrap at 360.
    // Headings of 0.00000001 and 359.99999999 give about 180.00000002 and agree, though their
    // plain difference is almost 360.
    const double v = normalise_deg(h - line.heading_deg + 180);
    const bool heading_ok = std::fabs(v - 180) <= kTolerance;
    const bool spread_ok = std::fabs(spread_m - fit->spread_m) <= kTolerance;
    // Position is compared along the travel direction of the marks, without the rotation, since
    // measure_line fixes the line in that direction only.
    const bool along_ok = std::fabs(along_of(*fit, line.lat, line.lon) - mean_along(*fit)) <= kAlongToleranceM;
    if (!heading_ok || !spread_ok || !along_ok) {
        return std::unexpected("The proposed line does not agree with its painted-line evidence.");
    }
    if (fit->spread_m > kMaxSpreadM) return std::unexpected(span_sentence(fit->spread_m));
    return {};
}

}  // namespace velmora::start_line_measure
