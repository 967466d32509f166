/*
 * Builds the requests of a file download and checks what comes back, without touching a socket. A
 * chunk payload is a 32-bit little-endian offset followed by file bytes: is_file_data_payload
 * decides whether a payload is the chunk wanted next, and append_file_data joins it to the bytes
 * held. check_xrz_to_xrk is meant for the complete file, since it inflates the whole stream.
 */
#include "logger/mychron_download.hpp"

#include <algorithm>
#include <cstring>

#include "base/le_bytes.hpp"

namespace velmora::mychron_client {
namespace {

using Kind = MychronClientError::Kind;
using mychron_frame::Frame;
using mychron_frame::FrameTag;

MychronClientError outside(std::uint64_t offset, std::uint64_t len, std::uint64_t expected) {
    return MychronClientError{.kind = Kind::FileDataOutsideExpectedLength, .a = offset, .b = len, .c = expected};
}

}  // namespace

std::vector<DownloadSetupStep> download_setup_steps() {
    const auto zero = Frame::encode_u32(FrameTag::Stcp, 0);
    const std::uint8_t all_ones[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    const auto reset = command_frame(0x00020051, all_ones);
    // The order of the steps is part of the result. A command paired with the zero frame expects
    // three answers, and a reset sent alone expects two.
    return {
        {{command_frame(0x00020003), zero}, 3},
        {{command_frame(0x00020053), zero}, 3},
        {{reset}, 2},
        {{reset}, 2},
        {{command_frame(0x00020002), zero}, 3},
        {{command_frame(0x00020008), zero}, 3},
    };
}

std::expected<std::vector<std::uint8_t>, MychronClientError> file_request_frame(std::string_view path) {
    // command_block would cut a longer path silently and so ask for a different file. A path of
    // exactly 32 bytes passes and leaves no zero after it.
    if (path.size() > kCommandParameterBytes)
        return std::unexpected(MychronClientError{.kind = Kind::FilePathTooLong, .detail = std::string(path)});
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(path.data()), path.size());
    return command_frame(0x00040002, bytes);
}

std::expected<std::vector<std::uint8_t>, MychronClientError> offset_request_frame(std::uint64_t offset) {
    // The request field could hold more, but chunk answers carry their offset in 32 bits, so a
    // larger offset could never be matched.
    if (offset > 0xFFFF'FFFFull)
        return std::unexpected(MychronClientError{.kind = Kind::InvalidExpectedFileSize, .a = offset});
    return Frame::encode_u64(FrameTag::Stcp, offset);
}

// False means the payload is something else and may be passed over; an error means it matched but
// does not fit the file.
std::expected<bool, MychronClientError> is_file_data_payload(std::span<const std::uint8_t> payload,
                                                             std::uint64_t received, std::uint64_t expected) {
    if (payload.size() < 5) return false;
    const std::uint64_t offset = le_bytes::load_u32(payload.data());
    if (offset != received) return false;
    // At offset zero, other payloads that begin with four zero bytes would match too, so the zlib
    // header must also be valid. For 78 9C the low four bits of 78 are 8, and 120 * 256 + 156 =
    // 30876 is 31 * 996.
    if (received == 0) {
        if (payload.size() == 5) return false;
        const unsigned cmf = payload[4];
        const unsigned flg = payload[5];
        if ((cmf & 0x0F) != 8 || (cmf * 256 + flg) % 31 != 0) return false;
    }
    const std::uint64_t len = payload.size() - 4;
    // Both terms are far below 2^64: the offset is 32-bit and the payload is capped.
    if (offset + len > expected) return std::unexpected(outside(offset, len, expected));
    return true;
}

std::expected<void, MychronClientError> append_file_data(std::vector<std::uint8_t>& file,
                                                         std::span<const std::uint8_t> payload,
                                                         std::uint64_t expected) {
    if (payload.size() <= 4)
        return std::unexpected(MychronClientError{.kind = Kind::InvalidFileDataPayload, .a = payload.size()});
    const std::uint64_t offset = le_bytes::load_u32(payload.data());
    const std::span<const std::uint8_t> chunk = payload.subspan(4);
    if (offset + chunk.size() > expected) return std::unexpected(outside(offset, chunk.size(), expected));
    const std::uint64_t held = file.size();
    if (offset > held) return std::unexpected(MychronClientError{.kind = Kind::MissingFileData, .a = held, .b = offset});
    // With 100 bytes held, a chunk of 30 at offset 90 overlaps by 10 and adds 20; at offset 20 it
    // overlaps fully and adds nothing. The gap check above keeps held - offset from wrapping.
    const std::size_t overlap = static_cast<std::size_t>(std::min<std::uint64_t>(held - offset, chunk.size()));
    const auto start = file.begin() + static_cast<std::ptrdiff_t>(offset);
    const auto [mine, theirs] = std::mismatch(start, start + static_cast<std::ptrdiff_t>(overlap), chunk.begin());
    // The comparison comes before the insert, so a conflict leaves the file unchanged and reports
    // the first differing byte.
    if (mine != start + static_cast<std::ptrdiff_t>(overlap)) {
        return std::unexpected(MychronClientError{.kind = Kind::ConflictingFileData,
                                                  .a = offset + static_cast<std::uint64_t>(mine - start)});
    }
    file.insert(file.end(), chunk.begin() + static_cast<std::ptrdiff_t>(overlap), chunk.end());
    return {};
}

std::expected<void, MychronClientError> check_xrz_to_xrk(std::span<const std::uint8_t> bytes) {
    std::vector<std::uint8_t> prefix;
    auto inflated = xrz_inflate::inflate_xrz_into(bytes, prefix, xrz_inflate::kInflateLimit);
    if (!inflated) return std::unexpected(MychronClientError{.kind = Kind::InvalidXrz, .cause = inflated.error()});
    static constexpr std::uint8_t kXrk[5] = {'<', 'h', 'C', 'N', 'F'};
    // Reached only after the stream has inflated without an error; fewer than five bytes of output
    // also count as not XRK.
    if (prefix.size() < 5 || !std::equal(prefix.begin(), prefix.begin() + 5, kXrk))
        return std::unexpected(MychronClientError::of(Kind::NotXrk));
    return {};
}

}  // namespace velmora::mychron_client
