/*
 * Takes one line at a time from memory, line ending included, and refuses it when its content is
 * over the cap. The byte reader finds and consumes the line; the string reader builds on it,
 * adding a UTF-8 check. An empty result means the end of the data, since a blank line still holds
 * its newline.
 */
#include "formats/csv/capped_line.hpp"

#include <algorithm>
#include <cstring>

#include "formats/parse_limits.hpp"
#include "base/text.hpp"

namespace velmora::parser {

namespace {
// The cap, room for "\r\n", and one more byte to tell a line that is too long.
constexpr std::size_t kMaxLineRead = parse_limits::MAX_LINE_BYTES.value + 3;
}  // namespace

std::expected<std::span<const std::uint8_t>, ParseError> read_capped_line_bytes(MemoryReader& source) {
    auto rest = source.rest();
    std::size_t window = std::min(rest.size(), kMaxLineRead);
    const void* nl = window > 0 ? std::memchr(rest.data(), '\n', window) : nullptr;
    std::size_t taken = nl ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nl) - rest.data()) + 1 : window;
    auto line = rest.first(taken);
    source.consume(taken);

    std::size_t content = taken;
    if (content > 0 && line[content - 1] == '\n') {
        --content;
        if (content > 0 && line[content - 1] == '\r') --content;
    }
    // With a cap of 65536, a full line plus "\r\n" takes 65538 bytes and passes, while 65539 bytes
    // without a newline fail. The bytes are consumed by then, even on failure.
    if (content > parse_limits::MAX_LINE_BYTES.value)
        return std::unexpected(parse_limits::limit_exceeded(parse_limits::MAX_LINE_BYTES, taken));
    return line;
}

std::expected<std::size_t, ParseError> read_capped_line(MemoryReader& source, std::string& buffer) {
    auto line = read_capped_line_bytes(source);
    if (!line) return std::unexpected(line.error());
    if (auto valid = text::validate_utf8(*line); !valid)
        return std::unexpected(ParseError::io(IoError::invalid_data(valid.error().text()).text()));
    // Appends without clearing, so earlier content stays in the buffer; the count returned covers
    // this line only.
    buffer.append(reinterpret_cast<const char*>(line->data()), line->size());
    return line->size();
}

}  // namespace velmora::parser
