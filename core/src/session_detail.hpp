#pragma once
// Small facts derived from a stored session for its readers.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace velmora::session_detail {

// The known keys of a session's metadata object, each absent when missing or of another type.
struct MetadataFields {
    std::optional<std::string> time;     // the session's time of day on the logger's clock
    std::optional<std::string> vehicle;
    std::optional<std::string> racer;
    std::optional<double> duration_s;    // "duration", any JSON number
    std::optional<std::uint32_t> sample_rate;  // a non-negative integer, its low 32 bits
    bool operator==(const MetadataFields&) const = default;
};

// `metadata` may be null for no metadata; a value that is not an object gives no fields.
MetadataFields metadata_fields(const nlohmann::json* metadata);

}  // namespace velmora::session_detail
