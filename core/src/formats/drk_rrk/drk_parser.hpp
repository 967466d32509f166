#pragma once
// The ".drk" half of a legacy AiM recording: a text header, channel blocks ("MMX"), lap
// blocks ("GGX") and the channels' 16-bit sample arrays at the end of the file. Only the
// engine-speed channel is decoded.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formats/parse_error.hpp"
#include "base/utc_time.hpp"
#include "formats/xrk/xrk_channels.hpp"

namespace velmora::drk_parser {

inline constexpr std::size_t kMmxBlockBytes = 1056;
inline constexpr std::size_t kGgxBlockBytes = 288;

struct MmxBlock {
    std::string name;
    std::uint32_t sample_count = 0;
    float max_value = 0.0f;
};

struct DrkContents {
    xrk_parser::Series rpm_samples;  // (seconds from the channel's first sample, rpm), file order
    std::vector<std::int64_t> lap_times_ms;
    std::optional<std::string> track_name;
    std::optional<CalendarDate> session_date;
};

std::expected<DrkContents, ParseError> parse_drk(std::span<const std::uint8_t> bytes);

// "dd-mm-yy hh:mm:ss": the date part, the year counted from 2000.
std::optional<CalendarDate> parse_drk_date(std::string_view text);

// The trimmed run when it names a logger file (".drk", ".xrk" or ".xrz", ASCII case ignored).
std::optional<std::string> logger_file_name(std::string_view run);

}  // namespace velmora::drk_parser
