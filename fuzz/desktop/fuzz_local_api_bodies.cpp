// Reads arbitrary bytes as a body of the local API, as every route reads its body: within the
// bound of a command's arguments the value is the one a plain reading gives; past it, or when
// the text is no JSON, there is no value, and no record reader takes the body either.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/bounded_json.hpp"
#include "json_depth.hpp"
#include "seam/request_bodies.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto body = velmora::seam::read_body(text);
    const auto plain = nlohmann::json::parse(text, nullptr, false);
    const bool within = !plain.is_discarded() && velmora::fuzz::depth_of(plain) <= velmora::app::kMaxArgumentDepth;
    if (body.has_value() != within) std::abort();
    if (body && *body != plain) std::abort();
    const bool shift = velmora::seam::read_session_gps_shift_body(text).has_value();
    const bool lap = velmora::seam::read_lap_gps_shift_body(text).has_value();
    const bool view = velmora::seam::read_track_view_pref_body(text).has_value();
    if (!body && (shift || lap || view)) std::abort();
    return 0;
}
