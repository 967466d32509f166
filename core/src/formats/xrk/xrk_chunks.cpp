/*
 * Walks the chunks of a recording into one flat list, then reads session texts and the device
 * serial out of such a list. collect_chunks frames one chunk at a time with frame_chunk, calls
 * itself on a container's payload, and builds a message through chunk_header_error only when
 * framing fails. The collected chunks are views into the input, so those bytes must outlive the
 * list. read_chunk_metadata depends on list order when a tag occurs more than once.
 */
#include "formats/xrk/xrk_chunks.hpp"

#include <cstring>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "base/le_bytes.hpp"
#include "base/logging.hpp"
#include "formats/parse_limits.hpp"
#include "base/text.hpp"

namespace velmora::xrk_parser {

namespace {

constexpr std::size_t kTextFieldMax = 1024;

bool is_ascii_space(std::uint8_t c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// Position of the next "<h" at or after `from`, or npos.
std::size_t find_open(Bytes bytes, std::size_t from) {
    const std::size_t n = bytes.size();
    while (from + 1 < n) {
        // The search leaves out the last byte, so a hit always has a following byte to test for
        // 'h'.
        const void* hit = std::memchr(bytes.data() + from, '<', n - from - 1);
        if (!hit) return std::string_view::npos;
        std::size_t at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - bytes.data());
        if (bytes[at + 1] == 'h') return at;
        // Resumes right after the rejected '<', so "<<h" is still found at its second '<'.
        from = at + 1;
    }
    return std::string_view::npos;
}

bool opens_chunk(Bytes bytes, std::size_t pos) { return le_bytes::has_at(bytes, pos, "<h"); }

// A "CNF" chunk whose payload does not begin with "<h" counts as a plain chunk and is not
// descended into.
bool is_container(const XrkChunk& chunk) { return tag_is(chunk, "CNF") && le_bytes::has_at(chunk.payload, 0, "<h"); }

}  // namespace

std::string chunk_tag_text(const Tag& tag) {
    std::string text = text::to_valid_utf8(std::string_view(reinterpret_cast<const char*>(tag.data()), tag.size()));
    while (!text.empty() && text.back() == '\0') text.pop_back();
    text.resize(text::trim_end(text).size());
    return text;
}

bool tag_is_text(const XrkChunk& chunk, std::string_view text) {
    const Tag& t = chunk.tag;
    // With a byte of 0x80 or above, decoding may replace bytes, so the raw tag can't be compared
    // and the decoded text is built instead.
    if ((t[0] | t[1] | t[2] | t[3]) & 0x80) return chunk_tag_text(t) == text;
    std::size_t len = 4;
    while (len > 0 && t[len - 1] == 0) --len;
    while (len > 0 && is_ascii_space(t[len - 1])) --len;
    // The lengths are compared first, which keeps memcmp within `text`.
    return len == text.size() && std::memcmp(t.data(), text.data(), len) == 0;
}

std::optional<std::string> chunk_text(Bytes field) {
    field = field.first(std::min(field.size(), kTextFieldMax));
    std::size_t end = 0;
    while (end < field.size() && field[end] != 0) ++end;
    if (end == 0) return std::nullopt;
    // One byte outside 0x20 to 0x7E, a tab included, rejects the whole field rather than cutting
    // it short.
    for (std::size_t i = 0; i < end; ++i) {
        if (field[i] < 0x20 || field[i] > 0x7E) return std::nullopt;
    }
    std::size_t start = 0;
    while (start < end && field[start] == ' ') ++start;
    while (end > start && field[end - 1] == ' ') --end;
    if (start == end) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(field.data() + start), end - start);
}

ParseError malformed(std::string_view message) {
    return ParseError::invalid_data(fmt::format("Malformed chunked XRK: {}", message));
}

bool is_chunked_xrk(Bytes file) { return file.size() >= kChunkHeaderBytes && le_bytes::has_at(file, 0, "<hCNF"); }

// Repeats the tests of frame_chunk in the same order to find the one that failed. The last message
// is reached by elimination, so call this only for a position that did not frame.
ParseError chunk_header_error(Bytes bytes, std::size_t pos, std::uint64_t base) {
    const std::size_t n = bytes.size();
    const std::uint64_t at = base + pos;
    if (pos > n || n - pos < kChunkHeaderBytes) return malformed(fmt::format("truncated chunk header at offset {}", at));
    if (!opens_chunk(bytes, pos)) return malformed(fmt::format("expected chunk header at offset {}", at));
    Tag tag;
    std::memcpy(tag.data(), bytes.data() + pos + 2, 4);
    const std::uint32_t length = le_bytes::load_u32(bytes.data() + pos + 6);
    if (bytes[pos + 11] != '>')
        return malformed(fmt::format("chunk {} at offset {} has an invalid header terminator", chunk_tag_text(tag), at));
    // Summed in 64 bits so that a length near the 32-bit maximum can't wrap. With pos 100 and
    // length 50 the footer starts at 162 and the input needs at least 170 bytes.
    const std::uint64_t footer = static_cast<std::uint64_t>(pos) + kChunkHeaderBytes + length;
    if (footer + kChunkFooterBytes > n)
        return malformed(fmt::format("chunk {} at offset {} length {} exceeds file size", chunk_tag_text(tag), at, length));
    return malformed(fmt::format("chunk {} at offset {} has a mismatched footer", chunk_tag_text(tag), at));
}

std::expected<void, ParseError> collect_chunks(Bytes bytes, std::uint64_t base, bool strict, unsigned depth,
                                               std::vector<XrkChunk>& out) {
    const std::size_t n = bytes.size();
    std::size_t pos = 0;
    if (!strict) {
        pos = find_open(bytes, 0);
        if (pos == std::string_view::npos) return {};
    }
    bool first = true;
    while (pos < n) {
        if (!strict) {
            // Too few bytes for a header end the top-level walk without an error, even when no
            // chunk was read yet.
            if (n - pos < kChunkHeaderBytes) break;
            if (!first && !opens_chunk(bytes, pos)) {
                pos = find_open(bytes, pos);
                if (pos == std::string_view::npos) break;
                continue;
            }
        }
        ChunkAt read;
        if (!frame_chunk(bytes, pos, base, read)) {
            // Until one chunk has been read, a "<h" that does not frame is an error at the top
            // level too; afterwards it is taken for sample data.
            if (strict || first) return std::unexpected(chunk_header_error(bytes, pos, base));
            // A "<h" among the sample records that does not frame a chunk.
            std::size_t next = find_open(bytes, pos + 1);
            if (next == std::string_view::npos) break;
            logging::get("velmora::xrk_parser")
                ->debug("Skipping invalid top-level chunk candidate: {} (offset {})",
                        chunk_header_error(bytes, pos, base).message, base + pos);
            pos = next;
            continue;
        }
        const XrkChunk& chunk = read.chunk;
        if (is_container(chunk)) {
            // Containers met at depths 0 to 3 are opened; one met at depth 4 fails the whole walk.
            if (depth > kMaxContainerDepth) {
                return std::unexpected(malformed(fmt::format("chunk containers nest deeper than {} levels at offset {}",
                                                             kMaxContainerDepth + 1, chunk.offset)));
            }
            // The chunk's offset already includes `base`, so nested offsets stay absolute: a
            // container at offset 0 gives its first child offset 12.
            const std::uint64_t payload_base = chunk.offset + kChunkHeaderBytes;
            if (auto inner = collect_chunks(chunk.payload, payload_base, true, depth + 1, out); !inner) return inner;
        }
        // Nested calls append to the same list, so the limit covers chunks of all depths together.
        // On an error the list keeps what was appended before it.
        if (out.size() >= parse_limits::MAX_CHUNKS.value)
            return std::unexpected(parse_limits::limit_exceeded(parse_limits::MAX_CHUNKS, out.size() + 1));
        out.push_back(chunk);
        pos = read.next;
        first = false;
    }
    return {};
}

ChunkMetadata read_chunk_metadata(std::span<const XrkChunk> chunks) {
    ChunkMetadata out;
    SessionMetadata& m = out.metadata;
    m.format = "AiM Chunked XRK";
    // The last readable text wins, and a later empty or unprintable field leaves the earlier one
    // in place.
    auto replace_if_present = [](std::optional<std::string>& slot, Bytes field) {
        if (auto text = chunk_text(field)) slot = std::move(text);
    };
    for (const auto& c : chunks) {
        if (tag_is(c, "PDLT")) {
            replace_if_present(m.comment, c.payload);
        } else if (tag_is(c, "TMD")) {
            replace_if_present(m.date, c.payload);
        } else if (tag_is(c, "TMT")) {
            replace_if_present(m.time, c.payload);
        } else if (tag_is(c, "RCR")) {
            replace_if_present(m.racer, c.payload);
        } else if (tag_is(c, "TRK")) {
            replace_if_present(out.track_name, c.payload);
        } else if (tag_is(c, "NDV")) {
            // Here the first readable text wins instead.
            if (!m.vehicle) m.vehicle = chunk_text(c.payload);
        } else if (tag_is(c, "SRC")) {
            // Ten bytes cover the four-byte serial read at offset 6.
            if (c.payload.size() >= 10 && le_bytes::has_at(c.payload, 0, "idn")) {
                const std::uint32_t serial = le_bytes::load_u32(c.payload.data() + 6);
                // A zero serial leaves any earlier id standing. Others become eight lowercase hex
                // digits, so 0x1A2B gives "00001a2b".
                if (serial != 0) m.device_id = fmt::format("{:08x}", serial);
            }
        }
    }
    return out;
}

}  // namespace velmora::xrk_parser
