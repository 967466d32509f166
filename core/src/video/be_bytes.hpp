#pragma once
// Big-endian reads for the ISO media and GPMF readers. Callers check the length first; the
// helpers never look past `p + width`.
#include <cstdint>
#include <span>

namespace velmora::be_bytes {

inline std::uint16_t u16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((static_cast<unsigned>(p[0]) << 8) | p[1]);
}
inline std::uint32_t u32(const std::uint8_t* p) {
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}
inline std::uint64_t u64(const std::uint8_t* p) {
    return (static_cast<std::uint64_t>(u32(p)) << 32) | u32(p + 4);
}
inline std::int16_t i16(const std::uint8_t* p) { return static_cast<std::int16_t>(u16(p)); }
inline std::int32_t i32(const std::uint8_t* p) { return static_cast<std::int32_t>(u32(p)); }
inline std::int64_t i64(const std::uint8_t* p) { return static_cast<std::int64_t>(u64(p)); }

// Whether `n` bytes are there at `offset` of `b`, without overflowing.
inline bool fits(std::span<const std::uint8_t> b, std::uint64_t offset, std::uint64_t n) {
    return offset <= b.size() && n <= b.size() - offset;
}

}  // namespace velmora::be_bytes
