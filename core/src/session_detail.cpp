/*
 * Reads a few known keys from a session's metadata JSON, type by type, so that a wrongly typed
 * value leaves its field empty and does not throw.
 */
#include "session_detail.hpp"

#include <nlohmann/json.hpp>

namespace velmora::session_detail {
namespace {

std::optional<std::string> text_of(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

MetadataFields metadata_fields(const nlohmann::json* metadata) {
    MetadataFields out;
    if (!metadata || !metadata->is_object()) return out;
    out.time = text_of(*metadata, "time");
    out.vehicle = text_of(*metadata, "vehicle");
    out.racer = text_of(*metadata, "racer");
    if (const auto it = metadata->find("duration"); it != metadata->end() && it->is_number())
        out.duration_s = it->get<double>();
    if (const auto it = metadata->find("sample_rate"); it != metadata->end()) {
        // Unsigned and signed integers are stored as different JSON types, so each has its own
        // branch. A floating-point 100.0 matches neither and gives no rate.
        if (it->is_number_unsigned()) {
            // The mask keeps the low half: 4,294,967,297 becomes 1.
            out.sample_rate = static_cast<std::uint32_t>(it->get<std::uint64_t>() & 0xFFFF'FFFFu);
        } else if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
            out.sample_rate = static_cast<std::uint32_t>(static_cast<std::uint64_t>(it->get<std::int64_t>()) & 0xFFFF'FFFFu);
        }
    }
    return out;
}

}  // namespace velmora::session_detail
