#pragma once
// The chunk framing of chunked XRK recordings: "<h", a 4-byte tag, a 32-bit payload length,
// a header byte and ">", the payload, then "<", the tag again, two checksum bytes and ">".
// Sample records lie between the chunks. "CNF" chunks may contain further chunks.
#include <array>
#include <cstring>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/le_bytes.hpp"
#include "formats/parse_error.hpp"
#include "formats/telemetry_data.hpp"

namespace velmora::xrk_parser {

using Bytes = std::span<const std::uint8_t>;
using Tag = std::array<std::uint8_t, 4>;

inline constexpr std::size_t kChunkHeaderBytes = 12;
inline constexpr std::size_t kChunkFooterBytes = 8;
// Containers may nest four levels below the top-level walk.
inline constexpr unsigned kMaxContainerDepth = 3;

struct XrkChunk {
    Bytes payload;             // borrowed from the file
    std::uint64_t offset = 0;  // absolute offset of its "<h"
    Tag tag{};
    std::uint8_t header_byte = 0;
};

// The tag decoded as UTF-8 (invalid sequences replaced), trailing NULs and then trailing
// white space removed: "LAP\0" and "LAP " both read "LAP".
std::string chunk_tag_text(const Tag& tag);
// Compares the chunk's tag text with `text` without building it for plain ASCII tags.
bool tag_is_text(const XrkChunk& chunk, std::string_view text);
inline bool tag_is(const XrkChunk& chunk, std::string_view text) {
    // The chunk lists are walked once per tag of interest: most chunks differ in the first
    // byte, which a tag's text keeps whatever its end trims (text starts with printable ASCII).
    if (!text.empty()) {
        const auto c0 = static_cast<std::uint8_t>(text[0]);
        if (c0 > 0x20 && c0 < 0x7F && chunk.tag[0] != c0) return false;
    }
    return tag_is_text(chunk, text);
}

// A fixed text field: the bytes before the first NUL (at most 1024), printable ASCII only,
// trimmed; absent when empty or not printable.
std::optional<std::string> chunk_text(Bytes field);

// "Malformed chunked XRK: {message}".
ParseError malformed(std::string_view message);

// At least 12 bytes beginning "<hCNF".
bool is_chunked_xrk(Bytes file);

struct ChunkAt {
    XrkChunk chunk;
    std::size_t next = 0;  // position just past the footer
};

// Frames the chunk at `pos` of `bytes` into `out` when its header and footer are sound;
// `base` is added to its offset. Inline and without a message: the chunk walk and the record
// scan meet every chunk of a file, nearly always a sound one. kOpenKnown: the caller has seen
// the "<h" at `pos` already (the record scan, whose loop would otherwise load both bytes again
// at every step, ahead of knowing it meets a chunk).
template <bool kOpenKnown = false>
[[gnu::always_inline]] inline bool frame_chunk(Bytes bytes, std::size_t pos, std::uint64_t base, ChunkAt& out) {
    const std::size_t n = bytes.size();
    if (pos > n || n - pos < kChunkHeaderBytes) return false;
    const std::uint8_t* h = bytes.data() + pos;
    if (!kOpenKnown && (h[0] != '<' || h[1] != 'h')) return false;
    if (h[11] != '>') return false;
    const std::uint32_t length = le_bytes::load_u32(h + 6);
    const std::uint64_t footer = static_cast<std::uint64_t>(pos) + kChunkHeaderBytes + length;
    if (footer + kChunkFooterBytes > n) return false;
    const std::uint8_t* f = bytes.data() + footer;
    if (f[0] != '<' || std::memcmp(f + 1, h + 2, 4) != 0 || f[7] != '>') return false;
    XrkChunk& c = out.chunk;
    std::memcpy(c.tag.data(), h + 2, 4);
    c.header_byte = h[10];
    c.offset = base + pos;
    c.payload = bytes.subspan(pos + kChunkHeaderBytes, length);
    out.next = static_cast<std::size_t>(footer) + kChunkFooterBytes;
    return true;
}

// Why the chunk at `pos` does not frame, as read_chunk_header reports it.
ParseError chunk_header_error(Bytes bytes, std::size_t pos, std::uint64_t base);

// Reads the chunk at `pos` of `bytes`; `base` is added to offsets in the chunk and messages.
inline std::expected<ChunkAt, ParseError> read_chunk_header(Bytes bytes, std::size_t pos, std::uint64_t base) {
    ChunkAt out;
    if (frame_chunk(bytes, pos, base, out)) return out;
    return std::unexpected(chunk_header_error(bytes, pos, base));
}

// Appends every chunk of `bytes` to `out`, the children of a container before the container.
// The top-level walk (strict = false) steps over sample records and stray "<h" between
// chunks; inside a container (strict = true) every byte must belong to a chunk.
std::expected<void, ParseError> collect_chunks(Bytes bytes, std::uint64_t base, bool strict, unsigned depth,
                                               std::vector<XrkChunk>& out);

struct ChunkMetadata {
    SessionMetadata metadata;
    std::optional<std::string> track_name;
};

// The header texts, device serial and track name of a chunk list.
ChunkMetadata read_chunk_metadata(std::span<const XrkChunk> chunks);

}  // namespace velmora::xrk_parser
