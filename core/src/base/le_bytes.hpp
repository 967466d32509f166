#pragma once
// Little-endian reads over a byte span, and the matching stores. The checked readers answer
// nullopt when the value does not lie wholly inside the span; the load_* and store_* forms
// are for hot loops that have checked the range once themselves. Values are assembled and
// taken apart byte by byte, never through a pointer cast.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

namespace velmora::le_bytes {

using Bytes = std::span<const std::uint8_t>;

inline std::uint16_t load_u16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (static_cast<unsigned>(p[1]) << 8));
}
inline std::uint32_t load_u32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint64_t load_u64(const std::uint8_t* p) {
    return static_cast<std::uint64_t>(load_u32(p)) | (static_cast<std::uint64_t>(load_u32(p + 4)) << 32);
}
inline std::int32_t load_i32(const std::uint8_t* p) { return static_cast<std::int32_t>(load_u32(p)); }
inline float load_f32(const std::uint8_t* p) {
    std::uint32_t bits = load_u32(p);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

inline void store_u32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void store_u64(std::uint8_t* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline bool fits(Bytes b, std::size_t offset, std::size_t n) { return offset <= b.size() && n <= b.size() - offset; }

inline std::optional<std::uint8_t> read_u8(Bytes b, std::size_t off) {
    if (!fits(b, off, 1)) return std::nullopt;
    return b[off];
}
inline std::optional<std::uint16_t> read_u16le(Bytes b, std::size_t off) {
    if (!fits(b, off, 2)) return std::nullopt;
    return load_u16(b.data() + off);
}
inline std::optional<std::uint32_t> read_u32le(Bytes b, std::size_t off) {
    if (!fits(b, off, 4)) return std::nullopt;
    return load_u32(b.data() + off);
}
inline std::optional<std::int32_t> read_i32le(Bytes b, std::size_t off) {
    if (!fits(b, off, 4)) return std::nullopt;
    return load_i32(b.data() + off);
}
inline std::optional<float> read_f32le(Bytes b, std::size_t off) {
    if (!fits(b, off, 4)) return std::nullopt;
    return load_f32(b.data() + off);
}

// True when the bytes at `off` spell `text`.
inline bool has_at(Bytes b, std::size_t off, std::string_view text) {
    return fits(b, off, text.size()) && std::memcmp(b.data() + off, text.data(), text.size()) == 0;
}

// The bytes [off, off + n), or an empty span when they do not lie inside `b`.
inline Bytes sub(Bytes b, std::size_t off, std::size_t n) {
    if (!fits(b, off, n)) return {};
    return b.subspan(off, n);
}

}  // namespace velmora::le_bytes
