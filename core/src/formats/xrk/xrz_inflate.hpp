#pragma once
// XRZ and HRZ downloads: one zlib stream whose content is a chunked XRK file. Inflation is
// capped, and nothing may follow the stream.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace velmora::xrz_inflate {

inline constexpr std::uint64_t kInflateLimit = 209'715'200;  // 200 MiB
inline constexpr std::size_t kPrefixBytes = 5;

struct XrzInflateError {
    enum class Kind { NotZlib = 0, TooLarge = 1, Truncated = 2, TrailingBytes = 3, Io = 4 };
    Kind kind;
    std::uint64_t size = 0;   // TooLarge: inflated so far; TrailingBytes: bytes after the stream
    std::uint64_t limit = 0;  // TooLarge
    std::string io_error;     // Io
    std::string text() const;
    bool operator==(const XrzInflateError&) const = default;
};

// The inflated bytes; the result never holds more than `limit` bytes.
std::expected<std::vector<std::uint8_t>, XrzInflateError> inflate_xrz(std::span<const std::uint8_t> compressed,
                                                                      std::uint64_t limit = kInflateLimit);

// Inflates and checks the same way but keeps only the first 5 inflated bytes in `prefix`;
// returns the inflated size.
std::expected<std::uint64_t, XrzInflateError> inflate_xrz_into(std::span<const std::uint8_t> compressed,
                                                               std::vector<std::uint8_t>& prefix,
                                                               std::uint64_t limit = kInflateLimit);

}  // namespace velmora::xrz_inflate
