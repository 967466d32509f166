#pragma once
// Pre-parse fingerprints of CSV files: just enough of an AiM export (its header lines and the
// first row with a GPS fix) or of any other CSV log (its first row with a GPS fix) to tell when
// and where a session was recorded, before the full parse.
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "formats/content_signature.hpp"
#include "formats/parse_error.hpp"
#include "formats/csv/csv_tokenizer.hpp"

namespace velmora::parser {

// Reads the 14 header lines (driver "Racer", start from "Date" and "Time", lap count from the
// "Beacon Markers" that read as numbers), the column names, and at most 1024 data lines for the
// first usable fix of the first "GPS ... Latitude" and "GPS ... Longitude" columns.
std::expected<content_signature::SessionFingerprint, ParseError> read_aim_csv_fingerprint(
    std::span<const std::uint8_t> bytes);

// The first usable fix of the "lat"/"gps_lat"/"latitude"/"gps_latitude" and
// "lon"/"gps_lon"/"longitude"/"gps_longitude" columns; an empty fingerprint without both.
std::expected<content_signature::SessionFingerprint, ParseError> read_generic_csv_fingerprint(
    std::span<const std::uint8_t> bytes);

// A record over the line cap is the MAX_LINE_BYTES limit (csv_read_error); any other tokenizer
// error is the invalid-data error "{context}: {the tokenizer's description}".
ParseError csv_fingerprint_error(const CsvError& error, std::string_view context);

}  // namespace velmora::parser
