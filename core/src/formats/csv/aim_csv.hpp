#pragma once
// AiM CSV exports: 14 header lines (a key and its values each), the channel names, their units,
// one ignored line, then one sample per record; laps are cut at the header's beacon markers.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formats/parse_error.hpp"
#include "formats/telemetry_data.hpp"
#include "base/utc_time.hpp"

namespace velmora::parser {

// True when the first line holds "AiM CSV" (case-sensitive). An empty file or a first line over
// the line cap is no AiM export; a first line that is not UTF-8 is the line reader's Io error.
std::expected<bool, ParseError> is_aim_csv(std::span<const std::uint8_t> bytes);

// How a parse may spend the machine: a large export's rows are read by several threads, with a
// result (error included) identical to reading them in order on one.
enum class ReadThreads : std::uint8_t { Several, One };

// Reads a whole export. `now` is the parse's one reading of the current UTC time: every sample's
// date-time is `now` plus its time cell.
//
// Columns whose names give the same channel key (a logger channel and its GPS-derived twin, such
// as "LateralAcc" and "GPS LateralAcc", both give "lateralacc"): in each row the left-most of
// them whose cell reads keeps the key. Every such column is still listed in the channels.
std::expected<TelemetryData, ParseError> parse_aim_csv(std::span<const std::uint8_t> bytes, UtcTime now,
                                                       ReadThreads threads = ReadThreads::Several);

// Whether a raw column name (lower-cased, untrimmed) belongs to the fixed GPS slots rather than
// to the extra channels: it holds "latitude" or "longitude", or is "gps heading", "gps speed" or
// "gps altitude".
bool is_fixed_gps_column(std::string_view raw_name);

// Cuts the samples into laps at the markers (seconds on the time column's scale), using at most
// one marker per sample; a lap's time is its segment-time text when that reads, else the span of
// its samples. Without markers or samples: one lap holding every sample, flagged best.
std::expected<std::vector<ParsedLap>, ParseError> segment_laps_by_markers(std::vector<TelemetryPoint> samples,
                                                                          std::span<const double> markers,
                                                                          std::span<const std::string> segment_times);

}  // namespace velmora::parser
