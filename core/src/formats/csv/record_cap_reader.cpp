#include "formats/csv/record_cap_reader.hpp"

#include <array>

#include "formats/parse_limits.hpp"

namespace velmora::parser {

namespace {
// The bytes that end a run outside quotes.
constexpr auto kSpecial = [] {
    std::array<bool, 256> t{};
    t['"'] = t['\n'] = t['\r'] = true;
    return t;
}();
}  // namespace

std::expected<std::size_t, IoError> RecordCapReader::read(std::span<std::uint8_t> out) {
    auto got = source_.read(out);
    if (!got) return got;
    const std::size_t n = *got;
    const std::uint8_t* p = out.data();
    std::size_t i = 0;
    if (first_read_) {
        first_read_ = false;
        // The tokenizer skips a byte-order mark at the very start, so it is no record byte.
        if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) i = 3;
    }
    constexpr std::uint64_t kCap = parse_limits::MAX_LINE_BYTES.value;
    // Runs of bytes that change nothing are counted at once; the cap is checked at the end of
    // every run, which is within the same read as the byte that passed it.
    while (i < n) {
        std::size_t stop = i;
        if (state_ == Quote::Quoted) {
            while (stop < n && p[stop] != '"') ++stop;
            count_ += stop - i;
            if (count_ > kCap) return std::unexpected(IoError::record_too_long());
            if (stop == n) break;
            ++count_;
            state_ = Quote::AfterQuote;
            i = stop + 1;
            continue;
        }
        while (stop < n && !kSpecial[p[stop]]) ++stop;
        if (stop > i) {
            count_ += stop - i;
            // A bare byte makes the field unquoted; a comma starts the next field.
            state_ = p[stop - 1] == ',' ? Quote::FieldStart : Quote::Unquoted;
        }
        if (count_ > kCap) return std::unexpected(IoError::record_too_long());
        if (stop == n) break;
        const std::uint8_t b = p[stop];
        i = stop + 1;
        if (b == '\n' || b == '\r') {
            count_ = 0;
            state_ = Quote::FieldStart;
            continue;
        }
        if (++count_ > kCap) return std::unexpected(IoError::record_too_long());
        // A double quote opens a field (or is the second of a doubled one), inside a bare field it is data.
        state_ = state_ == Quote::Unquoted ? Quote::Unquoted : Quote::Quoted;
    }
    return n;
}

}  // namespace velmora::parser
