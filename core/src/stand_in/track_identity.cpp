/*
 * Chooses a reference position for a session and decides by distance which candidate track it
 * belongs to. import_first_fix works on parsed laps and stored_first_fix on stored positions; both
 * can check a candidate fix against the median of other fixes, so that one stray position does not
 * decide the track. decide_explained takes the resulting position and returns a link, a suggestion
 * or nothing, with the rule that applied.
 */
#include "stand_in/track_identity.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace velmora::track_identity {
namespace {

// A coordinate of exactly 0 counts as missing, even when the other one is valid.
bool usable(double lat, double lon) { return std::isfinite(lat) && std::isfinite(lon) && lat != 0.0 && lon != 0.0; }

// Needs at least one value, as an empty vector would be indexed out of range. An even count
// averages the middle two: 1, 2, 4, 9 gives 3.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

// Keeps the candidate if at least one fix near the median lies within 1000 m of it, and otherwise
// returns the median. Without usable fixes there is nothing to check against, so the candidate is
// returned as it came, even when empty.
std::optional<models::LatLon> checked_first_fix(std::optional<models::LatLon> candidate,
                                                std::span<const models::LatLon> fixes) {
    std::vector<models::LatLon> kept;
    for (const auto& f : fixes)
        if (usable(f.lat, f.lon)) kept.push_back(f);
    if (kept.empty()) return candidate;
    std::vector<double> lats, lons;
    for (const auto& f : kept) {
        lats.push_back(f.lat);
        lons.push_back(f.lon);
    }
    const models::LatLon med{median(lats), median(lons)};
    if (!candidate) return med;
    std::vector<models::LatLon> near;
    for (const auto& f : kept)
        if (models::great_circle_m(f.lat, f.lon, med.lat, med.lon) <= 3000.0) near.push_back(f);
    // The median can lie far from every fix, for instance midway between two distant groups; all
    // the fixes are then used for the check.
    if (near.empty()) near = kept;
    for (const auto& f : near)
        if (models::great_circle_m(f.lat, f.lon, candidate->lat, candidate->lon) <= 1000.0) return candidate;
    return med;
}

}  // namespace

std::string_view rule_text(DecisionRule rule) {
    // Indexed by the enum's value, so the order must match DecisionRule.
    static constexpr std::string_view kTexts[] = {"A", "B", "C", "D", "E"};
    return kTexts[static_cast<int>(rule)];
}

std::string TrackDecision::text() const {
    const char* basis_text = basis == Basis::Shape ? "Shape" : "Distance";
    switch (kind) {
        case Kind::Link:
            return fmt::format("Link {{ track_id: {}, basis: {}, distance_m: {} }}", track_id.to_string(), basis_text,
                               distance_m);
        case Kind::Suggest:
            return fmt::format("Suggest {{ track_id: {}, basis: {} }}", track_id.to_string(), basis_text);
        case Kind::Nothing: return "Nothing";
    }
    return "Nothing";
}

std::optional<SessionShape> SessionShape::from_laps(std::span<const ShapeLap>) { return std::nullopt; }

std::optional<models::LatLon> import_first_fix(std::optional<models::LatLon> given, std::span<const ParsedLap> laps) {
    std::optional<models::LatLon> candidate;
    if (given && usable(given->lat, given->lon)) {
        candidate = given;
    } else {
        bool done = false;
        for (const auto& lap : laps) {
            for (const auto& p : lap.points) {
                const auto& lat = p[Slot::GpsLat];
                const auto& lon = p[Slot::GpsLon];
                // Points with missing or non-finite values, or with both coordinates 0, are
                // skipped. A point with just one 0 ends the search without setting a candidate,
                // which leaves the choice to the median of the fixes gathered below.
                if (!lat || !lon || !std::isfinite(*lat) || !std::isfinite(*lon) || (*lat == 0.0 && *lon == 0.0))
                    continue;
                if (*lat != 0.0 && *lon != 0.0) candidate = models::LatLon{*lat, *lon};
                done = true;
                break;
            }
            if (done) break;
        }
    }
    std::vector<models::LatLon> fixes;
    // Only the first three laps feed the check.
    for (std::size_t i = 0; i < laps.size() && i < 3; ++i)
        for (const auto& p : laps[i].points) {
            const auto& lat = p[Slot::GpsLat];
            const auto& lon = p[Slot::GpsLon];
            if (lat && lon && usable(*lat, *lon)) fixes.push_back({*lat, *lon});
        }
    return checked_first_fix(candidate, fixes);
}

std::optional<models::LatLon> stored_first_fix(std::optional<models::LatLon> stored,
                                               std::span<const models::LatLon> first_lap_fixes,
                                               std::span<const models::LatLon> fallback) {
    if (stored && usable(stored->lat, stored->lon)) return checked_first_fix(stored, first_lap_fixes);
    // Without a usable stored fix the result is the plain mean of the usable fallback positions,
    // with no check against the median.
    double lat = 0.0, lon = 0.0;
    std::size_t n = 0;
    for (const auto& f : fallback)
        if (usable(f.lat, f.lon)) {
            lat += f.lat;
            lon += f.lon;
            ++n;
        }
    if (n == 0) return std::nullopt;
    return models::LatLon{lat / static_cast<double>(n), lon / static_cast<double>(n)};
}

std::vector<ShapeLap> shape_laps_from_parsed(std::span<const ParsedLap>, std::span<const bool>) { return {}; }

std::vector<ShapeLap> stored_shape_laps(std::span<const std::pair<telemetry_pack::LapChannels, bool>>) { return {}; }

std::pair<TrackDecision, DecisionRule> decide_explained(std::optional<models::LatLon> first_fix,
                                                        const std::optional<SessionShape>&,
                                                        std::span<const Candidate> candidates) {
    if (!first_fix) return {TrackDecision{}, DecisionRule::A};
    struct Near {
        const Candidate* c;
        double d;
    };
    // Holds pointers into the caller's candidates, so the id is copied into the decision before
    // returning.
    std::vector<Near> near;
    for (const auto& c : candidates) {
        const double d = models::great_circle_m(first_fix->lat, first_fix->lon, c.lat, c.lon);
        if (d <= 3000.0) near.push_back({&c, d});
    }
    if (near.empty()) return {TrackDecision{}, DecisionRule::A};
    // At equal distances the candidate listed first wins.
    std::stable_sort(near.begin(), near.end(), [](const Near& a, const Near& b) { return a.d < b.d; });
    const Near& n = near.front();
    // The list is sorted, so looking at the second entry is enough to know whether two tracks lie
    // within 1000 m.
    const bool crowded = near.size() > 1 && near[1].d <= 1000.0;
    TrackDecision decision;
    decision.track_id = n.c->id;
    decision.basis = Basis::Distance;
    // A link needs one clear track. With the nearest at 200 m and the next at 1500 m the result is
    // a link with distance 200; with the next at 900 m it is only a suggestion, and distance_m
    // stays 0.
    if (crowded || n.d > 1000.0 || n.c->several_layouts) {
        decision.kind = TrackDecision::Kind::Suggest;
    } else {
        decision.kind = TrackDecision::Kind::Link;
        decision.distance_m = n.d;
    }
    return {decision, DecisionRule::D};
}

}  // namespace velmora::track_identity
