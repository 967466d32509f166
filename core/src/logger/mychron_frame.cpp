/*
 * Encodes and decodes the frames that carry the logger's TCP traffic: a 12-byte header with tag
 * and payload length, the payload, and an 8-byte footer that repeats the tag and holds a checksum.
 * Frame::encode writes one complete frame, and the integer variants only prepare its payload.
 * FrameDecoder::push takes bytes in whatever pieces they arrive, keeps them in its buffer and
 * calls try_decode_frame until what remains is not a whole frame. The writer and the decoder must
 * agree on each offset, so a layout change has to be made in both.
 */
#include "logger/mychron_frame.hpp"

#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>

#include "base/le_bytes.hpp"

namespace velmora::mychron_frame {
namespace {

constexpr std::uint8_t kStcp[4] = {'S', 'T', 'C', 'P'};
constexpr std::uint8_t kStnc[4] = {'S', 'T', 'N', 'C'};
// The header is "<h", four tag bytes, the length as a little-endian 32-bit value at 6, a zero byte
// and ">".
constexpr std::size_t kHeader = 12;

const std::uint8_t* tag_bytes(FrameTag tag) { return tag == FrameTag::Stcp ? kStcp : kStnc; }

FrameCodecError error(FrameCodecError::Kind kind) { return FrameCodecError{.kind = kind}; }

// One frame at `p` (of `n` bytes): the frame and its length, none when more bytes are
// needed, or the error. The checks run in a fixed order and the first that applies decides.
struct Decoded {
    Frame frame;
    std::size_t length;
};
std::expected<std::optional<Decoded>, FrameCodecError> try_decode_frame(const std::uint8_t* p, std::size_t n,
                                                                       std::size_t max_payload) {
    using Kind = FrameCodecError::Kind;
    // Nothing is judged before a whole header is there, so even a wrong first byte is reported
    // only once 12 bytes have arrived.
    if (n < kHeader) return std::optional<Decoded>{};
    if (p[0] != 0x3C || p[1] != 0x68 || p[10] != 0x00 || p[11] != 0x3E) return std::unexpected(error(Kind::InvalidHeader));
    FrameTag tag;
    if (std::memcmp(p + 2, kStnc, 4) == 0) tag = FrameTag::Stnc;
    else if (std::memcmp(p + 2, kStcp, 4) == 0) tag = FrameTag::Stcp;
    else {
        FrameCodecError e = error(Kind::UnsupportedTag);
        std::memcpy(e.tag, p + 2, 4);
        return std::unexpected(e);
    }
    const std::uint64_t len = le_bytes::load_u32(p + 6);
    // Tested before n + 20 is formed, so the sum below cannot wrap.
    if (len > max_payload) {
        FrameCodecError e = error(Kind::PayloadTooLarge);
        e.count = len;
        return std::unexpected(e);
    }
    const std::size_t total = static_cast<std::size_t>(len) + kFrameOverhead;
    // A payload of 64 bytes makes a frame of 84. The size limit was tested before this wait, so an
    // oversized length is refused at once instead of filling the buffer.
    if (n < total) return std::optional<Decoded>{};
    // The footer is "<", the four tag bytes, the 16-bit checksum at 5 and ">" at 7.
    const std::uint8_t* footer = p + kHeader + len;
    if (footer[0] != 0x3C || footer[7] != 0x3E) return std::unexpected(error(Kind::InvalidFooter));
    if (std::memcmp(footer + 1, p + 2, 4) != 0) return std::unexpected(error(Kind::FooterTagMismatch));
    const std::span<const std::uint8_t> payload(p + kHeader, static_cast<std::size_t>(len));
    const std::uint16_t stored = le_bytes::load_u16(footer + 5);
    const std::uint16_t computed = checksum(payload);
    if (stored != computed) {
        FrameCodecError e = error(Kind::ChecksumMismatch);
        // Expected is the value stored in the frame, and actual is the one computed from the
        // payload received.
        e.expected = stored;
        e.actual = computed;
        return std::unexpected(e);
    }
    // The payload is copied out because push erases these bytes from its buffer afterwards.
    return Decoded{Frame{tag, std::vector<std::uint8_t>(payload.begin(), payload.end())}, total};
}

}  // namespace

std::string FrameCodecError::text() const {
    switch (kind) {
    case Kind::Incomplete: return fmt::format("incomplete AiM frame: {} bytes available", count);
    case Kind::InvalidHeader: return "invalid AiM frame header";
    case Kind::UnsupportedTag:
        return fmt::format("unsupported AiM frame tag: [{}, {}, {}, {}]", tag[0], tag[1], tag[2], tag[3]);
    case Kind::PayloadTooLarge: return fmt::format("AiM frame payload is too large: {} bytes", count);
    case Kind::InvalidFooter: return "invalid AiM frame footer";
    case Kind::FooterTagMismatch: return "AiM frame footer tag does not match header tag";
    case Kind::ChecksumMismatch:
        // The width of 6 counts the "0x", so the sums print with four hex digits, such as 0x0a1f.
        return fmt::format("AiM frame checksum mismatch: expected {:#06x}, got {:#06x}", expected, actual);
    case Kind::TrailingBytes: return fmt::format("trailing bytes after AiM frame: {}", count);
    }
    return "invalid AiM frame";
}

// The checksum is the plain sum of the bytes modulo 65536: 300 bytes of FF add up to 76500, which
// is stored as 10964. It does not depend on the order of the bytes.
std::uint16_t checksum(std::span<const std::uint8_t> payload) {
    // Summed in 64 bits and cut once: the same as wrapping after every byte.
    std::uint64_t sum = 0;
    for (std::uint8_t b : payload) sum += b;
    return static_cast<std::uint16_t>(sum & 0xFFFF);
}

std::vector<std::uint8_t> Frame::encode(FrameTag tag, std::span<const std::uint8_t> payload) {
    // The length field has 32 bits, and a larger size would be cut when stored. This is reported
    // by an exception, unlike the decoding errors.
    if (payload.size() > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("AiM frame payload length must fit in u32");
    std::vector<std::uint8_t> out(payload.size() + kFrameOverhead);
    std::uint8_t* p = out.data();
    p[0] = 0x3C;
    p[1] = 0x68;
    std::memcpy(p + 2, tag_bytes(tag), 4);
    le_bytes::store_u32(p + 6, static_cast<std::uint32_t>(payload.size()));
    p[10] = 0x00;
    p[11] = 0x3E;
    if (!payload.empty()) std::memcpy(p + kHeader, payload.data(), payload.size());
    std::uint8_t* footer = p + kHeader + payload.size();
    footer[0] = 0x3C;
    std::memcpy(footer + 1, tag_bytes(tag), 4);
    const std::uint16_t sum = checksum(payload);
    // The low byte goes first, to match load_u16 in the decoder.
    footer[5] = static_cast<std::uint8_t>(sum & 0xFF);
    footer[6] = static_cast<std::uint8_t>(sum >> 8);
    footer[7] = 0x3E;
    return out;
}

std::vector<std::uint8_t> Frame::encode_u32(FrameTag tag, std::uint32_t value) {
    std::uint8_t payload[4];
    le_bytes::store_u32(payload, value);
    return encode(tag, payload);
}

std::vector<std::uint8_t> Frame::encode_u64(FrameTag tag, std::uint64_t value) {
    std::uint8_t payload[8];
    le_bytes::store_u64(payload, value);
    return encode(tag, payload);
}

// The buffer starts at a frame boundary between calls. If one and a half frames arrive, the first
// is returned and the half waits for the next push; an empty result therefore just means that more
// bytes are needed.
std::expected<std::vector<Frame>, FrameCodecError> FrameDecoder::push(std::span<const std::uint8_t> bytes) {
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    std::vector<Frame> frames;
    std::size_t start = 0;
    while (true) {
        auto decoded = try_decode_frame(buffer_.data() + start, buffer_.size() - start, max_payload_);
        if (!decoded) {
            // The frames before the bad one are consumed; the bad one stays at the front.
            buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start));
            // The caller gets either frames or an error from one call, not both. As the bad frame
            // stays in front, the next push meets the same error, so the stream does not resume by
            // itself.
            return std::unexpected(decoded.error());
        }
        if (!*decoded) break;
        // Advancing an index, instead of erasing after each frame, avoids moving the remaining
        // bytes once per frame.
        start += (*decoded)->length;
        frames.push_back(std::move((*decoded)->frame));
    }
    // One move per push: what is left is the start of one incomplete frame.
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start));
    return frames;
}

}  // namespace velmora::mychron_frame
