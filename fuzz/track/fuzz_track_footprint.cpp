// Reads arbitrary bytes as a track's identity facts from the cloud ({"footprint": …,
// "alias_of": …}); a footprint that reads is matched against a fixed session shape and
// decided on. Whatever arrives must give a bounded score and never crash or hang.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numbers>
#include <string_view>

#include <nlohmann/json.hpp>

#include "library/tracks/tracks.hpp"
#include "track/track_identity.hpp"

namespace {

using namespace velmora;

// A 777 m oval at a fixed place, as a clean session would trace it.
const track_identity::SessionShape& shape() {
    static const track_identity::SessionShape s = [] {
        track_identity::SessionShape out;
        const models::LocalProjection projection(45.5, 9.2);
        for (int k = 0; k < 200; ++k) {
            const double a = 2.0 * std::numbers::pi * k / 200.0;
            out.points.push_back(projection.to_degrees({160.0 * std::cos(a), 60.0 * std::sin(a)}));
        }
        out.lap_m = 777.0;
        out.tolerance_m = 6.0;
        return out;
    }();
    return s;
}

bool unit(double v) { return v >= 0.0 && v <= 1.0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return 0;
    const auto footprint = value.find("footprint");
    const auto alias = value.find("alias_of");
    const auto facts = library::tracks::TrackIdentityFacts::from_info(
        footprint == value.end() ? nullptr : &*footprint, alias == value.end() ? nullptr : &*alias);
    if (facts.state == "seeded") {
        if (!facts.points || !facts.lap_m || !facts.radius_m || !facts.sessions || !facts.single_device) std::abort();
        const auto points = nlohmann::json::parse(*facts.points, nullptr, false);
        auto checked = track_identity::footprint_from_parts(points, facts.lap_m, facts.radius_m, facts.sessions,
                                                            facts.single_device);
        if (!checked) std::abort();  // what was stored must read back
        const auto score = track_identity::link_score(shape(), *checked);
        if (!unit(score.footprint_coverage) || !unit(score.far_share) || std::isnan(score.gap_m)) std::abort();
        const track_identity::Candidate candidate{Uuid{}, 45.5, 9.2, std::move(*checked), false};
        (void)track_identity::decide_explained(models::LatLon{45.5, 9.2}, shape(), {&candidate, 1});
    } else if (facts.points || facts.sessions) {
        std::abort();
    }
    return 0;
}
