#pragma once
// The frame of the logger's TCP protocol and its incremental decoder. A frame is
//   "<h" tag(4) n(u32 le) 00 ">"  payload(n)  "<" tag(4) checksum(u16 le) ">"
// n + 20 bytes in all, the checksum being the wrapping 16-bit sum of the payload bytes.
// Every byte a logger sends passes through `FrameDecoder` first; a header that announces more
// than the decoder's limit is refused before any of its payload is buffered.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace velmora::mychron_frame {

// STCP carries the handshake, offset requests and the logger's answers; STNC the 64-byte
// command blocks that this side sends.
enum class FrameTag : std::uint8_t { Stcp = 0, Stnc = 1 };

struct FrameCodecError {
    enum class Kind {
        Incomplete,
        InvalidHeader,
        UnsupportedTag,
        PayloadTooLarge,
        InvalidFooter,
        FooterTagMismatch,
        ChecksumMismatch,
        TrailingBytes,
    };
    Kind kind;
    std::uint64_t count = 0;            // Incomplete, PayloadTooLarge, TrailingBytes
    std::uint8_t tag[4] = {0, 0, 0, 0};  // UnsupportedTag
    std::uint16_t expected = 0;         // ChecksumMismatch: the checksum the frame carries
    std::uint16_t actual = 0;           // ChecksumMismatch: the sum of the received payload
    std::string text() const;
    bool operator==(const FrameCodecError&) const = default;
};

struct Frame {
    FrameTag tag = FrameTag::Stcp;
    std::vector<std::uint8_t> payload;

    // The wire bytes of one frame. A payload whose length does not fit 32 bits is a
    // programming error (std::length_error).
    static std::vector<std::uint8_t> encode(FrameTag tag, std::span<const std::uint8_t> payload);
    // A frame whose payload is one little-endian value: 24 and 28 bytes.
    static std::vector<std::uint8_t> encode_u32(FrameTag tag, std::uint32_t value);
    static std::vector<std::uint8_t> encode_u64(FrameTag tag, std::uint64_t value);
    bool operator==(const Frame&) const = default;
};

inline constexpr std::size_t kFrameOverhead = 20;
inline constexpr std::size_t kMaxPayloadLimit = 16'777'216;  // 16 MiB

// The wrapping 16-bit byte sum.
std::uint16_t checksum(std::span<const std::uint8_t> payload);

class FrameDecoder {
public:
    explicit FrameDecoder(std::size_t max_payload) : max_payload_(max_payload) {}

    // Appends `bytes` and answers every frame now complete, in arrival order. On an error the
    // frames of this call are dropped and the offending frame stays at the front, so every
    // later push answers the same error.
    std::expected<std::vector<Frame>, FrameCodecError> push(std::span<const std::uint8_t> bytes);

    std::size_t max_payload() const { return max_payload_; }
    std::size_t buffered() const { return buffer_.size(); }

private:
    std::vector<std::uint8_t> buffer_;
    std::size_t max_payload_;
};

}  // namespace velmora::mychron_frame
