/*
 * Words the I/O errors and hands out in-memory bytes piece by piece, advancing one read position.
 */
#include "formats/csv/byte_source.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "formats/parse_limits.hpp"

namespace velmora::parser {

std::string RecordTooLong::text() const {
    return fmt::format("a CSV record is longer than {} bytes", parse_limits::MAX_LINE_BYTES.value);
}

std::string IoError::text() const {
    if (const auto* r = std::get_if<RecordTooLong>(&carried)) return r->text();
    return std::get<std::string>(carried);
}

std::expected<std::size_t, IoError> MemoryReader::read(std::span<std::uint8_t> out) {
    std::size_t n = std::min(out.size(), bytes_.size() - pos_);
    // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (n > 0) std::memcpy(out.data(), bytes_.data() + pos_, n);
    pos_ += n;
    return n;
}

}  // namespace velmora::parser
