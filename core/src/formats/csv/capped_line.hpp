#pragma once
// Line reading under the line cap: a line's content (its bytes less a final "\n" and a "\r"
// before it) may hold at most 65536 bytes, and a read never takes more than 65539 bytes.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "formats/parse_error.hpp"
#include "formats/csv/byte_source.hpp"

namespace velmora::parser {

// The raw bytes of the next line, line end included; empty at the end of the data. A line over
// the cap fails with the MAX_LINE_BYTES limit and the number of bytes read.
std::expected<std::span<const std::uint8_t>, ParseError> read_capped_line_bytes(MemoryReader& source);

// As read_capped_line_bytes, and the bytes must be UTF-8 (else an invalid-data Io error); appends
// the line, line end included, to `buffer` and returns the number of bytes read (0 at the end).
std::expected<std::size_t, ParseError> read_capped_line(MemoryReader& source, std::string& buffer);

}  // namespace velmora::parser
