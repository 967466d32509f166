// The import's track decision: link_score of a session shape against a 500-point karting
// footprint and a 5000-point circuit footprint, the session shape of 30 laps, and one
// decision over 5 candidate tracks. Target: one decision with 5 candidates under 50 ms and
// under 64 MB. Peak memory is what the call allocates on top of what was live before it,
// counted by this program's own operator new.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "support/track_layouts.hpp"
#include "track/track_identity.hpp"

namespace {

std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};

void noted(void* p) {
    const std::size_t live = g_live.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
    std::size_t peak = g_peak.load();
    while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
    }
}

}  // namespace

// The replacements hand out and take back malloc's memory; GCC cannot see that the pair
// matches.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    noted(p);
    return p;
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept {
    if (!p) return;
    g_live.fetch_sub(malloc_usable_size(p));
    std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }
#pragma GCC diagnostic pop

namespace {

using namespace velmora;
using namespace velmora::track_identity;
using models::LatLon;
using test_support::ShapeSession;
using test_support::TrackLayout;

const LatLon kCentre{45.6, 9.28};

template <class F>
double peak_mib(F&& f) {
    const std::size_t base = g_live.load();
    g_peak.store(base);
    f();
    return static_cast<double>(g_peak.load() - base) / (1024.0 * 1024.0);
}

// A 1.1 km kart track and a 4.6 km circuit.
TrackLayout karting() {
    return TrackLayout::polygon({{0, 0}, {260, 0}, {300, 60}, {200, 110}, {120, 70}, {60, 150}, {-40, 120}, {-60, 40}});
}
TrackLayout circuit() {
    return TrackLayout::polygon({{0, 0}, {1400, 0}, {1550, 180}, {1250, 480}, {800, 520}, {650, 820}, {200, 760},
                                 {-150, 480}, {-200, 160}});
}

struct Session {
    std::vector<track_shape::ShapeLap> laps;
    SessionShape shape;
};

// 30 laps at 20 Hz driven on the layout, with a realistic wander about the line.
Session session_on(const TrackLayout& layout, LatLon centre, double lap_s) {
    const auto parsed = ShapeSession(layout, centre).laps(31, lap_s).rate_hz(20).wander_m(1.5).parsed_laps();
    Session s;
    s.laps = shape_laps_from_parsed(parsed, racing_flags(parsed));
    s.shape = *SessionShape::from_laps(s.laps);
    return s;
}

const Session& karting_session() {
    static const Session s = session_on(karting(), kCentre, 52.0);
    return s;
}
const Session& circuit_session() {
    static const Session s = session_on(circuit(), kCentre, 105.0);
    return s;
}

Footprint footprint_of(const TrackLayout& layout, std::size_t points, LatLon centre = kCentre) {
    return Footprint{layout.footprint(centre, points), layout.length_m(), 8.0, 40, false};
}

void BM_LinkScore(benchmark::State& state) {
    const auto points = static_cast<std::size_t>(state.range(0));
    const bool kart = points <= 1000;
    const auto& s = kart ? karting_session() : circuit_session();
    const auto footprint = footprint_of(kart ? karting() : circuit(), points);
    MatchScore score;
    state.counters["peak_MiB"] = peak_mib([&] { score = link_score(s.shape, footprint); });
    if (score.verdict != ShapeVerdict::Match) state.SkipWithError("the session does not match its own track");
    for (auto _ : state) benchmark::DoNotOptimize(link_score(s.shape, footprint));
}
BENCHMARK(BM_LinkScore)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_SessionShapeFromLaps(benchmark::State& state) {
    const auto& s = karting_session();
    state.counters["laps"] = static_cast<double>(s.laps.size());
    state.counters["peak_MiB"] = peak_mib([&] { benchmark::DoNotOptimize(SessionShape::from_laps(s.laps)); });
    for (auto _ : state) benchmark::DoNotOptimize(SessionShape::from_laps(s.laps));
}
BENCHMARK(BM_SessionShapeFromLaps)->Unit(benchmark::kMillisecond);

// Five tracks of one complex within 3 km, each with a footprint: the driven one, the same
// one the other way round, a shifted layout and two other tracks nearby.
std::vector<Candidate> five_candidates(const TrackLayout& driven, std::size_t points) {
    auto at = [](double east_m) { return test_support::destination(kCentre, 90.0, east_m); };
    const auto other = TrackLayout::oval(300, 80);
    std::vector<Candidate> out;
    auto add = [&](int n, LatLon where, Footprint f) {
        Uuid id;
        id.bytes[15] = static_cast<std::uint8_t>(n);
        out.push_back({id, where.lat, where.lon, std::move(f), false});
    };
    add(1, kCentre, footprint_of(driven, points));
    add(2, kCentre, footprint_of(driven.reversed(), points));
    add(3, kCentre, footprint_of(driven.shifted(40, 0), points));
    add(4, at(900), footprint_of(other, points, at(900)));
    add(5, at(2000), footprint_of(other.reversed(), points, at(2000)));
    return out;
}

// Times one decision over the candidates `make` builds for the session the size picks.
template <typename MakeCandidates>
void time_decision(benchmark::State& state, MakeCandidates make) {
    const auto points = static_cast<std::size_t>(state.range(0));
    const bool kart = points <= 1000;
    const auto& s = kart ? karting_session() : circuit_session();
    const auto candidates = make(kart ? karting() : circuit(), points);
    const std::optional<SessionShape> shape = s.shape;
    const LatLon fix = s.laps.front().points.front();
    ExplainedDecision decision;
    state.counters["peak_MiB"] = peak_mib([&] { decision = decide_explained(fix, shape, candidates); });
    if (decision.rule != DecisionRule::E) state.SkipWithError("the decision did not weigh the shapes");
    for (auto _ : state) benchmark::DoNotOptimize(decide_explained(fix, shape, candidates));
}

void BM_DecideExplained(benchmark::State& state) { time_decision(state, five_candidates); }
// A decision scores its candidates on several threads: the wall clock is what counts.
BENCHMARK(BM_DecideExplained)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The costliest five: layouts of one track a few metres apart and one with a pit lane, all
// driven the same way round with the session's lap length, so that every score runs to the
// end and the coverage breaks the tie between the matches.
std::vector<Candidate> five_alike(const TrackLayout& driven, std::size_t points) {
    std::vector<Candidate> out;
    auto add = [&](int n, const TrackLayout& layout) {
        Uuid id;
        id.bytes[15] = static_cast<std::uint8_t>(n);
        Footprint f{layout.footprint(kCentre, points), driven.length_m(), 8.0, 40, false};
        out.push_back({id, kCentre.lat, kCentre.lon, std::move(f), false});
    };
    add(1, driven);
    add(2, driven.shifted(6, 0));
    add(3, driven.shifted(0, 12));
    add(4, driven.with_detour(100, 900, 25, 40));
    add(5, driven.shifted(-9, -9));
    return out;
}

void BM_DecideExplainedAllScored(benchmark::State& state) { time_decision(state, five_alike); }
BENCHMARK(BM_DecideExplainedAllScored)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
