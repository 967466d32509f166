/*
 * Picks the known fields out of a session's metadata JSON, each on its own, so that a missing or
 * mistyped member leaves only its own field empty. Metadata that is absent or not an object gives
 * an empty result.
 */
#include "stand_in/session_detail.hpp"

#include <limits>

namespace velmora::session_detail {
namespace {

std::optional<std::string> text_member(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

MetadataFields metadata_fields(const std::optional<nlohmann::json>& metadata) {
    MetadataFields f;
    if (!metadata || !metadata->is_object()) return f;
    f.time = text_member(*metadata, "time");
    f.vehicle = text_member(*metadata, "vehicle");
    f.racer = text_member(*metadata, "racer");
    if (auto it = metadata->find("duration"); it != metadata->end() && it->is_number()) f.duration = it->get<double>();
    // A value outside the range is dropped, not clamped: 4294967295 is kept and 4294967296 is not.
    // A float such as 100.0 matches neither branch and leaves the field empty.
    if (auto it = metadata->find("sample_rate"); it != metadata->end()) {
        if (it->is_number_unsigned()) {
            const auto v = it->get<std::uint64_t>();
            if (v <= std::numeric_limits<std::uint32_t>::max()) f.sample_rate = static_cast<std::uint32_t>(v);
        } else if (it->is_number_integer()) {
            const auto v = it->get<std::int64_t>();
            if (v >= 0 && v <= std::numeric_limits<std::uint32_t>::max()) f.sample_rate = static_cast<std::uint32_t>(v);
        }
    }
    return f;
}

}  // namespace velmora::session_detail
