#pragma once
// The reader of chunked XRK recordings (file types xrk and drk, and xrz once inflated):
// the chunk walk, channel definitions and samples, GPS records, points and laps.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "formats/content_signature.hpp"
#include "formats/parse_error.hpp"
#include "formats/telemetry_data.hpp"
#include "base/utc_time.hpp"
#include "formats/xrk/xrk_channels.hpp"
#include "formats/xrk/xrk_chunks.hpp"
#include "formats/xrk_date.hpp"
#include "formats/xrk/xrk_laps.hpp"
#include "formats/xrk/xrk_points.hpp"

namespace velmora::xrk_parser {

// Reads one recording completely. `now` is the moment of parsing: every point's timestamp is
// `now` plus its time_s.
std::expected<TelemetryData, ParseError> parse_xrk(Bytes file, UtcTime now);

// The first "TRK" chunk's usable start point, read without parsing the samples; none for a
// file that is not a chunked XRK file or whose chunks do not walk.
std::optional<StartPoint> read_device_start_point(Bytes file);
std::optional<StartPoint> start_point_from_chunks(std::span<const XrkChunk> chunks);

// The payloads of all "GPS" chunks; more than 500000 break MAX_PARSE_GPS_FIXES.
std::expected<std::vector<Bytes>, ParseError> collect_gps_records(std::span<const XrkChunk> chunks);

struct GpsTimeField {
    std::int32_t fractional_time = 0;
    std::uint8_t flags = 0;
};
// The fractional time of week and status flags of every "GPS" chunk of at least 52 bytes.
std::vector<GpsTimeField> gps_time_fields(std::span<const XrkChunk> chunks);

// The content signature read from the chunks alone (metadata, lap records, GPS records),
// without assembling samples.
std::expected<content_signature::SessionFingerprint, ParseError> read_chunked_fingerprint(Bytes file);

}  // namespace velmora::xrk_parser
