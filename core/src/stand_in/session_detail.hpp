#pragma once
// Stand-in until the session detail facts land in main: the metadata fields alone, with the
// name and contract of the real module.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace velmora::session_detail {

struct MetadataFields {
    std::optional<std::string> time;
    std::optional<std::string> vehicle;
    std::optional<std::string> racer;
    std::optional<double> duration;            // any JSON number
    std::optional<std::uint32_t> sample_rate;  // a non-negative integer that fits 32 bits
    bool operator==(const MetadataFields&) const = default;
};

MetadataFields metadata_fields(const std::optional<nlohmann::json>& metadata);

}  // namespace velmora::session_detail
