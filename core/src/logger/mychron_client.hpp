#pragma once
// The logger client's error, the reader state of one TCP connection, and the request frames
// that every exchange starts with: the handshake and the 64-byte command block of STNC frames.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "formats/xrk/xrz_inflate.hpp"
#include "logger/mychron_frame.hpp"

namespace velmora::mychron_client {

struct MychronClientError {
    enum class Kind {
        InvalidInventoryPayload,
        InventoryCsv,
        InvalidInventorySize,
        FilePathTooLong,
        InvalidExpectedFileSize,
        InvalidFileDataPayload,
        FileDataOutsideExpectedLength,
        ConflictingFileData,
        MissingFileData,
        InvalidXrz,
        NotXrk,
        FrameCodec,
        Tcp,
        Timeout,
        InventoryNotReceived,
        TooManyInventoryRows,
        Stopped,
    };
    Kind kind;
    // InventoryCsv: the reader's error; InvalidInventorySize: the file name; FilePathTooLong:
    // the path; Tcp: the I/O error's text; Timeout: the step name.
    std::string detail{};
    std::string size_text{};  // InvalidInventorySize
    // InvalidExpectedFileSize: the size; InvalidFileDataPayload: the payload length;
    // ConflictingFileData: the offset; MissingFileData: from; TooManyInventoryRows: the limit;
    // FileDataOutsideExpectedLength: the offset.
    std::uint64_t a = 0;
    std::uint64_t b = 0;  // MissingFileData: through; FileDataOutsideExpectedLength: the length
    std::uint64_t c = 0;  // FileDataOutsideExpectedLength: the expected size
    std::variant<std::monostate, mychron_frame::FrameCodecError, xrz_inflate::XrzInflateError> cause{};

    std::string text() const;
    bool operator==(const MychronClientError&) const = default;

    static MychronClientError of(Kind kind) { return MychronClientError{.kind = kind}; }
    static MychronClientError timeout(std::string_view step) {
        return MychronClientError{.kind = Kind::Timeout, .detail = std::string(step)};
    }
    static MychronClientError tcp(std::string_view io_text) {
        return MychronClientError{.kind = Kind::Tcp, .detail = std::string(io_text)};
    }
    // `Tcp` with the I/O error's display text.
    static MychronClientError from_io_error(const std::error_code& error);
};

// The decoder and the frames already decoded but not yet handed over, for one connection.
// `ignored_frames` counts the frames the session passed over there.
struct TcpFrameReader {
    mychron_frame::FrameDecoder decoder;
    std::deque<mychron_frame::Frame> pending;
    std::uint64_t ignored_frames = 0;

    // A payload limit of 16 MiB.
    static TcpFrameReader make();
    // The smaller of `limit` and 16 MiB.
    static TcpFrameReader with_max_payload(std::size_t limit);
};

inline constexpr std::uint16_t kLoggerPort = 2000;
inline constexpr std::size_t kCommandBlockBytes = 64;
inline constexpr std::size_t kCommandParameterBytes = 32;

// A command block: all 00 but the code at 8, 01 at 24 and the parameter from 32 (at most 32
// bytes, cut there).
std::vector<std::uint8_t> command_block(std::uint32_t code, std::span<const std::uint8_t> parameter = {});
// An STNC frame around a command block.
std::vector<std::uint8_t> command_frame(std::uint32_t code, std::span<const std::uint8_t> parameter = {});

// STCP, payload 00 00 00 00 06 08 00 00.
std::vector<std::uint8_t> handshake_frame();
// The STNC inventory command, then the offset-zero STCP frame.
std::vector<std::vector<std::uint8_t>> inventory_request_frames();

}  // namespace velmora::mychron_client
