/*
 * Keeps the running totals of one CSV parse and stops it at the first total past its cap. Rows and
 * cells accumulate from call to call, while the name-byte total is worked out afresh from the
 * rows. The width floor and the bytes per row are only read here, so they must be set before the
 * rows they apply to are counted.
 */
#include "formats/csv/csv_caps.hpp"

#include <algorithm>

#include "formats/parse_limits.hpp"

namespace velmora::parser {

std::expected<void, ParseError> CsvCaps::count_row(std::uint64_t field_count) {
    using namespace parse_limits;
    // A row refused here leaves the totals untouched; one refused by check() has already been
    // added.
    if (field_count > MAX_PARSE_CHANNELS.value) return std::unexpected(limit_exceeded(MAX_PARSE_CHANNELS, field_count));
    ++rows;
    // A short row still costs the full width: with a floor of 10, 3 fields charge 10 cells and 12
    // fields charge 12.
    cells += std::max(field_count, width_floor);
    return check();
}

std::expected<void, ParseError> CsvCaps::check() const {
    using namespace parse_limits;
    if (rows > MAX_PARSE_POINTS.value) return std::unexpected(limit_exceeded(MAX_PARSE_POINTS, rows));
    if (cells > MAX_PARSE_CELLS.value) return std::unexpected(limit_exceeded(MAX_PARSE_CELLS, cells));
    std::uint64_t name_total = 0;
    // A wrapped product could fall under the cap, so an overflow is replaced before the
    // comparison.
    if (__builtin_mul_overflow(rows, name_bytes, &name_total)) name_total = kOverflowCount;
    if (name_total > MAX_PARSE_NAME_BYTES.value) return std::unexpected(limit_exceeded(MAX_PARSE_NAME_BYTES, name_total));
    return {};
}

ParseError csv_read_error(const CsvError& error) {
    if (const IoError* io = error.io(); io && io->carries_record_too_long())
        return parse_limits::limit_exceeded(parse_limits::MAX_LINE_BYTES, parse_limits::MAX_LINE_BYTES.value + 1);
    return ParseError::csv(error.text());
}

}  // namespace velmora::parser
