// The track decision, the first fix of a session, the footprint check and the selection of
// candidate tracks.
#include "track/track_identity.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_text.hpp"
#include "base/numeric.hpp"
#include "base/parallel.hpp"
#include "track/track_identity_steps.hpp"

namespace velmora::track_identity {

namespace {

// Three rules read this radius: a distance link needs the nearest track inside it and the other
// near tracks outside it, a shape link needs an unscored rival beyond it, and a candidate first
// fix needs some usable fix within it.
constexpr double kCloseM = 1000.0;       // a neighbour this near makes a distance link unsafe
// Fixes farther than this from the median are left out of the pool that may confirm a candidate
// fix, so one stray position cannot vouch for another.
constexpr double kFixNeighbourM = 3000.0;
constexpr std::size_t kFixLaps = 3;

static_assert(kMaxFootprintPoints == 10000, "the refusal text names the cap");

double metres(LatLon a, double lat, double lon) { return models::great_circle_m(a.lat, a.lon, lat, lon); }

// An oversized footprint counts as absent everywhere below: it neither shortens a candidate's
// distance nor gets a score.
bool has_usable_footprint(const Candidate& c) {
    return c.footprint && c.footprint->points.size() <= kMaxFootprintPoints;
}

// What the scores taken side by side may allocate together; a score larger than this
// alone runs by itself.
constexpr std::size_t kScoringBudgetBytes = std::size_t{48} << 20;
constexpr std::size_t kMostScoringThreads = 8;

// Reservations against kScoringBudgetBytes: one waits until its bytes fit beside those
// held, or until nothing is held.
class ScoringBudget {
public:
    void acquire(std::size_t bytes) {
        std::unique_lock lock(mutex_);
        // Testing held_ against the budget first keeps the unsigned subtraction from wrapping,
        // since an oversized reservation can push held_ past the budget. With 30 MiB held, a
        // request for 20 waits because only 18 are left; a request for 60 waits until nothing is
        // held, then keeps others out until it is released.
        freed_.wait(lock, [&] {
            return held_ == 0 || (held_ <= kScoringBudgetBytes && bytes <= kScoringBudgetBytes - held_);
        });
        held_ += bytes;
    }
    // Takes exactly the bytes given to the matching acquire; any other amount would leave held_
    // wrong for the waits that follow.
    void release(std::size_t bytes) {
        {
            const std::lock_guard lock(mutex_);
            held_ -= bytes;
        }
        // Waiters want different amounts, so all are woken: a single wake-up could go to one that
        // still does not fit while another would.
        freed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable freed_;
    std::size_t held_ = 0;
};

// Takes the verdict of every score that still needs its grid, several at a time within the
// budget. Each score reads only its own footprint and the shared shape, so the verdicts
// are those of one score after another.
void settle_verdicts(std::vector<std::optional<steps::StagedScore>>& scores) {
    // Indices into `scores`, each listed once, so no two tasks ever touch the same score.
    std::vector<std::size_t> work;
    for (std::size_t k = 0; k < scores.size(); ++k) {
        if (scores[k] && scores[k]->needs_placing()) work.push_back(k);
    }
    const std::size_t workers = parallel::workers_for(work.size(), 1, kMostScoringThreads);
    // Nothing is lost by leaving here: decide_explained asks each score for its verdict anyway,
    // and a score not yet settled computes it then.
    if (workers < 2) return;
    ScoringBudget budget;
    // Holds `bytes` of the budget while `step` runs.
    auto within = [&](std::size_t bytes, auto&& step) {
        budget.acquire(bytes);
        // A step that throws must still give its bytes back, or workers waiting in acquire could
        // sleep for good and the run would never end.
        try {
            step();
        } catch (...) {
            budget.release(bytes);
            throw;
        }
        budget.release(bytes);
    };
    parallel::run_tasks(work.size(), workers, [&](std::size_t w, std::size_t) {
        auto& score = *scores[work[w]];
        // Grid and coverage tables are reserved one after the other because place() drops the grid
        // values before it returns. The size is read before the step runs; once placed,
        // placing_bytes() would give 0.
        within(score.placing_bytes(), [&] { score.place(); });
        // An upper bound: the verdict may be settled by the far share or the shift alone, and then
        // no coverage table is built.
        within(score.covering_bytes(), [&] { score.verdict(); });
    });
}

// The distance of a candidate: its reference position or the nearest point of its usable
// footprint, whichever is nearer.
double candidate_distance(LatLon fix, const Candidate& c) {
    // If this distance is NaN it stays NaN, because the comparison inside std::min is then false;
    // the `<= kNearM` tests of both callers drop such a candidate.
    double d = metres(fix, c.lat, c.lon);
    if (has_usable_footprint(c)) {
        // The fix is converted once here rather than again for each of up to 10000 footprint
        // points.
        const auto at = models::SpherePoint::of(fix.lat, fix.lon);
        for (const auto& p : c.footprint->points) {
            d = std::min(d, models::great_circle_m(at, models::SpherePoint::of(p.lat, p.lon)));
        }
    }
    return d;
}

double median_of(std::vector<double> values) { return numeric::median_mean(std::move(values)); }

}  // namespace

// ---- text forms

std::string_view basis_text(DecisionBasis basis) {
    return basis == DecisionBasis::Shape ? "Shape" : "Distance";
}

std::string_view rule_text(DecisionRule rule) {
    switch (rule) {
        case DecisionRule::A: return "A";
        case DecisionRule::B: return "B";
        case DecisionRule::C: return "C";
        case DecisionRule::D: return "D";
        case DecisionRule::E: return "E";
    }
    return "A";
}

std::string decision_text(const TrackDecision& decision) {
    if (const auto* link = std::get_if<Link>(&decision)) {
        return "Link { track_id: " + link->track_id.to_string() + ", basis: " + std::string(basis_text(link->basis)) +
               ", distance_m: " + json_text::format_double(link->distance_m) + " }";
    }
    if (const auto* suggest = std::get_if<Suggest>(&decision)) {
        return "Suggest { track_id: " + suggest->track_id.to_string() +
               ", basis: " + std::string(basis_text(suggest->basis)) + " }";
    }
    return "Nothing";
}

// ---- footprints

std::string_view footprint_error_text(FootprintError error) {
    switch (error) {
        case FootprintError::NotAnArray: return "points are not an array";
        case FootprintError::BadPoint: return "a point is not a pair of finite numbers";
        case FootprintError::TooFewPoints: return "fewer than 3 points";
        case FootprintError::TooManyPoints: return "more than 10000 points";
        case FootprintError::Missing: return "a footprint value is missing";
        case FootprintError::OutOfRange: return "a footprint value is out of range";
    }
    return "a footprint value is out of range";
}

std::expected<Footprint, FootprintError> footprint_from_parts(const nlohmann::json& points,
                                                              std::optional<double> lap_m,
                                                              std::optional<double> radius_m,
                                                              std::optional<std::int64_t> sessions,
                                                              std::optional<bool> single_device) {
    // The order of the checks decides which error is reported: two elements of which one is a
    // string give BadPoint, not TooFewPoints, while an empty array gives TooFewPoints.
    if (!points.is_array()) return std::unexpected(FootprintError::NotAnArray);
    // The type test comes first because get<double>() throws on a string or null; integers pass as
    // numbers.
    auto finite_number = [](const nlohmann::json& v) { return v.is_number() && std::isfinite(v.get<double>()); };
    // Every element is checked before anything is allocated for them.
    for (const auto& e : points) {
        // The size is tested before e[0] and e[1] are read, as indexing a const array past its end
        // is undefined.
        if (!e.is_array() || e.size() != 2 || !finite_number(e[0]) || !finite_number(e[1])) {
            return std::unexpected(FootprintError::BadPoint);
        }
    }
    if (points.size() < 3) return std::unexpected(FootprintError::TooFewPoints);
    if (points.size() > kMaxFootprintPoints) return std::unexpected(FootprintError::TooManyPoints);
    if (!lap_m || !radius_m || !sessions) return std::unexpected(FootprintError::Missing);
    // Infinity is greater than zero, so the finite test is what refuses it.
    auto positive = [](double v) { return std::isfinite(v) && v > 0.0; };
    if (!positive(*lap_m) || !positive(*radius_m) || *sessions <= 0) return std::unexpected(FootprintError::OutOfRange);

    Footprint footprint;
    footprint.points.reserve(points.size());
    // The first element of a pair is the latitude, the second the longitude.
    for (const auto& e : points) footprint.points.push_back({e[0].get<double>(), e[1].get<double>()});
    footprint.lap_m = *lap_m;
    footprint.radius_m = *radius_m;
    footprint.sessions = *sessions;
    footprint.single_device = single_device.value_or(false);
    return footprint;
}

// ---- candidates and the decision

std::vector<std::size_t> select_candidates(LatLon fix, std::span<const Candidate> candidates) {
    struct Kept {
        std::size_t index;
        double distance;
    };
    std::vector<Kept> kept;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const auto& c = candidates[i];
        // Both tests are negated so that a NaN distance is dropped too. This one also spares
        // distant tracks the walk over their footprint: a reference position 12 km away is out
        // even if the outline passes 500 m from the fix, while one 5 km away with that outline is
        // kept at 500 m.
        if (!(metres(fix, c.lat, c.lon) <= kReferenceReachM)) continue;
        const double d = candidate_distance(fix, c);
        if (!(d <= kNearM)) continue;
        kept.push_back({i, d});
    }
    // std::sort is not stable, so the index as last key keeps the result the same even for
    // repeated ids.
    std::sort(kept.begin(), kept.end(), [&](const Kept& a, const Kept& b) {
        const auto order = std::strong_order(a.distance, b.distance);
        if (order != 0) return order < 0;
        if (candidates[a.index].id != candidates[b.index].id) return candidates[a.index].id < candidates[b.index].id;
        return a.index < b.index;
    });
    std::vector<std::size_t> out;
    out.reserve(kept.size());
    for (const auto& k : kept) out.push_back(k.index);
    return out;
}

ExplainedDecision decide_explained(std::optional<LatLon> first_fix, const std::optional<SessionShape>& shape,
                                   std::span<const Candidate> candidates) {
    if (!first_fix) return {Nothing{}, DecisionRule::A};

    struct Near {
        const Candidate* candidate;
        double distance;
        bool has_footprint;
    };
    std::vector<Near> near;
    for (const auto& c : candidates) {
        const double d = candidate_distance(*first_fix, c);
        // The 10 km reference test is not repeated here; only the 3 km distance counts. The
        // entries point into `candidates`.
        if (d <= kNearM) near.push_back({&c, d, has_usable_footprint(c)});
    }
    if (near.empty()) return {Nothing{}, DecisionRule::A};
    // Stable, so tracks at equal distance keep the caller's order, and near.front() is the nearest
    // from here on.
    std::stable_sort(near.begin(), near.end(),
                     [](const Near& a, const Near& b) { return numeric::less_nan_last(a.distance, b.distance); });

    const bool any_footprint = std::any_of(near.begin(), near.end(), [](const Near& n) { return n.has_footprint; });
    if (shape && any_footprint) {
        // Scored in stages: the rules read only verdicts and, to order candidates of one
        // rank, the footprint coverage, so each score is taken only as far as they look.
        std::vector<std::optional<steps::StagedScore>> scores(near.size());
        // scores runs parallel to near; a slot left empty means the track has no usable footprint.
        for (std::size_t k = 0; k < near.size(); ++k) {
            if (near[k].has_footprint) scores[k].emplace(*shape, *near[k].candidate->footprint);
        }
        // With several candidates every verdict is read below.
        if (near.size() > 1) settle_verdicts(scores);
        if (near.size() == 1) {
            const auto& only = near.front();
            if (scores.front() && scores.front()->verdict() == ShapeVerdict::Match) {
                return {Link{only.candidate->id, DecisionBasis::Shape, only.distance}, DecisionRule::B};
            }
            // Any verdict but a match lands here, a mismatch included: a lone near track is still
            // suggested rather than dropped.
            return {Suggest{only.candidate->id, DecisionBasis::Shape}, DecisionRule::C};
        }

        std::size_t matches = 0;
        std::size_t matching = 0;
        for (std::size_t k = 0; k < near.size(); ++k) {
            if (scores[k] && scores[k]->verdict() == ShapeVerdict::Match) {
                ++matches;
                matching = k;
            }
        }
        if (matches == 1) {
            bool others_ruled_out = true;
            for (std::size_t k = 0; k < near.size(); ++k) {
                if (k == matching) continue;
                // Beside a match, a track without a footprint blocks the link at 800 m but not at
                // 1500 m. A scored rival must be a mismatch; an uncertain one blocks the link at
                // any distance.
                const bool far_unscored = !scores[k] && near[k].distance > kCloseM;
                const bool mismatch = scores[k] && scores[k]->verdict() == ShapeVerdict::Mismatch;
                if (!far_unscored && !mismatch) {
                    others_ruled_out = false;
                    break;
                }
            }
            if (others_ruled_out) {
                const auto& m = near[matching];
                return {Link{m.candidate->id, DecisionBasis::Shape, m.distance}, DecisionRule::E};
            }
        }

        // Lower is better: match, uncertain, no footprint, mismatch. A track that was never scored
        // thus goes ahead of one whose shape contradicts the session.
        auto rank = [&](std::size_t k) {
            if (!scores[k]) return 2;
            switch (scores[k]->verdict()) {
                case ShapeVerdict::Match: return 0;
                case ShapeVerdict::Uncertain: return 1;
                case ShapeVerdict::Mismatch: return 3;
            }
            return 3;
        };
        // May run the full coverage measurement, so it is asked for only between equal ranks.
        // Unscored tracks all give 0 and fall through to distance.
        auto coverage = [&](std::size_t k) { return scores[k] ? scores[k]->footprint_coverage() : 0.0; };
        // Starts from the nearest track and moves only on a strict improvement, so full ties stay
        // with the nearer one. Of two uncertain tracks, 400 m away with coverage 0.70 and 900 m
        // away with 0.85, the second is suggested.
        std::size_t best = 0;
        for (std::size_t k = 1; k < near.size(); ++k) {
            if (rank(k) != rank(best)) {
                if (rank(k) < rank(best)) best = k;
                continue;
            }
            if (coverage(k) != coverage(best)) {
                if (coverage(k) > coverage(best)) best = k;
                continue;
            }
            if (near[k].distance < near[best].distance) best = k;
        }
        return {Suggest{near[best].candidate->id, DecisionBasis::Shape}, DecisionRule::E};
    }

    const auto& nearest = near.front();
    const bool close_neighbour =
        std::any_of(near.begin() + 1, near.end(), [](const Near& n) { return n.distance <= kCloseM; });
    // With the nearest track at 300 m, a second at 1400 m allows the link, while one at 900 m
    // turns it into a suggestion. Only the nearest track's layouts matter.
    if (close_neighbour || nearest.distance > kCloseM || nearest.candidate->several_layouts) {
        return {Suggest{nearest.candidate->id, DecisionBasis::Distance}, DecisionRule::D};
    }
    return {Link{nearest.candidate->id, DecisionBasis::Distance, nearest.distance}, DecisionRule::D};
}

// ---- the first fix

std::optional<LatLon> checked_first_fix(std::optional<LatLon> candidate, std::span<const LatLon> fixes) {
    std::vector<LatLon> usable;
    for (const auto& f : fixes) {
        if (usable_position(f.lat, f.lon)) usable.push_back(f);
    }
    if (usable.empty()) return candidate;

    std::vector<double> lats;
    std::vector<double> lons;
    lats.reserve(usable.size());
    lons.reserve(usable.size());
    for (const auto& f : usable) {
        lats.push_back(f.lat);
        lons.push_back(f.lon);
    }
    // Latitude and longitude are taken separately, so the median need not be a recorded position.
    const LatLon median{median_of(std::move(lats)), median_of(std::move(lons))};
    if (!candidate) return median;

    std::vector<LatLon> neighbours;
    for (const auto& f : usable) {
        if (metres(median, f.lat, f.lon) <= kFixNeighbourM) neighbours.push_back(f);
    }
    // The neighbour list can be empty: fixes (47.0, 8.0), (47.1, 8.2) and (47.2, 8.1) have the
    // median (47.1, 8.1), more than 3 km from each of them. All usable fixes then serve as the
    // pool.
    const auto& pool = neighbours.empty() ? usable : neighbours;
    const bool near_candidate = std::any_of(pool.begin(), pool.end(), [&](const LatLon& f) {
        return metres(*candidate, f.lat, f.lon) <= kCloseM;
    });
    return near_candidate ? candidate : std::optional<LatLon>(median);
}

std::optional<LatLon> import_first_fix(std::optional<LatLon> device_start, std::span<const ParsedLap> laps) {
    std::optional<LatLon> candidate;
    if (device_start && usable_position(device_start->lat, device_start->lon)) {
        candidate = device_start;
    } else {
        bool found = false;
        for (const auto& lap : laps) {
            for (const auto& s : lap.points) {
                const std::optional<double> lat = s[Slot::GpsLat];
                const std::optional<double> lon = s[Slot::GpsLon];
                if (!lat || !lon || !std::isfinite(*lat) || !std::isfinite(*lon)) continue;
                // An exact (0, 0) counts as no position and the search goes on, whereas (0, 8.5)
                // ends it without a candidate, leaving the median of the fixes to decide.
                if (*lat == 0.0 && *lon == 0.0) continue;
                // The first positioned sample decides; one with a single zero coordinate
                // gives no candidate.
                if (*lat != 0.0 && *lon != 0.0) candidate = LatLon{*lat, *lon};
                found = true;
                break;
            }
            if (found) break;
        }
    }

    // The candidate may come from any lap, but only the first three may confirm or replace it; if
    // they hold no usable position, it stands unchecked.
    std::vector<LatLon> fixes;
    for (std::size_t i = 0; i < laps.size() && i < kFixLaps; ++i) {
        for (const auto& s : laps[i].points) {
            const std::optional<double> lat = s[Slot::GpsLat];
            const std::optional<double> lon = s[Slot::GpsLon];
            if (lat && lon && usable_position(*lat, *lon)) fixes.push_back({*lat, *lon});
        }
    }
    return checked_first_fix(candidate, fixes);
}

std::optional<LatLon> stored_first_fix(std::optional<LatLon> stored, std::span<const LatLon> fixes,
                                       std::span<const LatLon> fallback) {
    if (stored && usable_position(stored->lat, stored->lon)) return checked_first_fix(stored, fixes);
    double lat_sum = 0.0;
    double lon_sum = 0.0;
    std::size_t count = 0;
    for (const auto& f : fallback) {
        if (!usable_position(f.lat, f.lon)) continue;
        lat_sum += f.lat;
        lon_sum += f.lon;
        ++count;
    }
    // Keeps the division below away from a zero count.
    if (count == 0) return std::nullopt;
    return LatLon{lat_sum / static_cast<double>(count), lon_sum / static_cast<double>(count)};
}

}  // namespace velmora::track_identity
