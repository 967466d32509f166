/*
 * Matches laps between two cuts of one session by comparing time windows. lap_starts_ms turns
 * sample times in seconds into whole-millisecond starts, the form in which the matchers take a
 * window. match_lap_edit judges one lap against the targets on its own; map_laps runs it for each
 * lap, then looks across the results and withdraws matches that conflict with other laps. Doubt
 * ends in an unmatched result with a reason, not in a best guess.
 */
#include "analysis/lap_identity.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "base/numeric.hpp"

namespace velmora::lap_identity {

namespace {

// Guards overlap_ms, which dereferences start_ms unchecked; the positive length also keeps the
// union in match_lap_edit above zero.
bool timed(const LapWindow& w) { return w.start_ms && w.lap_time_ms > 0; }

// Ends are computed in 64 bits: a start near the 32-bit limit plus a lap time overflows.
std::int64_t overlap_ms(const LapWindow& a, const LapWindow& b) {
    const std::int64_t a0 = *a.start_ms;
    const std::int64_t b0 = *b.start_ms;
    const std::int64_t a1 = a0 + a.lap_time_ms;
    const std::int64_t b1 = b0 + b.lap_time_ms;
    // Disjoint windows give a negative difference, clamped to 0. Windows 0 to 60000 and 10000 to
    // 70000 share 60000 - 10000 = 50000 ms.
    return std::max<std::int64_t>(0, std::min(a1, b1) - std::max(a0, b0));
}

}  // namespace

std::vector<std::optional<std::int32_t>> lap_starts_ms(std::span<const LapTimeWindow> laps) {
    std::vector<std::optional<std::int32_t>> out(laps.size());
    auto known = [](const LapTimeWindow& w) { return w.first_s && std::isfinite(*w.first_s) && std::isfinite(w.last_s); };

    const LapTimeWindow* previous = nullptr;
    std::optional<double> base;
    for (const auto& w : laps) {
        if (!known(w)) continue;
        // A window is compared with the last one whose ends are both finite, not with its direct
        // neighbour. After a window from 0 to 100.0 s, a start at 99.2 passes and one at 98.9
        // voids the whole result.
        if (!previous) {
            base = *w.first_s;
        } else if (!(*w.first_s > *previous->first_s) || !(*w.first_s >= previous->last_s - 1.0)) {
            return out;  // inconsistent: no lap gets a start
        }
        previous = &w;
    }
    if (!base) return out;

    for (std::size_t i = 0; i < laps.size(); ++i) {
        const auto& first = laps[i].first_s;
        if (!first || !std::isfinite(*first)) continue;
        // A window passed over above for a non-finite end still gets a start if it begins at or
        // after the base. With a base of 12.5 s, a first sample at 75.25 s gives 62750.
        const double ms = std::round((*first - *base) * 1000.0);
        if (ms >= 0.0 && ms <= 2147483647.0) out[i] = numeric::checked_cast<std::int32_t>(ms);
    }
    return out;
}

LapMatch match_lap_edit(const LapWindow& lap, std::span<const LapWindow> targets) {
    if (!lap.start_ms) return LapMatch::unmatched(Unmatched::NoStart);

    std::optional<std::size_t> exact;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const auto& c = targets[i];
        if (!c.start_ms) continue;
        const std::int64_t ds = static_cast<std::int64_t>(*c.start_ms) - *lap.start_ms;
        const std::int64_t dt = static_cast<std::int64_t>(c.lap_time_ms) - lap.lap_time_ms;
        if (std::llabs(ds) <= 5 && std::llabs(dt) <= 1) {
            // A second exact hit ends the search; the overlap test is not used to break the tie.
            if (exact) return LapMatch::unmatched(Unmatched::Ambiguous);
            exact = i;
        }
    }
    if (exact) return LapMatch::exact(*exact);
    // An exact match can do without a positive lap time, but the overlap shares below need one.
    if (lap.lap_time_ms <= 0) return LapMatch::unmatched(Unmatched::NoCandidate);

    std::optional<std::size_t> candidate;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const auto& c = targets[i];
        if (!timed(c)) continue;
        const auto overlap = static_cast<double>(overlap_ms(lap, c));
        const double union_ms = static_cast<double>(lap.lap_time_ms) + c.lap_time_ms - overlap;
        // A 60000 ms lap sharing 50000 ms with an equally long target has a union of 70000, a
        // share of about 0.71.
        if (overlap / union_ms > 0.5) {
            if (candidate) return LapMatch::unmatched(Unmatched::Ambiguous);
            candidate = i;
        }
    }
    if (!candidate) return LapMatch::unmatched(Unmatched::NoCandidate);

    for (std::size_t i = 0; i < targets.size(); ++i) {
        if (i == *candidate || !timed(targets[i])) continue;
        // A target too weak for the test above can still spoil the match: for a 60000 ms lap,
        // sharing more than 12000 ms with it is enough.
        if (static_cast<double>(overlap_ms(lap, targets[i])) > 0.2 * lap.lap_time_ms) {
            return LapMatch::unmatched(Unmatched::Ambiguous);
        }
    }
    return LapMatch::overlap(*candidate);
}

std::vector<LapMatch> map_laps(std::span<const LapWindow> laps, std::span<const LapWindow> targets) {
    std::vector<LapMatch> out;
    out.reserve(laps.size());
    for (const auto& lap : laps) out.push_back(match_lap_edit(lap, targets));

    // An overlap whose target another lap also covers by more than a fifth is not trusted.
    std::vector<LapMatch> checked = out;
    // Here the fifth is measured against the target's length, and the other timed laps count
    // whatever they matched themselves.
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i].kind != LapMatch::Kind::Overlap) continue;
        const auto& target = targets[out[i].index];
        if (!timed(target)) continue;
        for (std::size_t j = 0; j < laps.size(); ++j) {
            if (j == i || !timed(laps[j])) continue;
            if (static_cast<double>(overlap_ms(laps[j], target)) > 0.2 * target.lap_time_ms) {
                checked[i] = LapMatch::unmatched(Unmatched::Ambiguous);
                break;
            }
        }
    }
    out = std::move(checked);

    // Counted after the check above, so a lap just made ambiguous no longer claims its target.
    std::vector<std::size_t> exact_claims(targets.size(), 0);
    std::vector<std::size_t> overlap_claims(targets.size(), 0);
    for (const auto& m : out) {
        if (m.kind == LapMatch::Kind::Exact) ++exact_claims[m.index];
        if (m.kind == LapMatch::Kind::Overlap) ++overlap_claims[m.index];
    }
    for (auto& m : out) {
        if (m.kind == LapMatch::Kind::Unmatched) continue;
        const std::size_t exact = exact_claims[m.index];
        const std::size_t overlap = overlap_claims[m.index];
        // A single exact claim stands and beats overlap claims on the same target; two exact
        // claims cancel each other and the overlap claims too.
        const bool contested = (exact == 1 && m.kind == LapMatch::Kind::Overlap) || exact >= 2 ||
                               (exact == 0 && overlap >= 2);
        if (contested) m = LapMatch::unmatched(Unmatched::Contested);
    }
    return out;
}

}  // namespace velmora::lap_identity
