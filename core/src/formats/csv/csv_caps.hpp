#pragma once
// The running row counts of one CSV parse, charged before any cell of a row is converted.
#include <cstdint>
#include <expected>

#include "formats/parse_error.hpp"
#include "formats/csv/csv_tokenizer.hpp"

namespace velmora::parser {

struct CsvCaps {
    std::uint64_t width_floor = 0;  // least cells charged per row: the columns of the name line
    std::uint64_t name_bytes = 0;   // bytes of channel keys one row carries
    std::uint64_t rows = 0;
    std::uint64_t cells = 0;

    // Charges one row of `field_count` fields against MAX_PARSE_CHANNELS, MAX_PARSE_POINTS,
    // MAX_PARSE_CELLS and MAX_PARSE_NAME_BYTES, in that order.
    std::expected<void, ParseError> count_row(std::uint64_t field_count);
    // The rows, cells and name bytes counted so far against the same caps, in the same order.
    std::expected<void, ParseError> check() const;
};

// The ParseError for a tokenizer error: a record over the line cap is the MAX_LINE_BYTES limit
// (always with the count 65537), anything else the Csv error with the tokenizer's description.
ParseError csv_read_error(const CsvError& error);

}  // namespace velmora::parser
