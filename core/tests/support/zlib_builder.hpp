#pragma once
// zlib (RFC 1950) and raw deflate (RFC 1951) streams for XRZ downloads and zip entries.
#include <cstdint>
#include <span>

#include "support/byte_writer.hpp"

namespace velmora::test_support {

ByteVec zlib_compress(std::span<const std::uint8_t> data, int level = 6);
ByteVec raw_deflate(std::span<const std::uint8_t> data, int level = 6);
// A zlib stream of `n` zero bytes, compressed piece by piece without holding them.
ByteVec zlib_zeros(std::uint64_t n);
// A raw deflate stream of `n` zero bytes, likewise, with the CRC-32 of those bytes.
struct RawDeflate {
    ByteVec bytes;
    std::uint32_t crc32;
};
RawDeflate raw_deflate_zeros(std::uint64_t n);

std::uint32_t crc32_of(std::span<const std::uint8_t> data);

}  // namespace velmora::test_support
