/*
 * Turns a client error into display text and builds the byte sequences that open an exchange with
 * the logger. A command code is first laid into a fixed 64-byte block, the block is then wrapped
 * by Frame::encode, and the inventory request follows such a frame with an STCP frame carrying
 * zero. The builders hold no state; what a connection remembers lives in TcpFrameReader, whose
 * decoder gets its payload cap here.
 */
#include "logger/mychron_client.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "base/le_bytes.hpp"

namespace velmora::mychron_client {

using mychron_frame::Frame;
using mychron_frame::FrameTag;

// Which of detail, size_text, a, b, c and cause is read depends on the kind, so a new kind needs
// both its case here and its fields filled where the error is made.
std::string MychronClientError::text() const {
    switch (kind) {
    case Kind::InvalidInventoryPayload: return "invalid MyChron inventory payload";
    case Kind::InventoryCsv: return fmt::format("invalid MyChron inventory CSV: {}", detail);
    case Kind::InvalidInventorySize: return fmt::format("invalid MyChron inventory size for {}: {}", detail, size_text);
    case Kind::FilePathTooLong: return fmt::format("MyChron file path is too long for STNC request: {}", detail);
    case Kind::InvalidExpectedFileSize: return fmt::format("invalid MyChron expected file size: {}", a);
    case Kind::InvalidFileDataPayload: return fmt::format("invalid MyChron file data payload: {} bytes", a);
    case Kind::FileDataOutsideExpectedLength:
        return fmt::format("MyChron file data is outside expected file length: offset {}, len {}, expected {}", a, b, c);
    case Kind::ConflictingFileData: return fmt::format("conflicting MyChron file data at byte offset {}", a);
    case Kind::MissingFileData: return fmt::format("missing MyChron file data bytes from {} through {}", a, b);
    case Kind::InvalidXrz: {
        // get_if gives null when cause holds another alternative, so an error made without its
        // cause prints an empty tail instead of throwing.
        const auto* e = std::get_if<xrz_inflate::XrzInflateError>(&cause);
        return fmt::format("invalid MyChron .xrz zlib stream: {}", e ? e->text() : std::string());
    }
    case Kind::NotXrk: return "inflated MyChron .xrk does not start with <hCNF";
    case Kind::FrameCodec: {
        const auto* e = std::get_if<mychron_frame::FrameCodecError>(&cause);
        return fmt::format("MyChron frame codec error: {}", e ? e->text() : std::string());
    }
    case Kind::Tcp: return fmt::format("MyChron TCP error: {}", detail);
    case Kind::Timeout: return fmt::format("timed out during MyChron TCP {}", detail);
    case Kind::InventoryNotReceived: return "MyChron inventory response was not received";
    case Kind::TooManyInventoryRows: return fmt::format("MyChron inventory holds more than {} rows", a);
    case Kind::Stopped: return "The download was stopped.";
    }
    return "MyChron client error";
}

MychronClientError MychronClientError::from_io_error(const std::error_code& error) { return tcp(error.message()); }

TcpFrameReader TcpFrameReader::make() {
    return TcpFrameReader{mychron_frame::FrameDecoder(mychron_frame::kMaxPayloadLimit), {}, 0};
}

TcpFrameReader TcpFrameReader::with_max_payload(std::size_t limit) {
    return TcpFrameReader{mychron_frame::FrameDecoder(std::min(limit, mychron_frame::kMaxPayloadLimit)), {}, 0};
}

std::vector<std::uint8_t> command_block(std::uint32_t code, std::span<const std::uint8_t> parameter) {
    // Zero-filling first means a parameter shorter than 32 bytes is padded with zeros up to the
    // end of the block.
    std::vector<std::uint8_t> block(kCommandBlockBytes, 0);
    le_bytes::store_u32(block.data() + 8, code);
    block[24] = 0x01;
    // A longer parameter is cut without an error, so a caller that cannot accept the loss has to
    // check the length first.
    const std::size_t n = std::min(parameter.size(), kCommandParameterBytes);
    // An empty span may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (n > 0) std::memcpy(block.data() + 32, parameter.data(), n);
    return block;
}

std::vector<std::uint8_t> command_frame(std::uint32_t code, std::span<const std::uint8_t> parameter) {
    return Frame::encode(FrameTag::Stnc, command_block(code, parameter));
}

std::vector<std::uint8_t> handshake_frame() { return Frame::encode_u64(FrameTag::Stcp, 0x0000080600000000ull); }

std::vector<std::vector<std::uint8_t>> inventory_request_frames() {
    return {command_frame(0x00020024), Frame::encode_u32(FrameTag::Stcp, 0)};
}

}  // namespace velmora::mychron_client
